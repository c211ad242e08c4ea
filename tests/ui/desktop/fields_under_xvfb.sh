#!/usr/bin/env bash
# Form fields in the real desktop window on a real X server against the
# fake dish and router on loopback:
# - digits typed into a text field right after clicking it (they are also
#   the views' shortcuts) go into the field and never switch the view, also
#   while the page is busy, when WebKit passes the keys on before the click
#   that focuses the field (played here by stopping the page's web process
#   across the click and the keys); with nothing focused, the same digit
#   still switches the view;
# - a select box has the dark page's colours, not the toolkit's grey.
# Screenshots are left in $TALVO_SHOTS_DIR (default: the current folder).
#
# usage: fields_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
source "$(dirname "$0")/../../support/desktop_session.sh"
# A stopped web process is let go again whatever happens.
page=""
trap '[ -n "$page" ] && kill -CONT "$page" 2>/dev/null; desktop_session_cleanup' EXIT

require_tools "scripts/deps/host.test.apt: xvfb, dbus, libglib2.0-bin, x11-utils, xdotool, imagemagick" \
  Xvfb dbus-daemon gdbus xwininfo xdotool import convert compare pgrep
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1400x900
start_fake_device

main_window() { viewable_window "Talvo Telemetry Pro"; }
colours() { convert "$1" -format '%k' info:; }
shot() { import -window "$window" "$work/$1.png" 2>/dev/null; }
# crop NAME PART GEOMETRY: a part of the picture NAME, as NAME-PART.png.
crop() { convert "$work/$1.png" -crop "$3" +repage "$work/$1-$2.png"; }
# differ A B PART: the part differs between the pictures A and B.
differ() { [ "$(compare -metric AE "$work/$1-$3.png" "$work/$2-$3.png" null: 2>&1)" != 0 ]; }

# Started hidden, then opened from the tray menu: no splash waits for a click.
start_talvo "$work/home" --hidden
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus"
item=$(item_name)
wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" || fail "the collector did not start"
open_from_tray_menu
wait_for 10 main_window >/dev/null || fail "\"Open\" did not show the main window"
window=$(main_window)
painted() { shot main && [ "$(colours "$work/main.png")" -gt 200 ]; }
wait_for 20 painted || fail "the main window did not paint"
page=$(pgrep -P "$talvo_pid" -f WebKitWebProcess)
[ "$(echo "$page" | wc -w)" = 1 ] || fail "expected one web process, found: $page"
xdotool windowfocus "$window" 2>/dev/null

# The Network Tools view (shortcut 4); its ping target field, and the view's
# title, which another view replaces.
readonly kField="447 205" kBlank="800 700" kTitle="400x36+265+8" kFieldBox="300x24+290+193"
xdotool mousemove --window "$window" $kBlank click 1
sleep 0.5
xdotool key --window "$window" 4
sleep 2
shot tools
crop tools title "$kTitle"
crop tools field "$kFieldBox"
cp "$work/tools.png" "$shots/typing-tools.png" 2>/dev/null

# case: "name" and whether the page is busy (its process stopped) across
# the click and the keys.
previous=tools
for c in "quick:0" "busy:1" "busy-again:1"; do
  IFS=: read -r name busy <<<"$c"
  xdotool mousemove --window "$window" $kBlank click 1
  sleep 0.5
  [ "$busy" = 1 ] && kill -STOP "$page"
  xdotool mousemove --window "$window" $kField click 1 key 9 9
  if [ "$busy" = 1 ]; then
    sleep 0.4
    kill -CONT "$page"
  fi
  sleep 1.5
  xdotool mousemove --window "$window" $kBlank
  sleep 0.3
  shot "$name"
  cp "$work/$name.png" "$shots/typing-$name.png"
  crop "$name" title "$kTitle"
  crop "$name" field "$kFieldBox"
  differ tools "$name" title && fail "digits typed into the field switched the view ($name): $shots/typing-$name.png"
  differ "$previous" "$name" field || fail "the digits did not reach the field ($name): $shots/typing-$name.png"
  previous=$name
  echo "$name: the view stayed, the field took the digits"
done

# Nothing focused: the digit is the Debug view's shortcut, busy page or not.
xdotool mousemove --window "$window" $kBlank click 1
sleep 0.5
kill -STOP "$page"
xdotool key --window "$window" 9
sleep 0.4
kill -CONT "$page"
sleep 1.5
shot shortcut
crop shortcut title "$kTitle"
differ tools shortcut title || fail "with nothing focused, 9 did not switch the view"
cp "$work/shortcut.png" "$shots/typing-shortcut.png"

# Settings (its shortcut), General: the telemetry interval's select box, at
# a point of its background.
xdotool key --window "$window" comma
sleep 2
shot settings
cp "$work/settings.png" "$shots/fields-settings.png"
select=$(convert "$work/settings.png" -format '%[fx:int(255*p{800,716}.r)] %[fx:int(255*p{800,716}.g)] %[fx:int(255*p{800,716}.b)]' info:)
read -r r g b <<<"$select"
[ $((r + g + b)) -lt 100 ] || fail "the select box is drawn in the toolkit's colours (rgb $select), not the dark page's: $shots/fields-settings.png"
echo "select box background: rgb $select"
stop_last  # talvo
no_sanitizer_reports
echo "PASSED: digits typed right after clicking a field go into it; with nothing focused they switch the view; a select box is dark"
