#!/usr/bin/env bash
# Fill holes beside busy processes, as a user meets it with other work running: for 0, half the
# processors, all of them and twice as many busy processes (each a shell spinning in a loop, started
# and ended here), and for half and all the processors' count of processes that spin and sleep by
# turns (the jobs of a compile, a browser's tabs), one fill and a second fill of its result with
#   before: as fills ran before, on one solver thread per processor, waiting threads spinning a while,
#           small pages
#   now:    as fills run now, on the threads the machine can give, waiting threads spinning briefly
#           (the solver's threads of each fill in brackets)
#   one:    on one solver thread
# and the machine's load average (1 minute) when the row ends. A cell that takes longer than the
# limit is ended and shown as "> limit".
# Usage: bench/holefilling/loadtable.sh [--limit SECONDS] [--resolution N] [--program HOLEFILLING] MESH.ply
set -euo pipefail

limit=1800
resolution=256
program="$(dirname "$0")/../../build/bench/holefilling/holefilling"
while [ $# -gt 1 ]; do
  case "$1" in
    --limit) limit=$2; shift 2 ;;
    --resolution) resolution=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || [ ! -x "$program" ]; then
  echo "usage: loadtable.sh [--limit SECONDS] [--resolution N] [--program HOLEFILLING] MESH.ply" >&2
  echo "(build the holefilling benchmark first: cmake --build build --target holefilling)" >&2
  exit 2
fi
mesh=$1
cores=$(nproc)

# shellcheck source=../common/busyprocesses.sh
source "$(dirname "$0")/../common/busyprocesses.sh"
trap stop_busy EXIT

# One cell: "fill s + second fill s", or "> limit s".
cell() {
  local output
  if ! output=$(timeout "$limit" "$program" --resolution "$resolution" --again "$@" "$mesh" 2>&1); then
    echo "> $limit s"
    return
  fi
  local first second threads
  first=$(sed -n 's/.*fill holes: median \([0-9]*\) ms.*/\1/p' <<<"$output")
  second=$(sed -n 's/.*filled again in \([0-9]*\) ms.*/\1/p' <<<"$output")
  threads=$(sed -n 's/.*Poisson solver runs on \([0-9]*\) threads.*/\1/p' <<<"$output" | paste -sd,)
  if [ -z "$first" ] || [ -z "$second" ]; then
    echo "failed"
    return
  fi
  awk -v a="$first" -v b="$second" -v t="$threads" \
    'BEGIN { printf "%.1f s + %.1f s%s\n", a / 1000, b / 1000, t == "" ? "" : " (" t ")" }'
}

echo "Fill holes and a second fill of $mesh at ${resolution}^3 on $cores processors; each cell: first fill +"
echo "second fill"
printf '| %-15s | %-11s | %-22s | %-22s | %-22s |\n' "busy processes" "load (1 min)" "before, $cores threads" \
  "now" "one thread"
printf '|%s|%s|%s|%s|%s|\n' "-----------------" "-------------" "------------------------" \
  "------------------------" "------------------------"
for row in 0 $((cores / 2)) "$cores" $((2 * cores)) "$((cores / 2)) by turns" "$cores by turns"; do
  n=${row%% *}
  if [ "$row" = "$n" ]; then start_busy "$n"; else start_intermittent "$n"; fi
  before=$(cell --all-threads --defaults)
  now=$(cell)
  one=$(cell --threads 1)
  load=$(cut -d' ' -f1 /proc/loadavg)
  stop_busy
  printf '| %-15s | %-11s | %-22s | %-22s | %-22s |\n' "$row" "$load" "$before" "$now" "$one"
done
