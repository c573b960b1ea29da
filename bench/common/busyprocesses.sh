# Busy processes for the load tables, sourced by their scripts: start_busy N starts N shells that
# spin in a loop, start_intermittent N starts N shells that spin and sleep by turns (each for a
# random 0.1 to 1 s, so about half the time and never all in step, as the jobs of a compile or
# the tabs of a browser come and go); stop_busy ends every one started.
busy=()

start_busy() {
  local i
  for ((i = 0; i < $1; ++i)); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
}

start_intermittent() {
  local i
  for ((i = 0; i < $1; ++i)); do
    # EPOCHREALTIME without its point: microseconds.
    bash -c 'while :; do
      end=$(( ${EPOCHREALTIME/./} + (RANDOM % 10 + 1) * 100000 ))
      while (( ${EPOCHREALTIME/./} < end )); do :; done
      sleep 0.$(( RANDOM % 10 ))
    done' &
    busy+=($!)
  done
}

stop_busy() {
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
  busy=()
}
