# Shared by the checks and benchmarks that run the real desktop host: a
# scratch folder, a private session bus, an X server of its own, the fake
# dish and router on loopback, and Talvo in a sandboxed home. Sourced, not
# run; everything it starts is ended, newest first, when the script exits.
#
# The caller sets `talvo` and `fake` (binaries) before sourcing, and may set
# `kPollSeconds` (how often wait_for looks; default 0.05).

work=$(mktemp -d)
pids=()

desktop_session_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap desktop_session_cleanup EXIT

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  [ -f "$work/talvo.log" ] && { echo "--- talvo's log"; tail -n 40 "$work/talvo.log"; }
  exit 1
}

# require_tools "HINT" TOOL...: skips unless every tool is on the PATH.
require_tools() {
  local hint=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed ($hint)"
  done
}

# Ends the newest thing started (a Talvo run, an X server) and forgets it.
stop_last() {
  local pid=${pids[-1]}
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  unset 'pids[-1]'
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds, or fails after SECONDS.
wait_for() {
  local limit=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -gt "$limit" ] && return 1
    sleep "${kPollSeconds:-0.05}"
  done
}

# A session bus of our own: no service activation, nothing of the desktop's.
start_private_bus() {
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.addr" 2>"$work/bus.log" &
  pids+=($!)
  wait_for 10 test -s "$work/bus.addr" || fail "the private bus did not start: $(cat "$work/bus.log")"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.addr")
  start_fake_desktop ${desktop_args:-}
}

# The desktop's services on the private bus (a panel's tray watcher and the
# settings portal: tests/fakes/fake_desktop_main.cpp), started with the bus;
# a script sets `desktop_args` (e.g. "--no-watcher" for a desktop without a
# tray) before start_private_bus. desktop_say LINE changes them while
# Talvo runs ("watcher on", "scheme 1") and waits for their answer.
start_fake_desktop() {
  local bin=${fake_desktop:-$(dirname "$fake")/fake_desktop}
  [ -x "$bin" ] || return 0
  mkfifo "$work/desktop.in"
  "$bin" "$@" <"$work/desktop.in" >"$work/desktop.out" 2>"$work/desktop.log" &
  pids+=($!)
  exec 8>"$work/desktop.in"
  wait_for 10 grep -q '^ready' "$work/desktop.out" || fail "fake_desktop did not start: $(cat "$work/desktop.log")"
}
desktop_say() {
  echo "$1" >&8
  wait_for 10 grep -qx "done $1" "$work/desktop.out" || fail "fake_desktop did not take \"$1\""
}

# start_xvfb WIDTHxHEIGHT: an X server on a display it picks itself.
start_xvfb() {
  rm -f "$work/display"
  Xvfb -displayfd 4 -screen 0 "${1}x24" -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(tail -n 5 "$work/xvfb.log")"
  export DISPLAY=":$(head -n 1 "$work/display")"
}

# The fake dish and router, scenario "live"; sets dish, router and fake_pid.
start_fake_device() {
  "$fake" --dish 127.0.0.1:0 --router 127.0.0.1:0 --scenario live >"$work/fake.out" 2>"$work/fake.log" &
  fake_pid=$!
  pids+=($fake_pid)
  wait_for 10 grep -q '^router ' "$work/fake.out" || fail "fake_device did not start: $(cat "$work/fake.log")"
  dish=$(awk '$1 == "dish" {print $2}' "$work/fake.out")
  router=$(awk '$1 == "router" {print $2}' "$work/fake.out")
  case "$dish$router" in 127.0.0.1:*127.0.0.1:*) ;; *) fail "fake_device is not on loopback: $dish $router" ;; esac
}

# no_sanitizer_reports: fails with every report the thread sanitizer wrote
# into talvo's log (a build with it; a normal build writes none). Call it
# once talvo has stopped: the reports of threads still running at exit come
# last.
no_sanitizer_reports() {
  [ -f "$work/talvo.log" ] || return 0
  grep -q '^WARNING: ThreadSanitizer' "$work/talvo.log" || return 0
  echo "FAILED: talvo's sanitizer reports:"
  awk '/^WARNING: ThreadSanitizer/,/^SUMMARY: ThreadSanitizer/' "$work/talvo.log"
  exit 1
}

# start_talvo HOME [ARGS...]: TALVO_PROGRAM (default $talvo) in a sandboxed
# home against the fake devices, every other outside service on a closed
# loopback port; its output goes to $work/talvo.log (or `talvo_log`), its
# pid to talvo_pid. `gdk_backend` (default x11) picks the display protocol;
# `talvo_stdin` (default /dev/null) is what a --headless back end reads.
start_talvo() {
  local home=$1
  shift
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
  chmod 700 "$home/run"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" XDG_DOWNLOAD_DIR="$home/Downloads" \
    NO_AT_BRIDGE=1 GDK_BACKEND="${gdk_backend:-x11}" \
    TALVO_DISH_ADDRESS="http://$dish" TALVO_ROUTER_ADDRESS="http://$router" \
    TALVO_ACCOUNT_SERVICE_URL=http://127.0.0.1:9 TALVO_PUBLIC_IP_SERVICE_URL=http://127.0.0.1:9 \
    TALVO_WEATHER_SERVICE_URL=http://127.0.0.1:9 TALVO_GEOCODING_SERVICE_URL=http://127.0.0.1:9 \
    TALVO_TLE_SERVICE_URL=http://127.0.0.1:9 \
    TALVO_UPDATE_SERVICE_URL=http://127.0.0.1:9 \
    "${TALVO_PROGRAM:-$talvo}" "$@" <"${talvo_stdin:-/dev/null}" >"${talvo_log:-$work/talvo.log}" 2>&1 &
  talvo_pid=$!
  pids+=($talvo_pid)
}

# enter_dashboard SHOT: finds the main window (its id in `window`), focuses
# it and clicks the splash's "Enter Dashboard" (below the window's centre
# once the dish answers) until the live view has seeded from the dish;
# fails with a picture of the display in SHOT otherwise.
enter_dashboard() {
  local shot=$1
  find_window() { window=$(xdotool search --onlyvisible --name '^Talvo Telemetry Pro$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
  wait_for 30 find_window || fail "no main window on the display"
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  entered() { grep -q 'Seeded .* from the dish history buffer' "$work/talvo.log"; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 2
    entered && break
    xdotool mousemove --window "$window" $((WIDTH * 650 / 1600)) $((HEIGHT * 676 / 1100)) click 1
  done
  wait_for 30 entered || { import -window root "$shot" 2>/dev/null; fail "the live view did not start against the fake dish"; }
}

# In a UTF-8 locale whatever the caller's: under the C locale gdbus escapes
# every non-ASCII character it prints ("Talvo Telemetry \u00f6ffnen"), and a
# translated text is never found.
bus_call() { LC_ALL=C.UTF-8 gdbus call --session --timeout 5 "$@"; }

# The bus name of Talvo's tray item, once it is registered.
item_name() {
  bus_call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames |
    grep -o "org\.kde\.StatusNotifierItem-$talvo_pid-[0-9]*" | head -n 1
}
has_item() { [ -n "$(item_name)" ]; }

# viewable_window TITLE: the id of the mapped window titled exactly TITLE.
viewable_window() {
  local id
  for id in $(xwininfo -root -tree | awk -v t="\"$1\"" 'index($0, t ":") || index($0, t " ") {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# Clicks the tray menu's "Open" item (its label may carry the product name),
# as a user of a start at login does; `item` is the tray item's bus name.
# LABEL (a grep pattern, default "Open[^']*") is the item's label in the
# page's language. (gdbus reads "-1" as an option without the "--".)
open_from_tray_menu() {
  local layout open_id label=${1:-"Open[^']*"}
  layout=$(bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []') ||
    fail "the tray menu's layout could not be read"
  open_id=$(echo "$layout" | grep -o "(\?[0-9]*, {'label': <'$label'>" | grep -o '[0-9]\+' | head -n 1)
  [ -n "$open_id" ] || fail "the tray menu has no \"$label\" item: $layout"
  bus_call --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event -- "$open_id" clicked '<0>' 0 >/dev/null ||
    fail "the menu's Event call was refused"
}
