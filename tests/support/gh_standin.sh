#!/bin/sh
# A stand-in for the GitHub command-line client, first on PATH in the board's
# tests and benchmark. It answers the three calls the board makes (repo view,
# pr list, run list) from files in $GH_STANDIN_DIR and logs every call:
#   <call>.json        the output printed on success (call: repo-view, pr-list, run-list)
#   <call>.err         makes the call fail: printed on standard error, exit status
#                      from <call>.code (1 when absent)
#   <call>.hang        the call starts a child that sleeps, writes its pid to
#                      <call>.child, and waits for it (for time limits)
#   delay              seconds every call sleeps first ("0.3")
#   calls.log          one line per call: the working folder, a tab, the arguments
d="${GH_STANDIN_DIR:?GH_STANDIN_DIR is not set}"
printf '%s\t%s\n' "$PWD" "$*" >> "$d/calls.log"
case "$1 $2" in
  "repo view") call=repo-view ;;
  "pr list") call=pr-list ;;
  "run list") call=run-list ;;
  *) echo "unknown command \"$1 $2\" for \"gh\"" >&2; exit 1 ;;
esac
if [ -f "$d/delay" ]; then sleep "$(cat "$d/delay")"; fi
if [ -f "$d/$call.hang" ]; then
  sleep 300 </dev/null >/dev/null 2>&1 &
  echo $! > "$d/$call.child"
  wait
fi
if [ -f "$d/$call.err" ]; then
  cat "$d/$call.err" >&2
  code=1
  if [ -f "$d/$call.code" ]; then code=$(cat "$d/$call.code"); fi
  exit "$code"
fi
if [ -f "$d/$call.json" ]; then cat "$d/$call.json"; else echo "[]"; fi
