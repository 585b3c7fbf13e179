#!/bin/sh
# Runs a command on a session bus of its own whose services (the accessibility bus, the keyring)
# keep their sockets and files in folders of their own. Without them those services share one
# socket path and one keyring in the user's folders with every other test running at the same
# time and with the user's own session: a test's app ends up on another test's accessibility
# bus, or on none.
#   own-session.sh DBUS_RUN_SESSION COMMAND [ARGUMENT...]
bus=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/dure-session-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT HUP
mkdir "$dir/run" "$dir/data" "$dir/config" "$dir/cache"
chmod 700 "$dir/run"
XDG_RUNTIME_DIR=$dir/run XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config \
  XDG_CACHE_HOME=$dir/cache "$bus" -- "$@"
