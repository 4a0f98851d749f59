#!/usr/bin/env bash
# Runs the fuzz harnesses built in a fuzz build folder (fuzz/CMakeLists.txt).
#   fuzz.sh smoke BUILD NAME       replays fuzz/regressions/NAME, then a short
#                                  fixed number of runs from fuzz/corpus/NAME
#                                  (what `make test` runs, one CTest case each)
#   fuzz.sh long BUILD SECS WORKERS [NAME,NAME...]
#                                  every harness (or the named ones, with or
#                                  without their fuzz_ prefix) at once for
#                                  SECS seconds under nice -n 19, WORKERS
#                                  processes each, with its corpus kept in
#                                  BUILD/corpus/NAME; prints runs, coverage and
#                                  crashes per harness every five minutes and at
#                                  the end. Crash inputs land in BUILD/artifacts/NAME.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:?mode: smoke or long}"
build="${2:?fuzz build folder}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# Runs per harness in `make test`: about a second each on this machine, on
# top of the whole seed corpus and the regression inputs. A smoke run proves
# the harness still builds, runs and holds its fixed inputs; finding new
# faults is the long run's work (make fuzz). The two HTTP harnesses make a
# loopback connection per input, so they get fewer.
smoke_runs() {
  case "$1" in
    fuzz_hook_http | fuzz_bridge_http) echo 200 ;;
    fuzz_claude_transcript | fuzz_codex_transcript) echo 300 ;;
    fuzz_codex_config | fuzz_codex_chat | fuzz_settings) echo 500 ;;
    fuzz_line_scanner | fuzz_claude_chat) echo 3000 ;;
    fuzz_theme | fuzz_hook_body | fuzz_snapshot) echo 1500 ;;
    fuzz_claude_settings | fuzz_codex_hooks | fuzz_journal | fuzz_codex_rollout | fuzz_statusline) echo 1000 ;;
    *) echo 10000 ;;
  esac
}

# Options every run shares: a hang of a few seconds is a fault, as is a
# runaway allocation; inputs stay at the size real files have.
common=(-timeout=25 -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1)
# Undefined behaviour stops the run with its stack, like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

need_binary() {
  if [ ! -x "$build/$1" ]; then
    echo "fuzz: $build/$1 is missing; build the harnesses with: make fuzz-build" >&2
    exit 1
  fi
}

if [ "$mode" = smoke ]; then
  name="${3:?harness name}"
  need_binary "$name"
  bin="$build/$name"
  regress="$root/fuzz/regressions/$name"
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    # Each file once: every input that ever crashed a harness stays fixed.
    if ! "$bin" "${common[@]}" "$regress"/* >"$build/$name.regress.log" 2>&1; then
      cat "$build/$name.regress.log" >&2
      echo "fuzz: $name fails on a regression input (above)" >&2
      exit 1
    fi
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # New inputs go to the scratch folder, never into the seed corpus.
  if ! "$bin" "${common[@]}" -seed=1 -runs="$(smoke_runs "$name")" -artifact_prefix="$work/" \
      "$work" "$root/fuzz/corpus/$name" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    for f in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
      [ -e "$f" ] && { echo "fuzz: failing input (base64):" >&2; base64 -w0 "$f" >&2; echo >&2; }
    done
    exit 1
  fi
  grep -E '^#[0-9]+ +DONE|^Done' "$work/log" | tail -1
  exit 0
fi

[ "$mode" = long ] || { echo "fuzz: unknown mode $mode" >&2; exit 2; }
secs="${3:?seconds}"
workers="${4:-1}"
only="${5:-}"

# FUZZ=theme,journal and FUZZ=fuzz_theme,fuzz_journal pick the same two; a
# name that is no harness stops the run before anything starts.
picked=","
if [ -n "$only" ]; then
  IFS=, read -ra wanted <<<"$only"
  for w in "${wanted[@]}"; do
    [ -n "$w" ] || continue
    case "$w" in fuzz_*) ;; *) w="fuzz_$w" ;; esac
    if [ ! -f "$root/fuzz/$w.cc" ]; then
      echo "fuzz: no harness $w (the harnesses are fuzz/fuzz_*.cc)" >&2
      exit 2
    fi
    picked="$picked$w,"
  done
fi
names=()
for f in "$root"/fuzz/fuzz_*.cc; do
  n="$(basename "$f" .cc)"
  if [ "$picked" != "," ] && [[ "$picked" != *",$n,"* ]]; then continue; fi
  need_binary "$n"
  names+=("$n")
done

# Runs (summed over the jobs), coverage and features (the highest a job
# reached) and crash inputs of one harness so far.
figures() {
  local n="$1" dir="$build/logs/$1" runs=0 cov=0 ft=0 crashes=0 line r c t f
  for f in "$dir"/fuzz-*.log; do
    [ -e "$f" ] || continue
    line="$(grep -aE '^#[0-9]+' "$f" | grep -a 'cov:' | tail -1)"
    [ -n "$line" ] || continue
    r="$(sed -E 's/^#([0-9]+).*/\1/' <<<"$line")"
    c="$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$line")"
    t="$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$line")"
    runs=$((runs + r))
    [ "${c:-0}" -gt "$cov" ] && cov="$c"
    [ "${t:-0}" -gt "$ft" ] && ft="$t"
  done
  crashes="$(find "$build/artifacts/$n" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) 2>/dev/null | wc -l)"
  printf '%-24s runs=%-12s cov=%-6s ft=%-7s crashes=%s\n' "$n" "$runs" "$cov" "$ft" "$crashes"
}

pids=()
for n in "${names[@]}"; do
  mkdir -p "$build/corpus/$n" "$build/artifacts/$n" "$build/logs/$n"
  rm -f "$build/logs/$n"/fuzz-*.log
  # Jobs one after another (WORKERS at a time) so a crash costs one job, not
  # the rest of the run; the outer limit ends the last job on time.
  (cd "$build/logs/$n" && exec timeout --signal=INT --kill-after=60 "$((secs + 30))" \
      nice -n 19 "$build/$n" "${common[@]}" -max_total_time="$secs" \
      -jobs="$((workers * 1000))" -workers="$workers" \
      -artifact_prefix="$build/artifacts/$n/" \
      "$build/corpus/$n" "$root/fuzz/corpus/$n" >"$build/logs/$n/main.log" 2>&1) &
  pids+=($!)
done
echo "fuzz: ${#names[@]} harnesses for ${secs}s, ${workers} worker(s) each; logs in $build/logs"

start=$(date +%s)
while :; do
  alive=0
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
  [ "$alive" = 1 ] || break
  sleep 10
  now=$(date +%s)
  if [ $(((now - start) % 300)) -lt 10 ]; then
    echo "fuzz: after $((now - start))s"
    for n in "${names[@]}"; do figures "$n"; done
  fi
done
wait
echo "fuzz: done after $(($(date +%s) - start))s"
for n in "${names[@]}"; do figures "$n"; done
found="$(find "$build/artifacts" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) 2>/dev/null)"
if [ -n "$found" ]; then
  echo "fuzz: crash inputs:"
  echo "$found"
  exit 1
fi
