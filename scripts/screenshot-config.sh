#!/usr/bin/env bash
# Opens the config window on a sample configuration with three screens and two sample monitors under
# a virtual display, and saves a picture of it (default: docs/config-window.png).
#   scripts/screenshot-config.sh [build directory] [picture]
# The window reads a plain sample config.json in a temporary folder; HOME and XDG_DATA_HOME point
# there too, so the project's own config.json, its log folder and the keyring are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
picture=${2:-docs/config-window.png}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target config_window_screenshot

work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-screenshot-XXXXXX")
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "screenshot-config: no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "screenshot-config: Xvfb did not start" >&2; exit 1; }

cat >"$work/config.json" <<'JSON'
{
  "browser": "chrome",
  "open_on_startup": true,
  "open_delay_seconds": 1.5,
  "screens": [
    {"name": "cashier", "url": "https://pos.example.com/cashier", "monitor": 0,
     "window_mode": "fullscreen", "open_as": "window", "enabled": true},
    {"name": "customer", "url": "https://pos.example.com/customer-display", "monitor": 1,
     "window_mode": "fullscreen", "open_as": "window", "enabled": true},
    {"name": "kitchen", "url": "https://pos.example.com/kitchen", "monitor": 0,
     "window_mode": "maximized", "open_as": "tab", "enabled": false}
  ]
}
JSON

mkdir -p "$work/home" "$(dirname "$picture")"
env -u WAYLAND_DISPLAY -u HYPRLAND_INSTANCE_SIGNATURE -u DBUS_SESSION_BUS_ADDRESS \
  DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
  "$build/tests/config_window_screenshot" "$work/config.json" "$picture"
echo "Saved $picture"
