#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the Windows zip as a Windows integrator receives it: its name and
# contents, the CRLF line ends of its texts and what README.txt states,
# SHA256SUMS, the version resources and PE time stamps; then builds the
# example host from the zip alone (its source, CMakeLists.txt and headers)
# with CMake and mingw-w64, and with README.txt's plain command line, runs it
# under Wine against the stand-in thermal server (the DLL found beside it,
# and named by its argument), and compiles the zip's headers with clang in
# Microsoft's ABI. Microsoft's compiler is not on these machines: its build
# (README.txt's Visual Studio command) is written, not run.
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
show_file() {
  sed 's/^/     | /' "$1" | tail -n 20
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
  examples/minimal_host/CMakeLists.txt SHA256SUMS; do
  [ -f "$root/$file" ]
  check $? "the zip holds $file"
done

# Every line of the texts ends in CR LF.
for file in README.txt LICENSE.txt CHANGELOG.md; do
  lines=$(wc -l <"$root/$file")
  [ "$lines" -gt 0 ] && [ "$(grep -c "$(printf '\r')\$" "$root/$file")" -eq "$lines" ]
  check $? "$file has CRLF line ends"
done
for text in "$version" "LoadLibrary" "CreatePluginModel" "ReleasePluginModel" "Start()" \
  "ConnectServer" "OutputDebugStringA" "ZOCALORIX_DEBUG_FILE" "REG_MULTI_SZ" "Environment" \
  "Capture Global Win32" 'cmake -S examples/minimal_host -B build -G "Visual Studio 17 2022" -A x64' \
  "-DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix" \
  "x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -static" "[SECONDS [LIBRARY]]" \
  "receiver's thread" "valid only during the call" "null context receives nothing" \
  "lock" "_create_locale(LC_NUMERIC, \"C\")" "std::from_chars" "set \"ZOCALORIX_PASSWORD=" "\$env:ZOCALORIX_PASSWORD" "--password-file" \
  "UTC"; do
  grep -qF -- "$text" "$root/README.txt"
  check $? "README.txt states $text"
done
grep -q 'MetadataModelZoCalorix\.dll' "$root/CHANGELOG.md" && grep -q 'zocalorix-host\.exe' "$root/CHANGELOG.md" &&
  grep -q 'win64\.zip' "$root/CHANGELOG.md"
check $? "CHANGELOG.md names the DLL, zocalorix-host.exe and the zip"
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
# The PE time stamps and the zip's file times are the source's time, not
# the build's (scripts/build-windows.sh records it).
epoch=$(cat "$zips/source-date-epoch")
/usr/bin/python3 - "$epoch" "$root/MetadataModelZoCalorix.dll" "$root/zocalorix-host.exe" <<'PY'
import struct, sys
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    stamp = struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 8)[0]
    if stamp != int(sys.argv[1]):
        sys.exit("%s: PE time stamp %d, not %s" % (path, stamp, sys.argv[1]))
PY
check $? "the DLL's and zocalorix-host.exe's PE time stamp is the source's time ($epoch)"
TZ=UTC /usr/bin/python3 - "$epoch" "$zips/$name.zip" <<'PY'
import calendar, sys, time, zipfile
want = int(sys.argv[1])
for info in zipfile.ZipFile(sys.argv[2]).infolist():
    # DOS times have two-second steps: an odd second may be stored as the
    # next one, also across a minute's or a day's end.
    if abs(calendar.timegm(info.date_time + (0, 0, 0)) - want) > 1:
        sys.exit("%s: %s, not %s" % (info.filename, info.date_time, time.gmtime(want)[:6]))
PY
check $? "every file of the zip carries the source's time"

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

# The example, from the zip alone, as README.txt builds it: with CMake and
# mingw-w64 (its CMakeLists.txt copies the DLL beside the program), and with
# the plain command line, warning-free.
example=$root/examples/minimal_host
cmake -S "$example" -B "$work/example" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_CXX_FLAGS=-Werror >"$work/cmake.txt" 2>&1 &&
  cmake --build "$work/example" >>"$work/cmake.txt" 2>&1 &&
  [ -f "$work/example/minimal_host.exe" ] && cmp -s "$work/example/MetadataModelZoCalorix.dll" \
    "$root/MetadataModelZoCalorix.dll"
built=$?
check $built "minimal_host builds with CMake and mingw-w64 from the zip alone, the DLL beside it"
[ "$built" -eq 0 ] || show_file "$work/cmake.txt"
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static -I"$root" \
  "$example/main.cpp" -o "$root/minimal_host.exe" 2>"$work/mingw.txt"
check $? "minimal_host builds with README.txt's mingw-w64 command line, without warnings"

# Under Wine, from another working folder: the DLL beside the program, then
# the DLL named by the LIBRARY argument.
# run_example <output name> <program> [<library argument>]
run_example() {
  out=$1
  program=$2
  shift 2
  (cd "$work" && ZOCALORIX_PASSWORD=$(cat "$state/password") \
    wine "$program" 127.0.0.1 "$(cat "$state/port")" 127.0.0.21 3 "$@" \
    </dev/null >"$work/$out.txt" 2>&1)
}
connected() {
  grep -q "^status 3601 (connected)" "$work/$1.txt" && grep -q "exceed_ulimit=1" "$work/$1.txt"
}
if [ -f "$work/example/minimal_host.exe" ]; then
  run_example cmake_example "$work/example/minimal_host.exe"
  check $? "the CMake-built minimal_host under Wine exits 0"
  connected cmake_example && grep -q '^plug-in MetadataModelZoCalorix.dll beside the program' "$work/cmake_example.txt"
  check $? "the CMake-built minimal_host: the DLL beside it, connected, a transaction with the keyword"
fi
if [ -f "$root/minimal_host.exe" ]; then
  mkdir -p "$work/alone"
  cp "$root/minimal_host.exe" "$work/alone/"
  run_example named_library "$work/alone/minimal_host.exe" \
    "$(winepath -w "$root/MetadataModelZoCalorix.dll" 2>/dev/null)"
  check $? "minimal_host without a DLL beside it, given the DLL's path, exits 0"
  connected named_library
  check $? "minimal_host with the DLL's path: connected, a transaction with the keyword"
fi

# The headers in Microsoft's ABI: the table a Microsoft-built host declares.
printf '#include <zocalorix/plugin_model.h>\n#include <zocalorix/settings.h>\nstatic_assert(ZOCALORIX_DESTRUCTOR_SLOTS == 1, "one destructor slot");\n' |
  clang++ --target=x86_64-pc-windows-msvc -std=c++17 -ffreestanding -fsyntax-only -Wall -Wextra \
    -Werror -I"$root" -x c++ - 2>"$work/clang.txt"
check $? "the zip's headers compile alone with clang in Microsoft's ABI (one destructor slot)"

echo "$([ "$failures" -eq 0 ] && echo passed || echo FAILED): $failures failed"
[ "$failures" -eq 0 ]
