#!/usr/bin/env bash
# highlight.js 10.7.3 and MathJax 3 (mathjax-full 3.2.2), bundled by esbuild
# into one script for the app's JavaScript engine (the chat's code colours and
# typeset math). Qt 6.4's engine lacks `globalThis` and turns the literal
# `__proto__:null,` into a property: the bundle defines the first and drops
# the second. npm checks each package's integrity hash.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../lib.sh"

HLJS=10.7.3
MATHJAX=3.2.2
ESBUILD=0.20.2
NAME="chat-js-hljs$HLJS-mathjax$MATHJAX"
PREFIX="$KELVOR_DEPS_DIR/$NAME"
STAMP="$PREFIX/.stamp"
[[ -f "$STAMP" ]] && exit 0

command -v npm >/dev/null || die "npm is missing: cannot bundle highlight.js and MathJax"
log "bundling highlight.js $HLJS and MathJax $MATHJAX into $PREFIX (once)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/chat-js/entry.js" "$work/entry.js"
cat >"$work/package.json" <<JSON
{"name": "kelvor-chat-js", "version": "1.0.0", "private": true}
JSON
(cd "$work" && quiet "npm install" npm install --silent --no-audit --no-fund --save-exact \
  "highlight.js@$HLJS" "mathjax-full@$MATHJAX" "esbuild@$ESBUILD")
(cd "$work" && quiet "esbuild" ./node_modules/.bin/esbuild entry.js --bundle --format=iife \
  --target=es2016 --loader:.css=text --legal-comments=none --outfile=bundle.js)
{
  echo 'var globalThis = this;'
  sed 's/__proto__: *null,//g' "$work/bundle.js"
} >"$work/kelvor-chat.js"
grep -q 'kelvorTypeset' "$work/kelvor-chat.js" || die "the chat bundle lacks its entry points"
rm -rf "$PREFIX"
mkdir -p "$PREFIX"
cp "$work/kelvor-chat.js" "$PREFIX/kelvor-chat.js"
echo "$NAME" >"$STAMP"
log "chat script ready"
