#!/usr/bin/env bash
# The Satellites view in the real desktop window: Talvo's desktop host on an
# X server against the live fake dish, a cached set of orbital elements and a
# saved position in its sandboxed home, the view opened with its rail key.
# Passes when the globe's area of the window shows the imagery (a globe, not
# a flat background) and the page logged no start failure. The pictures are
# left in $TALVO_SHOTS_DIR (default: the current folder) to look at.
#
# usage: satellites_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}

kPollSeconds=0.1
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: xvfb, dbus, xdotool, imagemagick" Xvfb dbus-daemon xdotool import convert node
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1600x1000
start_fake_device

app="$work/home/data/com.talvoapp.pro"
mkdir -p "$app"
asked='{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}'
echo "{\"version\":26,\"analytics\":$asked,\"hardware_insights\":$asked,\"location\":{\"lat\":47.6,\"lon\":-122.3,\"alt\":50,\"source\":\"manual\"}}" >"$app/config.json"
# The element service is a closed port: the back end answers from this
# cache, 600 satellites over the seven shells with their epoch now.
node -e '
  const now = Date.now();
  const epoch = new Date(now).toISOString().replace("Z", "");
  const inc = [97.6, 70, 53.05, 53.2, 43, 33, 53.16];
  const records = Array.from({ length: 600 }, (_, i) => ({
    OBJECT_NAME: `TALVO-DESK ${i}`, OBJECT_ID: `2024-${String(1 + (i % 90)).padStart(3, "0")}A`,
    NORAD_CAT_ID: i < 590 ? 40000 + i : 799500 + i, EPOCH: epoch, MEAN_MOTION: 15.05, ECCENTRICITY: 0.0001,
    INCLINATION: inc[i % 7], RA_OF_ASC_NODE: (i * 7.3) % 360, ARG_OF_PERICENTER: 90, MEAN_ANOMALY: (i * 37.1) % 360,
    BSTAR: 0.0001, MEAN_MOTION_DOT: 0.00001, MEAN_MOTION_DDOT: 0, REV_AT_EPOCH: 1000 }));
  process.stdout.write(JSON.stringify({ records, fetched_at: now - 600000, source: "cache", newest_epoch: epoch }));
' >"$app/tle-cache.json" || fail "could not write the element cache"
start_talvo "$work/home"

enter_dashboard "$shots/desktop-satellites-start.png"
sleep 3
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers 7
shot="$shots/desktop-satellites.png"
# The globe's area: left of the side panel, below the header. A drawn globe
# has hundreds of colours there; a page without WebGL has a flat background.
eval "$(xdotool getwindowgeometry --shell "$window")"
colours=0
globe_drawn() {
  # Every two seconds: a picture costs the page's own frames on a small
  # machine, and the globe library takes tens of seconds to load.
  sleep 2
  import -window "$window" "$shot" 2>/dev/null || return 1
  colours=$(convert "$shot" -crop "$((WIDTH / 3))x$((HEIGHT / 3))+$((WIDTH / 3))+$((HEIGHT / 3))" +repage -format '%k' info:) || return 1
  [ "$colours" -gt 300 ]
}
# The globe library loads, the tiles are built and the camera flies to the
# saved position: 40 s at the most, as the picture is taken again until the
# globe shows.
wait_for 40 globe_drawn
grep -q 'StarlinkViewer\] Init failed' "$work/talvo.log" && fail "the view did not start: $(grep -m1 'StarlinkViewer' "$work/talvo.log")"
[ -s "$shot" ] || fail "no picture of the window"
[ "$colours" -gt 300 ] || fail "the globe's area has $colours colours: no globe drawn"
echo "PASSED: the globe is drawn in the desktop window ($colours colours in its centre)"
