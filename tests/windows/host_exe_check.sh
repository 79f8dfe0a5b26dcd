#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# zocalorix-host.exe under Wine against the stand-in thermal server on
# 127.0.0.1: check's verdicts and exit codes (0 healthy, 4 wrong password,
# 3 closed port), run for a duration (3601, transactions with and without the
# keyword, the CSV file), run with a wrong password saying why at once,
# run --web serving /api/state to the view's own Host alone and refusing a
# port in use, cutting off a flood of a body and one of header lines
# within its memory bound, and Ctrl-C (Wine turns SIGINT into the console's
# CTRL_C_EVENT) stopping cleanly; and the program's imports and version
# resource.
#
#   host_exe_check.sh <zocalorix-host.exe> <version> <simulator state folder> <work folder> <MetadataModelZoCalorix.dll>
#
# Prints one line per check; exits 0 when every check held.
set -u
host=$1
version=$2
state=$3
work=$4
library=$5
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

# The build folder's program: the DLL is not beside it, and it looks nowhere
# else.
server="--server 127.0.0.1 --user admin --library $library"
# shellcheck disable=SC2086
run_host healthy check $server --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21
[ "$(cat "$work/healthy.rc")" -eq 0 ] && grep -q '^verdict: OK: ' "$work/healthy.out" &&
  grep -Eq '^library: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z \[ZO_CALORIX\]\([0-9]{8}\):0170 ' \
    "$work/healthy.out"
check $? "check on a healthy server: 0, verdict OK, the library's traces from its file, timed"
show "$work/healthy.out"
# With the user's own trace file, which gets the library's lines as the
# library writes a file: each after its UTC time.
# shellcheck disable=SC2086
(ZOCALORIX_DEBUG_FILE=$work/user_traces.txt && export ZOCALORIX_DEBUG_FILE &&
  run_host password check $server --port "$port" --password-env ZOCALORIX_WRONG_PASSWORD \
    --channel 11,127.0.0.21)
[ "$(cat "$work/password.rc")" -eq 4 ] &&
  grep -q '^verdict: FAIL (credentials refused): 401' "$work/password.out"
check $? "check with a wrong password: 4, credentials refused (401)"
grep '^verdict' "$work/password.out" | show /dev/stdin
timed='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z \[ZO_CALORIX\]\([0-9]{8}\):[0-9]{4} '
grep -Eq "^${timed}127\.0\.0\.1:$port: 401 refused" "$work/user_traces.txt" &&
  ! grep -Evq "^$timed" "$work/user_traces.txt"
check $? "the user's ZOCALORIX_DEBUG_FILE: every line after its UTC time, the 401 among them"
# Without a file of the user's, the lines go to OutputDebugStringA as the
# library writes them there, the tag first (Wine's debugstr channel shows them).
# shellcheck disable=SC2086
(WINEDEBUG=-all,warn+debugstr && export WINEDEBUG &&
  run_host closed check $server --port "$closed_port" --password-env ZOCALORIX_TEST_PASSWORD \
    --channel 11,127.0.0.21)
[ "$(cat "$work/closed.rc")" -eq 3 ] &&
  grep -q '^verdict: FAIL (unreachable): connection refused' "$work/closed.out"
check $? "check on a closed port: 3, unreachable, connection refused"
grep '^verdict' "$work/closed.out" | show /dev/stdin
grep -q "OutputDebugStringA \"\\[ZO_CALORIX\\]([0-9]*):0151 127\\.0\\.0\\.1:$closed_port: connect refused" \
  "$work/closed.err"
check $? "the trace passed on to OutputDebugStringA begins with the tag, without the time"
grep -m 1 'OutputDebugStringA' "$work/closed.err" | show /dev/stdin

# run for a duration, with the CSV export.
# shellcheck disable=SC2086
run_host duration run $server --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21 --channel 12,127.0.0.22 --duration 3 --csv "$work/readings.csv"
[ "$(cat "$work/duration.rc")" -eq 0 ] && grep -q ' status 3601 connected$' "$work/duration.out" &&
  grep -q ' channel 11  cam_ip=127.0.0.21 .* ALARM "exceed_ulimit=1"$' "$work/duration.out" &&
  grep -q ' channel 12  cam_ip=127.0.0.22  max=36.6 degC  ulimit=37.5 degC (set as 37.5)$' \
    "$work/duration.out" &&
  grep -q '^stopped (duration): ' "$work/duration.out"
check $? "run --duration: 0, 3601, channel 11 with the keyword, channel 12 without; degC where the output is no console"
head -4 "$work/duration.out" | show /dev/stdin
grep -q ',11,127.0.0.21,' "$work/readings.csv" && grep -q ',12,127.0.0.22,' "$work/readings.csv"
check $? "run --csv: rows of both channels"

# Waits for a line of file $1 that matches $2 while process $3 runs, for at
# most 30 s; the line on standard output.
wait_line() {
  tries=0
  while ! grep -q "$2" "$1" && [ "$tries" -lt 300 ] && kill -0 "$3" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
  done
  grep -m 1 "$2" "$1"
}

# run with a wrong password: the reason at once (from the library's traces,
# read through the host's private file), then Ctrl-C; the summary names it,
# and the password is in no output.
# shellcheck disable=SC2086
wine "$host" run $server --port "$port" --password-env ZOCALORIX_WRONG_PASSWORD \
  --channel 11,127.0.0.21 </dev/null >"$work/refused.out" 2>"$work/refused.err" &
pid=$!
wait_line "$work/refused.out" ' not connected (credentials refused): .*401' "$pid" >/dev/null
told=$?
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
[ "$told" -eq 0 ] && [ "$rc" -eq 3 ] &&
  grep -q 'never connected to 127.0.0.1:.*: credentials refused: ' "$work/refused.err" &&
  ! grep -q 'no reading: is camera' "$work/refused.err" &&
  ! grep -q "$ZOCALORIX_WRONG_PASSWORD" "$work/refused.out" "$work/refused.err"
check $? "run with a wrong password: \"not connected (credentials refused)\" at once, exit 3"
grep 'not connected' "$work/refused.out" | show /dev/stdin

# run --web on the simulator's port: refused, the address is in use.
# shellcheck disable=SC2086
run_host in_use run $server --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
  --channel 11,127.0.0.21 --web "127.0.0.1:$port" --duration 30
[ "$(cat "$work/in_use.rc")" -eq 1 ] && grep -q 'address in use' "$work/in_use.err"
check $? "run --web on a port in use: 1, address in use"
show "$work/in_use.err"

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
wait_line "$work/web.out" '"code":3601' "$pid" >/dev/null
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
/usr/bin/python3 - "$url" >"$work/hosts.txt" 2>&1 <<'PY'
import sys, urllib.error, urllib.parse, urllib.request
url = sys.argv[1]
port = urllib.parse.urlsplit(url).port
failed = 0
for host, status in (("localhost:%d" % port, 200), ("rebound.example:%d" % port, 421)):
    request = urllib.request.Request(url + "api/state", headers={"Host": host})
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            got = reply.status
    except urllib.error.HTTPError as error:
        got = error.code
    print(host, got)
    failed += got != status
sys.exit(failed)
PY
check $? "run --web: /api/state for Host localhost, 421 for another name"
show "$work/hosts.txt"
# One flood of each kind (a body, header lines without end): cut off, and
# the host's resident memory (of the Wine process, a Linux one) within
# 16 MiB of its size before.
/usr/bin/python3 "$here/../host/view_flood.py" --pid "$pid" \
  --port "$(echo "$url" | sed 's/.*:\([0-9]*\)\/$/\1/')" >"$work/flood.txt" 2>&1
check $? "run --web: floods of a body and of header lines cut off, memory bounded"
show "$work/flood.txt"
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] && grep -q '"event":"stopped","reason":"SIGINT"' "$work/web.out" &&
  grep -q '"code":3600' "$work/web.out"
check $? "Ctrl-C (CTRL_C_EVENT): exit 0, 3600, stopped for SIGINT"
tail -3 "$work/web.out" | show /dev/stdin

echo "$([ "$failures" -eq 0 ] && echo passed || echo FAILED): $failures failed"
[ "$failures" -eq 0 ]
