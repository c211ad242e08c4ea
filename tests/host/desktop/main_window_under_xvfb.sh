#!/usr/bin/env bash
# The main window on a real X server without a window manager, against the
# fake dish and router on loopback:
# - its first size fits the screen (a 1400 × 900 screen gets no 1600 × 1100
#   window whose right edge and Settings item are off-screen);
# - it is never white while its dark page loads: frames taken from the
#   moment it maps are dark;
# - with the page's theme set to light, it opens light.
# Screenshots of the live view are left in $TALVO_SHOTS_DIR (default: the
# current folder) for each screen size and UI scale given.
#
# usage: main_window_under_xvfb.sh TALVO FAKE_DEVICE [WIDTHxHEIGHT:SCALE:THEME ...]
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shift 2
shots=${TALVO_SHOTS_DIR:-$PWD}
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=("1400x900:100:dark" "1400x900:150:dark" "900x600:100:dark" "1400x900:100:light")

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  [ -n "${work:-}" ] && [ -f "$work/talvo.log" ] && { echo "--- talvo's log"; tail -n 40 "$work/talvo.log"; }
  exit 1
}

for tool in Xvfb dbus-daemon gdbus xwininfo import convert; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps/host.apt: xvfb, dbus, libglib2.0-bin, x11-utils, imagemagick)"
done
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

work=$(mktemp -d)
pids=()
stop_last() {
  local pid=${pids[-1]}
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset 'pids[-1]'
}
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for() {
  local limit=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -gt "$limit" ] && return 1
    sleep 0.05
  done
}

cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.addr" 2>"$work/bus.log" &
pids+=($!)
wait_for 10 test -s "$work/bus.addr" || fail "the private bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.addr")

"$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live >"$work/fake.out" 2>"$work/fake.log" &
pids+=($!)
wait_for 10 grep -q '^router ' "$work/fake.out" || fail "fake_device did not start: $(cat "$work/fake.log")"
dish=$(awk '$1 == "dish" {print $2}' "$work/fake.out")
router=$(awk '$1 == "router" {print $2}' "$work/fake.out")
case "$dish$router" in 127.0.0.1:*127.0.0.1:*) ;; *) fail "fake_device is not on loopback: $dish $router" ;; esac

# The id of the viewable main window, if any.
main_window() {
  local id
  for id in $(xwininfo -root -tree | awk '/"Talvo Telemetry Pro"[: ]/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
# The mean brightness (0 to 1) of a window's picture.
brightness() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }

# start_talvo HOME [ARGS...]: a sandboxed home, every outside service on a
# closed loopback port.
start_talvo() {
  local home=$1
  shift
  mkdir -p "$home/data" "$home/config" "$home/cache" "$work/run"
  chmod 700 "$work/run"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$work/run" XDG_DOWNLOAD_DIR="$home/Downloads" \
    NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
    TALVO_DISH_ADDRESS="http://$dish" TALVO_ROUTER_ADDRESS="http://$router" \
    TALVO_ACCOUNT_SERVICE_URL=http://127.0.0.1:9 TALVO_PUBLIC_IP_SERVICE_URL=http://127.0.0.1:9 \
    TALVO_WEATHER_SERVICE_URL=http://127.0.0.1:9 TALVO_GEOCODING_SERVICE_URL=http://127.0.0.1:9 \
    TALVO_TLE_SERVICE_URL=http://127.0.0.1:9 \
    "$talvo" "$@" >"$work/talvo.log" 2>&1 &
  talvo_pid=$!
  pids+=($talvo_pid)
}

# settings HOME SCALE THEME: both questions answered, the scale and theme set.
settings() {
  mkdir -p "$1/data/com.talvoapp.pro"
  cat >"$1/data/com.talvoapp.pro/config.json" <<EOF
{"version":26,"uiScale":$2,"appearance":{"theme":"$3"},
 "analytics":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"},
 "hardware_insights":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}}
EOF
}

bus_call() { gdbus call --session --timeout 5 "$@"; }
item_name() {
  bus_call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames |
    grep -o "org\.kde\.StatusNotifierItem-$talvo_pid-[0-9]*" | head -n 1
}
has_item() { [ -n "$(item_name)" ]; }

mkdir -p "$shots"
for run in "${runs[@]}"; do
  IFS=: read -r size scale theme <<<"$run"
  sw=${size%x*}
  sh=${size#*x}
  Xvfb -displayfd 4 -screen 0 "${size}x24" -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
  rm -f "$work/display"

  # 1. A normal start: the window maps at once, before its page has painted.
  home="$work/home-$sw-$scale-$theme-a"
  settings "$home" "$scale" "$theme"
  start_talvo "$home"
  wait_for 30 main_window >/dev/null || fail "the main window did not map ($run)"
  window=$(main_window)
  # The frames right after mapping: the toolkit's white would show here.
  darkest=1
  lightest=0
  for i in 1 2 3 4 5 6; do
    import -window "$window" "$work/frame.png" 2>/dev/null || continue
    b=$(brightness "$work/frame.png")
    awk -v b="$b" -v d="$darkest" 'BEGIN { exit !(b < d) }' && darkest=$b
    awk -v b="$b" -v l="$lightest" 'BEGIN { exit !(b > l) }' && lightest=$b
    sleep 0.15
  done
  if [ "$theme" = dark ]; then
    awk -v b="$lightest" 'BEGIN { exit !(b < 0.35) }' || fail "a frame of the dark window was bright (mean $lightest, $run)"
  else
    awk -v b="$darkest" 'BEGIN { exit !(b > 0.6) }' || fail "a frame of the light window was dark (mean $darkest, $run)"
  fi
  geometry=$(xwininfo -id "$window")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
  w=$(awk '/  Width:/ {print $NF}' <<<"$geometry")
  h=$(awk '/  Height:/ {print $NF}' <<<"$geometry")
  echo "$run: window ${w}x${h}+${x}+${y}, first frames mean brightness $darkest..$lightest"
  [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] || fail "the window ${w}x${h}+${x}+${y} does not fit the ${size} screen"
  stop_last

  # 2. Started hidden (no splash), then opened from the tray menu: the live
  # view against the fake dish.
  home="$work/home-$sw-$scale-$theme-b"
  settings "$home" "$scale" "$theme"
  start_talvo "$home" --hidden
  wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus ($run)"
  item=$(item_name)
  layout=$(bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []') ||
    fail "the tray menu's layout could not be read"
  open_id=$(echo "$layout" | grep -o "(\?[0-9]*, {'label': <'Open'>" | grep -o '[0-9]\+' | head -n 1)
  [ -n "$open_id" ] || fail "the tray menu has no \"Open\" item: $layout"
  wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" || fail "the collector did not start ($run)"
  bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event -- "$open_id" clicked '<0>' 0 >/dev/null ||
    fail "the menu's Event call was refused"
  wait_for 10 main_window >/dev/null || fail "\"Open\" did not show the main window ($run)"
  sleep 10
  name="desktop-${size}-${scale}-${theme}.png"
  import -window root "$shots/$name" || fail "no screenshot ($run)"
  echo "screenshot: $shots/$name"
  stop_last

  stop_last  # this run's Xvfb
done
echo "PASSED: the main window fits the screen and has the page's colours from its first frame"
