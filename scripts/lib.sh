# Shared helpers of the setup scripts.
: "${KELVOR_DEPS_DIR:=$HOME/.cache/kelvor-deps}"
export KELVOR_DEPS_DIR

log() { printf '[kelvor] %s\n' "$*" >&2; }
die() { printf '[kelvor] error: %s\n' "$*" >&2; exit 1; }

# Runs "$@" quietly, keeping its output in a log that is shown when it fails.
quiet() {
  local what="$1"; shift
  local out
  out="$(mktemp)"
  if ! "$@" >"$out" 2>&1; then
    tail -n 40 "$out" >&2
    rm -f "$out"
    die "$what failed"
  fi
  rm -f "$out"
}
