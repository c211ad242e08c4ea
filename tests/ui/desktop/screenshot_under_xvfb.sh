#!/usr/bin/env bash
# The window screenshot on a real desktop window: Talvo's desktop host runs
# on an X server against the live fake dish, Ctrl+Shift+C is typed into the
# main window, and a PNG of the web view's size must land in the sandbox's
# Downloads folder, with image/png offered on the clipboard. The picture is
# left in $TALVO_SHOTS_DIR (default: the current folder) to look at.
#
# usage: screenshot_under_xvfb.sh TALVO FAKE_DEVICE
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

for tool in Xvfb dbus-daemon xdotool xclip identify; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps/host.apt: xvfb, dbus, xdotool, xclip, imagemagick)"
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
wait_for() {
  local limit=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -gt "$limit" ] && return 1
    sleep 0.1
  done
}

dbus-daemon --session --nofork --print-address=3 3>"$work/bus.addr" 2>"$work/bus.log" &
pids+=($!)
wait_for 10 test -s "$work/bus.addr" || fail "the private bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.addr")

Xvfb -displayfd 4 -screen 0 1920x1200x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

"$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live >"$work/fake.out" 2>"$work/fake.log" &
pids+=($!)
wait_for 10 grep -q '^router ' "$work/fake.out" || fail "fake_device did not start: $(cat "$work/fake.log")"
dish=$(awk '$1 == "dish" {print $2}' "$work/fake.out")
router=$(awk '$1 == "router" {print $2}' "$work/fake.out")
case "$dish$router" in 127.0.0.1:*127.0.0.1:*) ;; *) fail "fake_device is not on loopback: $dish $router" ;; esac

# The opener is ours: it records the file instead of starting a viewer.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPEN
#!/bin/sh
echo "\$1" >>"$work/opened"
OPEN
chmod +x "$work/bin/xdg-open"

# A sandboxed home whose consent questions are answered, so the live view
# is in front.
app="$work/home/data/com.talvoapp.pro"
mkdir -p "$app" "$work/home/config" "$work/home/cache" "$work/home/Downloads" "$work/run"
chmod 700 "$work/run"
asked='{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}'
echo "{\"version\":26,\"analytics\":$asked,\"hardware_insights\":$asked}" >"$app/config.json"
env PATH="$work/bin:$PATH" HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/run" XDG_DOWNLOAD_DIR="$work/home/Downloads" \
  NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
  TALVO_DISH_ADDRESS="http://$dish" TALVO_ROUTER_ADDRESS="http://$router" \
  TALVO_ACCOUNT_SERVICE_URL=http://127.0.0.1:9 TALVO_PUBLIC_IP_SERVICE_URL=http://127.0.0.1:9 \
  TALVO_WEATHER_SERVICE_URL=http://127.0.0.1:9 TALVO_GEOCODING_SERVICE_URL=http://127.0.0.1:9 \
  TALVO_TLE_SERVICE_URL=http://127.0.0.1:9 \
  "$talvo" >"$work/talvo.log" 2>&1 &
pids+=($!)

find_window() { window=$(xdotool search --onlyvisible --name '^Talvo Telemetry Pro$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
wait_for 30 find_window || fail "no main window on the display"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
# The splash's "Enter Dashboard" sits below the centre of the window once
# the dish answers.
entered() { grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log"; }
eval "$(xdotool getwindowgeometry --shell "$window")"
for _ in 1 2 3 4 5 6 7 8 9 10; do
  sleep 2
  entered && break
  xdotool mousemove --window "$window" $((WIDTH * 650 / 1600)) $((HEIGHT * 676 / 1100)) click 1
done
wait_for 30 entered || { import -window root "$shots/desktop-start.png" 2>/dev/null; fail "the live view did not start against the fake dish"; }
# Time for the page to draw the live values.
sleep 6

xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers ctrl+shift+c
shot() { ls "$work/home/Downloads"/talvo-screenshot-*.png >/dev/null 2>&1; }
wait_for 20 shot || fail "no screenshot in Downloads: $(ls -a "$work/home/Downloads")"
file=$(ls "$work/home/Downloads"/talvo-screenshot-*.png | head -n 1)
name=$(basename "$file")
[[ "$name" =~ ^talvo-screenshot-[0-9]{8}_[0-9]{6}\.png$ ]] || fail "unexpected name $name"

# The web view fills the window: the picture has the window's size.
eval "$(xdotool getwindowgeometry --shell "$window")"
size=$(identify -format '%wx%h %[channels]' "$file") || fail "$name is not a picture"
[ "${size%% *}" = "${WIDTH}x${HEIGHT}" ] || fail "picture ${size%% *}, window ${WIDTH}x${HEIGHT}"
case "$size" in *srgba*|*rgba*) ;; *) fail "no alpha channel: $size" ;; esac

targets=$(xclip -selection clipboard -t TARGETS -o 2>&1) || fail "no clipboard owner: $targets"
grep -qx 'image/png' <<<"$targets" || fail "the clipboard does not offer image/png: $targets"
wait_for 10 test -s "$work/opened" || fail "the screenshot was not opened"
[ "$(cat "$work/opened")" = "$file" ] || fail "opened $(cat "$work/opened"), wrote $file"
# After the capture the blur is off again (blur mode is off in the settings).
cp "$file" "$shots/desktop-screenshot.png"
import -window root "$shots/desktop-after-screenshot.png" 2>/dev/null || true
echo "PASSED: $name (${size%% *}) written, image/png on the clipboard, opened"
exit 0
