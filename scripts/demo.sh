#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The demo: installs what is missing, builds the library and both tools in
# build/ (as it is configured, when it is: its build type and options stay
# the user's), starts the stand-in thermal server with three cameras (one on the
# fever profile) and runs the reference host against it for about 15 seconds,
# so that the connection event and transactions with and without
# "exceed_ulimit=1" scroll by. Then it stops both and exits 0.
#
#   scripts/demo.sh            readable output
#   scripts/demo.sh --json     the host's JSON lines, and nothing else, on
#                              standard output (build output and the demo's
#                              own lines go to standard error)
#
# ZOCALORIX_BUILD_DIR names another build directory than build/;
# ZOCALORIX_JOBS limits the parallel build (default: the build tool's own,
# about the number of cores).
set -eu
cd "$(dirname "$0")/.."

host_format=""
case "${1:-}" in
  "") ;;
  --json) host_format="--json" ;;
  *) echo "usage: scripts/demo.sh [--json]" >&2; exit 2 ;;
esac

# The demo's own lines: on stdout for a reader, on stderr beside the JSON.
say() {
  if [ -n "$host_format" ]; then echo "$@" >&2; else echo "$@"; fi
}

# Whatever building prints goes to stderr, so stdout carries the host's
# lines only.
scripts/install-deps.sh >&2
build=${ZOCALORIX_BUILD_DIR:-build}
if [ -f "$build/CMakeCache.txt" ]; then
  if grep -q '^ZOCALORIX_TOOLS:BOOL=OFF$' "$build/CMakeCache.txt"; then
    echo "demo: $build is configured without the tools (ZOCALORIX_TOOLS=OFF);" \
      "ZOCALORIX_BUILD_DIR=<folder> builds the demo elsewhere" >&2
    exit 2
  fi
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" ${ZOCALORIX_JOBS:+-j "$ZOCALORIX_JOBS"} \
  --target MetadataModelZoCalorix zocalorix-sim zocalorix-host >&2

sim=$build/tools/simulator/zocalorix-sim
host=$build/tools/host/zocalorix-host

. scripts/sim_process.sh

# A fresh password for this run only; it lives in a private file and never
# on a command line.
umask 077
od -An -N12 -tx1 /dev/urandom | tr -d ' \n' > "$work/password"
echo >> "$work/password"

# The camera addresses are only labels that bind host channels to cameras;
# nothing connects to them.
cat > "$work/cameras.json" <<'JSON'
{
  "cameras": [
    { "number": 1, "id": "entrance", "ip": "127.0.0.11",
      "profile": "fever:period_ms=12000,base=36.6,peak=38.6" },
    { "number": 2, "id": "lobby", "ip": "127.0.0.12",
      "max_temperature": 36.6, "profile": "constant" },
    { "number": 3, "id": "dock", "ip": "127.0.0.13",
      "max_temperature": 38.9, "profile": "constant" }
  ]
}
JSON

start_sim demo "$sim" --port 0 --user admin --password-file "$work/password" \
  --config "$work/cameras.json"

say "demo: zocalorix-sim listens on 127.0.0.1:$port; running zocalorix-host for 15 s"
say "demo: channel 1 = fever camera, channel 2 = normal camera," \
  "channel 3 = hot camera in Fahrenheit with the keyword fever=1"
# shellcheck disable=SC2086  # host_format is empty or one flag
"$host" run $host_format --duration 15 \
  --server 127.0.0.1 --port "$port" --user admin --password-file "$work/password" \
  --channel 1,127.0.0.11 \
  --channel 2,127.0.0.12 \
  --channel 3,127.0.0.13,100.5,fahrenheit,fever=1

status=0
stop_sim || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: zocalorix-sim exited with $status" >&2
  cat "$work/sim.err" >&2
  exit 1
fi
say "demo: done"
