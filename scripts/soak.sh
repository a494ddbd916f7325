#!/usr/bin/env bash
# Builds the soak program (build/soak, optimised, no window) and runs it:
# the controller against the in-process stand-in for OBS, cycling the game's
# screens for the given number of passes (default 10000, about a quarter of
# an hour), sampling resident memory, open descriptors and threads. Fails when
# any of them grows after the warm-up (memory by more than 10 %) or when the
# "win"/"lose" texts in OBS or the counts differ from the number of results
# shown. The stand-in breaks the link every 300 screenshots, so the run
# reconnects along the way.
#   scripts/soak.sh [passes]
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib/common.sh"
passes="${1:-10000}"

use_ccache
build="$root/build/soak"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDREL_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target wendrel_soak
exec "$build/soak/wendrel_soak" "$passes"
