#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# zocalorix-host.exe under Wine against the stand-in thermal server on
# 127.0.0.1: check's verdicts and exit codes (0 healthy, 4 wrong password,
# 3 closed port), run for a duration (3601, transactions with and without the
# keyword, the CSV file), run --web serving /api/state, and Ctrl-C (Wine
# turns SIGINT into the console's CTRL_C_EVENT) stopping cleanly; and the
# program's imports and version resource.
#
#   host_exe_check.sh <zocalorix-host.exe> <version> <simulator state folder> <work folder>
#
# Prints one line per check; exits 0 when every check held.
set -u
host=$1
version=$2
state=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
port=$(cat "$state/port")
ZOCALORIX_TEST_PASSWORD=$(cat "$state/password")
ZOCALORIX_WRONG_PASSWORD=not-the-password
export ZOCALORIX_TEST_PASSWORD ZOCALORIX_WRONG_PASSWORD
failures=0
rm -rf "$work"
mkdir -p "$work"

check() {
  if [ "$1" -eq 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}
show() {
  sed 's/^/     | /' "$1"
}
# A port on which nothing listens: bound, read and closed again.
closed_port=$(/usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

# Imports: Windows system DLLs only.
imports=$(x86_64-w64-mingw32-objdump -p "$host" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
echo "     imports: $imports"
echo "$imports" | tr ' ' '\n' | grep -v '^$' |
  grep -qvx 'kernel32.dll\|msvcrt.dll\|ws2_32.dll\|advapi32.dll\|user32.dll\|shell32.dll'
check $((1 - $?)) "zocalorix-host.exe imports only Windows system DLLs"
/usr/bin/python3 "$here/version_resource_check.py" "$host" "$version" zocalorix-host.exe \
  >"$work/version.txt"
check $? "zocalorix-host.exe carries its version resource"

run_host() {
  out=$1
  shift
  wine "$host" "$@" </dev/null >"$work/$out.out" 2>"$work/$out.err"
  echo $? >"$work/$out.rc"
}

server="--server 127.0.0.1 --user admin"
# shellcheck disable=SC2086
run_host healthy check $server --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21
[ "$(cat "$work/healthy.rc")" -eq 0 ] && grep -q '^verdict: OK: ' "$work/healthy.out" &&
  grep -q '^library: \[ZO_CALORIX\]' "$work/healthy.out"
check $? "check on a healthy server: 0, verdict OK, the library's traces from its file"
show "$work/healthy.out"
# shellcheck disable=SC2086
run_host password check $server --port "$port" --password-env ZOCALORIX_WRONG_PASSWORD \
  --channel 11,127.0.0.21
[ "$(cat "$work/password.rc")" -eq 4 ] &&
  grep -q '^verdict: FAIL (credentials refused): 401' "$work/password.out"
check $? "check with a wrong password: 4, credentials refused (401)"
grep '^verdict' "$work/password.out" | show /dev/stdin
# shellcheck disable=SC2086
run_host closed check $server --port "$closed_port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21
[ "$(cat "$work/closed.rc")" -eq 3 ] &&
  grep -q '^verdict: FAIL (unreachable): connection refused' "$work/closed.out"
check $? "check on a closed port: 3, unreachable, connection refused"
grep '^verdict' "$work/closed.out" | show /dev/stdin

# run for a duration, with the CSV export.
# shellcheck disable=SC2086
run_host duration run $server --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21 --channel 12,127.0.0.22 --duration 3 --csv "$work/readings.csv"
[ "$(cat "$work/duration.rc")" -eq 0 ] && grep -q ' status 3601 connected$' "$work/duration.out" &&
  grep -q ' channel 11  cam_ip=127.0.0.21 .* ALARM "exceed_ulimit=1"$' "$work/duration.out" &&
  grep -q ' channel 12  cam_ip=127.0.0.22  max=36.6  ulimit=37.5$' "$work/duration.out" &&
  grep -q '^stopped (duration): ' "$work/duration.out"
check $? "run --duration: 0, 3601, channel 11 with the keyword, channel 12 without"
head -4 "$work/duration.out" | show /dev/stdin
grep -q ',11,127.0.0.21,' "$work/readings.csv" && grep -q ',12,127.0.0.22,' "$work/readings.csv"
check $? "run --csv: rows of both channels"

# run --web on any free port: /api/state while it runs, then Ctrl-C.
wine "$host" run $server --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21 --web 127.0.0.1:0 --json </dev/null >"$work/web.out" 2>"$work/web.err" &
pid=$!
url=""
tries=0
while [ -z "$url" ] && [ "$tries" -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
  url=$(sed -n 's/.*"event":"web","url":"\([^"]*\)".*/\1/p' "$work/web.out")
  [ -n "$url" ] || { sleep 0.1; tries=$((tries + 1)); }
done
tries=0
while ! grep -q '"code":3601' "$work/web.out" && [ "$tries" -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.1
  tries=$((tries + 1))
done
/usr/bin/python3 - "$url" >"$work/state.txt" 2>&1 <<'PY'
import json, sys, time, urllib.request
url = sys.argv[1]
for attempt in range(50):
    with urllib.request.urlopen(url + "api/state", timeout=10) as reply:
        state = json.load(reply)
    text = json.dumps(state)
    if "127.0.0.21" in text and "38.9" in text:
        print("state:", text[:200])
        sys.exit(0)
    time.sleep(0.2)
print("no reading in", text[:400])
sys.exit(1)
PY
check $? "run --web 127.0.0.1:0: /api/state at $url holds channel 11's reading"
show "$work/state.txt"
/usr/bin/python3 - "$url" >"$work/chart.txt" 2>&1 <<'PY'
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1] + "lib/dygraph.min.js", timeout=10) as reply:
    body = reply.read()
sys.exit(0 if len(body) > 100000 and b"Dygraph" in body else 1)
PY
check $? "run --web: the chart library served from inside the program"
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] && grep -q '"event":"stopped","reason":"SIGINT"' "$work/web.out" &&
  grep -q '"code":3600' "$work/web.out"
check $? "Ctrl-C (CTRL_C_EVENT): exit 0, 3600, stopped for SIGINT"
tail -3 "$work/web.out" | show /dev/stdin

echo "$([ "$failures" -eq 0 ] && echo passed || echo FAILED): $failures failed"
[ "$failures" -eq 0 ]
