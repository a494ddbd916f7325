#!/usr/bin/env bash
# Builds the Windows build of mingw/CMakeLists.txt with MinGW-w64 in
# build/mingw and runs its tests under Wine (scripts/wine-run.sh).
#
#   scripts/windows-tests.sh              build, then run every test
#   scripts/windows-tests.sh CTEST_ARG... build, then run ctest with these
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/mingw"
jobs="$(nproc)"

export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1

icu="$("$root/scripts/icu-source.sh")"
cmake -S "$root/mingw" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/mingw/mingw-w64-toolchain.cmake" \
  -DWENDREL_ICU_SOURCE="$icu" >/dev/null
cmake --build "$build" -j"$jobs"

# A new prefix takes Wine a while to set up; done once before the tests, so
# that programs started at the same time do not each try it.
export WINEPREFIX="$build/wine"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$root/scripts/wine-run.sh" --init 2>/dev/null
fi

if (($#)); then
  ctest --test-dir "$build" "$@"
else
  ctest --test-dir "$build" -j2 --timeout 600 --output-on-failure
fi
