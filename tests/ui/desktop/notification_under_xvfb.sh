#!/usr/bin/env bash
# A real desktop notification: Talvo's desktop host runs hidden (as at
# login) against the live fake dish on an X server and a private session
# bus with dunst as the notification server. The fake dish stops, and the
# collector's "Connection lost" / "Dish offline" must reach dunst. A
# screenshot with the bubble is left in $TALVO_SHOTS_DIR (default: the
# current folder).
#
# usage: notification_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  [ -n "${work:-}" ] && [ -f "$work/talvo.log" ] && { echo "--- talvo's log"; tail -n 40 "$work/talvo.log"; }
  exit 1
}

for tool in Xvfb dbus-daemon dunst dunstctl import; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps/host.apt: xvfb, dbus, dunst, imagemagick)"
done
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

work=$(mktemp -d)
pids=()
fake_pid=
cleanup() {
  # Only what this script started, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_for SECONDS COMMAND...: runs COMMAND every 100 ms until it succeeds.
wait_for() {
  local limit=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -gt "$limit" ] && return 1
    sleep 0.1
  done
}

# A session bus of our own: no service activation, nothing of the desktop's.
cat >"$work/bus.conf" <<CONF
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
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.addr" 2>"$work/bus.log" &
pids+=($!)
wait_for 10 test -s "$work/bus.addr" || fail "the private bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.addr")

Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# The notification server, started by hand since the bus activates nothing.
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
wait_for 10 dunstctl is-paused >/dev/null 2>&1 || fail "dunst did not take the bus: $(tail -n 5 "$work/dunst.log")"

"$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live >"$work/fake.out" 2>"$work/fake.log" &
fake_pid=$!
pids+=($fake_pid)
wait_for 10 grep -q '^router ' "$work/fake.out" || fail "fake_device did not start: $(cat "$work/fake.log")"
dish=$(awk '$1 == "dish" {print $2}' "$work/fake.out")
router=$(awk '$1 == "router" {print $2}' "$work/fake.out")
case "$dish$router" in 127.0.0.1:*127.0.0.1:*) ;; *) fail "fake_device is not on loopback: $dish $router" ;; esac

# A sandboxed home with the default settings: notifications on, shown while
# the window is not in front, which a hidden start is.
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
pids+=($!)

wait_for 40 grep -q '\[Notify\] Threshold notifications enabled' "$work/talvo.log" ||
  fail "the page did not hand the collector its notification settings"
wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" ||
  fail "the collector did not start against the fake dish"
sleep 3

kill "$fake_pid"
wait "$fake_pid" 2>/dev/null
wait_for 20 grep -q '\[Notify\] Sent: Connection lost — Dish offline' "$work/talvo.log" ||
  fail "the collector raised no \"Connection lost\""
in_history() { dunstctl history 2>/dev/null | grep -q '"Connection lost"'; }
# A bubble still on screen is not in the history yet.
on_screen() { [ "$(dunstctl count displayed 2>/dev/null || echo 0)" -ge 1 ]; }
delivered() { in_history || on_screen; }
wait_for 10 delivered ||
  fail "dunst got no notification: $(tail -n 5 "$work/dunst.log")"
sleep 0.5
import -window root "$shots/notification-connection-lost.png" 2>/dev/null || echo "no screenshot"
echo "PASSED: \"Connection lost\" reached the notification server"
exit 0
