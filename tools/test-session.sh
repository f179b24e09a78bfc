#!/usr/bin/env bash
# Runs a command inside a private test session: its own D-Bus session bus with
# an unlocked gnome-keyring (the real credential store), and its own PulseAudio
# server with a null sink and a pipe source at 8000 Hz mono s16le, so audio
# passes through unresampled. Everything started here is stopped by pid.
# Usage: tools/test-session.sh COMMAND [ARGS...]
set -u
if [ -z "${CORVANTIS_IN_DBUS:-}" ]; then
  export CORVANTIS_IN_DBUS=1
  exec dbus-run-session -- "$0" "$@"
fi

session=$(mktemp -d "${TMPDIR:-/tmp}/corvantis-session.XXXXXX")
chmod 700 "$session"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$session"
}
trap cleanup EXIT

. "$(dirname "$0")/keyring-session.sh"
start_keyring "$session"
pids+=("$keyring_pid")

export XDG_RUNTIME_DIR="$session/runtime"
mkdir -p "$XDG_RUNTIME_DIR/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
export CORVANTIS_PULSE_SOURCE_FIFO="$session/source.fifo"
cat >"$session/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=corvantis_sink rate=8000 channels=1 format=s16le sink_properties=device.description=Corvantis_Test_Sink
load-module module-pipe-source source_name=corvantis_source file=$CORVANTIS_PULSE_SOURCE_FIFO rate=8000 channels=1 format=s16le source_properties=device.description=Corvantis_Test_Source
set-default-sink corvantis_sink
set-default-source corvantis_source
PA
(
  export HOME="$session/keyring-home"
  exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=false --disable-shm=true -F "$session/pulse.pa" >"$session/pulse.log" 2>&1
) &
pids+=($!)
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "test-session: PulseAudio did not start:" >&2
  cat "$session/pulse.log" >&2
  unset PULSE_SERVER
fi

"$@"
