#!/usr/bin/env bash
# Installs every dependency of the build and the test suite, idempotently.
# Debian packages come from apt; what Debian lacks is built once into a cache
# outside the clone (KELVOR_DEPS_DIR), one folder per name and version with a
# stamp file, so later runs return in seconds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/lib.sh
source "$here/lib.sh"

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  tcl libssl-dev dpkg-dev patch
  nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev libpcre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecret-1-dev gnome-keyring dbus libsecret-tools
  libopenblas-dev
  nodejs npm
  # network: HTTP client, fake servers in tests, HTML with CSS selectors
  libcurl4-openssl-dev libcpp-httplib-dev libmodest-dev
  # browser sign-in: xdg-open for the sign-in page, xdg-mime for the kelvor:// handler;
  # curl for the first-run test's stand-in browser
  xdg-utils curl
  # documents: PDF, OCR, Office archives
  libpoppler-cpp-dev libpoppler-private-dev poppler-utils libtesseract-dev tesseract-ocr-eng libleptonica-dev
  # OCR's script detection, and the languages the tests recognise besides English
  tesseract-ocr-osd tesseract-ocr-deu tesseract-ocr-fra
  # images: JPEG read directly (so a long progressive decode can stop), HEIC (HEVC by libde265; the
  # tests encode their fixtures with x265)
  libjpeg-dev libheif-dev libheif1
  libzip-dev zipcmp zipmerge ziptool libpugixml-dev libexpat1-dev libcairo2-dev
  # the design's monospaced font, also drawn by the document fixtures the tests read back by OCR
  fonts-dejavu-core
  # accessibility capture and its integration test (GTK window under Xvfb)
  libatspi2.0-dev at-spi2-core xvfb xdotool python3-gi gir1.2-gtk-3.0
  # audio and speech
  libsndfile1-dev libsoxr-dev libfftw3-dev zlib1g-dev espeak-ng sox
  # NumPy references of the engine tests
  python3-numpy
  # meeting audio: PulseAudio client, echo canceller; a private daemon for tests
  libpulse-dev libwebrtc-audio-processing-dev pulseaudio pulseaudio-utils
  # the desktop application: Qt 6 Widgets, SVG icons, Markdown; a tray host for tests
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-image-formats-plugins libcmark-gfm-dev libcmark-gfm-extensions-dev
  # the chat's JavaScript engine (code colours, typeset math)
  qt6-declarative-dev
  trayer x11-utils
  # the floating panels' X11 hints; a window manager for their tests (stacking, sticky, focus)
  libxcb1-dev openbox
)

install_apt_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  log "installing Debian packages: ${missing[*]}"
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
}

# node and npm may already come from elsewhere; only install them from apt when absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  APT_PACKAGES=("${APT_PACKAGES[@]/nodejs/}")
  APT_PACKAGES=("${APT_PACKAGES[@]/npm/}")
  APT_PACKAGES=($(printf '%s\n' "${APT_PACKAGES[@]}" | grep -v '^$'))
fi

install_apt_packages
mkdir -p "$KELVOR_DEPS_DIR"
"$here/deps/sqlcipher.sh"
"$here/deps/sqlite-vec.sh"
"$here/deps/qwen3-tokenizer.sh"
"$here/deps/chat-js.sh"
log "dependencies ready in $KELVOR_DEPS_DIR"
