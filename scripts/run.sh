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
cmake --build --preset release -j "$(nproc)" --target kelvor
exec "$root/build/release/app/kelvor" "$@"
