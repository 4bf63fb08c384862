#!/usr/bin/env bash
# The coordinator's integration tests: the application's display and session
# bus, a fresh unlocked keyring, and a private PulseAudio daemon.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../wrapper.sh" "$here/../../platform/wrapper.sh" "$here/../../meetings/wrapper.sh" "$@"
