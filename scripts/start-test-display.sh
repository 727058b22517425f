#!/usr/bin/env bash
# Starts an Xvfb display of its own for the tests: one screen of 2304x800 split into two monitors side
# by side, LEFT 1280x800 at 0,0 and RIGHT 1024x768 at 1280,0 (as Qt and window managers see them).
#   start-test-display.sh DIR    writes DIR/display (e.g. ":3") and DIR/pid (Xvfb's process id)
# The caller ends Xvfb by that id.
set -euo pipefail
dir=${1:?usage: start-test-display.sh DIR}
mkdir -p "$dir"

# Xvfb picks a display number that is free at that moment, without a race. Without -noreset the
# monitors would vanish when xrandr disconnects.
exec {display_fd}>"$dir/display.number"
Xvfb -displayfd "$display_fd" -screen 0 2304x800x24 +extension RANDR -noreset -nolisten tcp </dev/null \
  >"$dir/xvfb.log" 2>&1 &
echo $! >"$dir/pid"
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$dir/display.number" ] && break; sleep 0.1; done
display=":$(head -1 "$dir/display.number" 2>/dev/null)"
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
  echo "start-test-display: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  kill "$(cat "$dir/pid")" 2>/dev/null || true
  exit 1
fi
# LEFT takes the output named "screen", or Qt would report a third monitor.
DISPLAY=$display xrandr --setmonitor LEFT 1280/338x800/212+0+0 screen >/dev/null
DISPLAY=$display xrandr --setmonitor RIGHT 1024/270x768/203+1280+0 none >/dev/null
echo "$display" >"$dir/display"
