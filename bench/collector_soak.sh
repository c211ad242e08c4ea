#!/usr/bin/env bash
# Runs `talvo --headless` against the live fake dish and router on loopback
# for DURATION seconds (default 600) at the default 1,000 ms interval, with
# peers that hang now and then: every minute the dish answers its history,
# location and obstruction-map requests 8 s late, and the weather service
# (a fake on loopback; the collector asks it every 30 minutes) does the same
# for every request in the first 8 s of each minute. Prints the back end's
# CPU time per minute, its peak RSS and the telemetry rows stored in the
# window. Goals: under 1 % of one core, under 80 MB, one row a second
# (600 ± 2 in ten minutes): a hanging peer must not cost a sample.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-600}
build=${BUILD_DIR:-build}
talvo=${TALVO:-$build/talvo}
fake=${FAKE_DEVICE:-$build/tests/fakes/fake_device}
work=$(mktemp -d)
fake_pid= app_pid= weather_pid=
trap 'for p in $app_pid $fake_pid $weather_pid; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

"$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live \
  --stall get_history,get_location,dish_get_obstruction_map:8:60 > "$work/ports" &
fake_pid=$!
python3 - "$work/weather_port" <<'PY' &
import http.server, json, sys, threading, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        into = time.time() % 60
        if into < 8:
            time.sleep(8 - into)
        body = json.dumps({"weather": [{"main": "Clear"}], "main": {"temp": 3.5}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
weather_pid=$!
for _ in $(seq 50); do grep -q '^router ' "$work/ports" && [ -f "$work/weather_port" ] && break; sleep 0.1; done

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_DOWNLOAD_DIR="$work/home/Downloads"
export TALVO_DISH_ADDRESS="http://$(awk '/^dish /{print $2}' "$work/ports")"
export TALVO_ROUTER_ADDRESS="http://$(awk '/^router /{print $2}' "$work/ports")"
for v in ACCOUNT PUBLIC_IP GEOCODING TLE; do export "TALVO_${v}_SERVICE_URL=http://127.0.0.1:9"; done
export TALVO_WEATHER_SERVICE_URL="http://127.0.0.1:$(cat "$work/weather_port")"
mkdir -p "$HOME"

mkfifo "$work/in"
"$talvo" --headless < "$work/in" > "$work/out" 2> "$work/err" &
app_pid=$!
exec 3> "$work/in"
terminal=ut01000000-00000000-00fa1e01
echo '{"id":10,"cmd":"set_collector_weather_key","args":{"apiKey":"soak"}}' >&3
echo '{"id":11,"cmd":"set_collector_manual_gps","args":{"lat":48.1,"lon":11.5}}' >&3
echo "{\"id\":1,\"cmd\":\"start_collector\",\"args\":{\"pollMs\":1000,\"deviceId\":\"$terminal\"}}" >&3

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
sleep 5
cpu0=$(cpu); t0=$(date +%s.%N); w0=$(date +%s%3N)
sleep "$duration"
cpu1=$(cpu); t1=$(date +%s.%N); w1=$(date +%s%3N)
peak_kb=$(awk '/VmHWM/{print $2}' "/proc/$app_pid/status")

echo '{"id":2,"cmd":"collector_flush_now"}' >&3
sleep 2
echo "{\"id\":3,\"cmd\":\"query_telemetry_cmd\",\"args\":{\"deviceId\":\"$terminal\",\"fromTs\":$w0,\"toTs\":$w1,\"limit\":100000}}" >&3
for _ in $(seq 100); do grep -q '"id":3' "$work/out" && break; sleep 0.1; done

python3 - "$work/out" "$cpu0" "$cpu1" "$t0" "$t1" "$ticks" "$peak_kb" <<'PY'
import json, sys
rows = []
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m.get("id") == 3:
        v = m.get("value")
        rows = json.loads(v) if isinstance(v, str) else (v or [])
cpu0, cpu1, t0, t1, ticks, peak_kb = map(float, sys.argv[2:])
stamps = sorted(r["timestamp"] for r in rows)
gaps = sorted(b - a for a, b in zip(stamps, stamps[1:]))
wall = t1 - t0
cpu_s = (cpu1 - cpu0) / ticks
print(f"collector soak over {wall:.1f} s at 1,000 ms, peers hanging 8 s every minute")
print(f"  CPU time per minute: {cpu_s * 60 / wall:.2f} s ({100 * cpu_s / wall:.2f} % of one core; goal < 1 %)")
print(f"  peak RSS: {peak_kb / 1024:.1f} MB (goal < 80 MB)")
print(f"  telemetry rows: {len(stamps)} in {wall:.0f} s (goal {wall:.0f} +- 2)")
if gaps:
    print(f"  gaps: median {gaps[len(gaps) // 2]} ms, max {gaps[-1]} ms")
PY
