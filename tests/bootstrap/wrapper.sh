#!/usr/bin/env bash
# The start-up integration tests need what the platform tests need: a private
# D-Bus session with a fresh, unlocked keyring.
exec "$(dirname "${BASH_SOURCE[0]}")/../platform/wrapper.sh" "$@"
