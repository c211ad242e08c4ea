#!/usr/bin/env bash
# A desktop start whose database another process keeps locked past the
# start's wait: Talvo says why in a window (started from a menu, nobody reads
# its stderr) as well as on stderr, names who holds the file, and ends with
# status 101 (a failed start) once the window is closed.
#
# usage: locked_database_under_xvfb.sh TALVO FAKE_DEVICE
# Exit 0 passed, 1 failed, 77 skipped (a tool is missing).
set -u

talvo=${1:?talvo binary}
fake=${2:?fake_device binary}
shots=${TALVO_SHOTS_DIR:-$PWD}
source "$(dirname "$0")/../../support/desktop_session.sh"

require_tools "scripts/deps/host.apt: xvfb, dbus, libglib2.0-bin, x11-utils, xdotool, imagemagick, sqlite3" \
  Xvfb dbus-daemon gdbus xwininfo xdotool import convert sqlite3
[ -x "$talvo" ] || skip "no talvo binary at $talvo"
[ -x "$fake" ] || skip "no fake_device binary at $fake"

start_private_bus
start_xvfb 1024x768
start_fake_device

# Another process takes the write lock of the database the start will open
# and keeps it for longer than the start waits.
db_dir="$work/home/data/com.talvoapp.pro"
mkdir -p "$db_dir"
chmod 700 "$db_dir"
# (sqlite3 reads the statement, takes the lock, then waits for more input.)
mkfifo "$work/statements"
sqlite3 "$db_dir/talvo.db" <"$work/statements" >"$work/sqlite.out" 2>&1 &
holder=$!
pids+=($holder)
exec 5>"$work/statements"
echo "BEGIN EXCLUSIVE; CREATE TABLE held(x); SELECT 'locked';" >&5
locked() { grep -q locked "$work/sqlite.out"; }
wait_for 10 locked || fail "the lock holder did not start: $(cat "$work/sqlite.out")"

start_talvo "$work/home"
notice() { viewable_window "Talvo"; }
wait_for 60 notice >/dev/null || {
  import -window root "$shots/locked-database.png" 2>/dev/null
  fail "no window said why the start failed: $(tail -n 5 "$work/talvo.log")"
}
grep -q "is in use by process $holder (sqlite3)" "$work/talvo.log" ||
  fail "stderr did not name the holder: $(grep -m3 'Store' "$work/talvo.log")"
grep -q 'Failed to setup app' "$work/talvo.log" || fail "the failed start was not said on stderr"
kill -0 "$talvo_pid" 2>/dev/null || fail "talvo ended before the window was closed"
window=$(notice)
sleep 1
mkdir -p "$shots"
import -window "$window" "$shots/locked-database.png" || fail "no picture of the window"
colours=$(convert "$shots/locked-database.png" -format '%k' info:)
[ "$colours" -gt 10 ] || fail "the window is not painted ($colours colours)"
echo "screenshot: $shots/locked-database.png ($colours colours)"

# Closed with Escape (the dialog's Close), the program ends with status 101.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" Escape
ended() { ! kill -0 "$talvo_pid" 2>/dev/null; }
wait_for 10 ended || fail "talvo went on after its window was closed"
wait "$talvo_pid"
status=$?
[ "$status" = 101 ] || fail "exit status $status, not 101"
echo "PASSED: a start that cannot open its database says why in a window and on stderr"
