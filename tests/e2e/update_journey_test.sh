#!/usr/bin/env bash
# An installed station updates itself, through the real programs: scripts/release.sh makes a signed
# release of this build (with a throw-away key, published as version 99.0.0) on the test services'
# HTTPS server; the release verifies with minisign itself. The config window of a packaged install
# in a temporary folder (the window driver, installed as tavelo-config) presses Update and answers
# yes; the window closes, the helper replaces both executables and the icon with the archive's, the
# new tavelo-config starts in the install folder, and config.json and the log stay as they were.
# The same with an archive changed after signing, and with an install folder that cannot take the
# new files: an error dialog, the window stays open and the install folder is unchanged. A helper
# that fails (a full disk, played by an `install` that says so) starts the old config window again,
# which shows why. Every run leaves the updater's temporary folder empty.
# The release is built in the build folder's update-journey-release, kept between runs (the first
# run builds the two programs once more; later ones only what the address and key change).
set -euo pipefail

build=${TAVELO_TEST_BUILD_DIR:?run through ctest}
source_dir=${TAVELO_TEST_SOURCE_DIR:?run through ctest}
driver=$build/packaged/config_window_driver
launcher=$build/packaged/tavelo
for program in "$driver" "$launcher"; do
  [ -x "$program" ] || { echo "update_journey_test: $program has not been built" >&2; exit 1; }
done
if [ -z "${TAVELO_TEST_DISPLAY:-}" ] || [ -z "${TAVELO_TEST_HTTPS_ADDRESS:-}" ]; then
  echo "update_journey_test: skipped: needs the display and HTTPS server of scripts/with-test-services.sh"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavelo-update-journey-XXXXXX")
bucket=$(mktemp -d "$TAVELO_TEST_HTTPS_ROOT/update-journey-XXXXXX")
pids=() # restarted config programs, ended by their ids
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work" "$bucket"
}
trap cleanup EXIT

fail() {
  echo "FAIL [${case_name:-release}]: $*" >&2
  exit 1
}

current_version=$(sed -n 's/^inline constexpr std::string_view program_version = "\(.*\)";$/\1/p' \
  "$build/generated/tavelo/build_settings.hpp")
[ -n "$current_version" ] || fail "no program version in $build/generated/tavelo/build_settings.hpp"
asset=tavelo-linux.tar.gz
release_build=$build/update-journey-release
good_base=$TAVELO_TEST_HTTPS_ADDRESS/$(basename "$bucket")/good
tampered_base=$TAVELO_TEST_HTTPS_ADDRESS/$(basename "$bucket")/tampered

# 1. The release, and what it holds.
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
public_key=$(sed -n 2p "$work/release.pub")
TAVELO_R2_PUBLIC_BASE=$good_base TAVELO_RELEASE_VERSION=99.0.0 TAVELO_RELEASE_BUILD_DIR=$release_build \
  bash "$source_dir/scripts/release.sh" "$work/release.key" "$bucket/good" >"$work/release.out" 2>&1 ||
  fail "scripts/release.sh failed:
$(tail -20 "$work/release.out")"
archive=$bucket/good/v99.0.0/$asset
[ "$(cat "$bucket/good/latest/version.json")" == '{"tag": "v99.0.0", "version": "99.0.0"}' ] ||
  fail "latest/version.json reads $(cat "$bucket/good/latest/version.json")"
[ "$(tar -tzf "$archive" | sort | tr '\n' ' ')" == "config.example.json icon.png tavelo tavelo-config " ] ||
  fail "the archive holds $(tar -tzf "$archive" | tr '\n' ' ')"
verified=$(minisign -V -p "$work/release.pub" -m "$archive" 2>&1) || fail "minisign does not verify the release: $verified"
grep -qxF "Trusted comment: tavelo 99.0.0 $asset" <<<"$verified" || fail "minisign reads: $verified"
mkdir "$work/archive"
tar -xzf "$archive" -C "$work/archive"
settings=$release_build/generated/tavelo/build_settings.hpp
for setting in "r2_public_base = \"$good_base\"" "update_public_keys = \"$public_key\""; do
  grep -qF "$setting" "$settings" || fail "the release was not built with $setting:
$(cat "$settings")"
done
cmp -s "$work/archive/icon.png" "$source_dir/src/ui/icon.png" || fail "the archive's icon.png is not src/ui/icon.png"
# The same release, its archive changed after it was signed.
cp -r "$bucket/good" "$bucket/tampered"
printf 'x' >>"$bucket/tampered/v99.0.0/$asset"
echo "update_journey_test: the release passed"

# A packaged install of the current build: the window driver as tavelo-config, the launcher, a plain
# config.json and an older day's log. Sets `app` and `tmp` (the updater's temporary folder).
new_install() {
  case_name=$1
  app=$work/$1/app
  tmp=$work/$1/tmp
  mkdir -p "$app/log" "$tmp" "$work/$1/home"
  cp "$driver" "$app/tavelo-config"
  cp "$launcher" "$app/tavelo"
  printf '%s\n' '{"browser": "chrome", "open_on_startup": false, "open_delay_seconds": 1,
  "screens": [{"name": "cashier", "url": "https://pos.example/cashier", "monitor": 0}]}' >"$app/config.json"
  echo "2020-01-01 09:00:00 INFO [launcher] Launcher starting" >"$app/log/20200101.log"
}

# Checksums of the install folder's files, today's log left out (the config program appends to it).
install_state() {
  (cd "$app" && find . -type f ! -path "./log/$(date +%Y%d%m).log" -print0 | sort -z | xargs -0 sha256sum)
}

# Runs the installed config window against the server at $1 and presses Update, with the variables
# of `extra_env` in its environment; sets `dialogs`.
extra_env=()
run_update() {
  python3 -c 'import json, sys
keys = ("base", "ca_file", "public_keys", "temp_root")
print(json.dumps({"update": dict(zip(keys, sys.argv[1:]))}))' \
    "$1" "$TAVELO_TEST_HTTPS_CA" "$public_key" "$tmp" >"$work/$case_name/form.json"
  set +e
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u HYPRLAND_INSTANCE_SIGNATURE -u DBUS_SESSION_BUS_ADDRESS \
    DISPLAY="$TAVELO_TEST_DISPLAY" QT_QPA_PLATFORM=xcb HOME="$work/$case_name/home" \
    XDG_DATA_HOME="$work/$case_name/home/data" XDG_CONFIG_HOME="$work/$case_name/home/config" "${extra_env[@]}" \
    timeout 300 "$app/tavelo-config" "$work/$case_name/form.json" update_btn "$work/$case_name/dialogs" \
    >"$work/$case_name/config.out" 2>"$work/$case_name/config.err"
  local status=$?
  set -e
  dialogs=$(cat "$work/$case_name/dialogs")
  [ "$status" -eq 0 ] || fail "the config window ended with $status: $(cat "$work/$case_name/config.err")"
}

# The ids of the running processes whose executable is $1.
processes_of() {
  local dir
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/exe" 2>/dev/null)" == "$1" ] && echo "${dir#/proc/}"
  done
  return 0
}

question="question|Update|A newer version is available.\\n\\nCurrent: $current_version\\nLatest: 99.0.0\\n\\nDownload \
and install now?\\nConfig and logs will be kept. The Config app will restart."

# 2. Update and restart.
new_install update
before=$(install_state)
run_update "$good_base"
[ "$dialogs" == "$question" ] || fail "dialogs: $dialogs"
! grep -q "closing the window" "$work/update/config.err" || fail "the window did not close after the update"
restarted=""
for _ in $(seq 300); do
  restarted=$(processes_of "$app/tavelo-config")
  [ -n "$restarted" ] && break
  sleep 0.1
done
[ -n "$restarted" ] || fail "no new tavelo-config started from $app; the install holds: $(ls -la "$app")"
pids+=($restarted)
[ "$(wc -w <<<"$restarted")" -eq 1 ] || fail "more than one tavelo-config runs: $restarted"
[ "$(readlink "/proc/$restarted/cwd")" == "$app" ] ||
  fail "the new tavelo-config runs in $(readlink "/proc/$restarted/cwd"), not in $app"
for name in tavelo tavelo-config icon.png; do
  cmp -s "$work/archive/$name" "$app/$name" || fail "$name in the install folder is not the archive's"
done
[ "$(stat -c %a "$app/tavelo")$(stat -c %a "$app/tavelo-config")$(stat -c %a "$app/icon.png")" == 755755644 ] ||
  fail "modes: $(stat -c '%n %a' "$app"/*)"
after=$(install_state)
for kept in ./config.json ./log/20200101.log; do
  [ "$(grep -F " $kept" <<<"$after")" == "$(grep -F " $kept" <<<"$before")" ] || fail "$kept changed"
done
[ "$(ls -A "$app" | tr '\n' ' ')" == "config.json icon.png log tavelo tavelo-config " ] ||
  fail "the install folder holds $(ls -A "$app" | tr '\n' ' ')"
# The helper cleaned up after itself: its own folder and the download folder are gone.
[ -z "$(ls -A "$tmp")" ] || fail "left behind: $(find "$tmp")"
kill "$restarted"
echo "update_journey_test: the update passed"

# 3. A tampered archive: refused, nothing unpacked or installed, the window stays open.
new_install tampered
before=$(install_state)
run_update "$tampered_base"
[[ "$dialogs" == "$question"$'\n'"error|Update|Update failed:\\nThe signature of $asset does not match the downloaded \
archive.\\n\\nSee log: $app/log/"[0-9]*".log" ]] || fail "dialogs: $dialogs"
grep -q "closing the window" "$work/tampered/config.err" || fail "the window closed after the failed update"
[ "$(install_state)" == "$before" ] || fail "the install folder changed:
$(diff <(echo "$before") <(install_state))"
[ -z "$(ls -A "$tmp")" ] || fail "the refused download was left behind: $(find "$tmp")"
sleep 1
[ -z "$(processes_of "$app/tavelo-config")" ] || fail "a tavelo-config was started after the failed update"
echo "update_journey_test: the tampered archive passed"

# 4. A folder in the way of a new file (as an install folder the user may not write would be; the
# tests run as root): refused before anything is downloaded, the window stays open.
new_install in_the_way
mkdir -p "$app/.tavelo.new/x"
before=$(install_state)
run_update "$good_base"
[[ "$dialogs" == "$question"$'\n'"error|Update|Update failed:\\nCannot write $app/.tavelo.new: Is a directory.\
\\n\\nSee log: $app/log/"[0-9]*".log" ]] || fail "dialogs: $dialogs"
grep -q "closing the window" "$work/in_the_way/config.err" || fail "the window closed after the refused update"
[ "$(install_state)" == "$before" ] || fail "the install folder changed"
[ -z "$(ls -A "$tmp")" ] || fail "left behind: $(find "$tmp")"
echo "update_journey_test: the folder in the way passed"

# 5. The helper fails: the old files stay, the old config window comes back and says why.
new_install helper_fails
mkdir "$work/helper_fails/bin"
printf '%s\n' '#!/bin/sh' 'echo "install: cannot create regular file '"'"'$5'"'"': No space left on device" >&2' 'exit 1' \
  >"$work/helper_fails/bin/install"
chmod +x "$work/helper_fails/bin/install"
before=$(install_state)
extra_env=(PATH="$work/helper_fails/bin:$PATH" TAVELO_TEST_RESTART_DIALOGS="$work/helper_fails/restart-dialogs")
run_update "$good_base"
extra_env=()
[ "$dialogs" == "$question" ] || fail "dialogs: $dialogs"
for _ in $(seq 300); do
  [ -s "$work/helper_fails/restart-dialogs" ] && break
  sleep 0.1
done
log_file=$app/log/$(date +%Y%d%m).log
[ "$(cat "$work/helper_fails/restart-dialogs" 2>/dev/null)" == "Update|The update to 99.0.0 could not be installed: \
install: cannot create regular file '$app/.tavelo-config.new': No space left on device.\\n\\nSee log: $log_file" ] ||
  fail "the restarted window showed: $(cat "$work/helper_fails/restart-dialogs" 2>/dev/null)"
[ "$(install_state)" == "$before" ] || fail "the install folder changed:
$(diff <(echo "$before") <(install_state))"
grep -qF "ERROR [update] The update to 99.0.0 could not be installed: install: cannot create regular file" "$log_file" ||
  fail "the log lacks the helper's error: $(cat "$log_file")"
for _ in $(seq 50); do [ -z "$(ls -A "$tmp")" ] && break; sleep 0.1; done
[ -z "$(ls -A "$tmp")" ] || fail "left behind: $(find "$tmp")"

# 6. A power cut after the replacement was recorded, with only the config program replaced: the next
# login's launcher finishes it and starts the new launcher in its own place, which goes on with the
# launch (here as far as the missing display) instead of ending without a word.
new_install interrupted
cp "$work/archive/tavelo-config" "$app/tavelo-config"
cp "$launcher" "$app/.tavelo-config.old"
install -m 755 "$work/archive/tavelo" "$app/.tavelo.new"
install -m 644 "$work/archive/icon.png" "$app/.icon.png.new"
printf '%s\n' tavelo-config tavelo icon.png >"$work/interrupted/record"
install -m 600 "$work/interrupted/record" "$app/.update-pending"
timeout_program=$(command -v timeout)
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u HYPRLAND_INSTANCE_SIGNATURE \
  HOME="$work/interrupted/home" PATH=/nonexistent TMPDIR="$tmp" "$timeout_program" 60 "$app/tavelo" \
  >"$work/interrupted/out" 2>&1
status=$?
set -e
log_file=$app/log/$(date +%Y%d%m).log
[ "$status" -le 1 ] || fail "the launcher ended with $status: $(cat "$work/interrupted/out")"
for name in tavelo tavelo-config icon.png; do
  cmp -s "$app/$name" "$work/archive/$name" || fail "$name is not the release's"
done
[ -z "$(cd "$app" && ls -A | grep '^\.')" ] || fail "left in the install folder: $(ls -A "$app")"
grep -qF "Starting $app/tavelo again: the update replaced it" "$log_file" || fail "no restart in the log: $(cat "$log_file")"
# The program started again writes its own lines after that one (the release is this build, published
# under another version) and goes on with the launch.
sed -n "\|Starting $app/tavelo again|,\$p" "$log_file" | grep -q "Launcher starting (version" ||
  fail "the new launcher did not start: $(cat "$log_file")"
grep -qF "Launching 1 screen(s) (cashier)" "$log_file" || fail "the launch did not go on: $(cat "$log_file")"
echo "update_journey_test: passed"
