# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced (POSIX sh and bash): starts the real credential store for a test
# session on the current D-Bus session bus.
#
# start_keyring DIR starts gnome-keyring (secrets only) with a fresh login
# keyring under DIR, unlocked, waits until it owns its bus name, creates the
# default collection with a first store, and sets keyring_pid to the
# daemon's own pid (so it can be stopped, frozen or resumed by pid).
# Returns non-zero when the store did not answer.
start_keyring() {
  mkdir -p "$1/keyring-home" "$1/keyring-data"
  (
    # gnome-keyring keeps its keyrings under the data home it sees at start.
    export HOME="$1/keyring-home" XDG_DATA_HOME="$1/keyring-data"
    exec gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$1/keyring.log" 2>&1 <<PW
corvantis-test
PW
  ) &
  keyring_pid=$!
  # Wait until the secrets service owns its bus name.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q 'boolean true'; then
      break
    fi
    sleep 0.1
  done
  # The first use creates the default collection; do it now, not in a test.
  if ! printf 'warm' | secret-tool store --label=corvantis-warmup service corvantis-warmup \
         key warmup >/dev/null 2>&1; then
    echo "keyring-session: the credential store did not answer" >&2
    return 1
  fi
  secret-tool clear service corvantis-warmup key warmup >/dev/null 2>&1 || true
}
