#!/usr/bin/env bash
# The command line of both programs, through the real executables: --version and --help print and
# exit 0, any other argument is refused with one line on standard error and exit 2, and none of them
# opens anything (no log folder appears in the install folder). Qt's own options are not refused but
# reach Qt: a platform that does not exist makes Qt fail, by its own message.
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
ulimit -c 0 # Qt aborts on a platform it cannot load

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

# Qt's options reach Qt: with a platform that does not exist, the launcher (its error box) and the
# config window both fail in Qt, which names the platform.
while IFS='|' read -r name program status err; do
  set +e
  { # (the shell's own word that Qt aborted goes nowhere)
    env -i PATH="$PATH" HOME="$work/home" QT_QPA_PLATFORM=offscreen "$app/$program" -platform nosuchplatform \
      >"$work/out" 2>"$work/err" </dev/null
  } 2>/dev/null
  actual=$?
  set -e
  [ "$actual" -eq "$status" ] || fail "$name" "exit status $actual, not $status; standard error: $(cat "$work/err")"
  grep -qF '"nosuchplatform"' "$work/err" || fail "$name" "Qt did not name the platform: $(cat "$work/err")"
  grep -qF -- "$err" "$work/err" || fail "$name" "standard error does not hold \"$err\": $(cat "$work/err")"
  rm -rf "$app/log"
done <<'CASES'
launcher with a Qt platform|tavelo|1|Velkor: No config.json found. Run the Config app first.
config with a Qt platform|tavelo-config|134|could be initialized
CASES

[ "$failures" -eq 0 ] || exit 1
echo "command_line_test: passed"
