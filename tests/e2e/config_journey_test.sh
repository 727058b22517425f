#!/usr/bin/env bash
# A new station from nothing to screens at login, through the real programs: the config window of a
# fresh packaged install (driven through its own controls) saves two window screens, full screen on
# monitor 1 and maximized on monitor 0, with "When computer starts", into a real Secret Service; the
# file is an envelope that another Fernet implementation opens with the stored key; the autostart
# entry starts the install folder's launcher, which puts each chromium window on its monitor in its
# mode; "Save & Test Open" does the same from the window. Last, a file saved with the fallback key
# file's key while the store holds an older key still opens through the launcher.
set -euo pipefail
source "$(dirname "$0")/chromium_session.sh"

start_desktop
install_launcher
cp "$build/packaged/config_window_driver" "$app/tavelo-config"
"$fakes/secret-service.sh" "$work/secrets"
while read -r pid; do pids+=("$pid"); done <"$work/secrets/pids"
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/secrets/address")
customer_url=$(page Customer)
cashier_url=$(page Cashier)

# Runs the config window with the form $1, clicks button $2; sets `dialogs` and `log`.
run_config() {
  printf '%s\n' "$1" >"$work/form.json"
  rm -rf "$app/log"
  set +e
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u HYPRLAND_INSTANCE_SIGNATURE -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME \
    PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/home/data" TAVELO_TEST_DEBUG_PORT="$port" \
    timeout 120 "$app/tavelo-config" "$work/form.json" "$2" "$work/dialogs" >"$work/config.out" 2>"$work/config.err"
  local status=$?
  set -e
  dialogs=$(cat "$work/dialogs")
  log=$(cat "$app"/log/*.log 2>/dev/null | cut -d' ' -f3- || true)
  [ "$status" -eq 0 ] || fail "the config window ended with $status: $(grep config_window_driver "$work/config.err")
$log"
}

# The two windows of the log's "Placed" lines (tag $1) are on their monitors in their modes.
expect_placed() {
  local right left
  right=$(sed -n "s/^INFO \[$1\] Placed customer (pid=[0-9]* window=\(0x[0-9a-f]*\))$/\1/p" <<<"$log")
  left=$(sed -n "s/^INFO \[$1\] Placed cashier (pid=[0-9]* window=\(0x[0-9a-f]*\))$/\1/p" <<<"$log")
  [ -n "$right" ] && [ -n "$left" ] && [ "$right" != "$left" ] || fail "two windows were not placed:
$log"
  browser=$(sed -n "s/^INFO \[$1\] Placed [a-z]* (pid=\([0-9]*\) window=0x[0-9a-f]*)$/\1/p" <<<"$log" | head -1)
  expect_window "$right" "1280,0 1024x768" _NET_WM_STATE_FULLSCREEN
  expect_window "$left" "0,0 1280x800" "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ"
  expect_pages "$customer_url" "$cashier_url"
}

# 1. Configure and Save.
run_config '{"browser": "chrome", "startup": true, "delay": "3", "screens": [
  {"name": "customer", "url": "'"$customer_url"'", "monitor": 1, "window_mode": "fullscreen", "open_as": "window"},
  {"name": "cashier", "url": "'"$cashier_url"'", "monitor": 0, "window_mode": "maximized", "open_as": "window"}]}' \
  save_btn
[ "$dialogs" == "information|Saved|Settings saved to:\\n$app/config.json\\n\\nThe screens open at login." ] ||
  fail "dialogs after Save: $dialogs"

# 2. config.json is an envelope that python3-cryptography opens with the key in the Secret Service.
key=$(secret-tool lookup service Quenrick username config-key) || fail "no config key in the Secret Service"
python3 - "$app/config.json" "$key" "$customer_url" "$cashier_url" <<'PY' || fail "config.json does not hold the form"
import json, sys
from cryptography.fernet import Fernet
envelope = json.load(open(sys.argv[1], encoding="utf-8"))
assert envelope["encrypted"] is True and envelope["version"] == 1, envelope
config = json.loads(Fernet(sys.argv[2].encode()).decrypt(envelope["data"].encode()))
assert config["browser"] == "chrome" and config["open_on_startup"] is True, config
assert config["open_delay_seconds"] == 3.0, config
screens = [(s["name"], s["url"], s["monitor"], s["window_mode"], s["open_as"], s["enabled"]) for s in config["screens"]]
assert screens == [("customer", sys.argv[3], 1, "fullscreen", "window", True),
                   ("cashier", sys.argv[4], 0, "maximized", "window", True)], screens
PY

# 3. The autostart entry starts the install folder's launcher, which places both windows.
entry=$HOME/.config/autostart/tavelo.desktop
[ -f "$entry" ] || fail "no autostart entry at $entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
python3 - "$exec_line" "$app/tavelo" <<'PY' || fail "the autostart entry runs $exec_line, not $app/tavelo"
import shlex, sys
assert shlex.split(sys.argv[1]) == [sys.argv[2]], shlex.split(sys.argv[1])
PY
run_launcher
expect_placed launcher
stop_browser
echo "$test_name: Save, the envelope, autostart and the launch passed"

# 4. Save & Test Open opens the screens from the window, with no dialog.
run_config '{}' save_test_btn
[ -z "$dialogs" ] || fail "dialogs after Save & Test Open: $dialogs"
expect_placed config
stop_browser
echo "$test_name: Save & Test Open passed"

# 5. Saved with key B in config.key while the store was locked; the store still holds key A.
file_key=$(python3 -c 'from cryptography.fernet import Fernet; print(Fernet.generate_key().decode())')
mkdir -p "$work/home/data/Quenrick/profiles"
printf '%s' "$file_key" >"$work/home/data/Quenrick/profiles/config.key"
python3 - "$app/config.json" "$key" "$file_key" <<'PY'
import json, sys
from cryptography.fernet import Fernet
path, store_key, file_key = sys.argv[1:4]
envelope = json.load(open(path, encoding="utf-8"))
plain = Fernet(store_key.encode()).decrypt(envelope["data"].encode())
envelope["data"] = Fernet(file_key.encode()).encrypt(plain).decode()
json.dump(envelope, open(path, "w", encoding="utf-8"))
PY
run_launcher
grep -qxF "INFO [launcher] Config key source: fallback-file (keyring key does not match)" <<<"$log" ||
  fail "the launcher did not open the file with the fallback key:
$log"
expect_placed launcher
[ "$(secret-tool lookup service Quenrick username config-key)" == "$key" ] || fail "reading changed the stored key"
echo "$test_name: passed"
