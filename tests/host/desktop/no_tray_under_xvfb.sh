#!/usr/bin/env bash
# A desktop without a tray, and the desktop's colour scheme, on a real X
# server with a private session bus (no panel's watcher at first, the
# settings portal of tests/fakes/fake_desktop_main.cpp preferring dark):
# - a start at login (--hidden) does not hide in a tray nobody shows: the
#   main window comes up, with its task-bar entry;
# - closing the window with close-to-tray on leaves it on screen (it asks
#   to be minimised, which no window manager does here), never a program
#   hidden with no way back;
# - a panel that appears later takes the tray item; the window then closes
#   into the tray, and comes back by itself when the panel goes away;
# - the tray picture's ink is light while the desktop prefers dark, dark
#   once it prefers light;
# - the window on the "system" theme follows the portal's changes live.
# Screenshots are left in $TALVO_SHOTS_DIR (default: the current folder).
#
# usage: no_tray_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
desktop_args="--no-watcher --scheme 1"
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.apt: xvfb, dbus, libglib2.0-bin, x11-utils, imagemagick" Xvfb dbus-daemon gdbus xwininfo import convert python3
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"
[ -x "$(dirname "$fake")/fake_desktop" ] || skip "no fake_desktop beside $fake"

start_private_bus
start_xvfb 1280x800
start_fake_device

main_window() { viewable_window "Talvo Telemetry Pro"; }
colours() { convert "$1" -format '%k' info:; }
brightness() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
painted() { import -window "$1" "$work/painted.png" 2>/dev/null && [ "$(colours "$work/painted.png")" -gt "$2" ]; }
bright_above() { import -window "$1" "$work/b.png" 2>/dev/null && awk -v b="$(brightness "$work/b.png")" -v m="$2" 'BEGIN { exit !(b > m) }'; }
bright_below() { import -window "$1" "$work/b.png" 2>/dev/null && awk -v b="$(brightness "$work/b.png")" -v m="$2" 'BEGIN { exit !(b < m) }'; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsUnMapped'; }

# request_close WINDOW: what a window manager sends when the user clicks the
# window's close button (WM_DELETE_WINDOW in WM_PROTOCOLS), through Xlib.
request_close() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
dpy = x.XOpenDisplay(None)
if not dpy:
    sys.exit(1)
window = int(sys.argv[1], 0)
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
ok = x.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
x.XFlush(dpy)
x.XCloseDisplay(dpy)
sys.exit(0 if ok else 1)
PY
}

# The tray picture's ink: the mean brightness (0 to 255) of its opaque
# pixels, read from the item's IconPixmap as a panel reads it.
ink() {
  bus_call --dest "$item" --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem IconPixmap | python3 -c '
import re, sys
text = sys.stdin.read()
start = text.find("[byte")
data = [int(v, 16) for v in re.findall(r"0x([0-9a-f]{2})", text[start:])] if start >= 0 else []
pixels = [data[i:i + 4] for i in range(0, len(data) - 3, 4)]
ink = [(r + g + b) / 3 for a, r, g, b in pixels if a > 128]
print(int(sum(ink) / len(ink)) if ink else -1)'
}

home="$work/home"
mkdir -p "$home/data/com.talvoapp.pro"
cat >"$home/data/com.talvoapp.pro/config.json" <<JSON
{"version":26,"appearance":{"theme":"system"},"minimiseToTray":true,
 "analytics":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"},
 "hardware_insights":{"enabled":false,"consent_asked":true,"consent_at":"2026-01-01T00:00:00.000Z","consent_version":"1.0"}}
JSON

# 1. A hidden start with no tray: the window is the way in.
start_talvo "$home" --hidden
wait_for 30 has_item || fail "Talvo's tray item did not appear on the bus"
item=$(item_name)
wait_for 30 main_window >/dev/null || fail "a hidden start without a tray left no window: $(grep '\[Tray\]' "$work/talvo.log")"
grep -q 'The desktop shows no tray icon' "$work/talvo.log" || fail "the host did not say the desktop has no tray"
window=$(main_window)
wait_for 90 painted "$window" 40 || fail "the fallback window was not painted"
# The desktop prefers dark: the page on "system" is dark.
wait_for 20 bright_below "$window" 0.35 || fail "the window on the system theme is not dark while the desktop prefers dark"
mkdir -p "$shots"
import -window root "$shots/no-tray-dark.png" && echo "screenshot: $shots/no-tray-dark.png"

# 2. Closed with close-to-tray on (the page has pushed its settings once the
# collector runs): with no tray to come back from, the window stays.
wait_for 60 grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log" || fail "the collector did not start"
request_close "$window" || fail "the close request could not be sent"
sleep 2
kill -0 "$talvo_pid" 2>/dev/null || fail "closing the window ended Talvo, though close-to-tray is on"
viewable "$window" || fail "closed with no tray, the window was hidden: nothing is left to bring it back"
painted "$window" 40 || fail "the window closed with no tray is no longer painted"

# 3. The tray's picture is drawn light on the dark desktop's panel.
light=$(ink)
[ "$light" -gt 200 ] || fail "the tray picture's ink is $light on a dark desktop, not light"
echo "tray ink on a dark desktop: $light"

# 4. A panel appears: the item registers with it. Closed now, the window
# goes into the tray; the panel goes away, and the window comes back.
desktop_say "watcher on"
wait_for 15 grep -q "^item .*StatusNotifierItem-$talvo_pid-" "$work/desktop.out" ||
  fail "the item did not register with the panel that appeared: $(cat "$work/desktop.out")"
wait_for 10 grep -q 'The desktop shows the tray icon' "$work/talvo.log" || fail "the host did not notice the panel"
request_close "$window" || fail "the close request could not be sent"
wait_for 10 unmapped "$window" || fail "closed with a tray and close-to-tray on, the window was not hidden"
kill -0 "$talvo_pid" 2>/dev/null || fail "closing the window into the tray ended Talvo"
desktop_say "watcher off"
wait_for 15 viewable "$window" || fail "the panel went away and the window hidden in it did not come back"
wait_for 30 painted "$window" 40 || fail "the window back from a tray that went away was not painted"
desktop_say "watcher on"
wait_for 15 sh -c '[ "$(grep -c "The desktop shows the tray icon" "$0")" -ge 2 ]' "$work/talvo.log" ||
  fail "the host did not notice the panel that came back"

# 5. The desktop turns light: the page on "system" and the tray follow.
desktop_say "scheme 2"
wait_for 20 bright_above "$window" 0.6 || fail "the window did not turn light with the desktop"
dark_ink() { [ "$(ink)" -lt 60 ]; }
wait_for 10 dark_ink || fail "the tray picture's ink stayed $(ink) on a light desktop"
import -window root "$shots/no-tray-light.png" && echo "screenshot: $shots/no-tray-light.png"
echo "tray ink on a light desktop: $(ink)"
grep -q 'colour scheme is now light' "$work/talvo.log" || fail "the host did not log the change"
echo "PASSED: reachable without a tray (at a start and when closed), the item registers with a later panel, the picture and window follow the desktop's scheme"
