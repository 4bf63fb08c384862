#!/usr/bin/env bash
# Application test programs run on a private display on the real xcb platform.
exec "$(dirname "${BASH_SOURCE[0]}")/../support/display-session.sh" "$@"
