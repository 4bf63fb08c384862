#!/usr/bin/env bash
# Runs a test program against a private PulseAudio daemon in a throw-away HOME:
# "speakers" (a null sink) is the default sink, "microphone" (a remap of the
# null sink "room"'s monitor) the default source. Tests play into "room" what
# the microphone should hear, and into "call" (both sinks in one stream) what
# the speakers play and the microphone picks up as echo. "call" never retunes
# its sinks' rates (adjust_time=0): retuning resamples one copy and lets the
# echo's lag wander by tens of milliseconds within seconds, far faster than two
# real devices drift. The daemon is stopped on exit; the whole run is bounded in time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/private-home.sh"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse" PULSE_STATE_PATH="$HOME/pulse-state"
mkdir -p "$PULSE_STATE_PATH"
rc=0
timeout --kill-after=10 "${KELVOR_TEST_TIME_LIMIT:-300}" bash -c '
  set -u
  scratch="$XDG_RUNTIME_DIR"
  cat >"$scratch/pa.conf" <<CONF
load-module module-null-sink sink_name=speakers rate=48000 channels=2
load-module module-null-sink sink_name=room rate=48000 channels=1
load-module module-remap-source source_name=microphone master=room.monitor
load-module module-combine-sink sink_name=call slaves=speakers,room adjust_time=0
load-module module-native-protocol-unix auth-anonymous=1 socket=$scratch/pa.sock
set-default-sink speakers
set-default-source microphone
CONF
  pulseaudio --daemonize=no -n -F "$scratch/pa.conf" --exit-idle-time=-1 --use-pid-file=no --system=false \
    --disallow-exit --log-target=stderr --log-level=error >"$scratch/pa.log" 2>&1 &
  daemon=$!
  export PULSE_SERVER="unix:$scratch/pa.sock"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if ! pactl info >/dev/null 2>&1; then
    echo "PulseAudio did not start" >&2; cat "$scratch/pa.log" >&2
    kill $daemon 2>/dev/null; exit 1
  fi
  "$@"; rc=$?
  kill $daemon 2>/dev/null; wait $daemon 2>/dev/null
  exit $rc' wrapper "$@" || rc=$?
exit $rc
