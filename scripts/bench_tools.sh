#!/usr/bin/env bash
# Installs the outside tools the benchmarks compare against, pinned, into the
# project-local folder .bench-tools/ (never globally). Quick when the pinned
# versions are already there; fails loudly when npm cannot fetch them.
set -euo pipefail
cd "$(dirname "$0")/.."

# 18.x is the last line that runs from its JavaScript alone; 19 and 20 need a
# per-platform native package the registry does not offer for linux-x64.
CCUSAGE_VERSION=18.0.11
PREFIX=.bench-tools

have() {
  [ -x "$PREFIX/node_modules/.bin/ccusage" ] &&
    grep -q "\"version\": \"$CCUSAGE_VERSION\"" "$PREFIX/node_modules/ccusage/package.json" 2>/dev/null
}

if have; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "bench-tools: npm is missing; scripts/deps.sh installs it" >&2
  exit 1
fi
mkdir -p "$PREFIX"
echo "bench-tools: installing ccusage@$CCUSAGE_VERSION into $PREFIX" >&2
if ! npm install --prefix "$PREFIX" --no-audit --no-fund --loglevel=error "ccusage@$CCUSAGE_VERSION" \
    >"$PREFIX/npm.log" 2>&1; then
  echo "bench-tools: npm could not install ccusage:" >&2
  tail -n 20 "$PREFIX/npm.log" >&2
  exit 1
fi
have || { echo "bench-tools: the installed ccusage is not the pinned version" >&2; exit 1; }
