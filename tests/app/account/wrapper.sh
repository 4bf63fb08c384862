#!/usr/bin/env bash
# The account's integration tests: the application's display and session
# bus, with a fresh unlocked keyring.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../wrapper.sh" "$here/../../platform/wrapper.sh" "$@"
