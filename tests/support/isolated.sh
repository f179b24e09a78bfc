#!/bin/sh
# Runs one test with a private HOME and XDG folders, removed afterwards, so no
# test reads or writes a real user's files.
d=$(mktemp -d "${TMPDIR:-/tmp}/corvantis-test.XXXXXX") || exit 1
export HOME="$d/home" XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export CORVANTIS_TEST_TMP="$d"
"$@"
rc=$?
rm -rf "$d"
exit $rc
