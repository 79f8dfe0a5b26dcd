#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Starts and stops the stand-in thermal server (a Linux program) for the
# Windows host's run: two cameras, 127.0.0.21 above the default limit of 37.5
# and 127.0.0.22 below it, Basic credentials with a password made for this run.
#
#   simulator.sh start|stop <zocalorix-sim> <state folder>
#
# The state folder receives "port", "password" and "pid".
set -eu
action=$1
sim=$2
state=$3

case "$action" in
  start)
    # A server left by an interrupted run of the same folder goes first.
    if [ -f "$state/pid" ]; then
      kill -TERM "$(cat "$state/pid")" 2>/dev/null || true
    fi
    rm -rf "$state"
    mkdir -p "$state"
    umask 077
    od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$state/password"
    cat >"$state/cameras.json" <<'JSON'
{
  "cameras": [
    { "number": 1, "id": "hot", "ip": "127.0.0.21", "max_temperature": 38.9,
      "profile": "constant" },
    { "number": 2, "id": "normal", "ip": "127.0.0.22", "max_temperature": 36.6,
      "profile": "constant" }
  ]
}
JSON
    # Detached from ctest's pipes, so that ctest does not wait for it.
    # Bounded, so that an interrupted run leaves no server behind for long.
    "$sim" --port 0 --user admin --password-file "$state/password" \
      --config "$state/cameras.json" --duration 1800 </dev/null >"$state/out" 2>"$state/err" &
    echo $! >"$state/pid"
    tries=0
    while ! grep -q '^port [0-9]' "$state/out" 2>/dev/null; do
      if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
        echo "zocalorix-sim ended early:" >&2
        cat "$state/err" >&2
        exit 1
      fi
      tries=$((tries + 1))
      [ "$tries" -le 600 ] || { echo "zocalorix-sim reported no port" >&2; exit 1; }
      sleep 0.1
    done
    sed -n '1s/^port \([0-9][0-9]*\)$/\1/p' "$state/out" >"$state/port"
    ;;
  stop)
    [ -f "$state/pid" ] || exit 0
    kill -TERM "$(cat "$state/pid")" 2>/dev/null || true
    rm -f "$state/pid"
    ;;
  *)
    echo "usage: simulator.sh start|stop <zocalorix-sim> <state folder>" >&2
    exit 2
    ;;
esac
