#!/usr/bin/env bash
# scripts/stress-test.sh [RUNS] [BUSY]
# Builds, then runs the whole suite RUNS times (default 3) with one test per core under a virtual X
# display while BUSY processes (default half the cores) each keep a core busy, as on a loaded CI
# machine. Prints every failing test with its run and exits non-zero if any test failed in any run.
# Not part of CI (it takes RUNS times the suite): run it after changing tests, waits or threads.
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=C.UTF-8

cores=$(nproc)
RUNS=${1:-3}
BUSY=${2:-$((cores / 2))}
case "$RUNS$BUSY" in
  *[!0-9]*) echo "usage: scripts/stress-test.sh [RUNS] [BUSY]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR"

busy_pids=()
stop_busy() {
  for pid in "${busy_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${busy_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
}
trap stop_busy EXIT INT TERM

for ((i = 0; i < BUSY; i++)); do
  # A shell loop keeps exactly one core busy and ends with its process id.
  bash -c 'while :; do :; done' &
  busy_pids+=("$!")
done
echo "stress-test: $RUNS runs of the suite on $cores cores with $BUSY busy processes (${busy_pids[*]:-none})"

logs="$BUILD_DIR/stress-test"
rm -rf "$logs"
mkdir -p "$logs"
failed=0
for ((run = 1; run <= RUNS; run++)); do
  start=$(date +%s)
  status=0
  (cd "$BUILD_DIR" &&
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
      ctest --output-on-failure --parallel "$cores" --timeout 900) >"$logs/run-$run.log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  summary=$(grep -E '^[0-9]+% tests passed' "$logs/run-$run.log" || echo "no summary")
  echo "run $run: $summary, ${seconds} s, load $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$status" -ne 0 ]; then
    failed=1
    # ctest lists each failed or timed-out test after this line.
    sed -n '/The following tests FAILED:/,$p' "$logs/run-$run.log" | grep -E '^\s+[0-9]+ - ' |
      sed "s/^\s*/run $run: FAILED /" || echo "run $run: failed before any test result (see $logs/run-$run.log)"
  fi
done

stop_busy
if [ "$failed" -ne 0 ]; then
  echo "stress-test: failures above; logs in $logs"
  exit 1
fi
echo "stress-test: every run passed"
