#!/usr/bin/env bash
# Sets up every dependency, checks formatting, builds and runs the whole test
# suite: the code under test built with AddressSanitizer + UBSan, the
# concurrency tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
cd "$root"

"$root/scripts/setup-deps.sh"
"$root/scripts/check-format.sh"

# ccache keyed on paths relative to the clone, so a fresh clone elsewhere hits the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# Precompiled headers are cacheable only with these relaxations.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
jobs="$(nproc)"

for preset in asan tsan; do
  log "building ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
log "running the concurrency tests (tsan)"
ctest --preset tsan -j "$jobs"
log "running the whole test suite (asan)"
ctest --preset asan -j "$jobs"
