#!/usr/bin/env bash
# The Windows build: the project's own CMakeLists.txt, cross-compiled with
# MinGW-w64 (cmake/mingw-w64-toolchain.cmake) against the libraries that
# scripts/windows-libs.sh builds once into a cache outside the checkout, in
# build/windows; then its test programs under Wine (scripts/wine-run.sh).
#
#   scripts/windows-build.sh              build, then run every test
#   scripts/windows-build.sh --build      build only
#   scripts/windows-build.sh CTEST_ARG... build, then run ctest with these
#
# Exits 3, having built nothing, when the Windows libraries are not all
# there (scripts/windows-libs.sh has not finished).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/windows"
jobs="$(nproc)"

if ! prefix="$("$root/scripts/windows-libs.sh" --print-prefix)"; then
  echo "windows-build: the Windows libraries are not built: run scripts/windows-libs.sh (about an hour and a half on two cores)" >&2
  exit 3
fi
icu="$("$root/scripts/icu-source.sh")"

export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
export WENDREL_WINDOWS_PREFIX="$prefix"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DWENDREL_WINDOWS_PREFIX="$prefix" \
  -DWENDREL_ICU_SOURCE="$icu" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$build" -j"$jobs"
[ "${1:-}" = "--build" ] && exit 0

# A new prefix takes Wine a while to set up; done once before the tests, so
# that programs started at the same time do not each try it.
export WINEPREFIX="$build/wine"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$root/scripts/wine-run.sh" --init 2>/dev/null
fi
ctest --test-dir "$build" -j2 --timeout 900 "$@"
