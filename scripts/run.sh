#!/usr/bin/env bash
# Sets up the dependencies, builds and runs the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
"$root/scripts/setup-deps.sh"
cd "$root"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# Precompiled headers are cacheable only with these relaxations.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [[ ! -x "$root/build/release/app/kelvor" ]]; then
  log "the backend library is built; the desktop application does not exist yet (it lands with the app shell)"
  exit 0
fi
exec "$root/build/release/app/kelvor" "$@"
