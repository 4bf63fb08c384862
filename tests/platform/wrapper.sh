#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with a fresh, unlocked
# GNOME keyring in a throw-away HOME, so no real keyring is touched.
set -euo pipefail
exec dbus-run-session -- bash -c '
  set -u
  scratch="$(mktemp -d)"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf kelvor-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  "$@"; rc=$?
  rm -rf "$scratch"
  exit $rc' wrapper "$@"
