# Busy processes for the load tables, sourced by their scripts: start_busy N starts N shells that
# spin in a loop, stop_busy ends every one started.
busy=()

start_busy() {
  local i
  for ((i = 0; i < $1; ++i)); do
    sh -c 'while :; do :; done' &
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
