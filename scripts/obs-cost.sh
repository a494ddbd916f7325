#!/usr/bin/env bash
# What watching the game costs, measured against the real headless OBS Studio
# of the tests: OBS's CPU per screenshot beside Wendrel's per pass, OBS's
# screenshot CPU per minute in OTHER with and without the lighter pace, and how
# soon a selection screen is recognised at each pace (bench/obs_cost.cpp).
#   obs-cost.sh [seconds per phase (20)] [trials per pace (10)]
# Builds the optimised program under build/bench first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = --inside ]; then
  shift
  # OBS itself: the child of xvfb-run that is not Xvfb.
  launcher="$(cat "$WENDREL_TEST_WORK/obs/pid")"
  obs_pid=""
  for child in $(ps -o pid= --ppid "$launcher"); do
    if [ "$(ps -o comm= -p "$child")" = obs ]; then obs_pid="$child"; fi
  done
  [ -n "$obs_pid" ] || { echo "OBS's process not found under $launcher" >&2; exit 1; }
  export WENDREL_OBS_PID="$obs_pid"
  exec "$root/build/bench/bench/wendrel_obs_cost" "$@"
fi

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDREL_BUILD_BENCH=ON \
  -DWENDREL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target wendrel_obs_cost -j"${WENDREL_JOBS:-$(nproc)}"
"$root/scripts/test-env.sh" "$0" --inside "$@"
