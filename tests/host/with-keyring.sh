#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked keyring of
# its own, so that secret-store tests never touch the user's keyring.
set -e
exec dbus-run-session -- sh -c '
  export HOME=$(mktemp -d)
  export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run TALVO_KEYRING_TEST=1
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # An empty password creates no login collection: any other one does.
  printf "talvo-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  status=0
  "$@" || status=$?
  rm -rf "$HOME"
  exit $status' sh "$@"
