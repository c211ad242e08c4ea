#!/bin/sh
# Runs a test in a home of its own: HOME, the XDG cache, config and data
# folders and the Downloads folder all under ROOT, created when missing.
# Nothing a test writes reaches the real home, and a cache the real home has
# filled cannot hide a fault that a new machine's empty one shows.
#
#   own-home.sh ROOT command [args...]
set -e
root=$1
shift
mkdir -p "$root/.cache" "$root/.config" "$root/.local/share" "$root/Downloads"
HOME=$root
XDG_CACHE_HOME=$root/.cache
XDG_CONFIG_HOME=$root/.config
XDG_DATA_HOME=$root/.local/share
XDG_DOWNLOAD_DIR=$root/Downloads
export HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_DOWNLOAD_DIR
exec "$@"
