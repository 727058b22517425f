#!/usr/bin/env bash
# Runs a command with the services the tests need, and stops them afterwards:
#   - an Xvfb display with two monitors side by side (LEFT 1280x800 at 0,0; RIGHT 1024x768 at 1280,0),
#     handed to the tests as TAVELO_TEST_DISPLAY;
#   - a private D-Bus session with an unlocked gnome-keyring Secret Service (secrets only, in a
#     throw-away home), handed to the tests as TAVELO_TEST_SECRET_BUS.
# The command itself runs with no DISPLAY and no session bus, so tests that do not ask for these
# services see a machine without them, and nothing reaches the real keyring of the person running it.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-services-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb on a display number it picks itself (free at that moment, without a race).
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 2304x800x24 +extension RANDR -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display" 2>/dev/null)"
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "with-test-services: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=$display xrandr --setmonitor LEFT 1280/338x800/212+0+0 screen >/dev/null
DISPLAY=$display xrandr --setmonitor RIGHT 1024/270x768/203+1280+0 none >/dev/null

# A private session bus that activates nothing, with a real Secret Service in a throw-away home.
"$(dirname "$0")/../tests/fakes/secret-service.sh" "$work/secrets"
while read -r pid; do pids+=("$pid"); done <"$work/secrets/pids"
bus_address=$(cat "$work/secrets/address")

export TAVELO_TEST_DISPLAY=$display
export TAVELO_TEST_SECRET_BUS=$bus_address
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u HYPRLAND_INSTANCE_SIGNATURE "$@"
