#!/usr/bin/env bash
# What recording costs: `talvo --headless` with the collector at 1,000 ms
# against `fake_device --scenario live` on loopback, measured for DURATION
# seconds (default 600) after WARMUP seconds (default 60). Prints the CPU
# time of the whole process (every thread, user and system) per second of
# recording, the samples stored per second of the window, RSS and PSS, and
# the CPU of the fake peer as a reference for the machine's load.
#
#   ROUTER=absent   the router is not polled (start argument routerAbsent)
#   EVENTS=on       the collector's events go out (by default they are muted,
#                   as while the window is hidden: recording alone is measured)
#   TALVO=path      the binary to measure (default build/talvo)
#   TALVO_BASELINE=path
#                   a second binary (e.g. a copy of main's build) measured in
#                   the same window, each against a fake peer of its own, so
#                   that the ratio between the two is fair on a busy machine
#   WINDOW=off      leave out the two desktop lanes
#   PROFILE=1       keep perf profiles of talvo over the desktop lanes (in
#                   build/bench/collector-cost, one file per lane)
# Goals: at most 4 ms of CPU per second with the router polled, 1.000 ±
# 0.002 samples a second, PSS at most 30 MB.
#
# Then the same program's desktop window (bench/desktop_window_bench.sh on
# an X server of its own, the fake peers on loopback) for DURATION seconds
# on the live view and as long closed to the tray, and the three lanes side
# by side with their goals: headless at most 2.0 ms/s, the window open at
# most 5.0, the window hidden at most 2.5; and beside them the web engine
# alone (build/bench/webview_frame) repainting the live view's area once a
# second, the floor under the window-open lane.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-600}
warmup=${WARMUP:-60}
build=${BUILD_DIR:-build}
talvo=${TALVO:-$build/talvo}
baseline=${TALVO_BASELINE:-}
fake=${FAKE_DEVICE:-$build/tests/fakes/fake_device}
router_absent=false
[ "${ROUTER:-polled}" = absent ] && router_absent=true
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

terminal=ut01000000-00000000-00fa1e01
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wall_ms() { date +%s%3N; }

# Starts one fake peer and one back end in $work/$1; leaves their pids in
# $work/$1/pids.
launch() {
  local dir=$work/$1 bin=$2
  mkdir -p "$dir/home"
  "$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live > "$dir/ports" &
  local fake_pid=$!
  pids+=("$fake_pid")
  for _ in $(seq 50); do grep -q '^router ' "$dir/ports" && break; sleep 0.1; done
  mkfifo "$dir/in"
  (
    export HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_DOWNLOAD_DIR="$dir/home/Downloads"
    export TALVO_DISH_ADDRESS="http://$(awk '/^dish /{print $2}' "$dir/ports")"
    export TALVO_ROUTER_ADDRESS="http://$(awk '/^router /{print $2}' "$dir/ports")"
    for v in ACCOUNT PUBLIC_IP WEATHER GEOCODING TLE; do export "TALVO_${v}_SERVICE_URL=http://127.0.0.1:9"; done
    exec "$bin" --headless < "$dir/in" > "$dir/out" 2> "$dir/err"
  ) &
  local app_pid=$!
  pids+=("$app_pid")
  echo "$app_pid $fake_pid" > "$dir/pids"
}


runs=(new)
[ -n "$baseline" ] && runs+=(baseline)
declare -A bins=([new]=$talvo [baseline]=$baseline)
fd=3
declare -A fds
for r in "${runs[@]}"; do
  launch "$r" "${bins[$r]}"
  eval "exec $fd> \"$work/$r/in\""
  fds[$r]=$fd
  fd=$((fd + 1))
done
for r in "${runs[@]}"; do
  f=${fds[$r]}
  [ "${EVENTS:-off}" = on ] || echo '{"id":9,"cmd":"set_collector_ui_events","args":{"enabled":false}}' >&"$f"
  echo "{\"id\":1,\"cmd\":\"start_collector\",\"args\":{\"pollMs\":1000,\"deviceId\":\"$terminal\",\"routerAbsent\":$router_absent}}" >&"$f"
done

sleep "$warmup"
for r in "${runs[@]}"; do
  read -r app fk < "$work/$r/pids"
  echo "$(cpu "$app") $(cpu "$fk")" > "$work/$r/cpu0"
done
t0=$(date +%s.%N); w0=$(wall_ms)
sleep "$duration"
t1=$(date +%s.%N); w1=$(wall_ms)
for r in "${runs[@]}"; do
  read -r app fk < "$work/$r/pids"
  echo "$(cpu "$app") $(cpu "$fk")" > "$work/$r/cpu1"
  awk '/^VmRSS/{print $2}' "/proc/$app/status" > "$work/$r/rss"
  awk '/^Pss:/{print $2}' "/proc/$app/smaps_rollup" > "$work/$r/pss"
done

for r in "${runs[@]}"; do
  f=${fds[$r]}
  echo '{"id":2,"cmd":"collector_flush_now"}' >&"$f"
done
sleep 2
for r in "${runs[@]}"; do
  f=${fds[$r]}
  echo "{\"id\":3,\"cmd\":\"query_telemetry_cmd\",\"args\":{\"deviceId\":\"$terminal\",\"fromTs\":$w0,\"toTs\":$w1,\"limit\":100000}}" >&"$f"
done
for r in "${runs[@]}"; do
  for _ in $(seq 100); do grep -q '"id":3' "$work/$r/out" && break; sleep 0.1; done
done

python3 - "$work" "$t0" "$t1" "$ticks" "$router_absent" "${EVENTS:-off}" "$talvo" "$baseline" <<'PY' | tee "$work/headless.txt"
import json, os, sys
work, t0, t1, ticks, absent, events, talvo, baseline = sys.argv[1:9]
wall = float(t1) - float(t0)
ticks = float(ticks)

def measure(run):
    d = os.path.join(work, run)
    a0, f0 = map(float, open(os.path.join(d, "cpu0")).read().split())
    a1, f1 = map(float, open(os.path.join(d, "cpu1")).read().split())
    rows = []
    for line in open(os.path.join(d, "out")):
        m = json.loads(line)
        if m.get("id") == 3 and m.get("ok", True):
            v = m.get("value")
            rows = json.loads(v) if isinstance(v, str) else (v or [])
    stamps = sorted(r["timestamp"] for r in rows)
    gaps = sorted(b - a for a, b in zip(stamps, stamps[1:]))
    return {
        "cpu": (a1 - a0) * 1000 / ticks / wall,
        "peer": (f1 - f0) * 1000 / ticks / wall,
        "rows": len(stamps),
        "gaps": gaps,
        "rss": float(open(os.path.join(d, "rss")).read()) / 1024,
        "pss": float(open(os.path.join(d, "pss")).read()) / 1024,
    }

def show(label, path, m):
    print(f"{label}: {path}")
    print(f"  CPU per second of recording: {m['cpu']:.2f} ms (goal <= 4)")
    print(f"  samples per second: {m['rows'] / wall:.4f} ({m['rows']} rows; goal 1.000 +- 0.002)")
    if m["gaps"]:
        print(f"  gaps: median {m['gaps'][len(m['gaps']) // 2]} ms, max {m['gaps'][-1]} ms")
    print(f"  RSS {m['rss']:.1f} MB, PSS {m['pss']:.1f} MB (goal PSS <= 30)")
    print(f"  fake peer (load reference): {m['peer']:.2f} ms of CPU per second")

print(f"collector cost over {wall:.1f} s, router {'absent' if absent == 'true' else 'polled'}, events {events}")
new = measure("new")
show("measured", talvo, new)
if baseline:
    base = measure("baseline")
    show("baseline", baseline, base)
    if base["cpu"] > 0:
        print(f"  ratio measured / baseline: CPU {new['cpu'] / base['cpu']:.2f}x, "
              f"PSS {new['pss'] / base['pss']:.2f}x")
PY

[ "${WINDOW:-on}" = off ] && exit 0
status=0
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
# With PROFILE set the desktop run's profiles are kept, beside its screenshots.
shots=$work/shots
[ -n "${PROFILE:-}" ] && shots=$build/bench/collector-cost
# The lanes are the measured program's alone: no baseline pass there.
TALVO_BASELINE= TALVO_BINARY=$talvo bench/desktop_window_bench.sh --seconds "$duration" --only live,hidden --no-chromium \
  --shots "$shots" >"$work/window.txt" 2>&1 || status=$?
headless=$(sed -n 's/^  CPU per second of recording: \([0-9.]*\) ms.*/\1/p' "$work/headless.txt" | head -n 1)
lane() { awk -v p="$1" '$1 == p && $2 == "talvo" && $3 == "cpu" {printf "%.2f", $4 * 10; exit}' "$work/window.txt"; }
echo
echo "three lanes, CPU of the talvo process per second of recording (router polled):"
printf '  %-46s %7s ms/s  (goal <= 2.0)\n' "headless, page events muted" "${headless:--}"
printf '  %-46s %7s ms/s  (goal <= 5.0)\n' "window open on the live view, page events on" "$(lane live)"
printf '  %-46s %7s ms/s  (goal <= 2.5)\n' "window closed to the tray, page events muted" "$(lane hidden)"
# The web engine alone in a window of its own, repainting the live view's
# painted area once a second, as a block and as a canvas (which also keeps the
# engine's frame clock running): what the window-open lane cannot go below.
engine_alone() { awk -v k="$1" '$1 == "a" && $3 == k {print $4; exit}' "$work/window.txt"; }
printf '  %-46s %7s ms/s  (the floor under the window-open lane)\n' "web engine alone, that area a second" "$(engine_alone block)"
printf '  %-46s %7s ms/s\n' "web engine alone, that area as a canvas" "$(engine_alone canvas)"
if [ "$status" -ne 0 ]; then
  echo "  (the desktop run ended with status $status:)"
  tail -n 5 "$work/window.txt" | sed 's/^/    /'
fi
echo "the desktop lanes by process and by thread of talvo:"
grep -E '^  (live|hidden) |^      thread ' "$work/window.txt" | sed 's/^/  /' || true
