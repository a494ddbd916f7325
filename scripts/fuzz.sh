#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build/fuzz) and runs every
# one of them, all at once and niced, for the given number of seconds
# (default 600) on its seed corpus fuzz/corpus/<name>/. New inputs collect
# in build/fuzz/corpus/<name>/, findings in build/fuzz/artifacts/, logs in
# build/fuzz/logs/. Prints execs, exec/s and coverage per target; fails when
# any target finds a crash, a leak, undefined behaviour or a hang.
#   scripts/fuzz.sh [seconds] [target...]     e.g. scripts/fuzz.sh 60 int_text_fuzz
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true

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

mkdir -p "$build/logs" "$build/artifacts"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== Fuzzing ${#targets[@]} targets for ${seconds} s each, in parallel"
declare -A pids
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  seeds="$root/fuzz/corpus/$name"
  work="$build/corpus/$name"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # -close_fd_mask=1: the loaders print their complaints to standard output.
  nice -n 10 "$build/fuzz/$target" "${dirs[@]}" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    >"$build/logs/$name.log" 2>&1 &
  pids[$target]=$!
done

failed=0
printf '%-22s %12s %9s %7s %7s %7s  %s\n' target execs exec/s cov ft corpus result
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  log="$build/logs/$name.log"
  result=ok
  wait "${pids[$target]}" || { result="FAILED (see $log)"; failed=1; }
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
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
