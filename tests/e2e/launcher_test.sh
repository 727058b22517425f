#!/usr/bin/env bash
# The launcher program as a whole: every way it can end, run from the packaged build in a
# throw-away install directory with a throw-away home and data root. Browsers are the fake
# browser, Hyprland the fake hyprctl; without a display the error text goes to standard error.
# When TAVELO_TEST_DISPLAY names a display, the error box itself is shown there and closed.
set -euo pipefail

build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
fakes=${TAVELO_TEST_FAKES:?run through ctest}
program=$build/packaged/tavelo
[ -x "$program" ] || { echo "launcher_test: $program has not been built" >&2; exit 1; }
version=$(sed -n 's/^inline constexpr std::string_view program_version = "\(.*\)";$/\1/p' \
  "$build/generated/tavelo/build_settings.hpp")

work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-launcher-XXXXXX")
pids=() # processes to end: fake browsers, a launcher showing its box
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}
expect_eq() { # what, actual, expected
  [ "$2" == "$3" ] || fail "$1: expected
---
$3
---
got
---
$2
---"
}
expect_log() { # a line of the log, without its time stamp
  grep -qxF -- "$1" <<<"$log" || fail "the log has no line '$1'; it reads:
$log"
}

# A fresh install: the program, a home, a data root, a bin folder first on PATH, the fakes' state.
new_case() {
  case_name=$1
  case=$work/$1
  app=$case/app
  mkdir -p "$app" "$case/home" "$case/bin" "$case/browser" "$case/hypr"
  cp "$program" "$app/tavelo"
}
write_config() { printf '%s\n' "$1" >"$app/config.json"; }
# The fake browser as Chrome (first of Chrome's command names, so no installed browser is chosen).
with_fake_browser() {
  ln -s "$fakes/browser" "$case/bin/google-chrome-stable"
  echo 30 >"$case/browser/browser.lifetime"
}
# The fake hyprctl with the given monitors.
with_hyprland() {
  ln -s "$fakes/hyprctl" "$case/bin/hyprctl"
  printf '%s\n' "$1" >"$case/hypr/monitors.json"
  echo "Hyprland 0.54.2 built from branch main" >"$case/hypr/version.txt"
  extra_env+=(HYPRLAND_INSTANCE_SIGNATURE=tavelo-e2e)
}

# Runs the launcher with no display (and extra_env added); sets status, out, err and log (its lines
# without time stamps).
run_launcher() {
  local -a extra=("${extra_env[@]}")
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM \
    PATH="$case/bin:$PATH" HOME="$case/home" XDG_DATA_HOME="$case/home/data" \
    FAKE_BROWSER_STATE="$case/browser" FAKE_HYPRCTL_STATE="$case/hypr" "${extra[@]}" \
    timeout -k 5 60 "$app/tavelo" "${launcher_args[@]}" >"$case/out" 2>"$case/err"
  status=$?
  set -e
  [ "$status" -ne 124 ] || fail "the launcher did not end within 60 seconds"
  [ "$status" -le 2 ] || fail "the launcher ended with status $status: $(cat "$case/err")"
  extra_env=()
  launcher_args=()
  out=$(cat "$case/out")
  err=$(cat "$case/err")
  # Only regular files: reading a FIFO would wait for a writer.
  log=$(find "$app/log" -name '*.log' -type f -exec cat {} + 2>/dev/null | cut -d' ' -f3- || true)
  log_file=$(ls "$app"/log/*.log 2>/dev/null | head -1 || true)
}
extra_env=()
launcher_args=()

# A display that accepts connections and never answers: a Unix socket at $2 or, for "tcp", an X
# display on 127.0.0.1 (its name is printed). It listens until the test ends.
silent_display() {
  python3 -c '
import socket, sys, time
if sys.argv[1] == "tcp":
    s = socket.socket()
    for n in range(100, 900):
        try:
            s.bind(("127.0.0.1", 6000 + n)); break
        except OSError:
            continue
    name = "127.0.0.1:%d" % n
else:
    s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[2]); name = sys.argv[2]
s.listen(16)
print(name, flush=True)
time.sleep(300)' "$@" >"$case/silent" &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$case/silent" ] && break; sleep 0.1; done
  cat "$case/silent"
}

# The fake browsers started so far, once at least $1 have recorded their start.
browser_pids() {
  for _ in $(seq 100); do
    [ "$(cat "$case/browser/launches.jsonl" 2>/dev/null | wc -l)" -ge "$1" ] && break
    sleep 0.1
  done
  python3 -c 'import json, sys
for line in open(sys.argv[1]): print(json.loads(line)["pid"])' "$case/browser/launches.jsonl" 2>/dev/null || true
}
expect_running() {
  for pid in "$@"; do
    pids+=("$pid")
    kill -0 "$pid" 2>/dev/null || fail "browser process $pid no longer runs"
  done
}

# -- config.json missing: the path goes to the log only.
new_case missing
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "standard error" "$err" "Velkor: No config.json found. Run the Config app first.

See log: $log_file"
expect_eq "standard output" "$out" ""
expect_eq "log" "$log" "INFO [launcher] Logging started → $log_file
INFO [launcher] Launcher starting (version $version)
ERROR [launcher] Config not found: $app/config.json
ERROR [launcher] No config.json at $app/config.json"

# -- config.json that cannot be read.
new_case unreadable
write_config '[1, 2]'
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "standard error" "$err" "Velkor: Could not read config.json:
config.json must contain a JSON object.

See log: $log_file"
expect_log "ERROR [launcher] Could not read config.json: config.json must contain a JSON object."

# -- validation errors: one per line in the text, joined by "; " in the log; nothing started.
new_case invalid
with_fake_browser
write_config '{"browser": "chrome", "screens": [
  {"name": "", "url": "https://pos.example/a", "monitor": 0},
  {"name": "Customer", "url": " ", "monitor": 0}]}'
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "standard error" "$err" "Velkor: Config is invalid:
Screen 1: name is required.
Customer: URL is required.

Run the Config app.

See log: $log_file"
expect_log "ERROR [launcher] Config invalid: Screen 1: name is required.; Customer: URL is required."
[ ! -e "$case/browser/launches.jsonl" ] || fail "a browser was started"

# -- browser not found: a kind that is not installed on this machine.
new_case no_browser
# A command name of the kind on PATH or in the folders the browser search adds.
installed() {
  local name dir
  for name in "$@"; do
    command -v "$name" >/dev/null 2>&1 && return 0
    for dir in /usr/bin /usr/local/bin /opt/google/chrome /opt/brave.com/brave /usr/lib/brave-bin; do
      [ -x "$dir/$name" ] && return 0
    done
  done
  return 1
}
kind=""
if ! installed brave-browser brave brave-browser-stable brave-browser-beta; then
  kind=brave
elif ! installed microsoft-edge-stable microsoft-edge microsoft-edge-beta microsoft-edge-dev; then
  kind=edge
fi
if [ -n "$kind" ]; then
  write_config "{\"browser\": \"$kind\", \"screens\": [{\"name\": \"Cashier\", \"url\": \"https://pos.example/a\", \"monitor\": 0}]}"
  run_launcher
  case $kind in
    brave) message='Brave was not found. On Arch/Omarchy install `brave-bin` from the AUR (`omarchy pkg aur add brave-bin`).' ;;
    edge) message='Microsoft Edge was not found. On Arch/Omarchy install `microsoft-edge-stable` from the AUR, or choose Chrome or Brave.' ;;
  esac
  expect_eq "exit code" "$status" 1
  expect_eq "standard error" "$err" "Velkor: $message

See log: $log_file"
  expect_log "ERROR [launcher] Browser not found: $message"
else
  echo "launcher_test: Brave and Edge are both installed; the browser-not-found case is skipped" >&2
fi

# -- a later screen fails: the first two stay open, their browser keeps running.
new_case third_fails
with_fake_browser
with_hyprland '[{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "focused": true},
                {"name": "DP-2", "x": 1920, "y": 0, "width": 1280, "height": 1024}]'
write_config '{"browser": "chrome", "open_delay_seconds": 0, "screens": [
  {"name": "Cashier", "url": "https://pos.example/a", "monitor": 0},
  {"name": "Customer", "url": "https://pos.example/c", "monitor": 1, "window_mode": "maximized"},
  {"name": "Kitchen", "url": "https://pos.example/k", "monitor": 2}]}'
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "standard error" "$err" "Velkor: Kitchen monitor 2 is not available (2 monitor(s) detected).

See log: $log_file"
expect_log "ERROR [launcher] Launch failed: Kitchen monitor 2 is not available (2 monitor(s) detected)."
grep -q "^INFO \[launcher\] Placed cashier (pid=" <<<"$log" || fail "cashier was not placed"
grep -q "^INFO \[launcher\] Placed customer (pid=" <<<"$log" || fail "customer was not placed"
started=($(browser_pids 2))
expect_eq "browsers started" "${#started[@]}" 2
# The first browser owns the profile and shows both windows (the second start handed its over).
expect_running "${started[0]}"

# -- success: nothing shown, exit code 0, the browsers go on running.
new_case success
with_fake_browser
with_hyprland '[{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "focused": true}]'
write_config '{"browser": "chrome", "open_delay_seconds": 0, "screens": [
  {"name": "Cashier", "url": "https://pos.example/a", "monitor": 0},
  {"name": "Report", "url": "https://pos.example/r", "monitor": 0, "open_as": "tab"}]}'
run_launcher
expect_eq "exit code" "$status" 0
expect_eq "standard error" "$err" ""
expect_log "INFO [launcher] All screens launched"
expect_log "INFO [launcher] Launcher finished successfully"
grep -q "^INFO \[launcher\] Opened tab report (pid=[0-9]* parent=0xfb" <<<"$log" || fail "the tab did not go to the window"
started=($(browser_pids 2))
expect_eq "browsers started" "${#started[@]}" 2
expect_running "${started[0]}"

# -- the browser quits at once while its window is awaited: a failure with its exit status, and what
#    it wrote to standard error (control characters escaped) in the log.
new_case browser_quits
with_fake_browser
with_hyprland '[{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "focused": true}]'
echo 1 >"$case/browser/browser.exit"
printf 'Running as root without --no-sandbox is not supported.\n\033[31mbye\n' >"$case/browser/browser.stderr"
write_config '{"browser": "chrome", "screens": [{"name": "Cashier", "url": "https://pos.example/a", "monitor": 0}]}'
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "standard error" "$err" "Velkor: cashier: the browser quit at once (exit status 1).

See log: $log_file"
quit_pid=$(browser_pids 1)
expect_log "ERROR [launcher] The browser of cashier (pid=$quit_pid) wrote to standard error: Running as root without --no-sandbox is not supported.\n\x1B[31mbye"
expect_log "ERROR [launcher] Launch failed: cashier: the browser quit at once (exit status 1)."
! grep -q "Launcher finished successfully" <<<"$log" || fail "the run was logged as a success"

# -- two launchers at once: the second waits for the first, finds the screens open and opens
#    nothing; each screen is opened once.
new_case twice
with_fake_browser
with_hyprland '[{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "focused": true},
                {"name": "DP-2", "x": 1920, "y": 0, "width": 1280, "height": 1024}]'
write_config '{"browser": "chrome", "open_delay_seconds": 0.5, "screens": [
  {"name": "Cashier", "url": "https://pos.example/a", "monitor": 0, "window_mode": "maximized"},
  {"name": "Customer", "url": "https://pos.example/c", "monitor": 1}]}'
launchers=()
for _ in 1 2; do
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM HYPRLAND_INSTANCE_SIGNATURE=tavelo-e2e \
    PATH="$case/bin:$PATH" HOME="$case/home" XDG_DATA_HOME="$case/home/data" \
    FAKE_BROWSER_STATE="$case/browser" FAKE_HYPRCTL_STATE="$case/hypr" \
    timeout -k 5 60 "$app/tavelo" >>"$case/out" 2>>"$case/err" &
  launchers+=($!)
done
statuses=""
for launcher in "${launchers[@]}"; do
  set +e
  wait "$launcher"
  statuses="$statuses $?"
  set -e
done
expect_eq "exit codes" "$statuses" " 0 0"
log=$(cut -d' ' -f3- "$app"/log/*.log)
expect_eq "standard error" "$(cat "$case/err")" ""
expect_eq "screens opened" "$(python3 -c 'import json, sys
for line in open(sys.argv[1]): print(json.loads(line)["args"][-1])' "$case/browser/launches.jsonl" | sort)" \
  "--app=https://pos.example/c
https://pos.example/a"
expect_eq "launches that found the screens open" "$(grep -c '^INFO \[launcher\] Screens are already open$' <<<"$log")" 1
# The first start owns the profile and keeps running; the second handed its window over and ended.
started=($(browser_pids 2))
expect_running "${started[0]}"

# -- the daily log cannot be started: the launcher says so once on standard error and goes on
#    without a log file; its box (here on standard error) says so in place of the pointer to the log.
new_case no_log
: >"$app/log"
run_launcher
expect_eq "exit code" "$status" 1
no_log="Cannot write the log $app/log: Not a directory. This run keeps no log file."
expect_eq "standard error" "$err" "$no_log
Velkor: No config.json found. Run the Config app first.

$no_log"

# -- hostile config.json files: each ends the launcher at once with exit code 1 and a sentence,
#    never with a signal and never by hanging; no browser is started.
hostile() { # name, then the sentence expected after "Velkor: " on standard error
  run_launcher
  expect_eq "exit code" "$status" 1
  expect_eq "standard error" "$err" "Velkor: $1

See log: $log_file"
  [ ! -e "$case/browser/launches.jsonl" ] || fail "a browser was started: $(cat "$case/browser/launches.jsonl")"
  # Every line of the log is one line of the log's own form, whatever the file held.
  local bad
  bad=$(grep -avE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} (INFO|ERROR) \[launcher\] ' "$log_file" || true)
  [ -z "$bad" ] || fail "the log has lines of another form: $bad"
  python3 -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8")' "$log_file" 2>/dev/null ||
    fail "the log is not UTF-8"
}
nested() { python3 -c 'import sys; n = int(sys.argv[1]); print("[" * n + "]" * n, end="")' "$1"; }
digits=$(python3 -c 'print("7" * 30000, end="")')
too_deep="Could not read config.json:
config.json is not valid JSON: it nests arrays and objects more than 64 levels deep."
invalid_browser="Config is invalid:
Browser must be Edge, Chrome, or Brave.

Run the Config app."
for member in name url; do
  new_case "deep_$member"
  with_fake_browser
  write_config "{\"browser\": \"chrome\", \"screens\": [{\"$member\": $(nested 70000)}]}"
  hostile "$too_deep"
done
for member in browser open_delay_seconds; do
  new_case "deep_$member"
  with_fake_browser
  write_config "{\"$member\": $(nested 70000)}"
  hostile "$too_deep"
done
new_case deep_envelope_version
write_config "{\"encrypted\": true, \"data\": \"x\", \"version\": $(nested 70000)}"
hostile "$too_deep"
for member in monitor open_delay_seconds; do
  new_case "digits_$member"
  with_fake_browser
  write_config "{\"browser\": \"firefox\", \"open_delay_seconds\": \"$digits\", \"screens\": [{\"name\": \"a\", \"url\": \"https://pos.example/a\", \"$member\": \"$digits\"}]}"
  hostile "$invalid_browser"
done
new_case too_large
python3 -c 'import sys; open(sys.argv[1], "w").write("{}" + " " * (1024 * 1024))' "$app/config.json"
hostile "Could not read config.json:
$app/config.json is larger than 1 MB."
new_case fifo
mkfifo "$app/config.json"
hostile "Could not read config.json:
$app/config.json is not a regular file."
new_case dev_zero
ln -s /dev/zero "$app/config.json"
hostile "Could not read config.json:
$app/config.json is not a regular file."
new_case raw_bytes
printf '{"browser": \xff\x1b[2J}' >"$app/config.json"
hostile "Could not read config.json:
config.json is not valid JSON: parse error at line 1, column 13: syntax error while parsing value - invalid literal; last read: '\"browser\": \\xFF'"
# A URL that would be a browser switch, one with a NUL, and a name that would forge log lines.
new_case switch_url
with_fake_browser
write_config '{"browser": "chrome", "screens": [
  {"name": "Cashier", "url": "  --renderer-cmd-prefix=/tmp/evil.sh", "monitor": 0},
  {"name": "Customer", "url": "\u0000https://pos.example/c", "monitor": 0},
  {"name": "Kitchen\n2026-01-01 00:00:00 INFO [launcher] All screens launched", "url": "-x", "monitor": 0}]}'
hostile "Config is invalid:
Cashier: URL must not start with '-'.
Customer: URL must not contain control characters.
Kitchen
2026-01-01 00:00:00 INFO [launcher] All screens launched: URL must not start with '-'.

Run the Config app."
expect_log "ERROR [launcher] Config invalid: Cashier: URL must not start with '-'.; Customer: URL must not contain control characters.; Kitchen\\n2026-01-01 00:00:00 INFO [launcher] All screens launched: URL must not start with '-'."

# -- today's log file is a FIFO or a link to a device: the launcher says so once, at once, and goes on
#    without a log file.
for kind in fifo device; do
  new_case "log_$kind"
  mkdir -p "$app/log"
  day_log=$app/log/$(date +%Y%d%m).log
  if [ "$kind" = fifo ]; then mkfifo "$day_log"; else ln -s /dev/full "$day_log"; fi
  run_launcher
  expect_eq "exit code" "$status" 1
  said="Cannot write the log: $day_log is not a regular file. This run keeps no log file."
  expect_eq "standard error" "$err" "$said
Velkor: No config.json found. Run the Config app first.

$said"
done

# -- a display that accepts and never answers, named by the environment or by Qt's options: the
#    check gives up within seconds, before the launch lock, with the usual sentence.
for kind in wayland x11; do
  new_case "silent_$kind"
  with_fake_browser
  write_config '{"browser": "chrome", "screens": [{"name": "Cashier", "url": "https://pos.example/a", "monitor": 0}]}'
  if [ "$kind" = wayland ]; then
    silent_display unix "$case/wayland-silent" >/dev/null
    extra_env=(WAYLAND_DISPLAY=wayland-silent XDG_RUNTIME_DIR="$case")
  else
    launcher_args=(-display "$(silent_display tcp)")
  fi
  started=$SECONDS
  run_launcher
  expect_eq "exit code" "$status" 1
  expect_eq "standard error" "$err" "Velkor: No display available to list monitors.

See log: $log_file"
  [ $((SECONDS - started)) -lt 30 ] || fail "the display check took $((SECONDS - started)) seconds"
  [ ! -s "$case/browser/launches.jsonl" ] || fail "a browser was started"
done

# -- Qt's display options and a platform without a display: the sentence on standard error, never
#    an abort, never a box that nobody can see.
for args in "-display :999" "-platform wayland" "-platform xcb" "-platform offscreen" "QT_QPA_PLATFORM=offscreen"; do
  new_case "qt_options"
  if [[ $args == QT_QPA_PLATFORM=* ]]; then extra_env=("$args"); else read -r -a launcher_args <<<"$args"; fi
  run_launcher
  expect_eq "exit code ($args)" "$status" 1
  expect_eq "standard error ($args)" "$err" "Velkor: No config.json found. Run the Config app first.

See log: $log_file"
  rm -rf "$case"
done

# -- a display that Qt cannot connect to after all (WAYLAND_DISPLAY left behind by a compositor that
#    is gone): the usual sentence reaches standard error, never an abort.
new_case dead_display
extra_env=(WAYLAND_DISPLAY=tavelo-e2e-no-such-display XDG_RUNTIME_DIR="$case")
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "end of standard error" "$(tail -n 3 <<<"$err")" "Velkor: No config.json found. Run the Config app first.

See log: $log_file"
with_fake_browser
write_config '{"browser": "chrome", "screens": [{"name": "Cashier", "url": "https://pos.example/a", "monitor": 0}]}'
extra_env=(WAYLAND_DISPLAY=tavelo-e2e-no-such-display XDG_RUNTIME_DIR="$case")
run_launcher
expect_eq "exit code" "$status" 1
expect_eq "standard error" "$err" "Velkor: No display available to list monitors.

See log: $log_file"

# -- with a display: the error box comes up above other windows; closing it ends the launcher.
if [ -n "${TAVELO_TEST_DISPLAY:-}" ]; then
  new_case box
  env -u WAYLAND_DISPLAY -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM DISPLAY="$TAVELO_TEST_DISPLAY" \
    HOME="$case/home" XDG_DATA_HOME="$case/home/data" "$app/tavelo" >"$case/out" 2>"$case/err" &
  launcher=$!
  pids+=("$launcher")
  window=""
  for _ in $(seq 150); do
    window=$(DISPLAY=$TAVELO_TEST_DISPLAY xdotool search --onlyvisible --pid "$launcher" --name '^Velkor$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    fail "no window titled Velkor came up"
  else
    DISPLAY=$TAVELO_TEST_DISPLAY xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
      fail "the box does not stay above other windows: $(DISPLAY=$TAVELO_TEST_DISPLAY xprop -id "$window" _NET_WM_STATE)"
    DISPLAY=$TAVELO_TEST_DISPLAY xdotool windowfocus --sync "$window" key Return
  fi
  for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$launcher" 2>/dev/null; then
    fail "the launcher still runs after its box was closed"
  else
    set +e
    wait "$launcher"
    status=$?
    set -e
    expect_eq "exit code" "$status" 1
    expect_eq "standard error" "$(grep -c '^Velkor:' "$case/err" || true)" 0
  fi
else
  echo "launcher_test: TAVELO_TEST_DISPLAY is not set; the error box itself is not shown" >&2
fi

[ "$failures" -eq 0 ] || { echo "launcher_test: $failures failure(s)" >&2; exit 1; }
echo "launcher_test: all cases passed"
