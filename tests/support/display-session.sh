#!/usr/bin/env bash
# Runs a program on a private X display (Xvfb) inside a private D-Bus session,
# with throw-away HOME and XDG folders. KELVOR_TEST_ACCESSIBILITY=1 leaves the
# accessibility bridges on (at-spi2-core starts on demand); otherwise the
# program runs on the real xcb platform with them off. Everything it starts is
# stopped on exit; the run is bounded by KELVOR_TEST_TIME_LIMIT seconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"
if [ "${KELVOR_TEST_ACCESSIBILITY:-0}" = 1 ]; then
  unset NO_AT_BRIDGE
else
  export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 QT_ACCESSIBILITY=0
fi
# Xvfb writes its display number once it accepts clients; the suite's one
# deadline bounds the wait for it.
KELVOR_TEST_DEADLINE_SECONDS="$(sed -n 's/.*deadline{\([0-9]*\)}.*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/Deadline.h")"
export KELVOR_TEST_DEADLINE_SECONDS
rc=0
timeout --kill-after=10 "${KELVOR_TEST_TIME_LIMIT:-240}" dbus-run-session -- bash -c '
  set -u
  ready="$XDG_RUNTIME_DIR/xvfb-display"
  mkfifo -m 600 "$ready"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  xvfb=$!
  display=""
  read -r -t "$KELVOR_TEST_DEADLINE_SECONDS" display <"$ready" || true
  if [ -z "$display" ]; then echo "Xvfb did not start" >&2; kill $xvfb 2>/dev/null; exit 1; fi
  export DISPLAY=":$display"
  "$@"; rc=$?
  kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null
  exit $rc' wrapper "$@" || rc=$?
exit $rc
