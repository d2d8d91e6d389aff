#!/usr/bin/env bash
# Installs, builds, starts the bundled development service and runs the program against it,
# sharing a sample file. On a desktop the window opens on your display (quit with Ctrl+C);
# without a display it runs under Xvfb, saves a screenshot and stops after the share arrived.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

port=47443
sample="build/Kestrelbox sample.txt"
printf 'Hello from Kestrelbox Desktop, shared at %s\n' "$(date -Is)" >"$sample"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

service_log=build/dev-service.log
/usr/bin/python3 tests/e2e/dev_service.py --port "$port" >"$service_log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q "listening" "$service_log" 2>/dev/null && break
  sleep 0.2
done
echo "Development service: https://127.0.0.1:$port (log: $service_log)"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  Xvfb :77 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:77
  sleep 1
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
fi

build/kestrelbox-desktop-dev --share "$sample" &
app=$!
pids+=("$app")

if [ "$headless" -eq 1 ]; then
  for _ in $(seq 100); do
    grep -q "received share" "$service_log" && break
    sleep 0.3
  done
  sleep 1
  import -window root build/screenshot.png 2>/dev/null && echo "Screenshot: build/screenshot.png"
  grep "received share" "$service_log" || { echo "The share did not arrive"; exit 1; }
else
  tail -f "$service_log" &
  pids+=($!)
  wait "$app"
fi
