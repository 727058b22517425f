#!/usr/bin/env bash
# The launcher against the system's chromium: a private X display with two monitors side by side
# (LEFT 1280x800 at 0,0 and RIGHT 1024x768 at 1280,0) and openbox as its window manager, a
# throw-away install directory, home and data root, and pages served from files.
#   - a window screen in "fullscreen" mode on monitor 1 becomes a full-screen window covering
#     exactly that monitor;
#   - a tab screen after it on the same monitor becomes a tab of that browser (seen in its
#     remote-debugging page list), and its own process ends at once;
#   - the launcher exits with 0 while the browser goes on running.
# Everything runs in its own D-Bus session with HOME in the throw-away folder; every process the
# test starts is ended by its process id.
set -euo pipefail

build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
fakes=${TAVELO_TEST_FAKES:?run through ctest}
program=$build/packaged/tavelo

if [ -z "${TAVELO_CHROMIUM_TEST_WORK:-}" ]; then
  for tool in chromium Xvfb openbox xdotool xprop xwininfo xrandr dbus-run-session python3; do
    command -v "$tool" >/dev/null || { echo "launcher_chromium_test: $tool is not installed" >&2; exit 1; }
  done
  [ -x "$program" ] || { echo "launcher_chromium_test: $program has not been built" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-chromium-XXXXXX")
  mkdir -p "$work/home"
  # A session bus that activates no services (no accessibility bus outliving the test).
  cat >"$work/session.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  set +e
  HOME="$work/home" TAVELO_CHROMIUM_TEST_WORK="$work" dbus-run-session --config-file="$work/session.conf" -- bash "$0"
  status=$?
  set -e
  rm -rf "$work"
  exit $status
fi

# -- inside the private session
work=$TAVELO_CHROMIUM_TEST_WORK
pids=()  # started here, ended in reverse order
# The browser's processes still there: chromium programs working in this test's home.
chromium_leftovers() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ "$(readlink "$dir/exe" 2>/dev/null)" == /usr/lib/chromium/* ]] || continue
    tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | grep -qF -- "$work/home/" && echo "$pid"
  done
  return 0
}
cleanup() {
  # The browser first (its helpers end with it), then whatever of it is left, then the window
  # manager and the display.
  [ -n "${browser:-}" ] && kill "$browser" 2>/dev/null || true
  for _ in $(seq 50); do
    [ -z "$(chromium_leftovers)" ] && break
    sleep 0.1
  done
  for pid in $(chromium_leftovers); do kill -9 "$pid" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Whether the process runs: it exists and is not a zombie (an ended process whose parent, here
# the init process, has not collected it yet).
runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# A display of our own (the window manager must not reach anyone else's).
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 2304x800x24 +extension RANDR -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
xrandr --setmonitor LEFT 1280/338x800/212+0+0 screen >/dev/null
xrandr --setmonitor RIGHT 1024/270x768/203+1280+0 none >/dev/null
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"

# The install, the pages, and chromium made fit for this machine, found as Chrome.
app=$work/app
mkdir -p "$app" "$work/bin" "$work/pages"
cp "$program" "$app/tavelo"
ln -s "$fakes/chromium" "$work/bin/chromium"
ln -s "$fakes/chromium" "$work/bin/google-chrome-stable"  # an installed Chrome must not win
printf '<!doctype html><title>Cashier</title><h1>Cashier</h1>\n' >"$work/pages/cashier.html"
printf '<!doctype html><title>Report</title><h1>Report</h1>\n' >"$work/pages/report.html"
cashier_url="file://$work/pages/cashier.html"
report_url="file://$work/pages/report.html"
# The pause lets the first browser settle before the tab is handed to it.
cat >"$app/config.json" <<EOF
{"browser": "chrome", "open_delay_seconds": 3, "screens": [
  {"name": "Cashier", "url": "$cashier_url", "monitor": 1, "window_mode": "fullscreen", "open_as": "window"},
  {"name": "Report", "url": "$report_url", "monitor": 1, "open_as": "tab"}]}
EOF
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

set +e
env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM \
  PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/home/data" TAVELO_TEST_DEBUG_PORT="$port" \
  timeout 120 "$app/tavelo" >"$work/launcher.out" 2>"$work/launcher.err"
status=$?
set -e
log=$(cat "$app"/log/*.log 2>/dev/null | cut -d' ' -f3- || true)
browser=$(sed -n 's/^INFO \[launcher\] Started cashier (pid=\([0-9]*\))$/\1/p' <<<"$log")
tab=$(sed -n 's/^INFO \[launcher\] Opened tab report (pid=\([0-9]*\) parent=?)$/\1/p' <<<"$log")
[ "$status" -eq 0 ] || fail "the launcher ended with $status: $(cat "$work/launcher.err")
$log"
# (Standard error is the browser's too; only an error text of the launcher's own counts.)
! grep -q '^Velkor:' "$work/launcher.err" || fail "the launcher reported an error: $(cat "$work/launcher.err")"
[ -n "$browser" ] && [ -n "$tab" ] || fail "the log does not name both browser processes:
$log"

# The tab's own process hands its URL over and ends.
for _ in $(seq 10); do runs "$tab" || break; sleep 0.1; done
! runs "$tab" || fail "the tab's browser process $tab still runs a second after the launcher ended"
runs "$browser" || fail "the browser $browser no longer runs"

# The window: full screen, covering exactly monitor 1.
window=""
geometry=""
state=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --class '^pos-cashier$' 2>/dev/null | head -1 || true)
  if [ -n "$window" ]; then
    geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x "," y " " w "x" h}')
    state=$(xprop -id "$window" _NET_WM_STATE)
    [ "$geometry" == "1280,0 1024x768" ] && grep -q _NET_WM_STATE_FULLSCREEN <<<"$state" && break
  fi
  sleep 0.1
done
[ -n "$window" ] || fail "no visible window of class pos-cashier came up"
[ "$geometry" == "1280,0 1024x768" ] || fail "the window covers $geometry, not monitor 1 (1280,0 1024x768)"
grep -q _NET_WM_STATE_FULLSCREEN <<<"$state" || fail "the window is not full screen: $state"

# Both pages in the one browser.
pages=""
for _ in $(seq 200); do
  pages=$(python3 - "$port" <<'EOF' 2>/dev/null || true
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/json/list", timeout=2) as r:
    for page in json.load(r):
        if page.get("type") == "page":
            print(page["url"])
EOF
  )
  grep -qxF "$cashier_url" <<<"$pages" && grep -qxF "$report_url" <<<"$pages" && break
  sleep 0.1
done
grep -qxF "$cashier_url" <<<"$pages" || fail "the browser has no page $cashier_url: $pages"
grep -qxF "$report_url" <<<"$pages" || fail "the browser has no page $report_url: $pages"

echo "launcher_chromium_test: passed"
