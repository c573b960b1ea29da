#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]
# Builds the libFuzzer targets of the readers of outside data with clang (address and
# undefined-behaviour sanitizers) and runs each for SECONDS (default 60) from seeds written by the
# project's own writers plus the saved findings of tests/data/fuzz/<target>/. Exits non-zero when
# any target finds a crash, a leak, an out-of-memory or a time-out; the input is kept in
# $FUZZ_BUILD_DIR/findings/. Prints executions and coverage per target.
#
#   FUZZ_BUILD_DIR  build folder (default build-fuzz)
#   FUZZ_JOBS       targets run at the same time (default half the cores)
#   FUZZ_TARGETS    names to run (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=C.UTF-8

SECONDS_PER_TARGET=${1:-60}
if ! [[ "$SECONDS_PER_TARGET" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$JOBS" -ge 1 ] || JOBS=1
ALL_TARGETS="tvs_stream tvs_player frame_codec tvms tum datafile png property_file ply tcf marker source_registry"
TARGETS=${FUZZ_TARGETS:-$ALL_TARGETS}

bash scripts/install-deps.sh

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DQUENDRIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
programs=(fuzz_seeds)
for t in $TARGETS; do programs+=("fuzz_$t"); done
cmake --build "$BUILD_DIR" --target "${programs[@]}"

BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
SEEDS="$BUILD_DIR/fuzz-seeds"
rm -rf "$SEEDS" "$BUILD_DIR/fuzz-logs" "$BUILD_DIR/fuzz-tmp"
mkdir -p "$SEEDS" "$BUILD_DIR/fuzz-corpus" "$BUILD_DIR/findings" "$BUILD_DIR/fuzz-logs" "$BUILD_DIR/fuzz-tmp"
# Leaks of a run count as findings; the seeds' writer is checked by the replay test instead.
ASAN_OPTIONS=detect_leaks=0 "$BUILD_DIR/fuzz/fuzz_seeds" "$SEEDS" >/dev/null

run_target() {
  local t=$1
  local corpus="$BUILD_DIR/fuzz-corpus/$t"
  local findings="tests/data/fuzz/$t"
  local inputs=("$corpus" "$SEEDS/$t")
  mkdir -p "$corpus" "$BUILD_DIR/fuzz-tmp/$t"
  [ -d "$findings" ] && inputs+=("$findings")
  # Each target's helper files go to its own temporary folder.
  TMPDIR="$BUILD_DIR/fuzz-tmp/$t" \
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD_DIR/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2560 \
      -malloc_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/$t-" \
      "${inputs[@]}" >"$BUILD_DIR/fuzz-logs/$t.log" 2>&1
}

echo "fuzz: ${SECONDS_PER_TARGET} s per target, ${JOBS} at a time"
pids=()
names=()
for t in $TARGETS; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done

failed=0
printf '%-16s %-8s %12s %10s %10s\n' target result executions coverage features
for i in "${!pids[@]}"; do
  t=${names[$i]}
  log="$BUILD_DIR/fuzz-logs/$t.log"
  if wait "${pids[$i]}"; then result=ok; else result=FINDING; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-16s %-8s %12s %10s %10s\n' "$t" "$result" "${runs:-?}" "${cov:-?}" "${ft:-?}"
done
rm -rf "$BUILD_DIR/fuzz-tmp"

if [ "$failed" -ne 0 ]; then
  echo "fuzz: findings; see $BUILD_DIR/fuzz-logs/ and the inputs in $BUILD_DIR/findings/" >&2
  exit 1
fi
echo "fuzz: no finding"
