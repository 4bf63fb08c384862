# Locates every library the backend and the tests use. Debian packages are found
# the ordinary way; SQLCipher and sqlite-vec come from the dependency cache that
# scripts/setup-deps.sh fills.
if(DEFINED ENV{KELVOR_DEPS_DIR} AND NOT "$ENV{KELVOR_DEPS_DIR}" STREQUAL "")
  set(_kelvor_deps_default "$ENV{KELVOR_DEPS_DIR}")
else()
  set(_kelvor_deps_default "$ENV{HOME}/.cache/kelvor-deps")
endif()
set(KELVOR_DEPS_DIR "${_kelvor_deps_default}" CACHE PATH "Cache of dependencies built by scripts/setup-deps.sh")

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(BLAS REQUIRED)
find_package(CURL REQUIRED)
# Later subsystems: documents, accessibility, audio, speech.
# Poppler's core interface (libpoppler-private-dev): a page's drawing can be interrupted there.
pkg_check_modules(POPPLER REQUIRED poppler)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# Images Leptonica does not read the way we need: JPEG (a decode that can stop) and HEIC.
pkg_check_modules(IMAGING REQUIRED IMPORTED_TARGET libjpeg libheif)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# atspi-2's .pc lacks gobject-2.0, which its symbols need.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0 glib-2.0)
pkg_check_modules(AUDIO REQUIRED IMPORTED_TARGET sndfile soxr fftw3f zlib)
# Meeting audio: the sound server's client library and the echo canceller.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(WEBRTC_AUDIO REQUIRED IMPORTED_TARGET webrtc-audio-processing)
# Tests only: small HTTP servers on 127.0.0.1.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Tests and benchmarks only: drawing PDF and image fixtures.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# modest (HTML with CSS selectors) ships no .pc; include <myhtml/myhtml.h>, <mycss/mycss.h>.
find_library(MODEST_LIBRARY modest REQUIRED)
add_library(kelvor_modest UNKNOWN IMPORTED GLOBAL)
set_target_properties(kelvor_modest PROPERTIES IMPORTED_LOCATION "${MODEST_LIBRARY}")

set(_sqlcipher_dir "${KELVOR_DEPS_DIR}/sqlcipher-4.6.1")
if(NOT EXISTS "${_sqlcipher_dir}/lib/libsqlcipher.a")
  message(FATAL_ERROR "SQLCipher 4.6.1 not found in ${_sqlcipher_dir}: run scripts/setup-deps.sh")
endif()
add_library(kelvor_sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(kelvor_sqlcipher PROPERTIES
  IMPORTED_LOCATION "${_sqlcipher_dir}/lib/libsqlcipher.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_sqlcipher_dir}/include"
  INTERFACE_COMPILE_DEFINITIONS "SQLITE_HAS_CODEC"
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;Threads::Threads;${CMAKE_DL_LIBS};m")

# sqlite-vec ships as a loadable extension; it is copied beside our binaries.
set(_sqlite_vec "${KELVOR_DEPS_DIR}/sqlite-vec-0.1.9/lib/vec0.so")
if(NOT EXISTS "${_sqlite_vec}")
  message(FATAL_ERROR "sqlite-vec 0.1.9 not found at ${_sqlite_vec}: run scripts/setup-deps.sh")
endif()
set(KELVOR_LIB_OUTPUT_DIR "${CMAKE_BINARY_DIR}/lib")
file(COPY "${_sqlite_vec}" DESTINATION "${KELVOR_LIB_OUTPUT_DIR}")
set(KELVOR_SQLITE_VEC_BUILD_PATH "${KELVOR_LIB_OUTPUT_DIR}/vec0.so")
