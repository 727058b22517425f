#!/usr/bin/env bash
# Fails when a source file includes a layer above its own, or beside it: one line per such include.
# The layers, lowest first, are written at the top of the root CMakeLists.txt; folders of one layer
# (config and hyprland; startup and update) never include each other. The desktop layer (src/ui)
# sits on top of the core, and the core never includes it.
#   check-layers.sh [ROOT]    checks the src folder of ROOT (the project by default)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
rank() {
  case "$1" in
    vocabulary) echo 0 ;;
    platform) echo 1 ;;
    config | hyprland) echo 2 ;;
    placement) echo 3 ;;
    launch) echo 4 ;;
    startup | update) echo 5 ;;
    ui) echo 6 ;;
    *) echo "" ;;
  esac
}
status=0
while IFS= read -r match; do
  file="${match%%:*}"
  rest="${match#*:}"
  line="${rest%%:*}"
  target="$(sed -E 's/.*#include "((core\/)?([a-z_]+))\/.*/\3/' <<<"${rest#*:}")"
  case "$file" in
    src/ui/*) from=ui ;;
    src/core/*) from="$(cut -d/ -f3 <<<"$file")" ;;
    *) continue ;;
  esac
  [ "$from" == "$target" ] && continue
  from_rank="$(rank "$from")"
  target_rank="$(rank "$target")"
  if [ -z "$from_rank" ] || [ -z "$target_rank" ]; then
    echo "$file:$line: $from or $target has no place in the layer order (see CMakeLists.txt)"
    status=1
  elif [ "$target_rank" -ge "$from_rank" ]; then
    echo "$file:$line: $from includes $target, a layer $([ "$target_rank" == "$from_rank" ] && echo beside || echo above) it"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(core/[a-z_]+|ui)/' src/core src/ui | sort)
exit "$status"
