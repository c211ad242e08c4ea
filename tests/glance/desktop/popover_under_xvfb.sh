#!/usr/bin/env bash
# The popover on a real X server with a private session bus: Talvo's desktop
# host runs against the fake dish and router on loopback, the test plays the
# panel and calls Activate(x, y) on Talvo's tray item, and the window
# "glance" must be mapped and painted, and the main window must paint after
# it (started hidden and opened afterwards, and started shown). A second
# Activate closes it again. The time to map is printed, not judged: under a
# loaded test run it varies by seconds, and a click that maps nothing at all
# is the fault this check is for.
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
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/glance.test.apt: xvfb, dbus, libglib2.0-bin, x11-utils, imagemagick" Xvfb dbus-daemon gdbus xwininfo import convert
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1280x800
start_fake_device

# How many colours a window's picture holds: a window no page paints has
# one (its background), a page with text and charts hundreds.
colours() { convert "$1" -format '%k' info:; }
# painted WINDOW MIN NAME: the window's picture (in $work/NAME.png) holds
# more than MIN colours.
painted() { import -window "$1" "$work/$3.png" 2>/dev/null && [ "$(colours "$work/$3.png")" -gt "$2" ]; }
# No page's web process may end on the way (the host reloads it, and a
# painted window would hide it).
no_page_ended() {
  ! grep -q 'The page of window .* \(crashed\|ran out of memory\)' "$work/talvo.log" ||
    fail "a page's web process ended: $(grep 'The page of window' "$work/talvo.log" | head -n 3)"
}
main_window() { viewable_window "Talvo Telemetry Pro"; }
# The mean brightness of a picture, 0 (black) to 100 (white).
brightness() { convert "$1" -colorspace Gray -format '%[fx:int(100*mean)]' info:; }
# The popover wears the main window's theme (the default, dark), not the
# desktop's scheme (the toolkit's light default here).
popover_dark() {
  local b
  b=$(brightness "$1")
  [ "$b" -lt 35 ] || fail "the popover is drawn light ($b % bright) beside a dark main window: $1"
}

# Started hidden, as at login: no splash waits for a click, the collector
# starts at once and the tray is all there is on screen.
start_talvo "$work/home" --hidden
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus"
item=$(item_name)
echo "tray item: $item"

# The collector runs once the main page has started it; its popover seed
# from the fake dish's history is logged, then live samples follow.
wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" ||
  fail "the collector did not start against the fake dish"
sleep 4

glance_window() { viewable_window "Talvo Telemetry"; }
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

# The page paints its values (a blank popover is one colour), then the
# pictures are kept.
wait_for 20 painted "$window" 40 popover || fail "the popover was mapped but not painted ($(colours "$work/popover.png") colours)"
sleep 2.5
mkdir -p "$shots"
import -window root "$shots/glance-popover-screen.png" || fail "no screenshot of the screen"
import -window "$window" "$shots/glance-popover.png" || fail "no screenshot of the popover"
echo "screenshots: $shots/glance-popover-screen.png $shots/glance-popover.png ($(colours "$shots/glance-popover.png") colours)"
popover_dark "$shots/glance-popover.png"
no_page_ended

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

# The main window, opened from the menu after the popover was shown, paints
# its live view.
open_id=$(echo "$layout" | grep -o "(\?[0-9]*, {'label': <'Open[^']*'>" | grep -o '[0-9]\+' | head -n 1)
[ -n "$open_id" ] || fail "the tray menu has no \"Open\" item: $layout"
bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event -- \
  "$open_id" clicked '<0>' 0 >/dev/null || fail "the menu's Event call was refused"
wait_for 10 main_window >/dev/null || fail "\"Open\" did not show the main window"
wait_for 20 painted "$(main_window)" 200 main ||
  fail "the main window was not painted after the popover ($(colours "$work/main.png") colours)"
sleep 2
import -window "$(main_window)" "$shots/glance-main-after-popover-hidden.png" || fail "no screenshot of the main window"
echo "screenshot: $shots/glance-main-after-popover-hidden.png"
no_page_ended
stop_last  # talvo
no_sanitizer_reports

# Started shown: the main window (its start-up screen) paints, the popover
# opened over it paints, and the main window still paints after it.
start_talvo "$work/home-shown"
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus (shown start)"
item=$(item_name)
wait_for 30 main_window >/dev/null || fail "the main window did not map (shown start)"
wait_for 20 painted "$(main_window)" 40 main || fail "the main window was not painted (shown start)"
activate || fail "Activate was refused (shown start)"
wait_for 15 glance_window >/dev/null || fail "the popover was not mapped (shown start)"
wait_for 20 painted "$(glance_window)" 40 popover ||
  fail "the popover was mapped but not painted (shown start, $(colours "$work/popover.png") colours)"
popover_dark "$work/popover.png"
sleep 2
no_page_ended
# Waited for, as every paint here: a single look can land while the main
# window redraws what the popover's mapping and placing exposed, which on a
# loaded machine takes a while. A page that is gone stays blank throughout.
why_unpainted() {
  local w
  w=$(main_window) || { echo "no viewable main window"; return; }
  import -window "$w" "$shots/glance-main-unpainted.png" 2>&1 || { echo "no picture of window $w"; return; }
  echo "$(colours "$shots/glance-main-unpainted.png") colours, picture in $shots/glance-main-unpainted.png"
}
main_painted() { local w; w=$(main_window) && painted "$w" 40 main; }
wait_for 20 main_painted || fail "the main window was not painted after the popover (shown start): $(why_unpainted)"
no_page_ended
import -window root "$shots/glance-popover-shown-screen.png" || fail "no screenshot of the screen (shown start)"
echo "screenshot: $shots/glance-popover-shown-screen.png"
kill -0 "$talvo_pid" 2>/dev/null || fail "talvo ended during the test (shown start)"
stop_last  # talvo
no_sanitizer_reports
echo "PASSED: the tray item's Activate opens and closes a painted popover; its menu opens it and shows; the main window paints after it"
