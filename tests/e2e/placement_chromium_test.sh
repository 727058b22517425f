#!/usr/bin/env bash
# Two window screens on two monitors in one shared browser profile, against the system's chromium
# on a display with two monitors and openbox. The second window is opened by the browser that already
# runs on the profile, which ignores the new command line's position, size and class: the launcher
# must still put each window on its own monitor in its own mode, and open a tab on monitor 0 in the
# window there. Both orders of the two window screens are run.
set -euo pipefail
source "$(dirname "$0")/chromium_session.sh"

start_desktop
install_launcher
make_screens

for order in "$customer, $cashier" "$cashier, $customer"; do
  expect_placement "$order" "1280,0 1024x768" "0,0 1280x800"
  echo "$test_name: passed for the order ${order%%,*}…"
done
echo "$test_name: passed"
