# Shared by the whole-program runs against the system's chromium; sourced, not run.
# A test script sources this file at its top. The first time, the script is run again inside a
# private D-Bus session (which activates no services) with HOME in a throw-away folder; inside it,
# `start_desktop` brings up a private X display with two monitors side by side (LEFT 1280x800 at 0,0,
# RIGHT 1024x768 at 1280,0) and openbox, and `install_launcher` copies the packaged launcher into a
# throw-away install directory. Every process started here is ended by its process id.

build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
: "${TAVELO_TEST_SOURCE_DIR:?run through ctest}"
fakes=${TAVELO_TEST_FAKES:?run through ctest}
program=$build/packaged/tavelo
test_name=$(basename "$0" .sh)

if [ -z "${TAVELO_CHROMIUM_TEST_WORK:-}" ]; then
  for tool in chromium Xvfb openbox xdotool xprop xwininfo xrandr dbus-run-session python3; do
    command -v "$tool" >/dev/null || { echo "$test_name: $tool is not installed" >&2; exit 1; }
  done
  [ -x "$program" ] || { echo "$test_name: $program has not been built" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-chromium-XXXXXX")
  mkdir -p "$work/home"
  # A session bus that activates no services (no accessibility bus outliving the test).
  cat >"$work/session.conf" <<'CONF'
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
CONF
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

# Ends the browser started by the launcher (its helpers end with it), then whatever of it is left.
stop_browser() {
  [ -n "${browser:-}" ] && kill "$browser" 2>/dev/null || true
  for _ in $(seq 50); do
    [ -z "$(chromium_leftovers)" ] && break
    sleep 0.1
  done
  for pid in $(chromium_leftovers); do kill -9 "$pid" 2>/dev/null || true; done
  browser=""
}

cleanup() {
  stop_browser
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
start_desktop() {
  "$TAVELO_TEST_SOURCE_DIR/scripts/start-test-display.sh" "$work/xvfb" || fail "no test display"
  pids+=("$(cat "$work/xvfb/pid")")
  DISPLAY=$(cat "$work/xvfb/display")
  export DISPLAY
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"
}

# The install directory, and chromium made fit for this machine, found as Chrome.
install_launcher() {
  app=$work/app
  mkdir -p "$app" "$work/bin" "$work/pages"
  cp "$program" "$app/tavelo"
  ln -s "$fakes/chromium" "$work/bin/chromium"
  ln -s "$fakes/chromium" "$work/bin/google-chrome-stable"  # an installed Chrome must not win
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
}

# A page named NAME served from a file; prints its address.
page() {
  printf '<!doctype html><title>%s</title><h1>%s</h1>\n' "$1" "$1" >"$work/pages/$1.html"
  echo "file://$work/pages/$1.html"
}

# Runs the launcher on $app/config.json; sets `status` and `log` (its log lines without the time).
run_launcher() {
  rm -rf "$app/log"
  set +e
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM \
    PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/home/data" TAVELO_TEST_DEBUG_PORT="$port" \
    timeout 120 "$app/tavelo" >"$work/launcher.out" 2>"$work/launcher.err"
  status=$?
  set -e
  log=$(cat "$app"/log/*.log 2>/dev/null | cut -d' ' -f3- || true)
  [ "$status" -eq 0 ] || fail "the launcher ended with $status: $(cat "$work/launcher.err")
$log"
  # (Standard error is the browser's too; only an error text of the launcher's own counts.)
  ! grep -q '^Velkor:' "$work/launcher.err" || fail "the launcher reported an error: $(cat "$work/launcher.err")"
}

# "X,Y WxH" of a window, as the X server places it.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x "," y " " w "x" h}'
}

# Waits until window $1 covers "X,Y WxH" $2 with the _NET_WM_STATE atom $3; fails with what it saw.
expect_window() {
  local geometry="" state=""
  for _ in $(seq 100); do
    geometry=$(geometry_of "$1")
    state=$(xprop -id "$1" _NET_WM_STATE)
    [ "$geometry" == "$2" ] && grep -q "$3" <<<"$state" && return 0
    sleep 0.1
  done
  fail "window $1 covers $geometry with $state, not $2 with $3"
}

# The addresses of the pages open in the browser, through its remote-debugging page list.
open_pages() {
  python3 - "$port" <<'PY' 2>/dev/null || true
import json, sys, urllib.request
with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/json/list", timeout=2) as r:
    for page in json.load(r):
        if page.get("type") == "page":
            print(page["url"])
PY
}

# Waits until every address given is among the open pages.
expect_pages() {
  local pages="" url missing
  for _ in $(seq 200); do
    pages=$(open_pages)
    missing=""
    for url in "$@"; do grep -qxF "$url" <<<"$pages" || missing=$url; done
    [ -z "$missing" ] && return 0
    sleep 0.1
  done
  fail "the browser has no page $missing: $pages"
}
