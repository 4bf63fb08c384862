# Sourced by the test wrappers: this run's own HOME, runtime and XDG folders.
# They are exported before any bus or daemon starts, so what those launch on
# demand (the accessibility bus, the keyring) uses them too and never the real
# user's folders, which every test running at once would share. Removed when
# the sourcing shell exits.
kelvor_scratch="$(mktemp -d)"
trap 'rm -rf "$kelvor_scratch"' EXIT
export HOME="$kelvor_scratch/home" XDG_RUNTIME_DIR="$kelvor_scratch/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
