#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# zocalorix-host.exe under Wine from folders whose names are beyond ASCII
# ("C:\Program Files\ZoCalorix Prüf 2.0", "C:\Program Files\测试 ZoCalorix
# 2.0"), for a user whose name is too (so the private trace file lies in
# "C:\users\jürgen测试\Temp"). In each folder: alone, the program names the
# DLL it looked for; beside the DLL, inspect's text and JSON (valid UTF-8)
# give the real path, on a console too (a pseudo-terminal, which Wine makes a
# console: a message, inspect's text and run --help); run takes its password
# file, CSV file and trace file from the folder; check reads the library's
# traces through the private file. And --library with a relative path names
# a file of the working folder.
#
#   wide_path_check.sh <zocalorix-host.exe> <MetadataModelZoCalorix.dll> <simulator state folder> <work folder>
#
# A Wine prefix of its own, in the work folder, whose user is "jürgen测试".
# Prints one line per check; exits 0 when every check held.
set -u
host=$1
dll=$2
state=$3
work=$4
port=$(cat "$state/port")
failures=0
rm -rf "$work"
mkdir -p "$work"

check() {
  # printf: the names hold backslashes, which dash's echo would read.
  if [ "$1" -eq 0 ]; then printf 'ok   %s\n' "$2"; else printf 'FAIL %s\n' "$2"; failures=$((failures + 1)); fi
}
show() {
  sed 's/^/     | /' "$1"
}

# Wine takes file names and the environment in the Unix locale's encoding.
export LC_ALL=C.UTF-8
export WINEPREFIX="$work/wine" WINEDEBUG=-all USER="jürgen测试" LOGNAME="jürgen测试"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
[ -d "$WINEPREFIX/drive_c/users/$USER" ]
check $? "a Wine prefix whose user folder is C:\\users\\$USER"

# The text of a console, from what a pseudo-terminal received: without the
# terminal's control sequences, carriage returns and blanks (the console
# draws some blanks as cursor moves).
console_text() {
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b[()][A-Z0-9]//g' | tr -d '\r '
}
# Whether the console text in file $1 holds $2, blanks aside.
console_holds() {
  grep -qF -- "$(printf '%s' "$2" | tr -d ' ')" "$1"
}

for name in "ZoCalorix Prüf 2.0" "测试 ZoCalorix 2.0"; do
  dir=$WINEPREFIX/drive_c/Program\ Files/$name
  mkdir -p "$dir"
  win=$(winepath -w "$dir")
  out=$work/$(echo "$name" | tr -c 'A-Za-z0-9\n' '_')
  printf '     folder %s\n' "$win"
  cp "$host" "$dir/zocalorix-host.exe"

  # Alone: the DLL beside it is named, and looked for nowhere else.
  wine "$dir/zocalorix-host.exe" inspect </dev/null >"$out.alone.out" 2>"$out.alone.err"
  rc=$?
  [ "$rc" -eq 1 ] &&
    grep -qF "cannot load the library $win\\MetadataModelZoCalorix.dll: " "$out.alone.err"
  check $? "$name: alone, inspect exits 1 naming $win\\MetadataModelZoCalorix.dll"
  grep 'cannot load' "$out.alone.err" | show /dev/stdin

  cp "$dll" "$dir/MetadataModelZoCalorix.dll"
  wine "$dir/zocalorix-host.exe" inspect </dev/null >"$out.inspect.txt" 2>"$out.inspect.err"
  rc=$?
  [ "$rc" -eq 0 ] && grep -qxF "Library: $win\\MetadataModelZoCalorix.dll" "$out.inspect.txt"
  check $? "$name: inspect prints the DLL's path in UTF-8"
  wine "$dir/zocalorix-host.exe" inspect --json </dev/null >"$out.inspect.json" 2>"$out.json.err"
  rc=$?
  /usr/bin/python3 -c 'import json, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")
sys.exit(0 if json.loads(text)["library"] == sys.argv[2] else 1)' \
    "$out.inspect.json" "$win\\MetadataModelZoCalorix.dll"
  valid=$?
  [ "$rc" -eq 0 ] && [ "$valid" -eq 0 ]
  check $? "$name: inspect --json is UTF-8 and gives the real path"

  # On a console: a message (standard error) and inspect's text (standard
  # output) both legible, whatever the console's code page.
  script -qec "stty cols 400 rows 50; wine '$dir/zocalorix-host.exe' inspect --library '$win\\无.dll'" \
    /dev/null </dev/null 2>&1 | console_text >"$out.console_error.txt"
  console_holds "$out.console_error.txt" "cannot load the library $win\\无.dll: "
  check $? "$name: on a console, the message shows the path as given"
  script -qec "stty cols 400 rows 50; wine '$dir/zocalorix-host.exe' inspect" \
    /dev/null </dev/null 2>&1 | console_text >"$out.console.txt"
  console_holds "$out.console.txt" "Library: $win\\MetadataModelZoCalorix.dll"
  check $? "$name: on a console, inspect shows the path"
  script -qec "stty cols 400 rows 50; wine '$dir/zocalorix-host.exe' run --help" \
    /dev/null </dev/null 2>&1 | console_text >"$out.console_help.txt"
  console_holds "$out.console_help.txt" "--library TEXT=$win\\MetadataModelZoCalorix.dll"
  check $? "$name: on a console, run --help shows the default path"

  # run: the password file, the CSV file and the user's trace file in the
  # folder, named on the command line and in the environment.
  cp "$state/password" "$dir/password – ü.txt"
  ZOCALORIX_DEBUG_FILE="$win\\traces ü.txt" wine "$dir/zocalorix-host.exe" run --server 127.0.0.1 \
    --user admin --port "$port" --password-file "$win\\password – ü.txt" \
    --channel 11,127.0.0.21 --duration 3 --csv "$win\\readings ü.csv" \
    </dev/null >"$out.run.out" 2>"$out.run.err"
  rc=$?
  [ "$rc" -eq 0 ] && grep -q ' status 3601 connected$' "$out.run.out" &&
    grep -q ' channel 11  cam_ip=127.0.0.21 .* ALARM "exceed_ulimit=1"$' "$out.run.out"
  check $? "$name: run with the password file of the folder: 0, 3601, a reading with the keyword"
  [ "$rc" -eq 0 ] || show "$out.run.err"
  grep -q ',11,127.0.0.21,' "$dir/readings ü.csv"
  check $? "$name: run --csv writes its rows to the folder"
  grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z \[ZO_CALORIX\]\(' \
    "$dir/traces ü.txt"
  check $? "$name: the library's traces reach ZOCALORIX_DEBUG_FILE in the folder"

  # check reads the library's traces through its private file, made in the
  # user's temporary folder.
  ZOCALORIX_TEST_PASSWORD=$(cat "$state/password") wine "$dir/zocalorix-host.exe" check \
    --server 127.0.0.1 --user admin --port "$port" --password-env ZOCALORIX_TEST_PASSWORD \
    --channel 11,127.0.0.21 </dev/null >"$out.check.out" 2>"$out.check.err"
  rc=$?
  [ "$rc" -eq 0 ] && grep -q '^verdict: OK: ' "$out.check.out" &&
    grep -Eq '^library: [0-9T:.-]+Z \[ZO_CALORIX\]' "$out.check.out"
  check $? "$name: check: 0, verdict OK, the library's traces through the private file in C:\\users\\$USER\\Temp"
done

# --library with a relative path names the working folder's file (here no
# DLL at all), not one that LoadLibrary would find first beside the program.
mkdir -p "$work/relative"
echo "not a DLL" >"$work/relative/MetadataModelZoCalorix.dll"
(cd "$work/relative" && wine "$dir/zocalorix-host.exe" inspect --library MetadataModelZoCalorix.dll \
  </dev/null >"$work/relative.out" 2>"$work/relative.err")
rc=$?
[ "$rc" -eq 1 ] && [ ! -s "$work/relative.out" ] &&
  grep -q '^zocalorix-host: cannot load the library MetadataModelZoCalorix.dll: ' "$work/relative.err"
check $? "--library with a relative path takes the working folder's file alone"
show "$work/relative.err"

wineserver -k </dev/null >/dev/null 2>&1
echo "$([ "$failures" -eq 0 ] && echo passed || echo FAILED): $failures failed"
[ "$failures" -eq 0 ]
