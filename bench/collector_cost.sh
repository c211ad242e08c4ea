#!/usr/bin/env bash
# What recording costs: `talvo --headless` with the collector at 1,000 ms
# against `fake_device --scenario live` on loopback, measured for DURATION
# seconds (default 600) after WARMUP seconds (default 60). Prints the CPU
# time of the whole process (every thread, user and system) per second of
# recording, the samples stored per second of the window, RSS and PSS.
#
#   ROUTER=absent   the router is not polled (start argument routerAbsent)
#   EVENTS=on       the collector's events go out (by default they are muted,
#                   as while the window is hidden: recording alone is measured)
#   TALVO=path      the binary to measure (default build/talvo), e.g. a copy
#                   of another build for a before/after pair
# Goals: at most 4 ms of CPU per second with the router polled, 1.000 ±
# 0.002 samples a second, PSS at most 30 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-600}
warmup=${WARMUP:-60}
build=${BUILD_DIR:-build}
talvo=${TALVO:-$build/talvo}
fake=${FAKE_DEVICE:-$build/tests/fakes/fake_device}
router_absent=false
[ "${ROUTER:-polled}" = absent ] && router_absent=true
work=$(mktemp -d)
fake_pid= app_pid=
trap 'for p in $app_pid $fake_pid; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

"$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live > "$work/ports" &
fake_pid=$!
for _ in $(seq 50); do grep -q '^router ' "$work/ports" && break; sleep 0.1; done

export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_DOWNLOAD_DIR="$work/home/Downloads"
export TALVO_DISH_ADDRESS="http://$(awk '/^dish /{print $2}' "$work/ports")"
export TALVO_ROUTER_ADDRESS="http://$(awk '/^router /{print $2}' "$work/ports")"
for v in ACCOUNT PUBLIC_IP WEATHER GEOCODING TLE; do export "TALVO_${v}_SERVICE_URL=http://127.0.0.1:9"; done
mkdir -p "$HOME"

mkfifo "$work/in"
"$talvo" --headless < "$work/in" > "$work/out" 2> "$work/err" &
app_pid=$!
exec 3> "$work/in"
terminal=ut01000000-00000000-00fa1e01
[ "${EVENTS:-off}" = on ] || echo '{"id":9,"cmd":"set_collector_ui_events","args":{"enabled":false}}' >&3
echo "{\"id\":1,\"cmd\":\"start_collector\",\"args\":{\"pollMs\":1000,\"deviceId\":\"$terminal\",\"routerAbsent\":$router_absent}}" >&3

cpu() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
wall_ms() { date +%s%3N; }
sleep "$warmup"
cpu0=$(cpu); t0=$(date +%s.%N); w0=$(wall_ms)
sleep "$duration"
cpu1=$(cpu); t1=$(date +%s.%N); w1=$(wall_ms)
rss_kb=$(awk '/^VmRSS/{print $2}' "/proc/$app_pid/status")
pss_kb=$(awk '/^Pss:/{print $2}' "/proc/$app_pid/smaps_rollup")

echo '{"id":2,"cmd":"collector_flush_now"}' >&3
sleep 2
echo "{\"id\":3,\"cmd\":\"query_telemetry_cmd\",\"args\":{\"deviceId\":\"$terminal\",\"fromTs\":$w0,\"toTs\":$w1,\"limit\":100000}}" >&3
for _ in $(seq 100); do grep -q '"id":3' "$work/out" && break; sleep 0.1; done

python3 - "$work/out" "$cpu0" "$cpu1" "$t0" "$t1" "$(getconf CLK_TCK)" "$rss_kb" "$pss_kb" "$talvo" \
  "$router_absent" "${EVENTS:-off}" <<'PY'
import json, sys
out, talvo, absent, events = sys.argv[1], sys.argv[9], sys.argv[10], sys.argv[11]
cpu0, cpu1, t0, t1, ticks, rss_kb, pss_kb = map(float, sys.argv[2:9])
rows = []
for line in open(out):
    m = json.loads(line)
    if m.get("id") == 3 and m.get("ok", True):
        v = m.get("value")
        rows = json.loads(v) if isinstance(v, str) else (v or [])
stamps = sorted(r["timestamp"] for r in rows)
gaps = sorted(b - a for a, b in zip(stamps, stamps[1:]))
wall = t1 - t0
cpu_ms = (cpu1 - cpu0) * 1000 / ticks
print(f"collector cost of {talvo} over {wall:.1f} s, router {'absent' if absent == 'true' else 'polled'}, events {events}")
print(f"  CPU per second of recording: {cpu_ms / wall:.2f} ms (goal <= 4)")
print(f"  samples per second: {len(stamps) / wall:.4f} ({len(stamps)} rows; goal 1.000 +- 0.002)")
if gaps:
    print(f"  gaps: median {gaps[len(gaps) // 2]} ms, max {gaps[-1]} ms")
print(f"  RSS {rss_kb / 1024:.1f} MB, PSS {pss_kb / 1024:.1f} MB (goal PSS <= 30)")
PY
