#!/usr/bin/env bash
# Builds (optimised) and runs the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDREL_BUILD_BENCH=ON \
  -DWENDREL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target wendrel_bench -j"$(nproc)"
"$build/bench/wendrel_bench" "$@"
