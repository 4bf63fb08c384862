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
rc=0
timeout --kill-after=10 "${KELVOR_TEST_TIME_LIMIT:-240}" dbus-run-session -- bash -c '
  set -u
  exec 3>"$XDG_RUNTIME_DIR/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$XDG_RUNTIME_DIR/xvfb-display" ] && break; sleep 0.1; done
  if [ ! -s "$XDG_RUNTIME_DIR/xvfb-display" ]; then echo "Xvfb did not start" >&2; kill $xvfb 2>/dev/null; exit 1; fi
  export DISPLAY=":$(head -n1 "$XDG_RUNTIME_DIR/xvfb-display")"
  "$@"; rc=$?
  kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null
  exit $rc' wrapper "$@" || rc=$?
exit $rc
