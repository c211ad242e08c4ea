#!/usr/bin/env bash
# Runs `talvo --headless` against the live fake dish and router on loopback,
# records for DURATION seconds (default 60) at the default 1,000 ms interval,
# and prints the back end's CPU time per minute, its peak RSS and the rows
# written per minute. Goals: under 1 % of one core, under 80 MB, 60 rows.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-60}
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'kill $fake_pid $app_pid 2>/dev/null || true; exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/tests/fakes/fake_device" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live > "$work/ports" &
fake_pid=$!
for _ in $(seq 50); do grep -q '^router ' "$work/ports" && break; sleep 0.1; done

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_DOWNLOAD_DIR="$work/home/Downloads"
export TALVO_DISH_ADDRESS="http://$(awk '/^dish /{print $2}' "$work/ports")"
export TALVO_ROUTER_ADDRESS="http://$(awk '/^router /{print $2}' "$work/ports")"
for v in ACCOUNT PUBLIC_IP WEATHER GEOCODING TLE; do export "TALVO_${v}_SERVICE_URL=http://127.0.0.1:9"; done
mkdir -p "$HOME"

mkfifo "$work/in"
"$build/talvo" --headless < "$work/in" > "$work/out" 2> "$work/err" &
app_pid=$!
exec 3> "$work/in"
terminal=ut01000000-00000000-00fa1e01
echo "{\"id\":1,\"cmd\":\"start_collector\",\"args\":{\"pollMs\":1000,\"deviceId\":\"$terminal\"}}" >&3

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
sleep 2
cpu0=$(cpu); t0=$(date +%s.%N)
sleep "$duration"
cpu1=$(cpu); t1=$(date +%s.%N)
peak_kb=$(awk '/VmHWM/{print $2}' "/proc/$app_pid/status")

echo '{"id":2,"cmd":"collector_flush_now"}' >&3
sleep 1.5
echo "{\"id\":3,\"cmd\":\"query_telemetry_cmd\",\"args\":{\"deviceId\":\"$terminal\",\"fromTs\":0,\"toTs\":9999999999999,\"limit\":100000}}" >&3
for _ in $(seq 50); do grep -q '"id":3' "$work/out" && break; sleep 0.1; done
rows=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m.get("id") == 3:
        v = m["value"]
        print(len(json.loads(v)) if isinstance(v, str) else 0)
' "$work/out")

python3 - "$cpu0" "$cpu1" "$t0" "$t1" "$ticks" "$peak_kb" "$rows" <<'PY'
import sys
cpu0, cpu1, t0, t1, ticks, peak_kb, rows = map(float, sys.argv[1:])
wall = t1 - t0
cpu_s = (cpu1 - cpu0) / ticks
print(f"collector soak over {wall:.1f} s at 1,000 ms")
print(f"  CPU time per minute: {cpu_s * 60 / wall:.2f} s ({100 * cpu_s / wall:.2f} % of one core; goal < 1 %)")
print(f"  peak RSS: {peak_kb / 1024:.1f} MB (goal < 80 MB)")
print(f"  rows written per minute: {rows * 60 / (wall + 2):.1f} (goal 60)")
PY
