#!/usr/bin/env bash
# Runs every benchmark of a release build to its end, one after another, and
# ends with one table of their figures against their targets. Each benchmark
# prints "result: bench | figure | value | target | met or MISSED | how
# measured" lines (bench/bench_support.h, ui/e2e/bench_report.mjs); they are
# gathered here. A benchmark that could not measure (a non-zero exit, or no
# result line at all) is named under the table and makes this script fail; a
# missed target is marked MISSED in the table and counted, and fails nothing.
# The machine's load stands beside every figure and at both ends.
# Usage: bench.sh [build folder] [benchmark name ...]
set -uo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
shift || true
selected=("$@")
velmora="$(realpath "$build/velmora")"
export VELMORA_BENCH_BINARY="$velmora"

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
failed=()
started=$(date +%s)

wanted() {
  [ ${#selected[@]} -eq 0 ] && return 0
  local name
  for name in "${selected[@]}"; do [ "$name" = "$1" ] && return 0; done
  return 1
}

run() {
  local name="$1"
  shift
  wanted "$name" || return 0
  echo "== $name ($(date +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg))"
  local out
  out="$(mktemp)"
  "$@" 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  grep '^result: ' "$out" >>"$results"
  if [ "$rc" -ne 0 ]; then
    failed+=("$name (exit $rc)")
  elif ! grep -q '^result: ' "$out"; then
    failed+=("$name (no result)")
  fi
  rm -f "$out"
}

echo "bench: $velmora; $(uptime)"
for bench in "$build"/bench/*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  run "$(basename "$bench")" "$bench"
done
run load.bench node ui/e2e/load.bench.mjs "$velmora" "$build/gen/web_assets.bin"
run panel.bench node ui/e2e/panel.bench.mjs "$velmora"
run scene.bench node ui/e2e/scene.bench.mjs "$velmora"
run work.bench node ui/e2e/work.bench.mjs "$velmora"

echo
echo "bench: every figure against its target ($(( $(date +%s) - started )) s; $(uptime))"
{
  echo "bench|figure|value|target|verdict|measured"
  sed -e 's/^result: //' -e 's/ | /|/g' "$results"
} | column -t -s '|' -o ' | '
met=$(grep -c ' | met | ' "$results" || true)
missed=$(grep -c ' | MISSED | ' "$results" || true)
echo "bench: $met targets met, $missed missed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: could not measure: ${failed[*]}"
  exit 1
fi
