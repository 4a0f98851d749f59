#!/usr/bin/env bash
# Installs the outside tools the benchmarks compare against, pinned, into the
# project-local folder .bench-tools/ (never globally). Quick when the pinned
# versions are already there; fails loudly when npm cannot fetch them.
set -euo pipefail
cd "$(dirname "$0")/.."

# ccusage runs from a per-platform native package (an optional dependency
# that npm picks for this machine); the check below insists it came along,
# since without it the command would not run at all.
CCUSAGE_VERSION=20.0.24
CCUSAGE_NATIVE=@ccusage/ccusage-linux-x64
PREFIX=.bench-tools

have() {
  [ -x "$PREFIX/node_modules/.bin/ccusage" ] &&
    grep -q "\"version\": \"$CCUSAGE_VERSION\"" "$PREFIX/node_modules/ccusage/package.json" 2>/dev/null &&
    grep -q "\"version\": \"$CCUSAGE_VERSION\"" "$PREFIX/node_modules/$CCUSAGE_NATIVE/package.json" 2>/dev/null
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
have || { echo "bench-tools: the installed ccusage is not the pinned version with its $CCUSAGE_NATIVE package" >&2; exit 1; }
