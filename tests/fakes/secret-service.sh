#!/usr/bin/env bash
# Starts a Secret Service of a test's own: a private D-Bus session (which activates nothing) with an
# unlocked gnome-keyring in a throw-away home under DIR, so that a test can lock it or stop it.
#   secret-service.sh DIR            writes DIR/address (the bus address) and DIR/pids (the two daemons)
#   secret-service.sh DIR keyring    starts the keyring again on that bus (after the caller ended it),
#                                    with the same home; adds its id to DIR/pids
# The caller ends the daemons by the ids in DIR/pids.
set -euo pipefail
dir=${1:?usage: secret-service.sh DIR [keyring]}
address="unix:path=$dir/bus"

start_keyring() {
  printf 'tavelo-test' | env -i PATH="$PATH" HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_RUNTIME_DIR="$dir/runtime" DBUS_SESSION_BUS_ADDRESS="$address" \
    gnome-keyring-daemon --unlock --components=secrets --foreground >>"$dir/keyring.log" 2>&1 &
  echo $! >>"$dir/pids"
  for _ in $(seq 100); do
    DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.1
  done
}

if [ "${2:-}" = keyring ]; then
  start_keyring
  exit 0
fi

mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --nofork </dev/null >"$dir/dbus.log" 2>&1 &
echo $! >"$dir/pids"
for _ in $(seq 100); do [ -S "$dir/bus" ] && break; sleep 0.05; done
start_keyring
echo "$address" >"$dir/address"
