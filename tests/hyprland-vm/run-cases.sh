#!/bin/bash
# Inside the virtual machine, as the user "station": starts Hyprland on the two virtual outputs and
# runs each launch case with the packaged launcher and Debian's chromium, judging the end state from
# `hyprctl -j clients` and taking a screenshot of each output. Writes PASS/FAIL lines to the log.
set -u
export XDG_RUNTIME_DIR=/run/user/$(id -u)
export LD_LIBRARY_PATH=/opt/tavelo/lib
export LIBGL_ALWAYS_SOFTWARE=1
results=/results
app=/opt/tavelo
hypr_version=$(Hyprland --version 2>/dev/null | head -1)
echo "vm: $hypr_version"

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
sleep 5
hyprctl version | head -1
hyprctl status 2>/dev/null | grep -i configProvider
hyprctl -j monitors >"$results/monitors.json"

run_case() { # name, then the config.json text
  local name=$1 started
  pkill -x chromium 2>/dev/null
  sleep 2
  rm -rf "$HOME/.local/share/Quenrick/profiles" "$app/log"
  printf '%s\n' "$2" >"$app/plain.json"
  cp "$app/plain.json" "$app/config.json"
  started=$(date +%s)
  if timeout 120 "$app/tavelo" >"$results/$name.out" 2>&1; then status=0; else status=$?; fi
  sleep 5
  hyprctl -j clients >"$results/$name.clients.json"
  for output in $(hyprctl -j monitors | python3 -c 'import json,sys; print(" ".join(m["name"] for m in json.load(sys.stdin)))'); do
    grim -o "$output" "$results/$name.$output.png" 2>/dev/null
  done
  cat "$app"/log/*.log >"$results/$name.log" 2>/dev/null
  python3 /opt/tavelo-vm/judge.py "$name" "$status" "$results/monitors.json" "$results/$name.clients.json" \
    "$(( $(date +%s) - started ))"
}

cashier='{"name": "Cashier", "url": "data:text/html,<title>cashier</title>cashier", "monitor": 0, "window_mode": "maximized"}'
customer='{"name": "Customer", "url": "data:text/html,<title>customer</title>customer", "monitor": 1, "window_mode": "fullscreen"}'
tab='{"name": "Offers", "url": "data:text/html,<title>offers</title>offers", "monitor": 0, "open_as": "tab"}'
run_case cashier-first "{\"browser\": \"chrome\", \"open_delay_seconds\": 1, \"screens\": [$cashier, $customer]}"
run_case customer-first "{\"browser\": \"chrome\", \"open_delay_seconds\": 1, \"screens\": [$customer, $cashier]}"
run_case with-tab "{\"browser\": \"chrome\", \"open_delay_seconds\": 1, \"screens\": [$cashier, $tab, $customer]}"

kill "$compositor" 2>/dev/null
cp "$HOME"/.cache/hyprland/hyprlandCrashReport*.txt "$results/" 2>/dev/null || true
