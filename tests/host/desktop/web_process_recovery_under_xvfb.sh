#!/usr/bin/env bash
# A main window whose web process ends, on a real X server against the fake
# dish and router on loopback:
# - the page is loaded again in a new web process, the log says so, and the
#   window paints again (the back end never stopped);
# - a page that ends again and again is reloaded only a few times: then the
#   window shows a notice drawn by the toolkit instead of staying dark, in
#   the language the page last spoke (German here), and Talvo goes on
#   running; its "Try Again" brings the page back.
# Screenshots are left in $TALVO_SHOTS_DIR (default: the current folder).
#
# usage: web_process_recovery_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: xvfb, dbus, libglib2.0-bin, x11-utils, xdotool, imagemagick" \
  Xvfb dbus-daemon gdbus xwininfo xdotool import convert pgrep
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1400x900
start_fake_device

main_window() { viewable_window "Talvo Telemetry Pro"; }
# How many colours a picture holds: a window no one paints has one.
colours() { convert "$1" -format '%k' info:; }
painted() {
  import -window "$(main_window)" "$work/main.png" 2>/dev/null && [ "$(colours "$work/main.png")" -gt 40 ]
}
# The WCAG contrast of the notice's body text on the window's background:
# the rows between its title (the first band of rows holding anything but
# the background) and its button (the last band), their pixel farthest from
# the background.
body_contrast() {
  local img=$1 bg height rows
  bg=$(convert "$img" -depth 8 -format '%[hex:p{2,2}]' info:)
  height=$(identify -format '%h' "$img")
  rows=$(convert "$img" -depth 8 -fuzz 3% -fill black -opaque "#$bg" -fill white +opaque black -colorspace Gray \
    -scale "1x$height!" txt:- | awk -F'[,:]' 'NR > 1 && $0 !~ /#000000/ {print $2}' |
    awk 'NR == 1 || $1 > last + 1 {n++; first[n] = $1} {end[n] = $1; last = $1}
         END {if (n >= 3) print first[2], end[n - 1]}')
  [ -n "$rows" ] || { echo 0; return; }
  set -- $rows
  convert "$img" -depth 8 -crop "x$(($2 - $1 + 1))+0+$1" +repage txt:- | awk -v bg="$bg" '
    function byte(h) { h = tolower(h); return 16 * (index("0123456789abcdef", substr(h, 1, 1)) - 1) + index("0123456789abcdef", substr(h, 2, 1)) - 1 }
    function lum(hex,   i, c, s) {
      s = 0
      for (i = 0; i < 3; i++) {
        c = byte(substr(hex, 1 + 2 * i, 2)) / 255
        c = c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4
        s += (i == 0 ? 0.2126 : i == 1 ? 0.7152 : 0.0722) * c
      }
      return s
    }
    BEGIN {b = lum(bg); best = 1}
    NR > 1 {
      l = lum(substr($3, 2, 6))
      r = l > b ? (l + 0.05) / (b + 0.05) : (b + 0.05) / (l + 0.05)
      if (r > best) best = r
    }
    END {printf "%.1f\n", best}'
}
# The web processes Talvo started (the popover is never opened here, so
# there is one while the main window has a page).
web_processes() { pgrep -P "$talvo_pid" -f WebKitWebProcess; }

# A German page: the notice, drawn when no page runs, must speak it too.
home="$work/home"
mkdir -p "$home/data/com.talvoapp.pro"
cat >"$home/data/com.talvoapp.pro/config.json" <<JSON
{"version":26,"language":"de",
 "analytics":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"},
 "hardware_insights":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}}
JSON

# Started hidden, then opened from the tray menu: no splash waits for a click.
start_talvo "$home" --hidden
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus"
item=$(item_name)
wait_for 40 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" || fail "the collector did not start"
# The page has given the host its German texts once the tray menu speaks German.
menu_in_german() {
  bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' |
    grep -q "'Talvo Telemetry öffnen'"
}
wait_for 20 menu_in_german || fail "the page did not give the host its German texts"
open_from_tray_menu "Talvo Telemetry öffnen"
wait_for 10 main_window >/dev/null || fail "\"Open\" did not show the main window"
wait_for 20 painted || fail "the main window did not paint"

# 1. One crash: reloaded in a new process, painted again.
first=$(web_processes)
[ "$(echo "$first" | wc -w)" = 1 ] || fail "expected one web process, found: $first"
kill -KILL "$first"
wait_for 10 grep -q 'The page of window `main` crashed; reloading it (1 of 3' "$work/talvo.log" ||
  fail "the ended web process was not noticed"
again() { local p; p=$(web_processes); [ -n "$p" ] && [ "$p" != "$first" ]; }
wait_for 15 again || fail "no new web process for the page"
sleep 1
wait_for 20 painted || { import -window root "$shots/recovery-reloaded.png"; fail "the reloaded page did not paint"; }
sleep 3
mkdir -p "$shots"
import -window "$(main_window)" "$shots/recovery-reloaded.png" || fail "no screenshot of the reloaded window"
echo "screenshot: $shots/recovery-reloaded.png ($(colours "$shots/recovery-reloaded.png") colours)"

# 2. A crash loop: three more within the minute (each once its page is
# back), and it is given up.
for n in 2 3 4; do
  pid=$(web_processes)
  [ -n "$pid" ] || fail "no web process to end (crash $n)"
  kill -KILL "$pid"
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  wait_for 10 gone || fail "the web process $pid did not end"
  if [ "$n" -lt 4 ]; then
    wait_for 10 grep -q "reloading it ($n of 3" "$work/talvo.log" || fail "crash $n was not reloaded"
    next() { local p; p=$(web_processes); [ -n "$p" ] && [ "$p" != "$pid" ]; }
    wait_for 15 next || fail "no new web process after crash $n"
    # Ended before it has reported to WebKit, a starting web process takes
    # WebKit's side down with it: the next one ends once its page is on screen.
    wait_for 20 painted || fail "the page did not paint after crash $n"
  fi
done
wait_for 10 grep -q 'crashed again: 4 times within 60 s, so it is not reloaded' "$work/talvo.log" ||
  fail "the fourth crash within the minute was reloaded again"
sleep 2
[ -z "$(web_processes)" ] || fail "a web process was started after the page was given up"
wait_for 10 painted || { import -window root "$shots/recovery-notice.png"; fail "the given-up window stayed blank"; }
import -window "$(main_window)" "$shots/recovery-notice.png" || fail "no screenshot of the notice"
echo "screenshot: $shots/recovery-notice.png ($(colours "$shots/recovery-notice.png") colours)"
contrast=$(body_contrast "$shots/recovery-notice.png")
echo "the notice's body text: contrast ${contrast}:1 on its background"
awk -v c="$contrast" 'BEGIN {exit !(c >= 4.5)}' ||
  fail "the notice's body text is faint: contrast ${contrast}:1 on its background, below 4.5:1"
kill -0 "$talvo_pid" 2>/dev/null || fail "talvo ended"
# In the page's language, though no page runs now.
grep -q 'The window `main` shows a notice in the page'"'"'s place: "Dieses Fenster funktioniert nicht mehr" with "Erneut versuchen"' \
  "$work/talvo.log" || fail "the notice is not in the page's language: $(grep 'shows a notice' "$work/talvo.log")"

# 3. Its "Try Again" (below the texts, in the middle of the window) loads the
# page once more. The texts' height depends on the language: the button is
# looked for from the middle down.
window=$(main_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
asked() { grep -q 'The page of window `main` is loaded again, as asked' "$work/talvo.log"; }
for ((y = HEIGHT / 2; y < HEIGHT * 3 / 4; y += 10)); do
  xdotool mousemove --window "$window" $((WIDTH / 2)) "$y" click 1
  sleep 0.3
  asked && break
done
wait_for 10 asked || fail "\"Try Again\" did not load the page"
wait_for 20 sh -c '[ -n "$(pgrep -P "$0" -f WebKitWebProcess)" ]' "$talvo_pid" || fail "no web process after \"Try Again\""
live() { import -window "$window" "$work/main.png" 2>/dev/null && [ "$(colours "$work/main.png")" -gt 1000 ]; }
wait_for 30 live || { import -window root "$shots/recovery-again.png"; fail "the page did not come back after \"Try Again\""; }
stop_last  # talvo
no_sanitizer_reports
echo "PASSED: an ended web process is reloaded; a crash loop ends in a notice, not a blank window"
