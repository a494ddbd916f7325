#!/usr/bin/env bash
# Installs what is missing, builds Wendrel and its calibration studio and
# starts Wendrel (or the studio: scripts/run.sh studio).
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib/common.sh"
"$root/scripts/install-deps.sh"
use_ccache

# Not the release preset: with debug information, without the tests.
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWENDREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target Wendrel WendrelStudio -j"$jobs"

# The program finds config/, image/, output/ and screenshot/ beside itself.
for d in config image; do
  if [ -d "$root/data/$d" ]; then
    mkdir -p "$build/$d"
    cp -rn "$root/data/$d/." "$build/$d/"
  fi
done
if [ "${1:-}" = studio ]; then
  exec "$build/WendrelStudio"
fi
exec "$build/Wendrel"
