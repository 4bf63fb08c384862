#!/usr/bin/env bash
# The chat's integration tests: the application's display and a private
# PulseAudio daemon whose default source hears what is played into "room".
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../wrapper.sh" "$here/../../meetings/wrapper.sh" "$@"
