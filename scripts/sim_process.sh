# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that run zocalorix-sim. Gives them a private work
# folder, $work, removed on exit together with a simulator that still runs,
# and:
#   start_sim NAME COMMAND...  starts the simulator (COMMAND...) with its
#                              output in $work/sim.out and sim.err, and sets
#                              $port once it has printed "port N"; NAME
#                              prefixes the messages when it fails to start
#   stop_sim                   stops it with SIGTERM; returns its exit status
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_sim() {
  sim_name=$1
  shift
  "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  # The simulator prints "port N" as its first line.
  port=""
  tries=0
  while [ -z "$port" ]; do
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "$sim_name: zocalorix-sim ended early:" >&2
      cat "$work/sim.err" >&2
      exit 1
    fi
    port=$(sed -n '1s/^port \([0-9][0-9]*\)$/\1/p' "$work/sim.out")
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "$sim_name: zocalorix-sim did not report its port" >&2
      exit 1
    fi
    [ -n "$port" ] || sleep 0.1
  done
}

stop_sim() {
  kill -TERM "$sim_pid"
  sim_status=0
  wait "$sim_pid" || sim_status=$?
  sim_pid=""
  return "$sim_status"
}
