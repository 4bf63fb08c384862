#!/usr/bin/env bash
# The whole application as a user meets it: a private display with its
# accessibility bus (the test reads the application's controls there), and a
# private session bus with a fresh, unlocked keyring.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
KELVOR_TEST_ACCESSIBILITY=1 exec "$here/../../support/display-session.sh" "$here/../../platform/wrapper.sh" "$@"
