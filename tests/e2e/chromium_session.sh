# Shared by the whole-program runs against the system's chromium; sourced, not run.
# A test script sources this file at its top. The first time, the script is run again inside a
# private D-Bus session (which activates no services) with HOME in a throw-away folder; inside it,
# `start_desktop` brings up a private X display with two monitors side by side (LEFT 1280x800 at 0,0,
# RIGHT 1024x768 at 1280,0) and openbox, or `start_gnome_desktop` a GNOME Wayland session with the
# same two monitors and XWayland, and `install_launcher` copies the packaged launcher into a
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
  local exe dir
  # One search for the programs (reading each process's link by itself takes seconds on a busy machine).
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname '/usr/lib/chromium/*' 2>/dev/null || true; } |
    while read -r exe; do
      dir=${exe%/exe}
      tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | grep -qF -- "$work/home/" && echo "${dir#/proc/}"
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

# A GNOME Wayland session of our own: mutter without a screen, with two virtual monitors side by
# side (1280x800 at 0,0, the primary, and 1024x768 at 1280,0) and XWayland, its D-Bus interfaces on
# this test's private session bus, and the environment a GNOME login gives the programs it starts.
start_gnome_desktop() {
  local tool line xwayland
  for tool in mutter Xwayland gdbus; do command -v "$tool" >/dev/null || fail "$tool is not installed"; done
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  env -u DISPLAY -u WAYLAND_DISPLAY mutter --headless --wayland --wayland-display=tavelo-wayland \
    --virtual-monitor 1280x800 --virtual-monitor 1024x768 >"$work/mutter.log" 2>&1 &
  mutter=$!
  pids+=("$mutter")
  for _ in $(seq 300); do
    line=$(grep -o 'Using public X11 display :[0-9]*' "$work/mutter.log" || true)
    [ -n "$line" ] && break
    runs "$mutter" || break
    sleep 0.1
  done
  [ -n "$line" ] || fail "mutter did not start XWayland: $(cat "$work/mutter.log")"
  export WAYLAND_DISPLAY=tavelo-wayland XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME DISPLAY=${line##* }
  XAUTHORITY=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -1)
  export XAUTHORITY
  # XWayland is mutter's child; it is ended by its id too, should it outlive mutter.
  for _ in $(seq 100); do
    xwayland=$(ps -o pid=,comm= --ppid "$mutter" | awk '$2 == "Xwayland" {print $1}')
    [ -n "$xwayland" ] && break
    sleep 0.1
  done
  [ -n "$xwayland" ] || fail "XWayland did not start: $(cat "$work/mutter.log")"
  pids=("${pids[@]:0:${#pids[@]}-1}" "$xwayland" "$mutter")
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "mutter manages no XWayland windows"
  desktop_unset=()
  frame_extents_honoured=yes
}

# Makes mutter's monitor with connector $1 ("Meta-0" or "Meta-1") the primary one, the layout
# unchanged, through its display configuration interface (as GNOME's Settings does).
make_primary() {
  local state serial
  state=$(gdbus call --session -d org.gnome.Mutter.DisplayConfig -o /org/gnome/Mutter/DisplayConfig \
    -m org.gnome.Mutter.DisplayConfig.GetCurrentState) || fail "mutter gives no display state"
  serial=$(sed -n 's/^(uint32 \([0-9]*\),.*/\1/p' <<<"$state")
  gdbus call --session -d org.gnome.Mutter.DisplayConfig -o /org/gnome/Mutter/DisplayConfig \
    -m org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig "$serial" 1 \
    "[(0, 0, 1.0, 0, $([ "$1" == Meta-0 ] && echo true || echo false), [('Meta-0', '1280x800@60.000', @a{sv} {})]),
      (1280, 0, 1.0, 0, $([ "$1" == Meta-1 ] && echo true || echo false), [('Meta-1', '1024x768@60.000', @a{sv} {})])]" \
    '@a{sv} {}' >/dev/null || fail "mutter did not make $1 the primary monitor"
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

# A page named NAME served from a file, all of it in one colour down to its heading far below its
# top; prints its address.
page_colour=2e6b9f
page() {
  printf '<!doctype html><title>%s</title><body style="margin: 0; background: #%s"><h1 style="margin: 300px 20px">%s</h1>\n' \
    "$1" "$page_colour" "$1" >"$work/pages/$1.html"
  echo "file://$work/pages/$1.html"
}

# Whether the top 40 rows of window $1 (its full width, less the invisible borders) are the page's
# colour: what a person sees there is the page itself, no tab strip, address bar or bubble. Waits a
# moment for the browser to draw; $2 "no" expects the opposite (a window with the browser's controls).
page_at_top() {
  local left right top bottom width counted matching total extents=""
  [ -n "$frame_extents_honoured" ] && extents=$(xprop -id "$1" _GTK_FRAME_EXTENTS | sed -n 's/^[^=]*= *//p' | tr -d ' ')
  IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
  width=$(($(xwininfo -id "$1" | awk '/^ *Width/ {print $NF}') - left - right))
  for _ in $(seq 50); do
    counted=$("$build/packaged/screen_colour" "$1" "$left" "$top" "$width" 40 "$page_colour") || fail "window $1 cannot be read"
    read -r matching total <<<"$counted"
    if [ "${2:-yes}" == yes ]; then
      # (A few pixels may differ: a cursor, an edge being redrawn.)
      [ $((matching * 100)) -ge $((total * 98)) ] && return 0
    else
      [ $((matching * 100)) -le $((total * 50)) ] && return 0
    fi
    sleep 0.2
  done
  fail "the top rows of window $1 show the page's colour in $matching of $total pixels"
}

# The session variables the programs must not see: those of the desktop the tests run in, unless
# the test's own desktop sets them.
desktop_unset=(-u WAYLAND_DISPLAY -u XDG_SESSION_TYPE)

# Runs the launcher on $app/config.json; sets `status` and `log` (its log lines without the time).
run_launcher() {
  rm -rf "$app/log"
  set +e
  env "${desktop_unset[@]}" -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM \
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

# "X,Y WxH" of a window as the window manager places it: the X window, less the invisible borders
# (_GTK_FRAME_EXTENTS: left, right, top, bottom) in which the browser draws its shadow where the
# window manager honours them (mutter; `start_gnome_desktop` sets frame_extents_honoured).
frame_extents_honoured=""
geometry_of() {
  local extents=""
  [ -n "$frame_extents_honoured" ] &&
    extents=$(xprop -id "$1" _GTK_FRAME_EXTENTS | sed -n 's/^[^=]*= *//p' | tr -d ' ')
  xwininfo -id "$1" | awk -v extents="${extents:-0,0,0,0}" 'BEGIN {split(extents, e, ",")}
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /^ *Width/ {w=$NF} /^ *Height/ {h=$NF}
    END {print x + e[1] "," y + e[3] " " w - e[1] - e[2] "x" h - e[3] - e[4]}'
}

# Whether the _NET_WM_STATE of window $1 holds every atom of the list $2 ("A, B"), in any order.
has_states() {
  local state atom
  state=$(xprop -id "$1" _NET_WM_STATE | sed 's/^[^=]*= *//; s/, /\n/g')
  for atom in ${2//,/ }; do grep -qx "$atom" <<<"$state" || return 1; done
}

# Waits until window $1 covers "X,Y WxH" $2 with the _NET_WM_STATE atoms $3 ("A, B", in any order);
# fails with what it saw.
expect_window() {
  local geometry="" state=""
  for _ in $(seq 100); do
    geometry=$(geometry_of "$1")
    state=$(xprop -id "$1" _NET_WM_STATE)
    [ "$geometry" == "$2" ] && has_states "$1" "$3" && return 0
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

# The screens of the placement runs: "Customer" full screen on monitor 1 and "Cashier" maximized on
# monitor 0, as JSON in `customer` and `cashier`, and "Report", a tab on monitor 0, in `report`.
make_screens() {
  customer_url=$(page Customer)
  cashier_url=$(page Cashier)
  report_url=$(page Report)
  customer='{"name": "Customer", "url": "'$customer_url'", "monitor": 1, "window_mode": "fullscreen"}'
  cashier='{"name": "Cashier", "url": "'$cashier_url'", "monitor": 0, "window_mode": "maximized"}'
  report='{"name": "Report", "url": "'$report_url'", "monitor": 0, "open_as": "tab"}'
}

# The window of a "Placed" line of the launcher's log.
placed_window() {
  sed -n "s/^INFO \[launcher\] Placed $1 (pid=[0-9]* window=\(0x[0-9a-f]*\))$/\1/p" <<<"$log"
}

# The title of a window: chromium names a window after its active tab.
title_of() { xprop -id "$1" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//'; }

# Runs the launcher on a fresh profile with the screens $1 (a JSON list of `customer` and `cashier`
# in some order) and then `report`, and checks that the customer window is full screen on exactly
# the rectangle $2 ("X,Y WxH"), the cashier window maximized on exactly $3, and the tab is the active
# tab of the cashier window. The browser it started is stopped before.
expect_placement() {
  local right left
  stop_browser
  rm -rf "$work/home/data"
  # The pause lets each browser window settle before the next screen is handed to the browser.
  echo '{"browser": "chrome", "open_delay_seconds": 3, "screens": ['"$1, $report"']}' >"$app/config.json"
  run_launcher
  browser=$(sed -n 's/^INFO \[launcher\] Placed [a-z]* (pid=\([0-9]*\) window=0x[0-9a-f]*)$/\1/p' <<<"$log" | head -1)
  right=$(placed_window customer)
  left=$(placed_window cashier)
  [ -n "$right" ] && [ -n "$left" ] && [ "$right" != "$left" ] || fail "two windows were not placed:
$log"
  grep -q "^INFO \[launcher\] Opened tab report (pid=[0-9]* parent=$left)$" <<<"$log" ||
    fail "the tab did not go to the cashier window ($left):
$log"

  expect_window "$right" "$2" _NET_WM_STATE_FULLSCREEN
  ! xprop -id "$right" _NET_WM_STATE | grep -q MAXIMIZED || fail "the full-screen window is also maximized"
  expect_window "$left" "$3" "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ"
  ! xprop -id "$left" _NET_WM_STATE | grep -q FULLSCREEN || fail "the maximized window is also full screen"

  # What a person sees: the full-screen screen is the page alone; the maximized one has the browser's controls.
  page_at_top "$right"
  page_at_top "$left" no

  expect_pages "$customer_url" "$cashier_url" "$report_url"
  # The tab is the active tab of the cashier window; the other window still shows its page.
  for _ in $(seq 50); do [[ "$(title_of "$left")" == Report* ]] && break; sleep 0.1; done
  [[ "$(title_of "$left")" == Report* ]] || fail "the cashier window shows \"$(title_of "$left")\", not the tab"
  [[ "$(title_of "$right")" == Customer* ]] || fail "the customer window shows \"$(title_of "$right")\""
}
