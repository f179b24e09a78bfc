#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command in a D-Bus session of its own with its own gnome-keyring,
# whose pid is exported as CORVANTIS_KEYRING_PID: a test may freeze and
# resume that store without touching the one other tests use.
# Usage: with_own_keyring.sh COMMAND [ARGS...]
set -u
if [ -z "${CORVANTIS_OWN_BUS:-}" ]; then
  export CORVANTIS_OWN_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvantis-keyring.XXXXXX") || exit 1
chmod 700 "$dir"
. "$(dirname "$0")/../../tools/keyring-session.sh"
rc=1
if start_keyring "$dir"; then
  export CORVANTIS_KEYRING_PID="$keyring_pid"
  "$@"
  rc=$?
fi
# A test that ended early may have left the store frozen.
kill -CONT "$keyring_pid" 2>/dev/null
kill "$keyring_pid" 2>/dev/null
wait "$keyring_pid" 2>/dev/null
rm -rf "$dir"
exit $rc
