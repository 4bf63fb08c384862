#!/usr/bin/env bash
# Capture integration tests read a private display through its accessibility bus.
KELVOR_TEST_ACCESSIBILITY=1 exec "$(dirname "${BASH_SOURCE[0]}")/../support/display-session.sh" "$@"
