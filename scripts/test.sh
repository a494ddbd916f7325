#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. a Debug build: the whole suite, including the end-to-end tests against a
#      real OBS Studio and a real Secret Service;
#   2. the same suite built with AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the threaded programs built with ThreadSanitizer;
#   4. every libFuzzer target, built with clang, briefly on its corpus.
#   5. the Windows build (MinGW-w64, scripts/windows-build.sh): every test
#      program of it under Wine, the end-to-end ones against the same real
#      OBS, then the release zip unpacked and run as a streamer would
#      (scripts/windows-zip-scenario.sh).
# Step 5 needs the Windows libraries, built once into a cache outside the
# checkout by scripts/windows-libs.sh (under 4 minutes on 15 cores, about an
# hour and a half on two). When they are not cached, the test command builds
# them first on a machine of WENDREL_WINDOWS_LIBS_MIN_CORES cores or more
# (default 8: about half an hour there, well inside CI's 90 minutes with the
# rest); on a smaller machine it says so in one line and MinGW-w64 only checks
# that the Windows code compiles (scripts/windows-check.sh).
# WENDREL_WINDOWS_LIBS=build builds them whatever the cores, =skip never does.
# The benchmarks are built in step 1 and run on demand (scripts/bench.sh).
# The Linux builds and their test runs are the presets of CMakePresets.json
# (build/debug, build/asan, build/tsan).
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib/common.sh"
"$root/scripts/install-deps.sh"

export CTEST_OUTPUT_ON_FAILURE=1
use_ccache

configure_and_build() {  # preset
  cmake -S "$root" --preset "$1" >/dev/null
  (cd "$root" && cmake --build --preset "$1" -j"$jobs")
}

windows=""
min_cores="${WENDREL_WINDOWS_LIBS_MIN_CORES:-8}"
if ! "$root/scripts/windows-libs.sh" --print-prefix >/dev/null 2>&1; then
  case "${WENDREL_WINDOWS_LIBS:-auto}" in
    build) build_libs=1 ;;
    skip) build_libs="" ;;
    *) build_libs="$((jobs >= min_cores ? 1 : 0))"; [ "$build_libs" = 1 ] || build_libs="" ;;
  esac
  if [ -n "$build_libs" ]; then
    stage "Windows libraries: not cached, built first on $jobs cores"
    "$root/scripts/windows-libs.sh" >/dev/null
  fi
fi
if "$root/scripts/windows-libs.sh" --print-prefix >/dev/null 2>&1; then
  windows=1
  stage "Windows build (MinGW-w64)"
  "$root/scripts/windows-build.sh" --build
else
  stage "Windows build skipped: no Windows libraries and $jobs cores (fewer than $min_cores); scripts/windows-libs.sh builds them once ($windows_libs_time)"
  "$root/scripts/windows-check.sh"
fi

stage "Debug build"
configure_and_build debug
stage "ASan+UBSan build"
configure_and_build asan
stage "TSan build"
configure_and_build tsan

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"

# One environment for all three runs: a temporary HOME with an unlocked
# Secret Service on a private session bus, and a headless OBS Studio.
export -f stage
"$root/scripts/test-env.sh" bash -c '
  set -euo pipefail
  cd "$1"
  stage "Tests (Debug)"
  ctest --preset debug -j2
  stage "Tests (ASan+UBSan)"
  ctest --preset asan -j2
  stage "Tests (TSan, threaded programs)"
  ctest --preset tsan -j2
  if [ -n "$2" ]; then
    stage "Tests (Windows build, under Wine)"
    "$1/scripts/windows-build.sh" --test
    stage "The release zip, unpacked and run under Wine"
    "$1/scripts/windows-zip-scenario.sh"
  fi
' _ "$root" "$windows"

# Every fuzz target on its corpus and a fixed number of inputs from seed 1:
# a regression check that runs the same way every time (scripts/fuzz.sh
# [seconds] explores freely, long).
echo "== Fuzz targets (corpus plus a fixed run each) ($(date -u +%T))"
"$root/scripts/fuzz.sh" --fixed
