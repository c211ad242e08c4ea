#!/usr/bin/env bash
# The popover on a real X server with a private session bus: Talvo's desktop
# host runs against the fake dish and router on loopback, the test plays the
# panel and calls Activate(x, y) on Talvo's tray item, and the window
# "glance" must be mapped. A second Activate closes it again. The time to map
# is printed, not judged: under a loaded test run it varies by seconds, and a
# click that maps nothing at all is the fault this check is for.
# Screenshots of the screen and of the popover are left in $TALVO_SHOTS_DIR
# (default: the current folder).
#
# usage: popover_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
readonly kMapLimitMs=15000

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  [ -n "${work:-}" ] && [ -f "$work/talvo.log" ] && { echo "--- talvo's log"; tail -n 40 "$work/talvo.log"; }
  exit 1
}

for tool in Xvfb dbus-daemon gdbus xwininfo import; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps/glance.apt: xvfb, dbus, libglib2.0-bin, x11-utils, imagemagick)"
done
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

work=$(mktemp -d)
pids=()
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds.
wait_for() {
  local limit=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -gt "$limit" ] && return 1
    sleep 0.05
  done
}

# A session bus of our own: no service activation, nothing of the desktop's.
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

# Xvfb picks a free display itself and tells us which.
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

"$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live >"$work/fake.out" 2>"$work/fake.log" &
pids+=($!)
wait_for 10 grep -q '^router ' "$work/fake.out" || fail "fake_device did not start: $(cat "$work/fake.log")"
dish=$(awk '$1 == "dish" {print $2}' "$work/fake.out")
router=$(awk '$1 == "router" {print $2}' "$work/fake.out")
case "$dish$router" in 127.0.0.1:*127.0.0.1:*) ;; *) fail "fake_device is not on loopback: $dish $router" ;; esac

# A sandboxed home; every outside service points at a closed loopback port.
# Started hidden, as at login: no splash waits for a click, the collector
# starts at once and the tray is all there is on screen.
mkdir -p "$work/home/data" "$work/home/config" "$work/home/cache" "$work/run"
chmod 700 "$work/run"
env HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/run" XDG_DOWNLOAD_DIR="$work/home/Downloads" \
  NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
  TALVO_DISH_ADDRESS="http://$dish" TALVO_ROUTER_ADDRESS="http://$router" \
  TALVO_ACCOUNT_SERVICE_URL=http://127.0.0.1:9 TALVO_PUBLIC_IP_SERVICE_URL=http://127.0.0.1:9 \
  TALVO_WEATHER_SERVICE_URL=http://127.0.0.1:9 TALVO_GEOCODING_SERVICE_URL=http://127.0.0.1:9 \
  TALVO_TLE_SERVICE_URL=http://127.0.0.1:9 \
  "$talvo" --hidden >"$work/talvo.log" 2>&1 &
talvo_pid=$!
pids+=($talvo_pid)

bus_call() { gdbus call --session --timeout 5 "$@"; }
item_name() {
  bus_call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames |
    grep -o "org\.kde\.StatusNotifierItem-$talvo_pid-[0-9]*" | head -n 1
}
has_item() { [ -n "$(item_name)" ]; }
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus"
item=$(item_name)
echo "tray item: $item"

# The collector runs once the main page has started it; its popover seed
# from the fake dish's history is logged, then live samples follow.
wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" ||
  fail "the collector did not start against the fake dish"
sleep 4

# The id of the mapped window titled exactly "Talvo Telemetry", if any.
glance_window() {
  local id
  for id in $(xwininfo -root -tree | awk '/"Talvo Telemetry"[: ]/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
glance_window >/dev/null && fail "the popover was on screen before the click"

activate() {
  bus_call --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 1200 12 >/dev/null
}

start=$(now_ms)
activate || fail "Activate was refused"
until glance_window >/dev/null; do
  [ $(($(now_ms) - start)) -gt "$kMapLimitMs" ] && fail "the popover was not mapped within ${kMapLimitMs} ms of Activate"
  sleep 0.02
done
mapped_ms=$(($(now_ms) - start))
echo "popover mapped ${mapped_ms} ms after Activate(1200, 12)"
window=$(glance_window)
xwininfo -id "$window" | grep -E 'Absolute upper-left|Width|Height'

# Let the page paint its values, then keep the pictures.
sleep 2.5
mkdir -p "$shots"
import -window root "$shots/glance-popover-screen.png" || fail "no screenshot of the screen"
import -window "$window" "$shots/glance-popover.png" || fail "no screenshot of the popover"
echo "screenshots: $shots/glance-popover-screen.png $shots/glance-popover.png"

# The next primary click closes it.
activate || fail "the second Activate was refused"
wait_for 2 sh -c '! xwininfo -id "$0" | grep -q "Map State: IsViewable"' "$window" ||
  fail "a second Activate did not close the popover"

# A panel that only shows menus: the exported menu's "Glance" item opens it.
# (gdbus reads "-1" as an option without the "--".)
layout=$(bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []') ||
  fail "the tray menu's layout could not be read"
glance_id=$(echo "$layout" | grep -o "(\?[0-9]*, {'label': <'Glance'>" | grep -o '[0-9]\+' | head -n 1)
[ -n "$glance_id" ] || fail "the tray menu has no \"Glance\" item: $layout"
sleep 0.4  # past the 350 ms in which a click after the closing one is ignored
bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event -- \
  "$glance_id" clicked '<0>' 0 >/dev/null || fail "the menu's Event call was refused"
wait_for 2 glance_window >/dev/null || fail "the menu's \"Glance\" item did not open the popover"

# The other button: the panel leaves the menu to us, and a menu maps.
viewable() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done | sort
}
viewable >"$work/before"
bus_call --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.ContextMenu 1200 12 >/dev/null ||
  fail "ContextMenu was refused"
new_window() { viewable | comm -13 "$work/before" - | grep -q .; }
wait_for 2 new_window || fail "ContextMenu showed no menu"
kill -0 "$talvo_pid" 2>/dev/null || fail "talvo ended during the test"
grep -q 'Click target installed on the status bar button' "$work/talvo.log" ||
  fail "the tray did not report its click target"
echo "PASSED: the tray item's Activate opens and closes the popover; its menu opens it and shows"
