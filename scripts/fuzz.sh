#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build/fuzz) and runs every
# one of them, all at once and niced, on its seed corpus fuzz/corpus/<name>/.
# Prints execs, exec/s and coverage per target; fails when any target finds a
# crash, a leak, undefined behaviour or a hang (findings in
# build/fuzz/artifacts/, logs in build/fuzz/logs/ or build/fuzz/fixed/logs/).
#
#   scripts/fuzz.sh [seconds] [target...]   explores freely: a random seed,
#       for the given wall time each (default 600); new inputs collect in
#       build/fuzz/corpus/<name>/ and seed the next such run.
#   scripts/fuzz.sh --fixed [target...]     the test command's run: seed 1
#       and a fixed number of inputs per target (the table below), from the
#       seed corpus alone into an emptied work corpus
#       (build/fuzz/fixed/corpus/<name>/), so that a checkout built alike
#       gives the same run every time, whatever the machine's load.
#   e.g. scripts/fuzz.sh 60 int_text_fuzz
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fixed=0
seconds=600
if [ "${1:-}" = --fixed ]; then
  fixed=1
  shift
elif [ -n "${1:-}" ]; then
  seconds="$1"
  shift
fi

# Inputs per target in the fixed run: about 15 s each with all of them at once
# on 15 cores (the first runs are the seed corpus).
declare -A fixed_runs=(
  [certified_match_fuzz]=120000
  [coordinate_loader_fuzz]=1000000
  [image_data_fuzz]=300000
  [int_text_fuzz]=7000000
  [json_text_fuzz]=1000000
  [obs_messages_fuzz]=2500000
  [settings_loader_fuzz]=350000
  [template_match_fuzz]=9000
)

export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build="$root/build/fuzz"

echo "== Fuzz build (clang, libFuzzer + ASan + UBSan)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DWENDREL_BUILD_FUZZ=ON \
  -DWENDREL_BUILD_TESTS=OFF -DWENDREL_BUILD_UI=OFF >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in "$root"/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

logs="$build/logs"
((fixed)) && logs="$build/fixed/logs"
mkdir -p "$logs" "$build/artifacts"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if ((fixed)); then
  echo "== Fuzzing ${#targets[@]} targets, seed 1 and a fixed number of inputs each, in parallel"
else
  echo "== Fuzzing ${#targets[@]} targets for ${seconds} s each, in parallel"
fi
# The depth of the stack is one of the features, and the sanitizers align
# frames to 32 bytes, so where the stack starts (placed at random, and moved
# by the size of the environment and the arguments) changed some inputs'
# features and so the run. The fixed run starts every target without address
# randomisation and with the same few variables.
same_start=()
if ((fixed)); then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    same_start=(setarch "$(uname -m)" -R env -i PATH="$PATH" ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS")
  else
    echo "Address randomisation cannot be turned off here: the fixed run may differ from run to run"
  fi
fi
declare -A pids
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  # Paths from build/fuzz, where the targets run: the same words whatever
  # the checkout's place (the arguments too are on the stack).
  seeds="../../fuzz/corpus/$name"
  if ((fixed)); then
    # -reload=0: nothing read back during the run. -detect_leaks=0: no leak
    # check after single inputs, which runs an input again when it allocated
    # more than it freed, counting the allocations of every thread (libFuzzer's
    # own start-up among them, at whatever moment); a leak still fails the run
    # when it ends (LeakSanitizer at exit).
    work="fixed/corpus/$name"
    rm -rf "${build:?}/$work"
    how=(-seed=1 -runs="${fixed_runs[$target]:-100000}" -reload=0 -detect_leaks=0)
    start=("${same_start[@]}")
  else
    work="corpus/$name"
    how=(-max_total_time="$seconds")
    start=()
  fi
  mkdir -p "$build/$work"
  dirs=("$work")
  [ -d "$build/$seeds" ] && dirs+=("$seeds")
  # -close_fd_mask=1: the loaders print their complaints to standard output.
  (cd "$build" && exec nice -n 10 "${start[@]}" "./fuzz/$target" "${dirs[@]}" "${how[@]}" \
    -timeout=25 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="artifacts/$name-") >"$logs/$name.log" 2>&1 &
  pids[$target]=$!
done

failed=0
printf '%-22s %12s %9s %7s %7s %7s  %s\n' target execs exec/s cov ft corpus result
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  log="$logs/$name.log"
  result=ok
  wait "${pids[$target]}" || { result="FAILED (see $log)"; failed=1; }
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  last="$(grep -aE '^#[0-9]+' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  printf '%-22s %12s %9s %7s %7s %7s  %s\n' "$target" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" \
    "${corp:--}" "$result"
done
if ((failed)); then
  echo "A fuzz target failed; its input is in $build/artifacts/" >&2
  exit 1
fi
