#!/usr/bin/env bash
# sqlite-vec 0.1.9, the loadable extension its authors publish on the npm
# registry (npm checks the package's integrity hash).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"

VERSION=0.1.9
PREFIX="$KELVOR_DEPS_DIR/sqlite-vec-$VERSION"
STAMP="$PREFIX/.stamp"
[[ -f "$STAMP" ]] && exit 0

command -v npm >/dev/null || die "npm is missing: cannot fetch sqlite-vec $VERSION"
log "fetching sqlite-vec $VERSION into $PREFIX (once)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && quiet "npm pack sqlite-vec-linux-x64@$VERSION" npm pack --silent "sqlite-vec-linux-x64@$VERSION")
tarball="$(ls "$work"/sqlite-vec-linux-x64-*.tgz 2>/dev/null | head -n1)"
[[ -n "$tarball" ]] || die "sqlite-vec package missing after npm pack"
tar -xzf "$tarball" -C "$work"
[[ -f "$work/package/vec0.so" ]] || die "sqlite-vec package has no vec0.so"
rm -rf "$PREFIX"
mkdir -p "$PREFIX/lib"
cp "$work/package/vec0.so" "$PREFIX/lib/vec0.so"
echo "$VERSION" >"$STAMP"
log "sqlite-vec $VERSION ready"
