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

source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: xvfb, dbus, dunst, imagemagick" Xvfb dbus-daemon dbus-monitor dunst dunstctl import
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1280x800

# The notification server, started by hand since the bus activates nothing.
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
wait_for 10 dunstctl is-paused >/dev/null 2>&1 || fail "dunst did not take the bus: $(tail -n 5 "$work/dunst.log")"

start_fake_device

# What reaches the server: the Notify call as the bus carries it.
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$work/notify.calls" 2>&1 &
pids+=($!)

# A sandboxed home with the default settings: notifications on, shown while
# the window is not in front, which a hidden start is.
start_talvo "$work/home" --hidden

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
# The call's third argument is its icon: the program's, by the desktop
# file's name, which its hints name too.
notify_call=$(awk '/member=Notify/ {n = 1} n' "$work/notify.calls")
[ "$(echo "$notify_call" | grep -m1 -A3 'member=Notify' | sed -n 4p)" = '   string "com.talvoapp.pro"' ] ||
  fail "the notification does not carry the program's icon: $(echo "$notify_call" | head -n 8)"
echo "$notify_call" | grep -A1 'string "desktop-entry"' | grep -q 'variant *string "com.talvoapp.pro"' ||
  fail "the notification does not name the desktop file: $(echo "$notify_call" | head -n 30)"
sleep 0.5
import -window root "$shots/notification-connection-lost.png" 2>/dev/null || echo "no screenshot"
echo "PASSED: \"Connection lost\" reached the notification server"
exit 0
