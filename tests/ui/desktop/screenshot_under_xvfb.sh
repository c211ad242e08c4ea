#!/usr/bin/env bash
# The window screenshot on a real desktop window: Talvo's desktop host runs
# on an X server against the live fake dish, Ctrl+Shift+C is typed into the
# main window, and a PNG of the web view's size must land in the sandbox's
# Downloads folder, with image/png offered on the clipboard, and no outside
# viewer started (one that fails must not matter). The picture is
# left in $TALVO_SHOTS_DIR (default: the current folder) to look at.
#
# usage: screenshot_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}

kPollSeconds=0.1
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: xvfb, dbus, xdotool, xclip, imagemagick" Xvfb dbus-daemon xdotool xclip identify
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1920x1200
start_fake_device

# The opener is ours: it records what it was asked to open and fails, as
# on a machine with no viewer.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPEN
#!/bin/sh
echo "\$1" >>"$work/opened"
exit 4
OPEN
chmod +x "$work/bin/xdg-open"

# A sandboxed home whose consent questions are answered, so the live view
# is in front.
app="$work/home/data/com.talvoapp.pro"
mkdir -p "$app" "$work/home/Downloads"
asked='{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}'
echo "{\"version\":26,\"analytics\":$asked,\"hardware_insights\":$asked}" >"$app/config.json"
PATH="$work/bin:$PATH" start_talvo "$work/home"

enter_dashboard "$shots/desktop-start.png"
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
sleep 1
[ ! -s "$work/opened" ] || fail "a viewer was started for $(cat "$work/opened")"
# After the capture the blur is off again (blur mode is off in the settings).
cp "$file" "$shots/desktop-screenshot.png"
import -window root "$shots/desktop-after-screenshot.png" 2>/dev/null || true
echo "PASSED: $name (${size%% *}) written, image/png on the clipboard, no viewer started"
exit 0
