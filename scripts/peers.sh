#!/usr/bin/env bash
# Installs the real agent command-line tools that the end-to-end tests drive,
# pinned, into the project-local folder .peers/ (never globally). Quick when
# the pinned versions are already there; fails loudly when npm cannot fetch them.
set -euo pipefail
cd "$(dirname "$0")/.."

CLAUDE_VERSION=2.1.353
CODEX_VERSION=0.177.3
PREFIX=.peers

have() {
  [ -x "$PREFIX/node_modules/.bin/claude" ] && [ -x "$PREFIX/node_modules/.bin/codex" ] &&
    grep -q "\"version\": \"$CLAUDE_VERSION\"" "$PREFIX/node_modules/@anthropic-ai/claude-code/package.json" 2>/dev/null &&
    grep -q "\"version\": \"$CODEX_VERSION\"" "$PREFIX/node_modules/@openai/codex/package.json" 2>/dev/null
}

if have; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "peers: npm is missing; scripts/deps.sh installs it" >&2
  exit 1
fi

mkdir -p "$PREFIX"
echo "peers: installing @anthropic-ai/claude-code@$CLAUDE_VERSION and @openai/codex@$CODEX_VERSION into $PREFIX" >&2
if ! npm install --prefix "$PREFIX" --no-audit --no-fund --loglevel=error \
    "@anthropic-ai/claude-code@$CLAUDE_VERSION" "@openai/codex@$CODEX_VERSION" >"$PREFIX/npm.log" 2>&1; then
  echo "peers: npm could not install the pinned agent CLIs (is the npm registry reachable?):" >&2
  tail -n 20 "$PREFIX/npm.log" >&2
  exit 1
fi
have || { echo "peers: the installed agent CLIs are not the pinned versions" >&2; exit 1; }
