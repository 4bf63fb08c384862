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
# run against the project's own stand-in on 127.0.0.1 so every gate can be
# walked; it stays while a Kelvor it serves runs, the one a wipe starts again
# included. The app itself never falls back to it.
built_in="$(sed -n 's/^KELVOR_ACCOUNT_SERVICE_URL:STRING=//p' build/release/CMakeCache.txt)"
if [[ -z "${KELVOR_ACCOUNT_SERVICE_URL:-}" && -z "$built_in" ]]; then
  exec "$root/scripts/with-account-standin.sh" "$root/build/release/tools/account-standin/kelvor-account-standin" \
    "$root/build/release/app/kelvor" "$@"
fi
exec "$root/build/release/app/kelvor" "$@"
