#!/usr/bin/env bash
# Sets up the dependencies, builds and runs the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
"$root/scripts/setup-deps.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  die "no display: Kelvor is a desktop application and needs a graphical session (DISPLAY or WAYLAND_DISPLAY)"
fi
cd "$root"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# Precompiled headers are cacheable only with these relaxations.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kelvor kelvor-account-standin

# Without an account service (no KELVOR_ACCOUNT_SERVICE_URL and none built in),
# start the project's own stand-in on 127.0.0.1 so every gate can be walked.
# The app itself never falls back to it.
built_in="$(sed -n 's/^KELVOR_ACCOUNT_SERVICE_URL:STRING=//p' build/release/CMakeCache.txt)"
if [[ -z "${KELVOR_ACCOUNT_SERVICE_URL:-}" && -z "$built_in" ]]; then
  key="local-stand-in-$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
  coproc STANDIN { exec "$root/build/release/tools/account-standin/kelvor-account-standin" \
    --public-key "$key" --email "${USER:-you}@localhost"; }
  standin_pid=$STANDIN_PID
  trap 'kill "$standin_pid" 2>/dev/null || true' EXIT
  read -r url <&"${STANDIN[0]}" || die "the local account stand-in did not start"
  export KELVOR_ACCOUNT_SERVICE_URL="$url" KELVOR_SIGN_IN_URL="$url/sign-in" KELVOR_ACCOUNT_PUBLIC_KEY="$key"
  log "no account service configured: signing in through the local stand-in at $url"
  "$root/build/release/app/kelvor" "$@"
  exit $?
fi
exec "$root/build/release/app/kelvor" "$@"
