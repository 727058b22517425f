#!/bin/bash
# Inside the virtual machine, as the user "station": starts Hyprland on the two virtual outputs and
# runs each launch case with the packaged launcher and Debian's chromium, judging the end state from
# `hyprctl -j clients` and taking a screenshot of each output. Writes PASS/FAIL lines to the log.
set -u
# A station's session has a session bus (the browser and GTK use it).
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || exec dbus-run-session -- "$0" "$@"
export XDG_RUNTIME_DIR=/run/user/$(id -u)
export LD_LIBRARY_PATH=/opt/tavelo/lib
results=/results
app=/opt/tavelo
# The browser as the launcher finds it on PATH, with a copy of what it writes to standard error
# kept in the results (the launcher keeps it only when the browser fails), and the switches that
# the run was given (TAVELO_VM_CHROMIUM_FLAGS; none by default).
mkdir -p "$HOME/bin"
printf '#!/bin/bash\nexec /usr/bin/chromium %s "$@" 2> >(tee -a %s/chromium.stderr >&2)\n' \
  "$(cat /opt/tavelo-vm/chromium-flags 2>/dev/null)" "$results" >"$HOME/bin/chromium"
chmod +x "$HOME/bin/chromium"
export PATH=$HOME/bin:$PATH
hypr_version=$(Hyprland --version 2>/dev/null | head -1)
echo "vm: $hypr_version"

# 0.57 and later read only Lua; 0.55 and 0.56 get the classic configuration, the style that the
# launcher has to find out from `hyprctl status` there.
mkdir -p "$HOME/.config/hypr"
case $(echo "$hypr_version" | awk '{print $2}') in
  0.5[56].*) cp /opt/tavelo-vm/hyprland.conf "$HOME/.config/hypr/hyprland.conf" ;;
  *) cp /opt/tavelo-vm/hyprland.lua "$HOME/.config/hypr/hyprland.lua" ;;
esac

# Hyprland's own log and its crash reports go to the results however the run ends.
collect() {
  cp "$XDG_RUNTIME_DIR"/hypr/*/hyprland.log "$results/hyprland-runtime.log" 2>/dev/null
  cp "$HOME"/.cache/hyprland/hyprlandCrashReport*.txt "$results/" 2>/dev/null
}
trap collect EXIT
Hyprland >"$results/hyprland.log" 2>&1 &
compositor=$!
for _ in $(seq 300); do
  sig=$(ls "$XDG_RUNTIME_DIR/hypr" 2>/dev/null | head -1)
  [ -n "$sig" ] && [ -S "$XDG_RUNTIME_DIR/hypr/$sig/.socket.sock" ] && break
  sleep 1
done
if [ -z "${sig:-}" ]; then
  echo "FAIL hyprland: the compositor did not start (see hyprland.log)"
  exit 1
fi
export HYPRLAND_INSTANCE_SIGNATURE=$sig
export WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep -m1 '^wayland-[0-9]*$')

# The compositor's answer to a request; one that the IPC did not give in time (exit status 6 under
# emulation) is asked again, up to 10 times.
ask() { # hyprctl arguments
  local reply status
  for _ in $(seq 10); do
    reply=$(hyprctl "$@") && { printf '%s\n' "$reply"; return 0; }
    status=$?
    [ "$status" -eq 6 ] || break
    sleep 1
  done
  printf '%s\n' "$reply"
  return "$status"
}

# Up when both outputs are there.
for _ in $(seq 60); do
  kill -0 "$compositor" 2>/dev/null || { echo "FAIL hyprland: the compositor ended at start (see hyprland.log)"; exit 1; }
  ask -j monitors >"$results/monitors.json" 2>/dev/null &&
    [ "$(python3 -c 'import json,sys; print(len(json.load(sys.stdin)))' <"$results/monitors.json" 2>/dev/null)" = 2 ] && break
  sleep 2
done
sleep 10
echo "vm: up at $(date +%T)"
ask version | head -1
ask status | grep -i configProvider

run_case() { # name, then the config.json text
  local name=$1 started
  # The browser of the case before ends first (an emulated machine takes its time over it).
  pkill -x chromium 2>/dev/null
  for _ in $(seq 30); do pgrep -x chromium >/dev/null || break; sleep 1; done
  pkill -9 -x chromium 2>/dev/null
  sleep 2
  echo "vm: $name at $(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/chromium.stderr"
  rm -rf "$HOME/.local/share/Quenrick/profiles" "$app/log"
  printf '%s\n' "$2" >"$app/plain.json"
  cp "$app/plain.json" "$app/config.json"
  logged=$(wc -l <"$results/hyprland.log")
  started=$(date +%s)
  if timeout 120 "$app/tavelo" >"$results/$name.out" 2>&1; then status=0; else status=$?; fi
  sleep 5
  ask -j clients >"$results/$name.clients.json"
  for output in $(ask -j monitors | python3 -c 'import json,sys; print(" ".join(m["name"] for m in json.load(sys.stdin)))'); do
    grim -o "$output" "$results/$name.$output.png" 2>/dev/null
  done
  cat "$app"/log/*.log >"$results/$name.log" 2>/dev/null
  # When the browser's first window came, by Hyprland's log (the launcher waits for it for a while).
  first=$(tail -n +"$((logged + 1))" "$results/hyprland.log" | grep -a -m1 'set class to pos-' | grep -o '@ [0-9:]*' | cut -c3-)
  echo "vm: $name: launcher started at $(date -d "@$started" +%T), the browser's first window announced at ${first:-never}"
  python3 /opt/tavelo-vm/judge.py "$name" "$status" "$results/monitors.json" "$results/$name.clients.json" \
    "$(( $(date +%s) - started ))"
}

cashier='{"name": "Cashier", "url": "data:text/html,<title>cashier</title>cashier", "monitor": 0, "window_mode": "maximized"}'
customer='{"name": "Customer", "url": "data:text/html,<title>customer</title>customer", "monitor": 1, "window_mode": "fullscreen"}'
tab='{"name": "Offers", "url": "data:text/html,<title>offers</title>offers", "monitor": 0, "open_as": "tab"}'
run_case cashier-first "{\"browser\": \"chrome\", \"open_delay_seconds\": 1, \"screens\": [$cashier, $customer]}"
run_case customer-first "{\"browser\": \"chrome\", \"open_delay_seconds\": 1, \"screens\": [$customer, $cashier]}"
run_case with-tab "{\"browser\": \"chrome\", \"open_delay_seconds\": 1, \"screens\": [$cashier, $tab, $customer]}"

pgrep -x Hyprland >/dev/null || echo "vm: Hyprland is not running any more"
kill "$compositor" 2>/dev/null
