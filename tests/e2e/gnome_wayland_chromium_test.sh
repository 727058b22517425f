#!/usr/bin/env bash
# A GNOME Wayland desktop (mutter with two monitors and XWayland) as a GNOME login leaves it to the
# programs: WAYLAND_DISPLAY, DISPLAY for XWayland, XDG_SESSION_TYPE=wayland. The browser runs on
# XWayland and the launcher places its windows through X11: the customer window full screen on
# monitor 1 and the cashier window maximized on monitor 0, in both orders, and a tab in the cashier
# window. The launcher and the config window number the monitors alike, XWayland's way, also after
# the second monitor is made the primary one; a launch then follows the new numbering.
set -euo pipefail
source "$(dirname "$0")/chromium_session.sh"

start_gnome_desktop
install_launcher
cp "$build/packaged/monitor_list" "$app/monitor_list"
make_screens

left_monitor="1280×800 at (0, 0)"
right_monitor="1024×768 at (1280, 0)"

# The monitor list of the launcher and of the config window ($1: "launcher" or "config"), as
# "index: rectangle[ — primary]" lines, without the output names.
monitor_list() {
  env -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM XDG_DATA_HOME="$work/home/data" \
    timeout 60 "$app/monitor_list" "$1" 2>"$work/monitor_list.err" |
    sed 's/^Monitor \([0-9]*\)[^:]*: /\1: /' || fail "the $1's monitor list failed: $(cat "$work/monitor_list.err")"
}

# Both programs list monitor 0 and monitor 1 as the rectangles $1 and $2, monitor 0 the primary.
expect_monitor_lists() {
  local expected="0: $1 — primary
1: $2" program list
  for program in launcher config; do
    list=$(monitor_list "$program")
    [ "$list" == "$expected" ] || fail "the $program lists the monitors as
$list
and not as
$expected"
  done
}

expect_monitor_lists "$left_monitor" "$right_monitor"
for order in "$customer, $cashier" "$cashier, $customer"; do
  expect_placement "$order" "1280,0 1024x768" "0,0 1280x800"
  grep -qxF "INFO [launcher] Window screens run on XWayland and are placed through X11 on this Wayland desktop" \
    <<<"$log" || fail "the launcher does not say that it places the windows through XWayland:
$log"
  # (The browser writes its arguments back into one line, so they are searched as words.)
  tr '\0' ' ' <"/proc/$browser/cmdline" | grep -qw -- "--ozone-platform=x11" || fail "the browser does not run on XWayland"
  echo "$test_name: passed for the order ${order%%,*}…"
done

# The right-hand monitor made primary: XWayland counts it first, and so do both programs.
make_primary Meta-1
for _ in $(seq 50); do xrandr --listmonitors | grep -q '^ 0: +\*.*+1280+0 ' && break; sleep 0.1; done
expect_monitor_lists "$right_monitor" "$left_monitor"
expect_placement "$customer, $cashier" "0,0 1280x800" "1280,0 1024x768"
echo "$test_name: passed with the second monitor primary"
echo "$test_name: passed"
