#!/usr/bin/env bash
# Every OpenMP job quiet and beside one busy process per processor (each a shell spinning in a loop,
# started and ended here): as the loops ran before (a thread per processor whatever runs beside them),
# as they run now (the threads the machine can give) and on one thread. A table of median times, with
# the machine's load average (1 minute) as each run of the jobs ends.
# Usage: bench/openmpjobs/loadtable.sh [--runs N] [--program OPENMPJOBS] [SCAN.ply]
set -euo pipefail

runs=3
program="$(dirname "$0")/../../build/bench/openmpjobs/openmpjobs"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ ! -x "$program" ]; then
  echo "usage: loadtable.sh [--runs N] [--program OPENMPJOBS] [SCAN.ply]" >&2
  echo "(build the benchmark first: cmake --build build --target openmpjobs)" >&2
  exit 2
fi
cores=$(nproc)
work=$(mktemp -d)
# shellcheck source=../common/busyprocesses.sh
source "$(dirname "$0")/../common/busyprocesses.sh"
trap 'stop_busy; rm -rf "$work"' EXIT

for n in 0 "$cores"; do
  start_busy "$n"
  for setting in before now one; do
    case $setting in
      before) options=(--as-before) ;;
      now) options=() ;;
      one) options=(--threads 1) ;;
    esac
    "$program" --runs "$runs" "${options[@]}" "$@" 2>/dev/null >"$work/$setting-$n"
    echo "load $(cut -d' ' -f1 /proc/loadavg)" >>"$work/$setting-$n"
  done
  stop_busy
done

median() { sed -n "s/^$1 *median *\([0-9]*\) ms.*/\1/p" "$2"; }
load() { sed -n 's/^load //p' "$1"; }
head -n 1 "$work/now-0"
echo "Median ms of $runs runs; the last row: load average (1 min) as each run of the jobs ended"
row() { printf '| %-18s | %9s | %9s | %9s | %9s | %9s | %9s | %11s |\n' "$@"; }
row "job" "quiet bef" "quiet now" "quiet 1" "busy bef" "busy now" "busy 1" "busy now/1"
row "------------------" "---------" "---------" "---------" "---------" "---------" "---------" "-----------"
sed -n 's/^\(.*[^ ]\) *median.*/\1/p' "$work/now-0" | while IFS= read -r job; do
  cells=()
  for n in 0 "$cores"; do
    for setting in before now one; do
      cells+=("$(median "$job" "$work/$setting-$n")")
    done
  done
  ratio=$(awk -v a="${cells[4]}" -v b="${cells[5]}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  row "$job" "${cells[@]}" "$ratio"
done
loads=()
for n in 0 "$cores"; do
  for setting in before now one; do
    loads+=("$(load "$work/$setting-$n")")
  done
done
row "load (1 min)" "${loads[@]}" ""
