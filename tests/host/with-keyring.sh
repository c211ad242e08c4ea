#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked keyring of
# its own, so that secret-store tests never touch the user's keyring.
set -e
exec dbus-run-session -- sh -c '
  export HOME=$(mktemp -d)
  export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run TALVO_KEYRING_TEST=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # An empty password creates no login collection: any other one does.
  if ! printf "talvo-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "with-keyring: gnome-keyring-daemon did not start" >&2
    rm -rf "$HOME"; exit 1
  fi
  # The daemon can return before it owns the service name on a busy machine.
  # A test call made then would have the bus start a second daemon with no
  # unlocked collection, whose prompts fail without a display; so wait for
  # the name (asking the bus, which starts nothing) and the default alias.
  ready=0 i=0
  while [ $i -lt 300 ]; do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
         --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true &&
       gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
         --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q /collection/; then
      ready=1; break
    fi
    i=$((i + 1)); sleep 0.2
  done
  if [ $ready -ne 1 ]; then
    echo "with-keyring: the private keyring has no unlocked default collection after 60 s" >&2
    rm -rf "$HOME"; exit 1
  fi
  status=0
  "$@" || status=$?
  rm -rf "$HOME"
  exit $status' sh "$@"
