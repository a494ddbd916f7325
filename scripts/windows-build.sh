#!/usr/bin/env bash
# The Windows build: the project's own CMakeLists.txt, cross-compiled with
# MinGW-w64 (cmake/mingw-w64-toolchain.cmake) against the libraries that
# scripts/windows-libs.sh builds once into a cache outside the checkout, in
# build/windows; then its test programs under Wine (scripts/wine-run.sh).
#
#   scripts/windows-build.sh                   build, then run every test
#   scripts/windows-build.sh --build           build only
#   scripts/windows-build.sh --test [ARG...]   run the tests of a build made
#                                              before (ctest with these ARGs)
#   scripts/windows-build.sh CTEST_ARG...      build, then run ctest with these
#
# The tests run on an Xvfb display of their own (the window tests draw
# through Qt's Windows platform plugin) in a Wine prefix whose Windows UI
# fonts are mapped to the installed Noto Sans CJK JP and Wine's Tahoma, so
# that Japanese reads on screenshots. The end-to-end tests look for the real
# OBS of scripts/test-env.sh (WENDREL_OBS_PORT); Wine passes the environment
# on.
#
# Exits 3, having built nothing, when the Windows libraries are not all
# there (scripts/windows-libs.sh has not finished).
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib/common.sh"
build="$root/build/windows"

if ! prefix="$("$root/scripts/windows-libs.sh" --print-prefix)"; then
  echo "windows-build: the Windows libraries are not built: run scripts/windows-libs.sh ($windows_libs_time)" >&2
  exit 3
fi
icu="$("$root/scripts/icu-source.sh")"

use_ccache
export WENDREL_WINDOWS_PREFIX="$prefix"

mode=all
case "${1:-}" in
  --build) mode=build; shift ;;
  --test) mode=test; shift ;;
esac

if [ "$mode" != test ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DWENDREL_BUILD_UI=ON -DWENDREL_BUILD_TESTS=ON \
    -DWENDREL_WINDOWS_PREFIX="$prefix" \
    -DWENDREL_ICU_SOURCE="$icu" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
  cmake --build "$build" -j"$jobs"
fi
[ "$mode" = build ] && exit 0

export WINEPREFIX="$build/wine"
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"

# A display of its own for the windows, gone with this script.
source "$root/scripts/own-display.sh"
trap stop_own_display EXIT
start_own_display 1600x1000
export WENDREL_WINE_DISPLAY="$own_display"

ctest --test-dir "$build" -j2 --timeout 900 "$@"
