#!/usr/bin/env bash
# One Talvo per session and one back end per data folder, on a real X server
# with a private session bus, against the fake dish and router on loopback:
# - a second start hands over to the first and exits 0: with --hidden (the
#   login item) nothing more happens, without it the first one's window
#   comes forward;
# - a second back end on the same data folder (--headless) refuses with
#   status 75 and says why; a desktop start refuses the same way while a
#   back end with no window on this bus holds the folder, and says why in a
#   window too;
# - the lock goes with its process, even one killed with SIGKILL;
# - the web views' stores live under the application's identifier, for the
#   owner only, and the ones an older version left under "talvo" are moved
#   there once; all the first start makes is the owner's only from the start.
#
# usage: one_instance_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.apt: xvfb, dbus, libglib2.0-bin, x11-utils, xdotool" Xvfb dbus-daemon gdbus xwininfo xdotool
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1280x800
start_fake_device

main_window() { viewable_window "Talvo Telemetry Pro"; }
gone() { ! kill -0 "$1" 2>/dev/null; }
mode() { stat -c '%a' "$1"; }

# run_to_end LOG SECONDS HOME ARGS...: one more start, which must end by
# itself within SECONDS; its status in `status`, its output in LOG.
run_to_end() {
  local log=$1 limit=$2 running=${talvo_pid:-}
  shift 2
  talvo_log=$log talvo_stdin="$work/idle.in" start_talvo "$@"
  local pid=$talvo_pid
  talvo_pid=$running
  unset 'pids[-1]'
  wait_for "$limit" gone "$pid" || { kill "$pid"; fail "a second start did not end: $(tail -n 5 "$log")"; }
  wait "$pid"
  status=$?
}
# A stdin that stays open, for a back end that must not read its end.
mkfifo "$work/idle.in"
exec 9<>"$work/idle.in"

home="$work/home"
# What an older version left: the web views' stores under the short name.
mkdir -p "$home/data/talvo/localstorage" "$home/cache/talvo/WebKitCache"
echo kept >"$home/data/talvo/localstorage/talvo_localhost_0.localstorage"
echo kept >"$home/cache/talvo/WebKitCache/entry"
chmod 755 "$home/data/talvo" "$home/cache/talvo"
chmod 644 "$home/data/talvo/localstorage/talvo_localhost_0.localstorage" "$home/cache/talvo/WebKitCache/entry"

# 1. The first start, hidden as at login.
start_talvo "$home" --hidden
first=$talvo_pid
wait_for 30 has_item || fail "the first start's tray item did not appear on the bus"
main_window >/dev/null && fail "the main window was shown by a hidden start"

for base in "$home/data" "$home/cache"; do
  store="$base/com.talvoapp.pro/webkit"
  [ -d "$store" ] || fail "no web view store at $store: $(ls -la "$base")"
  [ -e "$base/talvo" ] && fail "the old store $base/talvo was left beside the new one"
  [ "$(mode "$base/com.talvoapp.pro")" = 700 ] || fail "$base/com.talvoapp.pro is $(mode "$base/com.talvoapp.pro"), not 700"
  [ "$(mode "$store")" = 700 ] || fail "$store is $(mode "$store"), not 700"
  moved=$(find "$store" -name 'talvo_localhost_0.localstorage' -o -name entry | head -n 1)
  [ -n "$moved" ] || fail "the old store's files were not moved into $store"
  [ "$(cat "$moved")" = kept ] || fail "$moved lost its content"
  [ "$(mode "$moved")" = 600 ] || fail "$moved is $(mode "$moved"), not 600"
done
lock="$home/data/com.talvoapp.pro/talvo.lock"
echo "web view stores: $(find "$home/data/com.talvoapp.pro/webkit" "$home/cache/com.talvoapp.pro/webkit" -maxdepth 1 | tr '\n' ' ')"
# What the first start made itself (the web views' stores, as their pages
# load, among it) is the owner's from the start: folders 700, files 600.
loose() {
  find "$home/data/com.talvoapp.pro" "$home/cache/com.talvoapp.pro" ! -type l \
    \( \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \) \) -printf '%m %p\n'
}
# The network process has made its stores (its HSTS file among them) and
# nothing new has appeared for a second.
count() { find "$home/data/com.talvoapp.pro" "$home/cache/com.talvoapp.pro" | wc -l; }
settled() {
  [ -e "$home/cache/com.talvoapp.pro/webkit/hsts-storage.sqlite" ] || return 1
  local before
  before=$(count)
  sleep 1
  [ "$(count)" = "$before" ]
}
wait_for 30 settled || fail "the web views' stores did not settle: $(find "$home/cache/com.talvoapp.pro/webkit" | head)"
[ -z "$(loose)" ] || fail "the first start made files others can read: $(loose | head -n 8 | tr '\n' ';')"
echo "first start's files: $(find "$home/data/com.talvoapp.pro" "$home/cache/com.talvoapp.pro" ! -type l | wc -l), all 700/600"
[ "$(cat "$lock")" = "$first" ] || fail "the lock file names $(cat "$lock"), not the first start ($first)"

# 2. A second hidden start: nothing to do.
run_to_end "$work/second-hidden.log" 20 "$home" --hidden
[ "$status" = 0 ] || fail "a second hidden start exited $status: $(cat "$work/second-hidden.log")"
grep -q 'already running' "$work/second-hidden.log" || fail "the second start did not say why it ended: $(cat "$work/second-hidden.log")"
sleep 1
main_window >/dev/null && fail "a second hidden start brought the window forward"
echo "second start --hidden: exit 0, $(grep -o 'already running.*' "$work/second-hidden.log")"

# 3. A second plain start: the first one's window comes forward.
run_to_end "$work/second.log" 20 "$home"
[ "$status" = 0 ] || fail "a second start exited $status: $(cat "$work/second.log")"
wait_for 15 main_window >/dev/null || fail "the first start's window did not come forward: $(tail -n 5 "$work/talvo.log")"
kill -0 "$first" || fail "the first start ended"
has_item || fail "the second start took the tray item with it"
grep -q 'Started again' "$work/talvo.log" || fail "the first start did not log the hand-over"
echo "second start: exit 0, $(grep -o 'already running.*' "$work/second.log"); the first window is viewable"

# 4. A second back end on the folder refuses.
run_to_end "$work/headless.log" 20 "$home" --headless
[ "$status" = 75 ] || fail "a second back end exited $status, not 75: $(cat "$work/headless.log")"
grep -q "already running on the data folder $home/data/com.talvoapp.pro" "$work/headless.log" ||
  fail "the refusal does not name the folder: $(cat "$work/headless.log")"
grep -q "(process $first)" "$work/headless.log" || fail "the refusal does not name the holder: $(cat "$work/headless.log")"
[ "$(cat "$lock")" = "$first" ] || fail "the refused start wrote the lock file"
echo "second --headless: exit 75, $(head -n 1 "$work/headless.log")"

# 5. The lock goes with a process killed outright: a back end starts there.
kill -9 "$first"
wait "$first" 2>/dev/null
gone "$first" || fail "the first start did not end on SIGKILL"
talvo_log="$work/back-end.log" talvo_stdin="$work/idle.in" start_talvo "$home" --headless
back_end=$talvo_pid
holds() { [ "$(cat "$lock" 2>/dev/null)" = "$back_end" ]; }
wait_for 20 holds || fail "a back end could not take the folder after a SIGKILL: $(cat "$work/back-end.log")"
kill -0 "$back_end" || fail "the back end ended: $(cat "$work/back-end.log")"

# 6. A desktop start while that back end (no window, nothing on the bus)
# holds the folder: it refuses, says why in a window as well as on stderr
# (started from a menu, nobody reads stderr), opens no main window, and
# ends with status 75 once the notice is closed.
refused_log=$work/desktop-refused.log
talvo_log=$refused_log talvo_stdin="$work/idle.in" start_talvo "$home"
refused=$talvo_pid
talvo_pid=$back_end
notice() { viewable_window "Talvo"; }
wait_for 30 notice >/dev/null || fail "no window said why a desktop start was refused: $(tail -n 5 "$refused_log")"
grep -q "(process $back_end) is already running on the data folder" "$refused_log" ||
  fail "the refusal does not say why: $(cat "$refused_log")"
main_window >/dev/null && fail "a refused start showed the main window"
window=$(notice)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" Escape
wait_for 10 gone "$refused" || fail "the refused start went on after its notice was closed"
wait "$refused"
status=$?
[ "$status" = 75 ] || fail "a desktop start beside a back end exited $status, not 75: $(cat "$refused_log")"
echo "desktop start beside a back end: a notice, then exit 75"
echo "PASSED: one instance per session, one back end per data folder, web view stores moved and private"
