#!/bin/sh
# Runs a command in a D-Bus session whose secret service never answers.
# Usage: with_hung_store.sh COMMAND [ARGS...]
if [ -z "${CORVANTIS_HUNG_BUS:-}" ]; then
  export CORVANTIS_HUNG_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
/usr/bin/python3 "$(dirname "$0")/hung_secrets.py" >/dev/null &
store=$!
for _ in $(seq 1 50); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.1
done
"$@"
rc=$?
kill "$store" 2>/dev/null
wait "$store" 2>/dev/null
exit $rc
