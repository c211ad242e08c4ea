#!/usr/bin/env bash
# Talvo's windows on Wayland: a headless Wayland compositor (weston's
# headless back end, drawing in memory), the toolkit on its Wayland back end
# and no X server at all, against the fake dish and router on loopback.
# - started hidden, nothing is on screen;
# - the tray item's primary click opens the popover where the compositor
#   puts it (a Wayland client cannot place its windows at screen
#   coordinates): on screen whole, at its own width, painted from its top
#   to its buttons at the bottom, and live (its values move); a second
#   click closes it;
# - the tray menu's "Open" shows the main window whole, painted and live.
# What is on screen is read from the compositor's own screenshots: its
# desktop is one flat colour, so every other pixel below its panel is ours.
# They are left in $TALVO_SHOTS_DIR (default: the current folder).
#
# The compositor's headless back end has no seat: the toolkit says so on
# stderr ("gdk_seat_get_keyboard: assertion ..."), which is harmless here;
# nothing of the popover may need a keyboard or a pointer to show.
#
# usage: wayland_under_weston.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
kPollSeconds=0.2
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: weston, dbus, libglib2.0-bin, imagemagick" weston weston-screenshooter dbus-daemon gdbus convert
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"
[ -x "$(dirname "$fake")/fake_desktop" ] || skip "no fake_desktop beside $fake"

start_private_bus
start_fake_device

# The compositor: 1920 × 1200, its shell's panel along the top, a flat
# desktop and no animations (a picture never catches a window half faded
# in). --debug lets the screenshot client take pictures. The screen holds
# the main window's own 1600 × 1100: this compositor places a window by its
# picture's size, shadows included, so one that fills a smaller screen's
# work area is placed that far off its corner and cut.
readonly kWidth=1920 kHeight=1200 kPanel=32 kDesktop='#204060'
mkdir -p "$work/wl"
chmod 700 "$work/wl"
cat >"$work/weston.ini" <<INI
[core]
idle-time=0
[shell]
background-color=0xff${kDesktop#\#}
panel-position=top
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
INI
XDG_RUNTIME_DIR="$work/wl" weston --backend=headless-backend.so --use-pixman --width=$kWidth --height=$kHeight \
  --config="$work/weston.ini" --socket=wayland-talvo --idle-time=0 --debug --log="$work/weston.log" >/dev/null 2>&1 &
pids+=($!)
wait_for 15 test -S "$work/wl/wayland-talvo" || fail "weston did not start: $(tail -n 5 "$work/weston.log")"
unset DISPLAY
export WAYLAND_DISPLAY="$work/wl/wayland-talvo"
gdk_backend=wayland

# shot FILE: the compositor's picture of its whole output.
shot() {
  rm -rf "$work/shots"
  mkdir -p "$work/shots"
  (cd "$work/shots" && XDG_RUNTIME_DIR="$work/wl" timeout 10 weston-screenshooter >/dev/null 2>&1) || return 1
  mv "$work"/shots/wayland-screenshot-*.png "$1" 2>/dev/null
}
# ours FILE: the box (WxH+X+Y, on the whole output) of every pixel below the
# panel that is not the desktop's colour; empty when there is none. (A black
# border keeps the trim's reference colour the desktop's, whatever covers
# the picture's corners.)
ours() {
  local box w h x y
  box=$(convert "$1" -crop "${kWidth}x$((kHeight - kPanel))+0+$kPanel" +repage \( +clone -fill "$kDesktop" -colorize 100 \) \
    -compose Difference -composite -colorspace Gray -threshold 3% -bordercolor black -border 1 -trim \
    -format '%w %h %X %Y' info: 2>/dev/null) || return 0
  read -r w h x y <<<"$box"
  x=${x#+} y=${y#+}
  # Nothing but the desktop trims to a single pixel of the border.
  if [ "$w" -le 1 ] && [ "$h" -le 1 ]; then return 0; fi
  echo "${w}x${h}+$((x - 1))+$((y - 1 + kPanel))"
}
colours_in() { convert "$1" -crop "$2" +repage -format '%k' info:; }
# same_pixels A B BOX: the two pictures are alike within BOX.
same_pixels() {
  [ "$(convert "$1" "$2" -crop "$3" +repage -compose Difference -composite -colorspace Gray -threshold 8% \
    -format '%[fx:maxima]' info:)" = 0 ]
}

# The desktop is drawn: the shell's panel at the top, nothing but the
# desktop's colour below it.
desktop_drawn() {
  shot "$work/empty.png" || return 1
  [ -z "$(ours "$work/empty.png")" ] && [ "$(colours_in "$work/empty.png" "${kWidth}x${kPanel}+0+0")" -gt 2 ]
}
wait_for 20 desktop_drawn || fail "the compositor's desktop was not drawn: $(tail -n 5 "$work/weston.log")"

settings() {
  mkdir -p "$1/data/com.talvoapp.pro"
  cat >"$1/data/com.talvoapp.pro/config.json" <<JSON
{"version":26,"appearance":{"theme":"dark"},
 "analytics":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"},
 "hardware_insights":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}}
JSON
}

home="$work/home"
settings "$home"
start_talvo "$home" --hidden
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus: $(tail -n 20 "$work/talvo.log")"
item=$(item_name)
wait_for 60 grep -q "Seeded .* from the dish history buffer" "$work/talvo.log" || fail "the collector did not start"
grep -q 'cannot open the display' "$work/talvo.log" && fail "no Wayland display for the toolkit"
# Without a GPU the pages paint without compositing here too: the software
# GL's compositing keeps about half a core busy for a live view that moves
# a few pixels a second.
if ! ls /dev/dri/renderD* >/dev/null 2>&1 && [ -z "${WEBKIT_FORCE_COMPOSITING_MODE:-}" ]; then
  grep -q 'No GPU: web views paint without compositing' "$work/talvo.log" ||
    fail "the pages composite through the software GL: $(grep -m1 '^\[Window\] .*[Ww]eb views' "$work/talvo.log")"
fi
shot "$work/hidden.png" || fail "no picture"
[ -z "$(ours "$work/hidden.png")" ] || fail "a hidden start put something on screen: $(ours "$work/hidden.png")"

# painted FILE BOX BAND MIN: the picture's BOX holds more than MIN colours in
# all, and so does its band of BAND pixels at the bottom (a page painted
# only in part, or a window cut by the screen's edge, leaves it flat).
painted() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$2"
  [ "$(colours_in "$1" "$2")" -gt "$4" ] && [ "$(colours_in "$1" "${w}x${3}+${x}+$((y + h - $3))")" -gt 8 ]
}
# on_screen NAME WIDE HIGH BAND MIN: a window of ours at least WIDE × HIGH is
# on screen and painted (in $work/NAME.png; its box in `box`).
on_screen() {
  shot "$work/$1.png" || return 1
  box=$(ours "$work/$1.png")
  [ -n "$box" ] || return 1
  local w h rest
  IFS='x' read -r w rest <<<"$box"
  h=${rest%%+*}
  [ "$w" -ge "$2" ] && [ "$h" -ge "$3" ] && painted "$work/$1.png" "$box" "$4" "$5"
}
# live NAME WIDE HIGH BAND MIN [TOP]: on_screen, and then its pixels below
# its TOP rows (default 0) change in the same place: the fake dish's values
# move every second and the page follows them. A window that moves or grows
# meanwhile is watched anew.
live() {
  on_screen "$1" "$2" "$3" "$4" "$5" || return 1
  if [ "$box" != "${seen:-}" ]; then
    seen=$box
    cp "$work/$1.png" "$work/$1-seen.png"
    return 1
  fi
  local w h x y top=${6:-0}
  IFS='x+' read -r w h x y <<<"$box"
  ! same_pixels "$work/$1-seen.png" "$work/$1.png" "${w}x$((h - top))+${x}+$((y + top))"
}

# The popover: where the compositor puts it, whole and painted. It maps
# once its page has reported its height (or after a while without it, then
# grows to it), so its first pictures may show it unpainted or short; whole,
# it is taller than its least height of 380.
bus_call --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 1200 12 >/dev/null ||
  fail "Activate was refused"
activated=$(now_ms)
wait_for 60 on_screen popover 300 1 60 40 || fail "the popover was not on screen and painted (ours: ${box:-nothing})"
echo "popover painted $(($(now_ms) - activated)) ms after Activate, at $box"
seen=
# (Its top row says how old its figures are, which changes by itself.)
wait_for 30 live popover 300 400 60 40 50 || fail "the popover was not on screen whole, painted and live (ours: ${box:-nothing})"
IFS='x+' read -r pw ph px py <<<"$box"
echo "popover whole and live $(($(now_ms) - activated)) ms after Activate, at $box, $(colours_in "$work/popover.png" "$box") colours"
[ "$pw" -le 340 ] || fail "the popover is ${pw} wide, not its own 320"
[ $((px + pw)) -lt $kWidth ] && [ $((py + ph)) -lt $kHeight ] || fail "the popover runs to the screen's edge: $box"
mkdir -p "$shots"
cp "$work/popover.png" "$shots/wayland-popover.png" && echo "screenshot: $shots/wayland-popover.png"

# The next primary click closes it (with no seat here, no focus leaves it).
bus_call --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 1200 12 >/dev/null ||
  fail "the second Activate was refused"
nothing_on_screen() { shot "$work/closed.png" && [ -z "$(ours "$work/closed.png")" ]; }
wait_for 20 nothing_on_screen || fail "a second Activate did not close the popover: $(ours "$work/closed.png")"

# The main window from the tray menu. Its page, hidden since the start,
# asks for the collector's events again once it is on screen; from then on
# its figures move every second.
resumed() { grep -c 'UI events resumed' "$work/talvo.log"; }
before=$(resumed)
open_from_tray_menu
opened=$(now_ms)
page_resumed() { [ "$(resumed)" -gt "$before" ]; }
wait_for 60 page_resumed || fail "the main window's page did not ask for the collector's events"
seen=
wait_for 60 live main 1600 1100 120 200 || fail "the main window was not on screen, painted and live (ours: ${box:-nothing})"
IFS='x+' read -r mw mh mx my <<<"$box"
[ $((mx + mw)) -lt $kWidth ] && [ $((my + mh)) -lt $kHeight ] || fail "the main window runs to the screen's edge: $box"
echo "main window painted and live $(($(now_ms) - opened)) ms after Open, at $box, $(colours_in "$work/main.png" "$box") colours"
cp "$work/main.png" "$shots/wayland-main.png" && echo "screenshot: $shots/wayland-main.png"
! grep -q 'The page of window .* \(crashed\|ran out of memory\)' "$work/talvo.log" || fail "a page's web process ended"
kill -0 "$talvo_pid" 2>/dev/null || fail "talvo ended during the test"
stop_last # talvo
no_sanitizer_reports
echo "PASSED: the popover and the main window open on Wayland, whole, painted and live"
