#!/usr/bin/env bash
# What the real desktop window costs the machine at rest: Talvo's desktop host
# on an X server of its own (Xvfb, no GPU, no window manager) with a private
# session bus, against the fake dish and router on loopback (scenario "live",
# one dish sample a second). For each phase it prints the CPU share (per cent
# of one core, from /proc/PID/stat over the phase) and the proportional set
# size (/proc/PID/smaps_rollup at the phase's end) of talvo and of every
# process it started (the WebKit web and network processes):
#
#   splash     the start-up splash, connected, waiting for "Enter Dashboard"
#   live       the live view, charts streaming at 1 Hz
#   hidden     the window closed to the tray (minimise to tray on)
#   minimised  shown again from the tray menu, then minimised (iconic and
#              unmapped, as a window manager does it)
#
# and after each of the last two keeps a screenshot series 1 s apart of the
# live view shown again, to see that the lines still move.
#
# At the end the same live page runs in Chromium (bench/live_view_bench.mjs,
# one minute per two phases' length, at least one) and its main thread's
# CPU share is printed beside the web process's on the live view: the
# floor of what the page itself costs.
#
# Last, build/bench/webview_frame on the same X server: the engine alone
# (no Talvo code) with a page that changes a line of text, a small canvas,
# or a block or a canvas of the live view's painted area once a second, so
# that the window process's and the web process's figures stand beside the
# engine's own cost for the frame the live view must paint.
#
# usage: bench/desktop_window_bench.sh [--seconds N] [--soak-minutes M] [--shots DIR] [--only PHASES] [--no-chromium] [--no-engine-alone]
#   --seconds N       length of each phase (default 120)
#   --only PHASES     measure only these phases (comma-separated, e.g.
#                     live,hidden); the run ends after the last one
#   --no-chromium     leave out the Chromium run
#   --no-engine-alone leave out the engine-alone cases
#   --soak-minutes M  stay M minutes on the live view before its phase and
#                     print the sizes every 5 minutes (default 0)
#   --shots DIR       where the screenshots go (default build/bench/desktop-window)
# PROFILE=1 records talvo's stacks over each phase (perf record -g on the
# cpu-clock, one file per phase beside the screenshots), and the web
# process's in a file of their own (NAME-PHASE-web.perf).
# TALVO_BINARY (default build/talvo) is the program measured; with
# TALVO_BASELINE set to another talvo binary, that one runs the same phases
# first and each figure is printed with its ratio to the baseline's.
# Exit 0 when every phase ran, 1 when the program could not be driven,
# 77 when a tool is missing.
set -u
cd "$(dirname "$0")/.."

seconds=120
soak_minutes=0
shots=build/bench/desktop-window
only=splash,live,hidden,minimised
chromium=1
engine_alone=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:?}; shift 2 ;;
    --only) only=${2:?}; shift 2 ;;
    --no-chromium) chromium=0; shift ;;
    --no-engine-alone) engine_alone=0; shift ;;
    --soak-minutes) soak_minutes=${2:?}; shift 2 ;;
    --shots) shots=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--soak-minutes M] [--shots DIR] [--only PHASES] [--no-chromium] [--no-engine-alone]" >&2; exit 2 ;;
  esac
done
talvo=${TALVO_BINARY:-build/talvo}
baseline=${TALVO_BASELINE:-}
fake=build/tests/fakes/fake_device
input=build/bench/x11_input
frame_bench=build/bench/webview_frame

kPollSeconds=0.1
source tests/support/desktop_session.sh

require_tools "scripts/deps/glance.test.apt" Xvfb dbus-daemon gdbus xwininfo import
for bin in "$talvo" "$fake" "$input" ${baseline:+"$baseline"}; do
  [ -x "$bin" ] || skip "no $bin (run scripts/build)"
done

start_private_bus
start_xvfb 1920x1080

ticks_per_s=$(getconf CLK_TCK)

# The program and everything it started, as "pid name" lines.
process_tree() {
  local root=$1 frontier=$1 next pid
  echo "$root $(basename "$(tr '\0' '\n' <"/proc/$root/cmdline" 2>/dev/null | head -n 1)")"
  while [ -n "$frontier" ]; do
    next=""
    for pid in $frontier; do
      for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
        echo "$child $(basename "$(tr '\0' '\n' <"/proc/$child/cmdline" 2>/dev/null | head -n 1)")"
        next="$next $child"
      done
    done
    frontier=$next
  done
}

# User and system clock ticks of a process (the fields after the name).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
pss_mb() { awk '/^Pss:/ {printf "%.0f", $2 / 1024}' "/proc/$1/smaps_rollup" 2>/dev/null; }
# The anonymous part of it: what the process itself holds. The rest is its
# share of the libraries' pages, which falls as more processes map them (a
# second web view anywhere on the machine halves the engine's share).
pss_anon_mb() { awk '/^Pss_Anon:/ {printf "%.0f", $2 / 1024}' "/proc/$1/smaps_rollup" 2>/dev/null; }

# measure LABEL PHASE SECONDS: one line per process into $work/results.
measure() {
  local label=$1 phase=$2 secs=$3 pid name start_ms end_ms
  case ",$only," in *",$phase,"*) ;; *) return 0 ;; esac
  declare -A before
  process_tree "$talvo_pid" >"$work/tree"
  while read -r pid name; do before[$pid]=$(cpu_ticks "$pid"); done <"$work/tree"
  local -A thread_before
  local task
  for task in /proc/"$talvo_pid"/task/*; do thread_before[${task##*/}]=$(cpu_ticks "$talvo_pid/task/${task##*/}"); done
  local profiler="" web_profiler="" web_pids p
  if [ -n "${PROFILE:-}" ]; then
    perf record -q -e cpu-clock -F 499 -g -p "$talvo_pid" -o "$shots/$label-$phase.perf" >/dev/null 2>&1 &
    profiler=$!
    # The page's engine: script (the engine's JIT code shows as anonymous
    # code), style, layout, painting and the memory behind them.
    web_pids=$(awk '$2 == "WebKitWebProcess" {print $1}' "$work/tree" | paste -sd, -)
    if [ -n "$web_pids" ]; then
      perf record -q -e cpu-clock -F 499 -g -p "$web_pids" -o "$shots/$label-$phase-web.perf" >/dev/null 2>&1 &
      web_profiler=$!
    fi
  fi
  start_ms=$(now_ms)
  sleep "$secs"
  end_ms=$(now_ms)
  for p in $profiler $web_profiler; do
    kill -INT "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  while read -r pid name; do
    [ -n "${before[$pid]:-}" ] || continue
    local after
    after=$(cpu_ticks "$pid")
    [ -n "$after" ] || continue
    awk -v l="$label" -v p="$phase" -v n="$name" -v d=$((after - before[$pid])) -v t="$ticks_per_s" \
      -v ms=$((end_ms - start_ms)) -v pss="$(pss_mb "$pid")" -v anon="$(pss_anon_mb "$pid")" \
      'BEGIN { printf "%s %s %s %.2f %s %s\n", l, p, n, 100 * d / t / (ms / 1000), pss, anon }' >>"$work/results"
  done <"$work/tree"
  awk -v l="$label" -v p="$phase" '$1 == l && $2 == p {printf "  %-9s %-24s cpu %6.2f %%   pss %5s MB (anon %s)\n", $2, $3, $4, $5, $6}' "$work/results"
  # Where talvo's own share goes: its threads by name, the busiest first.
  for task in /proc/"$talvo_pid"/task/*; do
    local tid=${task##*/}
    [ -n "${thread_before[$tid]:-}" ] || continue
    local after
    after=$(cpu_ticks "$talvo_pid/task/$tid") || continue
    [ -n "$after" ] || continue
    echo "$((after - thread_before[$tid])) $(cat "$task/comm" 2>/dev/null) $tid"
  done | sort -rn | head -n 6 | awk -v t="$ticks_per_s" -v ms=$((end_ms - start_ms)) \
    '$1 > 0 { printf "      thread %-16s %6.2f ms/s\n", $2, 1000 * $1 / t / (ms / 1000) }'
  [ -n "${PROFILE:-}" ] && echo "      profile: perf report -i $shots/$label-$phase.perf"
  [ -n "$web_profiler" ] && echo "      web process: perf report -i $shots/$label-$phase-web.perf"
  return 0
}

main_window() { viewable_window "Talvo Telemetry Pro"; }
window_gone() { ! main_window >/dev/null; }

# shot WINDOW FILE: the window as it is on the screen (a grab of the window
# itself can miss what the web view drew).
shot() {
  local geometry
  geometry=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {printf "%dx%d+%d+%d", w, h, x, y}')
  import -window root -crop "$geometry" +repage "$2" 2>/dev/null
}

# accent_button FILE: "X Y", the centre of the largest area in the accent
# colour (#22d3ee) of a screenshot of the whole screen.
accent_button() {
  convert "$1" -fuzz 4% -fill white -opaque '#22d3ee' -fill black +opaque white \
    -define connected-components:verbose=true -define connected-components:area-threshold=400 \
    -connected-components 8 null: 2>/dev/null |
    awk '$NF == "srgb(255,255,255)" && $4 > best { best = $4; split($3, c, ","); at = sprintf("%d %d", c[1], c[2]) }
      END { if (at == "") exit 1; print at }'
}

# run LABEL BINARY: one whole pass over the phases.
run() {
  local label=$1 binary=$2 home="$work/home-$1"
  echo "== $label: $binary"
  # A fake dish of its own for each pass: the live view back-fills its charts
  # from the dish's history, which grows while the dish runs, so a second
  # pass against the first one's dish would draw minutes more of lines.
  start_fake_device
  # A sandboxed home with the consent questions answered and closing to the
  # tray on; every outside service points at a closed loopback port.
  mkdir -p "$home/data/com.talvoapp.pro"
  local asked='{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}'
  echo "{\"version\":26,\"minimiseToTray\":true,\"analytics\":$asked,\"hardware_insights\":$asked}" \
    >"$home/data/com.talvoapp.pro/config.json"
  TALVO_PROGRAM=$binary start_talvo "$home"

  wait_for 30 main_window >/dev/null || fail "the main window did not appear"
  local window
  window=$(main_window)
  # The probes take about 3 s; then the splash waits for the user.
  sleep 10
  measure "$label" splash "$seconds"
  shot "$window" "$shots/$label-splash.png"

  # Enter Dashboard: the one filled accent-coloured control of the splash.
  local at=""
  # On a busy machine the probes may still be running: look again a while.
  for _ in $(seq 15); do
    import -window root "$work/screen.png" 2>/dev/null
    at=$(accent_button "$work/screen.png") && break
    sleep 2
  done
  [ -n "$at" ] || fail "no Enter Dashboard button on the splash"
  "$input" click $at || fail "the click did not reach the window"
  wait_for 30 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" ||
    fail "the live view did not start the collector (still on the splash?)"
  sleep 15
  local minute=0
  while [ "$minute" -lt "$soak_minutes" ]; do
    sleep 60
    minute=$((minute + 1))
    if [ $((minute % 5)) -eq 0 ] || [ "$minute" -eq "$soak_minutes" ]; then
      echo "  live after ${minute} min: $(process_tree "$talvo_pid" | while read -r pid name; do printf '%s %s MB (anon %s)  ' "$name" "$(pss_mb "$pid")" "$(pss_anon_mb "$pid")"; done)"
    fi
  done
  measure "$label" live "$seconds"
  for i in 1 2 3; do
    shot "$window" "$shots/$label-live-$i.png"
    sleep 1
  done

  # The window's close button, with minimise to tray on: the tray is all
  # that is left.
  case ",$only," in *,hidden,* | *,minimised,*) ;; *) stop_run; return 0 ;; esac
  "$input" close "$window" || fail "the close request was not sent"
  wait_for 10 window_gone || fail "closing the window did not hide it"
  kill -0 "$talvo_pid" 2>/dev/null || fail "talvo ended when its window was closed"
  sleep 5
  measure "$label" hidden "$seconds"

  case ",$only," in *,minimised,*) ;; *) stop_run; return 0 ;; esac
  # Back from the tray: the charts catch up and stream on.
  wait_for 10 has_item || fail "Talvo's tray item is not on the bus"
  local item layout open_id
  item=$(item_name)
  layout=$(bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []') ||
    fail "the tray menu's layout could not be read"
  # The page relabels the item in its language ("Open Talvo Telemetry").
  open_id=$(echo "$layout" | grep -o "(\?[0-9]*, {'label': <'Open[^']*'>" | grep -o '^(\?[0-9]\+' | grep -o '[0-9]\+' | head -n 1)
  [ -n "$open_id" ] || fail "the tray menu has no \"Open\" item"
  bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event -- \
    "$open_id" clicked '<0>' 0 >/dev/null || fail "the menu's Event call was refused"
  wait_for 10 main_window >/dev/null || fail "the tray menu's \"Open\" did not show the window"
  window=$(main_window)
  sleep 3
  for i in 1 2 3; do
    shot "$window" "$shots/$label-shown-$i.png"
    sleep 1
  done

  # Minimised: the page is not visible and draws nothing; brought back, the
  # charts catch up.
  "$input" minimise "$window" || fail "the minimise request was not sent"
  wait_for 10 window_gone || fail "minimising did not take the window off the screen"
  sleep 5
  measure "$label" minimised "$seconds"
  "$input" restore "$window" || fail "the restore request was not sent"
  wait_for 10 main_window >/dev/null || fail "the minimised window did not come back"
  sleep 3
  for i in 1 2 3; do
    shot "$window" "$shots/$label-restored-$i.png"
    sleep 1
  done

  stop_run
}

stop_run() {
  kill "$talvo_pid" 2>/dev/null
  wait "$talvo_pid" 2>/dev/null
  kill "$fake_pid" 2>/dev/null
  wait "$fake_pid" 2>/dev/null
  sleep 1
}

mkdir -p "$shots"
: >"$work/results"
[ -n "$baseline" ] && run baseline "$baseline"
run measured "$talvo"

echo
echo "phase     process                    cpu %    pss MB$([ -n "$baseline" ] && echo '   cpu ×base  pss ×base')"
awk -v with_base="${baseline:+1}" '
  # Several processes may share a name: keep each name once, summed.
  { key = $2 SUBSEP $3; cpu[$1, key] += $4; pss[$1, key] += $5; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
  END {
    for (i = 1; i <= n; i++) {
      split(order[i], k, SUBSEP)
      if (!(("measured", order[i]) in cpu)) continue
      line = sprintf("%-9s %-24s %7.1f %9.0f", k[1], k[2], cpu["measured", order[i]], pss["measured", order[i]])
      if (with_base && (("baseline", order[i]) in cpu)) {
        b = cpu["baseline", order[i]]; m = pss["baseline", order[i]]
        line = line sprintf("   %9s  %9s", b > 0 ? sprintf("%.2f", cpu["measured", order[i]] / b) : "-", m > 0 ? sprintf("%.2f", pss["measured", order[i]] / m) : "-")
      }
      print line
    }
  }' "$work/results"
if [ "$chromium" = 1 ] && command -v node >/dev/null; then
  minutes=$(((2 * seconds + 59) / 60))
  [ "$minutes" -ge 1 ] || minutes=1
  # Chromium writes its desktop settings cache into whatever home it has.
  mkdir -p "$work/chromium-home"
  HOME="$work/chromium-home" XDG_CACHE_HOME="$work/chromium-home/.cache" XDG_CONFIG_HOME="$work/chromium-home/.config" \
    TALVO_BUILD_DIR="$(dirname "$talvo")" node bench/live_view_bench.mjs --minutes "$minutes" >"$work/chromium.log" 2>&1
  engine=$(awk '$1 == "measured" && $2 == "live" && $3 == "WebKitWebProcess" {s += $4} END {if (NR) printf "%.1f", s}' "$work/results")
  floor=$(sed -n 's/^main thread CPU: \([0-9.]*\) %.*/\1/p' "$work/chromium.log")
  echo
  echo "the live view, one page two engines:"
  echo "  WebKit web process (whole process)   ${engine:--} % of a core (goal <= 10 % at load >= 6)"
  echo "  Chromium main thread (${minutes} min)        ${floor:--} % of a core"
  [ -n "$floor" ] || tail -n 5 "$work/chromium.log" | sed 's/^/  chromium: /'
fi
if [ "$engine_alone" = 1 ] && [ -x "$frame_bench" ]; then
  # The same engine on the same X server with none of Talvo's code: what
  # painting the live view's area once a second costs by itself, the floor
  # under the window-open lane and the web process's share above.
  echo
  HOME="$work/home-frame" XDG_CACHE_HOME="$work/home-frame/.cache" XDG_DATA_HOME="$work/home-frame/.local/share" \
    "$frame_bench" --seconds "$((seconds < 60 ? seconds : 60))" 2>/dev/null ||
    echo "  (webview_frame ended with status $?)"
fi
echo "screenshots: $shots"
