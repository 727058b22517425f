#!/usr/bin/env bash
# The launcher against the system's chromium, on a display with two monitors and openbox:
#   - a window screen in "fullscreen" mode on monitor 1 becomes a full-screen window covering
#     exactly that monitor;
#   - a tab screen after it on the same monitor becomes a tab of that browser (seen in its
#     remote-debugging page list), and its own process ends at once;
#   - the launcher exits with 0 while the browser goes on running.
set -euo pipefail
source "$(dirname "$0")/chromium_session.sh"

start_desktop
install_launcher
cashier_url=$(page Cashier)
report_url=$(page Report)
# The pause lets the first browser settle before the tab is handed to it.
cat >"$app/config.json" <<EOF
{"browser": "chrome", "open_delay_seconds": 3, "screens": [
  {"name": "Cashier", "url": "$cashier_url", "monitor": 1, "window_mode": "fullscreen", "open_as": "window"},
  {"name": "Report", "url": "$report_url", "monitor": 1, "open_as": "tab"}]}
EOF
run_launcher
browser=$(sed -n 's/^INFO \[launcher\] Placed cashier (pid=\([0-9]*\) window=0x[0-9a-f]*)$/\1/p' <<<"$log")
tab=$(sed -n 's/^INFO \[launcher\] Opened tab report (pid=\([0-9]*\) parent=0x[0-9a-f]*)$/\1/p' <<<"$log")
[ -n "$browser" ] && [ -n "$tab" ] || fail "the log does not name both browser processes:
$log"

# The tab's own process hands its URL over and ends.
for _ in $(seq 10); do runs "$tab" || break; sleep 0.1; done
! runs "$tab" || fail "the tab's browser process $tab still runs a second after the launcher ended"
runs "$browser" || fail "the browser $browser no longer runs"

# The window: found by its class, full screen, covering exactly monitor 1.
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --class '^pos-cashier$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no visible window of class pos-cashier came up"
expect_window "$window" "1280,0 1024x768" _NET_WM_STATE_FULLSCREEN

# Both pages in the one browser.
expect_pages "$cashier_url" "$report_url"
echo "$test_name: passed"
