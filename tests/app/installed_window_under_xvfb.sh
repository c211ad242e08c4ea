#!/usr/bin/env bash
# The program installed under a prefix of its own (cmake --install), its
# window on a real X server: the installed window module opens it, and the
# window carries the application icon from the installed hicolor theme
# (_NET_WM_ICON, in the sizes the theme holds), as a panel or a task
# switcher shows it.
#
# usage: installed_window_under_xvfb.sh BUILD_DIR FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

build=${1:?build folder}
fake=${2:?fake_device binary}
talvo=$build/talvo
source "$(dirname "$0")/../support/desktop_session.sh"

require_tools "scripts/deps/host.test.apt: xvfb, dbus, x11-utils" Xvfb dbus-daemon xwininfo xprop
[ -f "$build/talvo-desktop.so" ] || skip "a build without the desktop host"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(tail -n 5 "$work/install.log")"
[ -f "$prefix/share/icons/hicolor/48x48/apps/com.talvoapp.pro.png" ] || skip "no icon pictures (rsvg-convert missing at build time)"

start_private_bus
start_xvfb 1280x800
start_fake_device
# The installed share/ is where the desktop looks for the icon theme.
export XDG_DATA_DIRS="$prefix/share:/usr/share"
TALVO_PROGRAM=$prefix/bin/talvo start_talvo "$work/home"

main_window() { viewable_window "Talvo Telemetry Pro"; }
wait_for 60 main_window >/dev/null || fail "the installed program opened no window"
window=$(main_window)
icon() { xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -q 'Icon ('; }
# The toolkit may set the icon just after mapping.
wait_for 10 icon || fail "the window has no icon: $(xprop -id "$window" _NET_WM_ICON 2>&1 | head -c 200)"
sizes=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
echo "window $window: _NET_WM_ICON holds $sizes; $(xprop -id "$window" WM_CLASS)"
# One name for the running window and its menu entry: a shell matches the
# window's class to the desktop file's StartupWMClass (or name) for the icon
# and the name it shows.
entry=$prefix/share/applications/com.talvoapp.pro.desktop
[ "$(xprop -id "$window" WM_CLASS)" = 'WM_CLASS(STRING) = "com.talvoapp.pro", "com.talvoapp.pro"' ] ||
  fail "the window's class is not the desktop file's name: $(xprop -id "$window" WM_CLASS)"
grep -qx 'StartupWMClass=com.talvoapp.pro' "$entry" || fail "$entry names no StartupWMClass=com.talvoapp.pro"
grep -q 'cannot load the window module' "$work/talvo.log" && fail "the window module was not found"
echo "PASSED"
