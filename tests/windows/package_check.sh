#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the Windows zip as a Windows integrator receives it: its name and
# contents, README.txt's CRLF line ends and what it states, SHA256SUMS, the
# version resources; then builds the example host from the zip alone (its
# source and headers) with mingw-w64 and runs it under Wine against the
# stand-in thermal server, and compiles the zip's headers with clang in
# Microsoft's ABI.
#
#   package_check.sh <folder of the zip> <version> <simulator state folder> <work folder>
#
# Prints one line per check; exits 0 when every check held.
set -u
zips=$1
version=$2
state=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
name=MetadataModelZoCalorix-$version-win64
failures=0

check() {
  if [ "$1" -eq 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}

rm -rf "$work"
mkdir -p "$work"
[ -f "$zips/$name.zip" ]
check $? "the zip is named $name.zip"
[ "$(ls "$zips" | grep -c 'win64\.zip$')" -eq 1 ]
check $? "it is the only Windows zip"
(cd "$work" && unzip -q "$zips/$name.zip")
check $? "unzip"
root=$work/$name
for file in MetadataModelZoCalorix.dll zocalorix-host.exe zocalorix/plugin_model.h \
  zocalorix/settings.h LICENSE.txt CHANGELOG.md README.txt examples/minimal_host/main.cpp \
  SHA256SUMS; do
  [ -f "$root/$file" ]
  check $? "the zip holds $file"
done

# Every line of README.txt ends in CR LF.
lines=$(wc -l <"$root/README.txt")
[ "$lines" -gt 0 ] && [ "$(grep -c "$(printf '\r')\$" "$root/README.txt")" -eq "$lines" ]
check $? "README.txt has CRLF line ends"
for text in "$version" "LoadLibrary" "CreatePluginModel" "ReleasePluginModel" "Start()" \
  "ConnectServer" "OutputDebugStringA" "ZOCALORIX_DEBUG_FILE" "REG_MULTI_SZ" "Environment" \
  "Capture Global Win32"; do
  grep -qF -- "$text" "$root/README.txt"
  check $? "README.txt states $text"
done
(cd "$root" && sha256sum --quiet -c SHA256SUMS)
check $? "SHA256SUMS holds"
[ "$(wc -l <"$root/SHA256SUMS")" -eq "$(cd "$root" && find . -type f ! -name SHA256SUMS | wc -l)" ]
check $? "SHA256SUMS lists every other file"
/usr/bin/python3 "$here/version_resource_check.py" "$root/MetadataModelZoCalorix.dll" "$version" \
  MetadataModelZoCalorix.dll >"$work/dll_version.txt"
check $? "the zip's DLL carries its version resource"
if [ -f "$root/zocalorix-host.exe" ]; then
  /usr/bin/python3 "$here/version_resource_check.py" "$root/zocalorix-host.exe" "$version" \
    zocalorix-host.exe >"$work/host_version.txt"
  check $? "the zip's zocalorix-host.exe carries its version resource"
fi

# The host of the zip finds the DLL beside it, whatever the working folder.
(cd "$work" && wine "$root/zocalorix-host.exe" inspect --json </dev/null >"$work/inspect.json" 2>/dev/null)
check $? "the zip's zocalorix-host.exe inspect exits 0"
/usr/bin/python3 -c 'import json, sys
found = json.load(open(sys.argv[1]))
sys.exit(0 if found["library"].endswith(sys.argv[2] + "\\MetadataModelZoCalorix.dll")
         and found["identity"]["model_id"] == "ID_ZOCALORIX" else 1)' "$work/inspect.json" "$name"
check $? "the zip's zocalorix-host.exe loads the DLL beside it"

# No path of the build machine: in no binary of the zip (strings, 8-bit and
# UTF-16, whole or in pieces), nor in what the program says when it stands
# alone in C:\ (the build folder's DLL still exists, and must not be loaded).
source=$(cd "$here/../.." && pwd)
find "$root" -type f \( -name '*.dll' -o -name '*.exe' \) | LC_ALL=C sort | tr '\n' '\0' |
  xargs -0 /usr/bin/python3 "$here/build_paths_check.py" "$source" "$zips" >"$work/build_paths.txt"
check $? "no binary of the zip holds a path of the build machine ($(tail -1 "$work/build_paths.txt"))"
sed '$d' "$work/build_paths.txt" | sed 's/^/     | /'  # the findings, if any
if [ -f "$zips/lib/MetadataModelZoCalorix.dll" ]; then
  ! /usr/bin/python3 "$here/build_paths_check.py" "$source" "$zips" \
    "$zips/lib/MetadataModelZoCalorix.dll" >/dev/null
  check $? "the same search finds the build folder in the build's own unstripped DLL"
fi
alone_name=zocalorix-alone-$$
# shellcheck disable=SC1003  # C:\ is the drive's root, no escape
alone="$(winepath -u 'C:\' 2>/dev/null)$alone_name"
rm -rf "$alone"
mkdir -p "$alone"
cp "$root/zocalorix-host.exe" "$alone/"
(cd "$work" && wine "$alone/zocalorix-host.exe" inspect </dev/null >"$work/alone.out" 2>"$work/alone.err")
alone_rc=$?
(cd "$work" && wine "$alone/zocalorix-host.exe" run --help </dev/null >"$work/alone_help.txt" 2>&1)
rm -rf "$alone"
[ "$alone_rc" -eq 1 ] && [ ! -s "$work/alone.out" ] &&
  grep -qF "cannot load the library C:\\$alone_name\\MetadataModelZoCalorix.dll: " "$work/alone.err"
check $? "zocalorix-host.exe alone in C:\\$alone_name: inspect exits 1 naming the DLL beside it, loads no other"
grep 'cannot load' "$work/alone.err" | sed 's/^/     | /'
grep -qF "C:\\$alone_name\\MetadataModelZoCalorix.dll" "$work/alone_help.txt"
check $? "alone: run --help gives the DLL beside it as --library's default"
/usr/bin/python3 "$here/build_paths_check.py" "$source" "$zips" "$work/alone.err" \
  "$work/alone_help.txt" >"$work/alone_paths.txt"
check $? "alone: no path of the build machine in the message nor in run --help"

# The example, from the zip alone, built warning-free beside the DLL.
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static -I"$root" \
  "$root/examples/minimal_host/main.cpp" -o "$root/minimal_host.exe" 2>"$work/mingw.txt"
check $? "minimal_host builds with mingw-w64 from the zip alone, without warnings"
if [ -f "$root/minimal_host.exe" ]; then
  (cd "$root" && ZOCALORIX_PASSWORD=$(cat "$state/password") \
    wine minimal_host.exe 127.0.0.1 "$(cat "$state/port")" 127.0.0.21 3 \
    </dev/null >"$work/minimal_host.txt" 2>&1)
  check $? "minimal_host under Wine exits 0"
  grep -q "^status 3601 (connected)" "$work/minimal_host.txt" &&
    grep -q "exceed_ulimit=1" "$work/minimal_host.txt"
  check $? "minimal_host under Wine: connected, a transaction with the keyword"
fi

# The headers in Microsoft's ABI: the table a Microsoft-built host declares.
printf '#include <zocalorix/plugin_model.h>\n#include <zocalorix/settings.h>\nstatic_assert(ZOCALORIX_DESTRUCTOR_SLOTS == 1, "one destructor slot");\n' |
  clang++ --target=x86_64-pc-windows-msvc -std=c++17 -ffreestanding -fsyntax-only -Wall -Wextra \
    -Werror -I"$root" -x c++ - 2>"$work/clang.txt"
check $? "the zip's headers compile alone with clang in Microsoft's ABI (one destructor slot)"

echo "$([ "$failures" -eq 0 ] && echo passed || echo FAILED): $failures failed"
[ "$failures" -eq 0 ]
