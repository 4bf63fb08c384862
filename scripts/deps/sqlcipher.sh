#!/usr/bin/env bash
# SQLCipher 4.6.1 (SQLite 3.46.1) as a static library, built from Debian's own
# source package of the next release. Bookworm's libsqlcipher is too old for
# trigram FTS5, upsert and sqlite-vec. The system's apt sources are not touched:
# a private apt configuration holds the single deb-src line. One patch of ours makes
# its OpenSSL 3 provider look the cipher and HMAC up once instead of on every page.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"

VERSION=4.6.1
BUILD="$VERSION+fetch-once+frame-pointers" # a cache built otherwise is built again
PREFIX="$KELVOR_DEPS_DIR/sqlcipher-$VERSION"
STAMP="$PREFIX/.stamp"
[[ "$(cat "$STAMP" 2>/dev/null)" == "$BUILD" ]] && exit 0

# The mirror of the system's own Debian sources (deb822 or one-line form).
mirror() {
  local m=""
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    m="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)"
  fi
  if [[ -z "$m" && -f /etc/apt/sources.list ]]; then
    m="$(awk '$1=="deb" && $0 !~ /security/ {for (i=2;i<=NF;i++) if ($i ~ /^https?:/) {print $i; exit}}' /etc/apt/sources.list)"
  fi
  echo "${m:-http://deb.debian.org/debian}"
}

log "building SQLCipher $VERSION into $PREFIX (once)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
chmod -R a+rwx "$work"
echo "deb-src $(mirror) trixie main" >"$work/apt/sources.list"
aptopts=(-o "Dir::Etc::sourcelist=$work/apt/sources.list" -o "Dir::Etc::sourceparts=/dev/null"
         -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
         -o "APT::Get::Only-Source=true")
quiet "downloading the SQLCipher source index (apt-get update, trixie deb-src)" apt-get "${aptopts[@]}" update
(cd "$work/src" && quiet "downloading the SQLCipher source package" apt-get "${aptopts[@]}" source --download-only sqlcipher)
dsc="$(ls "$work/src"/sqlcipher_"$VERSION"-*.dsc 2>/dev/null | head -n1)"
[[ -n "$dsc" ]] || die "SQLCipher $VERSION source package not found (trixie now serves: $(ls "$work/src" | tr "\n" " "))"
command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"
(cd "$work/src" && quiet "unpacking the SQLCipher source package" dpkg-source --no-check -x "$dsc" tree)
cd "$work/src/tree"
command -v patch >/dev/null || die "patch is missing (package patch)"
quiet "patching SQLCipher's OpenSSL provider" patch -p1 --forward -i "$here/sqlcipher/openssl3-fetch-once.patch"
quiet "configuring SQLCipher" ./configure --enable-tempstore=yes --disable-tcl
quiet "generating the SQLCipher amalgamation (make sqlite3.c)" make -j"$(nproc)" sqlite3.c
grep -q 'SQLITE_VERSION *"3.46.1"' sqlite3.h || die "unexpected SQLite version in the SQLCipher source"

mkdir -p "$work/out/include" "$work/out/lib"
# Frame pointers let the sanitizers' fast unwinder walk out of SQLite, so a leak
# report names (and a suppression matches) the caller that allocated.
quiet "compiling SQLCipher" gcc -O2 -fPIC -fno-omit-frame-pointer -c sqlite3.c -o "$work/out/sqlite3.o" \
  -DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL -DSQLITE_ENABLE_FTS5 -DSQLITE_TEMP_STORE=2 \
  -DSQLITE_THREADSAFE=1
ar rcs "$work/out/lib/libsqlcipher.a" "$work/out/sqlite3.o"
cp sqlite3.h sqlite3ext.h "$work/out/include/"
rm -f "$work/out/sqlite3.o"

rm -rf "$PREFIX"
mkdir -p "$(dirname "$PREFIX")"
mv "$work/out" "$PREFIX"
echo "$BUILD" >"$STAMP"
log "SQLCipher $VERSION ready"
