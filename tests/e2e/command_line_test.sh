#!/usr/bin/env bash
# The command line of both programs, through the real executables: --version and --help print and
# exit 0, any other argument is refused with one line on standard error and exit 2, and none of them
# opens anything (no log folder appears in the install folder). Qt's own options are not refused but
# reach Qt, its display options checked first (-platformpluginpath, which loads code, is refused).
# The packaged programs run as copies in a temporary install folder; the development build's only
# show their version.
set -euo pipefail

build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
for program in "$build/tavelo" "$build/tavelo-config" "$build/packaged/tavelo" "$build/packaged/tavelo-config"; do
  [ -x "$program" ] || { echo "command_line_test: $program has not been built" >&2; exit 1; }
done
version=$(sed -n 's/^inline constexpr std::string_view program_version = "\(.*\)";$/\1/p' \
  "$build/generated/tavelo/build_settings.hpp")
[ -n "$version" ] || { echo "command_line_test: no program version in $build/generated" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-command-line-XXXXXX")
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app" "$work/home"
cp "$build/packaged/tavelo" "$build/packaged/tavelo-config" "$app/"
ulimit -c 0 # should Qt abort after all

failures=0
fail() {
  echo "FAIL [$1]: $2" >&2
  failures=$((failures + 1))
}

# case name | program (dev/ for the development build) | arguments, separated by spaces (@NL: a line
# break) | exit status | standard output, its first line (@BAR: a bar) | standard error
while IFS='|' read -r name program args status out err; do
  [ -n "$name" ] || continue
  case $program in
    dev/*) executable=$build/${program#dev/} ;;
    *) executable=$app/$program ;;
  esac
  read -r -a argv <<<"$args"
  argv=("${argv[@]//@NL/$'\n'}")
  set +e
  env -i PATH="$PATH" HOME="$work/home" QT_QPA_PLATFORM=offscreen "$executable" "${argv[@]}" \
    >"$work/out" 2>"$work/err" </dev/null
  actual=$?
  set -e
  [ "$actual" -eq "$status" ] || fail "$name" "exit status $actual, not $status; standard error: $(cat "$work/err")"
  [ "$(head -n 1 "$work/out")" == "${out//@BAR/|}" ] || fail "$name" "standard output: $(cat "$work/out")"
  [ "$(cat "$work/err")" == "$err" ] || fail "$name" "standard error: $(cat "$work/err")"
  [ ! -e "$app/log" ] || fail "$name" "a log folder was made"
done <<CASES
launcher version|tavelo|--version|0|tavelo $version|
config version|tavelo-config|--version|0|tavelo-config $version|
development launcher version|dev/tavelo|--version|0|tavelo dev|
development config version|dev/tavelo-config|--version|0|tavelo-config dev|
launcher help|tavelo|--help|0|Usage: tavelo [--version @BAR --help]|
config help|tavelo-config|--help|0|Usage: tavelo-config [--version @BAR --help]|
help wins over version|tavelo|--version --help|0|Usage: tavelo [--version @BAR --help]|
Qt options beside version|tavelo-config|-platform offscreen --version -reverse|0|tavelo-config $version|
Qt's two-dash and attached forms|tavelo|--style=fusion --platform offscreen --version|0|tavelo $version|
unknown option|tavelo|--verbose|2||tavelo: unknown argument "--verbose". See tavelo --help.
unknown option of config|tavelo-config|-h|2||tavelo-config: unknown argument "-h". See tavelo-config --help.
a word|tavelo|help|2||tavelo: unknown argument "help". See tavelo --help.
unknown beside version|tavelo-config|--version --bogus|2||tavelo-config: unknown argument "--bogus". See tavelo-config --help.
a Qt option without its value|tavelo|-platform|2||tavelo: the option -platform needs a value. See tavelo --help.
Qt's plugin path, which would load code|tavelo|-platformpluginpath /tmp|2||tavelo: unknown argument "-platformpluginpath". See tavelo --help.
Qt's plugin path in the config program|tavelo-config|--platformpluginpath /tmp --version|2||tavelo-config: unknown argument "--platformpluginpath". See tavelo-config --help.
a line break shown escaped|tavelo|--x@NLy|2||tavelo: unknown argument "--x\\ny". See tavelo --help.
CASES
# The help says where config.json and the log of this install are.
for program in tavelo tavelo-config; do
  help=$("$app/$program" --help)
  for line in "config.json: $app/config.json" "Log:         $app/log, one file per day" \
    "  --version  print the version and exit"; do
    grep -qxF -- "$line" <<<"$help" || fail "$program help" "no line \"$line\" in:
$help"
  done
done

# Qt's display options are checked as the environment is, before Qt sees them: a platform that
# does not exist, or a display that does not open, ends both programs with their own sentence and
# exit status 1, never Qt's abort.
while IFS='|' read -r name program args err; do
  read -r -a argv <<<"$args"
  set +e
  env -i PATH="$PATH" HOME="$work/home" "$app/$program" "${argv[@]}" >"$work/out" 2>"$work/err" </dev/null
  actual=$?
  set -e
  [ "$actual" -eq 1 ] || fail "$name" "exit status $actual, not 1; standard error: $(cat "$work/err")"
  grep -qF -- "$err" "$work/err" || fail "$name" "standard error does not hold \"$err\": $(cat "$work/err")"
  rm -rf "$app/log"
done <<'CASES'
launcher with a platform that does not exist|tavelo|-platform nosuchplatform|Velkor: No config.json found. Run the Config app first.
config with a platform that does not exist|tavelo-config|-platform nosuchplatform|The config window needs a desktop display
launcher with an X display that does not open|tavelo|-display :999|Velkor: No config.json found. Run the Config app first.
config with an X display that does not open|tavelo-config|-display :999 -platform xcb|The config window needs a desktop display
config with Wayland and no compositor|tavelo-config|-platform wayland|The config window needs a desktop display
CASES

# An X display that goes away between the config program's display check and Qt's own connection
# (an X server that resets between two clients): a display on 127.0.0.1 that passes its first
# connection on to the test display and closes every later one at once. Qt's fatal error becomes the
# program's sentence and exit status 1, never an abort.
if [ -n "${TAVELO_TEST_DISPLAY:-}" ]; then
  python3 -c '
import socket, sys, threading
target = "/tmp/.X11-unix/X" + sys.argv[1].lstrip(":").split(".")[0]
listener = socket.socket()
for n in range(100, 900):
    try:
        listener.bind(("127.0.0.1", 6000 + n)); break
    except OSError:
        continue
listener.listen(16)
print("127.0.0.1:%d" % n, flush=True)
def pipe(a, b):
    while data := a.recv(65536):
        b.sendall(data)
    b.shutdown(socket.SHUT_WR)
first = True
while True:
    client, _ = listener.accept()
    if not first:
        client.close()
        continue
    first = False
    server = socket.socket(socket.AF_UNIX)
    server.connect(target)
    threading.Thread(target=pipe, args=(client, server), daemon=True).start()
    threading.Thread(target=pipe, args=(server, client), daemon=True).start()
' "$TAVELO_TEST_DISPLAY" >"$work/once-display" &
  once_pid=$!
  for _ in $(seq 100); do [ -s "$work/once-display" ] && break; sleep 0.1; done
  set +e
  env -i PATH="$PATH" HOME="$work/home" DISPLAY="$(cat "$work/once-display")" timeout -k 5 60 "$app/tavelo-config" \
    >"$work/out" 2>"$work/err" </dev/null
  actual=$?
  set -e
  kill "$once_pid" 2>/dev/null || true
  name="config whose display goes away before Qt connects"
  [ "$actual" -eq 1 ] || fail "$name" "exit status $actual, not 1; standard error: $(cat "$work/err")"
  grep -qxF "The config window needs a desktop display, and none can be opened (DISPLAY or WAYLAND_DISPLAY is not set or does not work)." "$work/err" ||
    fail "$name" "standard error: $(cat "$work/err")"
  # Said by Qt's fatal error, not by the check: the log has Qt's reason.
  grep -qF "ERROR [config] The config window needs a desktop display" "$app"/log/*.log &&
    grep -qF "(Qt: " "$app"/log/*.log || fail "$name" "log: $(cat "$app"/log/*.log)"
  rm -rf "$app/log"
fi

[ "$failures" -eq 0 ] || exit 1
echo "command_line_test: passed"
