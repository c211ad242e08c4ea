#!/usr/bin/env bash
# The main window on a real X server without a window manager, against the
# fake dish and router on loopback:
# - its first size fits the screen (a 1400 × 900 screen gets no 1600 × 1100
#   window whose right edge and Settings item are off-screen);
# - it is never white while its dark page loads: frames taken from the
#   moment it maps are dark;
# - with the page's theme set to light, it opens light;
# - it is painted, not just mapped, after the tray's popover was opened, in
#   a normal start and in a start hidden (whose window is opened later).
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

source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: xvfb, dbus, libglib2.0-bin, x11-utils, imagemagick" Xvfb dbus-daemon gdbus xwininfo import convert
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_fake_device

main_window() { viewable_window "Talvo Telemetry Pro"; }
glance_window() { viewable_window "Talvo Telemetry"; }
# How many colours a picture holds: a window no page paints has one.
colours() { convert "$1" -format '%k' info:; }
# painted WINDOW MIN: the window's picture holds more than MIN colours.
painted() { import -window "$1" "$work/painted.png" 2>/dev/null && [ "$(colours "$work/painted.png")" -gt "$2" ]; }
# popover_click RUN: the tray item's primary click; the popover maps and paints.
popover_click() {
  local item
  item=$(item_name)
  bus_call --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 1200 12 >/dev/null ||
    fail "Activate was refused ($1)"
  wait_for 15 glance_window >/dev/null || fail "the popover was not mapped ($1)"
  wait_for 20 painted "$(glance_window)" 40 || fail "the popover was mapped but not painted ($1)"
}
# The host reloads a page whose web process ended; a painted window would hide it.
no_page_ended() {
  ! grep -q 'The page of window .* \(crashed\|ran out of memory\)' "$work/talvo.log" ||
    fail "a page's web process ended ($1): $(grep 'The page of window' "$work/talvo.log" | head -n 3)"
}
# The mean brightness (0 to 1) of a window's picture.
brightness() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }

# settings HOME SCALE THEME: both questions answered, the scale and theme set.
settings() {
  mkdir -p "$1/data/com.talvoapp.pro"
  cat >"$1/data/com.talvoapp.pro/config.json" <<EOF
{"version":26,"uiScale":$2,"appearance":{"theme":"$3"},
 "analytics":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"},
 "hardware_insights":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}}
EOF
}

# Under the thread sanitizer the window maps long before its first draw, so
# the first frames are undrawn (black) whatever the page: their colour is
# only checked in a normal build. Its races are checked instead.
sanitized=0
ldd "$talvo" 2>/dev/null | grep -q 'libtsan' && sanitized=1

mkdir -p "$shots"
for run in "${runs[@]}"; do
  IFS=: read -r size scale theme <<<"$run"
  sw=${size%x*}
  sh=${size#*x}
  start_xvfb "$size"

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
  if [ "$sanitized" = 1 ]; then
    :
  elif [ "$theme" = dark ]; then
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
  # The popover opened over it: both windows paint.
  wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus ($run)"
  wait_for 20 painted "$window" 40 || fail "the main window was not painted ($run)"
  popover_click "$run"
  sleep 1
  no_page_ended "$run"
  # Waited for: a single look can land while the window redraws what the
  # popover's mapping exposed, slow on a loaded machine; a page that is gone
  # stays blank throughout (and is caught above).
  wait_for 20 painted "$window" 40 ||
    fail "the main window was not painted after the popover ($run, $(colours "$work/painted.png") colours)"
  stop_last
  no_sanitizer_reports

  # 2. Started hidden (no splash), then opened from the tray menu: the live
  # view against the fake dish.
  home="$work/home-$sw-$scale-$theme-b"
  settings "$home" "$scale" "$theme"
  start_talvo "$home" --hidden
  wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus ($run)"
  item=$(item_name)
  layout=$(bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []') ||
    fail "the tray menu's layout could not be read"
  open_id=$(echo "$layout" | grep -o "(\?[0-9]*, {'label': <'Open[^']*'>" | grep -o '[0-9]\+' | head -n 1)
  [ -n "$open_id" ] || fail "the tray menu has no \"Open\" item: $layout"
  wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" || fail "the collector did not start ($run)"
  # The popover first, as a user of a start at login does.
  popover_click "$run"
  bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event -- "$open_id" clicked '<0>' 0 >/dev/null ||
    fail "the menu's Event call was refused"
  wait_for 10 main_window >/dev/null || fail "\"Open\" did not show the main window ($run)"
  wait_for 20 painted "$(main_window)" 200 || fail "the main window was not painted after the popover ($run)"
  sleep 8
  no_page_ended "$run"
  name="desktop-${size}-${scale}-${theme}.png"
  import -window root "$shots/$name" || fail "no screenshot ($run)"
  echo "screenshot: $shots/$name"
  stop_last
  no_sanitizer_reports

  stop_last  # this run's Xvfb
done
echo "PASSED: the main window fits the screen and has the page's colours from its first frame"
