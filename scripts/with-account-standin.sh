#!/usr/bin/env bash
# Runs a program (Kelvor) against the project's local stand-in of the account
# service: starts the stand-in on 127.0.0.1, points the program at it through
# the three account variables and runs it. The stand-in stays for as long as a
# process started with its address runs, the Kelvor a wipe or an account
# deletion starts again included, and then stops by itself; sessions live in
# it, so a relaunched Kelvor signs in against the same stand-in.
# usage: with-account-standin.sh STANDIN PROGRAM [ARGUMENT...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[[ $# -ge 2 ]] || die "usage: with-account-standin.sh STANDIN PROGRAM [ARGUMENT...]"
standin="$1"
shift
key="local-stand-in-$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
coproc STANDIN { exec "$standin" --public-key "$key" --email "${USER:-you}@localhost" \
  --while-used-by KELVOR_ACCOUNT_SERVICE_URL; }
read -r url <&"${STANDIN[0]}" || die "the local account stand-in did not start"
# The program needs neither end of the stand-in's pipe.
eval "exec ${STANDIN[0]}<&- ${STANDIN[1]}>&-"
export KELVOR_ACCOUNT_SERVICE_URL="$url" KELVOR_SIGN_IN_URL="$url/sign-in" KELVOR_ACCOUNT_PUBLIC_KEY="$key"
log "no account service configured: signing in through the local stand-in at $url"
"$@"
