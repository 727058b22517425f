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
customer_url=$(page Customer)
cashier_url=$(page Cashier)
report_url=$(page Report)

customer='{"name": "Customer", "url": "'$customer_url'", "monitor": 1, "window_mode": "fullscreen"}'
cashier='{"name": "Cashier", "url": "'$cashier_url'", "monitor": 0, "window_mode": "maximized"}'
report='{"name": "Report", "url": "'$report_url'", "monitor": 0, "open_as": "tab"}'

window_of() {
  sed -n "s/^INFO \[launcher\] Placed $1 (pid=[0-9]* window=\(0x[0-9a-f]*\))$/\1/p" <<<"$log"
}

# The title of a window: chromium names a window after its active tab.
title_of() { xprop -id "$1" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//'; }

for order in "$customer, $cashier" "$cashier, $customer"; do
  stop_browser
  rm -rf "$work/home/data"
  # The pause lets each browser window settle before the next screen is handed to the browser.
  echo '{"browser": "chrome", "open_delay_seconds": 3, "screens": ['"$order, $report"']}' >"$app/config.json"
  run_launcher
  browser=$(sed -n 's/^INFO \[launcher\] Placed [a-z]* (pid=\([0-9]*\) window=0x[0-9a-f]*)$/\1/p' <<<"$log" | head -1)
  right=$(window_of customer)
  left=$(window_of cashier)
  [ -n "$right" ] && [ -n "$left" ] && [ "$right" != "$left" ] || fail "two windows were not placed:
$log"
  grep -q "^INFO \[launcher\] Opened tab report (pid=[0-9]* parent=$left)$" <<<"$log" ||
    fail "the tab did not go to the window on monitor 0 ($left):
$log"

  expect_window "$right" "1280,0 1024x768" _NET_WM_STATE_FULLSCREEN
  ! xprop -id "$right" _NET_WM_STATE | grep -q MAXIMIZED || fail "the full-screen window is also maximized"
  expect_window "$left" "0,0 1280x800" "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ"
  ! xprop -id "$left" _NET_WM_STATE | grep -q FULLSCREEN || fail "the maximized window is also full screen"

  expect_pages "$customer_url" "$cashier_url" "$report_url"
  # The tab is the active tab of the window on monitor 0; the other window still shows its page.
  for _ in $(seq 50); do [[ "$(title_of "$left")" == Report* ]] && break; sleep 0.1; done
  [[ "$(title_of "$left")" == Report* ]] || fail "the window on monitor 0 shows \"$(title_of "$left")\", not the tab"
  [[ "$(title_of "$right")" == Customer* ]] || fail "the window on monitor 1 shows \"$(title_of "$right")\""
  echo "$test_name: passed for the order ${order%%,*}…"
done
echo "$test_name: passed"
