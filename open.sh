#!/usr/bin/env bash
# Starts the launcher from the development build, building it first when needed.
set -euo pipefail
root="$(cd "$(dirname "$(readlink -f "$0")")" && pwd)"
if [ ! -x "$root/build/tavelo" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$root/build" --target tavelo >/dev/null
fi
exec "$root/build/tavelo"
