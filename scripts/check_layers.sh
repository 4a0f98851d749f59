#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a folder on its own layer
# or above it. The layer order is the ```layers block of docs/architecture.md,
# one layer per line, lowest first: "<number> <folder> <folder> ...".
# A folder missing from the order fails too, so the map stays complete.
# Usage: check_layers.sh [repository root]
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
doc="$root/docs/architecture.md"
src="$root/src"

[ -f "$doc" ] || { echo "check_layers: $doc not found" >&2; exit 1; }
[ -d "$src" ] || { echo "check_layers: $src not found" >&2; exit 1; }

declare -A layer=()
while read -r num rest; do
  for folder in $rest; do layer["$folder"]="$num"; done
done < <(awk '/^```layers$/{on=1; next} /^```/{on=0} on && NF' "$doc")

if [ ${#layer[@]} -eq 0 ]; then
  echo "check_layers: no \`\`\`layers block in $doc" >&2
  exit 1
fi

# The layer of a path under src/: its first folder, or the file name itself
# for a file directly in src/ (main.cc).
layer_of() {
  local top="${1%%/*}"
  printf '%s' "${layer[$top]:-}"
}

fail=0
declare -A told=()
while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  from="${rel%%/*}"
  from_layer="$(layer_of "$rel")"
  if [ -z "$from_layer" ]; then
    if [ -z "${told[$from]:-}" ]; then
      echo "check_layers: src/$from is on no layer; add it to the \`\`\`layers block of docs/architecture.md" >&2
      told["$from"]=1
    fi
    fail=1
    continue
  fi
  while IFS=: read -r line target; do
    to="${target%%/*}"
    [ "$to" = "$target" ] && continue  # no folder: not one of ours
    [ "$to" = "$from" ] && continue
    to_layer="$(layer_of "$target")"
    if [ -z "$to_layer" ]; then
      echo "src/$rel:$line: includes \"$target\" from src/$to, which is on no layer" >&2
      fail=1
    elif [ "$to_layer" -ge "$from_layer" ]; then
      echo "src/$rel:$line: includes \"$target\": $from (layer $from_layer) may only include lower layers, $to is on layer $to_layer" >&2
      fail=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1:\2/')
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cc' \) -print0 | sort -z)

if [ "$fail" -ne 0 ]; then
  echo "check_layers: includes against the layer order (docs/architecture.md)" >&2
  exit 1
fi
echo "check_layers: every include points down"
