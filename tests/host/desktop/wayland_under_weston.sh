#!/usr/bin/env bash
# Talvo's windows on Wayland: a headless Wayland compositor (weston's
# headless back end, drawing in memory), the toolkit on its Wayland back end
# and no X server at all, against the fake dish and router on loopback.
# - started hidden, the tray item's primary click opens the popover where
#   the compositor puts it (a Wayland client cannot place its windows at
#   screen coordinates): on screen whole, at its own width, and painted;
# - the tray menu's "Open" shows the main window, painted.
# The compositor's own screenshots of both are left in $TALVO_SHOTS_DIR
# (default: the current folder).
#
# Run by hand (not yet in the suite: on a loaded machine the popover's page
# may take longer to paint under the compositor than the checks allow).
#
# usage: wayland_under_weston.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.apt: weston, dbus, libglib2.0-bin, imagemagick" weston weston-screenshooter dbus-daemon gdbus convert
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"
[ -x "$(dirname "$fake")/fake_desktop" ] || skip "no fake_desktop beside $fake"

start_private_bus
start_fake_device

# The compositor: 1280 × 800, its shell's panel along the top. --debug lets
# the screenshot client take pictures.
readonly kWidth=1280 kHeight=800 kPanel=32
mkdir -p "$work/wl"
chmod 700 "$work/wl"
XDG_RUNTIME_DIR="$work/wl" weston --backend=headless-backend.so --use-pixman --width=$kWidth --height=$kHeight \
  --socket=wayland-talvo --idle-time=0 --debug --log="$work/weston.log" >/dev/null 2>&1 &
pids+=($!)
wait_for 15 test -S "$work/wl/wayland-talvo" || fail "weston did not start: $(tail -n 5 "$work/weston.log")"
unset DISPLAY
export WAYLAND_DISPLAY="$work/wl/wayland-talvo"
gdk_backend=wayland

# shot FILE: the compositor's picture of its whole output.
shot() {
  rm -f "$work"/shots/wayland-screenshot-*.png
  mkdir -p "$work/shots"
  (cd "$work/shots" && XDG_RUNTIME_DIR="$work/wl" weston-screenshooter >/dev/null 2>&1) || return 1
  mv "$work"/shots/wayland-screenshot-*.png "$1" 2>/dev/null
}
# changed BEFORE AFTER: the box (WxH+X+Y) of what differs below the panel.
changed() {
  convert "$1" "$2" -crop "${kWidth}x$((kHeight - kPanel))+0+$kPanel" +repage -compose Difference -composite \
    -colorspace Gray -threshold 8% -format '%@' info: 2>/dev/null
}
colours_in() { convert "$1" -crop "$2" +repage -format '%k' info:; }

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
shot "$work/empty.png" || fail "weston-screenshooter took no picture: $(tail -n 5 "$work/weston.log")"
start_talvo "$home" --hidden
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus: $(tail -n 20 "$work/talvo.log")"
item=$(item_name)
wait_for 90 grep -q "Seeded .* from the dish history buffer" "$work/talvo.log" || fail "the collector did not start"
grep -q 'cannot open the display' "$work/talvo.log" && fail "no Wayland display for the toolkit"
shot "$work/hidden.png" || fail "no picture"
[ -z "$(changed "$work/empty.png" "$work/hidden.png" | grep -v '^0x0')" ] || fail "a hidden start put something on screen"

# The popover: where the compositor puts it, whole and painted.
bus_call --dest "$item" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 1200 12 >/dev/null ||
  fail "Activate was refused"
popover_box() {
  shot "$work/popover.png" || return 1
  box=$(changed "$work/empty.png" "$work/popover.png")
  [ -n "$box" ] && [ "${box%%x*}" -ge 300 ] && [ "$(colours_in "$work/popover.png" "$(crop_of "$box")")" -gt 40 ]
}
# The box is measured below the panel: back to the whole output's place.
crop_of() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$1"
  echo "${w}x${h}+${x}+$((y + kPanel))"
}
wait_for 90 popover_box || fail "the popover was not on screen, whole and painted (changed: ${box:-nothing})"
sleep 2
popover_box || fail "the popover did not stay"
IFS='x+' read -r pw ph px py <<<"$box"
py=$((py + kPanel))
echo "popover on screen at ${pw}x${ph}+${px}+${py}, $(colours_in "$work/popover.png" "$(crop_of "$box")") colours"
[ "$pw" -le 340 ] || fail "the popover is ${pw} wide, not its own 320"
[ "$ph" -ge 300 ] || fail "the popover is only ${ph} high"
[ $((px + pw)) -le $kWidth ] && [ $((py + ph)) -le $kHeight ] || fail "the popover is cut by the screen's edge"
mkdir -p "$shots"
cp "$work/popover.png" "$shots/wayland-popover.png" && echo "screenshot: $shots/wayland-popover.png"

# The main window from the tray menu.
open_from_tray_menu
main_box() {
  shot "$work/main.png" || return 1
  box=$(changed "$work/empty.png" "$work/main.png")
  [ -n "$box" ] && [ "${box%%x*}" -ge 800 ] && [ "$(colours_in "$work/main.png" "$(crop_of "$box")")" -gt 200 ]
}
wait_for 90 main_box || fail "the main window was not on screen and painted (changed: ${box:-nothing})"
sleep 3
main_box || fail "the main window did not stay painted"
echo "main window on screen: $box below the panel"
cp "$work/main.png" "$shots/wayland-main.png" && echo "screenshot: $shots/wayland-main.png"
! grep -q 'The page of window .* \(crashed\|ran out of memory\)' "$work/talvo.log" || fail "a page's web process ended"
echo "PASSED: the popover and the main window open on Wayland, whole and painted"
