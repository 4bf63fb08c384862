#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a fresh, unlocked
# GNOME keyring in a throw-away HOME, so no real keyring is touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/private-home.sh"
rc=0
dbus-run-session -- bash -c '
  set -u
  eval "$(printf kelvor-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  exec "$@"' wrapper "$@" || rc=$?
exit $rc
