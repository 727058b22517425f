#!/usr/bin/env bash
# Runs a command with the services the tests need, and stops them afterwards:
#   - an Xvfb display with two monitors side by side (LEFT 1280x800 at 0,0; RIGHT 1024x768 at 1280,0),
#     handed to the tests as TAVELO_TEST_DISPLAY;
#   - a private D-Bus session with an unlocked gnome-keyring Secret Service (secrets only, in a
#     throw-away home), handed to the tests as TAVELO_TEST_SECRET_BUS;
#   - an HTTPS server on 127.0.0.1 standing in for the release bucket (tests/fakes/https-server.sh),
#     with a certificate authority made for this run: its address (https://127.0.0.1:PORT) as
#     TAVELO_TEST_HTTPS_ADDRESS, the authority's certificate as TAVELO_TEST_HTTPS_CA, and the folder
#     it serves, which the tests write into, as TAVELO_TEST_HTTPS_ROOT (a throw-away folder unless
#     TAVELO_TEST_HTTPS_ROOT is already set).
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

# An Xvfb display with two monitors.
"$(dirname "$0")/start-test-display.sh" "$work/xvfb"
pids+=("$(cat "$work/xvfb/pid")")
display=$(cat "$work/xvfb/display")

# A private session bus that activates nothing, with a real Secret Service in a throw-away home.
"$(dirname "$0")/../tests/fakes/secret-service.sh" "$work/secrets"
while read -r pid; do pids+=("$pid"); done <"$work/secrets/pids"
bus_address=$(cat "$work/secrets/address")

# The stand-in release bucket.
https_root=${TAVELO_TEST_HTTPS_ROOT:-$work/https-root}
"$(dirname "$0")/../tests/fakes/https-server.sh" "$work/https" "$https_root"
pids+=("$(cat "$work/https/pids")")

export TAVELO_TEST_HTTPS_ADDRESS=$(cat "$work/https/address")
export TAVELO_TEST_HTTPS_CA=$work/https/ca.pem
export TAVELO_TEST_HTTPS_ROOT=$https_root
export TAVELO_TEST_DISPLAY=$display
export TAVELO_TEST_SECRET_BUS=$bus_address
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u HYPRLAND_INSTANCE_SIGNATURE "$@"
