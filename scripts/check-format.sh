#!/usr/bin/env bash
# Fails when any of our C++ files differs from what clang-format makes of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib.sh"
cd "$root"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cpp' | while read -r f; do [[ -f "$f" ]] && echo "$f"; done)
((${#files[@]} == 0)) && exit 0
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/kelvor-format.$$; then
  grep -E '^[^ ].*: (error|warning)' /tmp/kelvor-format.$$ | cut -d: -f1 | sort -u | sed 's/^/  unformatted: /' >&2
  rm -f /tmp/kelvor-format.$$
  die "formatting check failed: run scripts/format.sh"
fi
rm -f /tmp/kelvor-format.$$
