#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Cross-builds the Windows x64 DLL MetadataModelZoCalorix.dll on Debian with
# mingw-w64, together with its Windows test programs and zocalorix-host.exe,
# and packs them for Windows users into a zip.
#
#   scripts/build-windows.sh [build folder]     (default: build-windows)
#
# Steps, each cached in the build folder so that a rebuild redoes only what
# changed:
#   sources/   Debian's apr, googletest and cpp-httplib source packages (apt-get source,
#              through a private apt configuration with deb-src entries
#              derived from the machine's own Debian sources)
#   apr/       APR built static with the toolchain file and
#              cmake/windows/apr-mingw.patch
#   gtest/     GoogleTest built static for Windows
#   lib/       this project: the DLL, the test programs, the Windows hosts
#   MetadataModelZoCalorix-<version>-win64.zip
#
# The Debian source packages come through apt-get source from the deb-src
# twins of the machine's Debian entries: the first build needs the package
# mirror (later builds reuse sources/).
#
# The same source gives the same zip, byte for byte, in any folder: the
# linker writes no time (the project links with --no-insert-timestamp), the
# PE header's time stamp (which strip writes) and the zip's file times are
# SOURCE_DATE_EPOCH, by default the time of the source's last commit
# (outside git: the date of CHANGELOG.md's newest release), recorded in
# source-date-epoch; the zip lists its files in a fixed order with fixed
# modes and no extra attributes.
#
# ZOCALORIX_JOBS limits the parallel build (default: the number of cores, at
# most 6). ZOCALORIX_WINDOWS_TESTS=OFF builds the DLL and zocalorix-host.exe
# alone, without the test programs.
#
# ZOCALORIX_WINDOWS_CACHE names another build folder whose sources/, apr/
# and gtest/ are taken when this one lacks them and they are of the same
# packages, patch and toolchain (scripts/check-packages.sh, for its fresh
# copy). ZOCALORIX_WINDOWS_TARGETS limits lib/ to those targets (default:
# all, the tests included).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-build-windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/install-deps.sh windows
# Nothing here runs Wine, but a prefix of the build folder keeps any later
# call of this shell away from ~/.wine.
export WINEPREFIX="${WINEPREFIX:-$out/wine}"

if [ -n "${ZOCALORIX_JOBS:-}" ]; then
  jobs=$ZOCALORIX_JOBS
else
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 6 ] && jobs=6
fi
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# --- the time of the source ----------------------------------------------------------
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  # Only the source's own repository: a copy of the source inside another
  # checkout takes CHANGELOG.md's date, not that checkout's commit.
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$root" && pwd -P)" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  else
    released=$(sed -n 's/^## [0-9.]* (\([0-9-]*\)).*/\1/p' CHANGELOG.md | head -n 1)
    SOURCE_DATE_EPOCH=$(date -u -d "$released" +%s)
  fi
fi
export SOURCE_DATE_EPOCH
echo "$SOURCE_DATE_EPOCH" >"$out/source-date-epoch"

# --- Debian source packages ---------------------------------------------------
fetch_sources() {
  apt_dir="$out/sources/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  # deb-src twins of the machine's Debian entries (deb822 stanzas and
  # one-line entries alike), so that the sources match the installed packages.
  : >"$apt_dir/parts/debian-src.sources"
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /URIs:[^\n]*debian/ && /Types:[^\n]*deb/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" \
      >>"$apt_dir/parts/debian-src.sources"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$file" >>"$apt_dir/sources.list"
  done
  apt_options="-o Dir::Etc::SourceList=$apt_dir/sources.list \
    -o Dir::Etc::SourceParts=$apt_dir/parts -o Dir::State::Lists=$apt_dir/lists \
    -o Dir::Cache=$apt_dir/cache -o Debug::NoLocking=1 -o APT::Sandbox::User=root"
  # shellcheck disable=SC2086
  apt-get -q $apt_options update >/dev/null
  # shellcheck disable=SC2086
  (cd "$out/sources" && apt-get -q $apt_options source --download-only $source_packages >/dev/null)
  for package in $source_packages; do
    rm -rf "${out:?}/sources/$package"
    (cd "$out/sources" && dpkg-source -x --no-check "${package}"_*.dsc "$package" >/dev/null)
  done
  echo "$source_packages" >"$out/sources/.done"
}
# cpp-httplib for zocalorix-host.exe: Debian's binary package holds only the
# split header of a Linux shared library; its source has the single header.
source_packages="apr googletest cpp-httplib"
cache=${ZOCALORIX_WINDOWS_CACHE:-}
# Copies $cache/$1 here when it is missing here and $cache/$1/$2 reads $3.
take_cached() {
  if [ -n "$cache" ] && [ "$(cat "$out/$1/$2" 2>/dev/null)" != "$3" ] &&
    [ "$(cat "$cache/$1/$2" 2>/dev/null)" = "$3" ]; then
    echo "=== $1 from $cache"
    rm -rf "${out:?}/$1"
    cp -a "$cache/$1" "$out/$1"
  fi
}
take_cached sources .done "$source_packages"
[ "$(cat "$out/sources/.done" 2>/dev/null)" = "$source_packages" ] ||
  { echo "=== Debian sources of $source_packages"; fetch_sources; }

# --- APR -----------------------------------------------------------------------
patch_file="$root/cmake/windows/apr-mingw.patch"
stamp=$(cat "$patch_file" "$toolchain" | sha256sum | cut -c1-16)
take_cached apr .stamp "$stamp"
take_cached gtest .stamp "$stamp"
if [ "$(cat "$out/apr/.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "=== APR for Windows"
  rm -rf "$out/apr" "$out/apr-src" "$out/apr-build"
  cp -a "$out/sources/apr" "$out/apr-src"
  (cd "$out/apr-src" && patch -p1 -s <"$patch_file")
  cmake -S "$out/apr-src" -B "$out/apr-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
  cmake --build "$out/apr-build" --target apr-1 -j "$jobs" >/dev/null
  mkdir -p "$out/apr/include" "$out/apr/lib"
  cp "$out/apr-src"/include/*.h "$out/apr-build"/*.h "$out/apr/include/"
  cp "$out/apr-build/libapr-1.a" "$out/apr/lib/"
  rm -rf "$out/apr-src" "$out/apr-build"
  echo "$stamp" >"$out/apr/.stamp"
fi

# --- GoogleTest ------------------------------------------------------------------
if [ "$(cat "$out/gtest/.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "=== GoogleTest for Windows"
  rm -rf "$out/gtest" "$out/gtest-build"
  cmake -S "$out/sources/googletest" -B "$out/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$out/gtest" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$out/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$out/gtest-build" >/dev/null
  rm -rf "$out/gtest-build"
  echo "$stamp" >"$out/gtest/.stamp"
fi

# --- header-only libraries of zocalorix-host.exe -------------------------------------
# Debian's CLI11 and nlohmann-json headers, and cpp-httplib's single header,
# in one folder of their own: the cross build must not see /usr/include.
# Copied with their times, so that a cached build recompiles nothing.
headers="$out/host-headers"
rm -rf "$headers"
mkdir -p "$headers"
cp -a /usr/include/CLI /usr/include/nlohmann "$headers/"
cp -p "$out/sources/cpp-httplib/httplib.h" "$headers/"

# --- the library, its tests and the Windows hosts --------------------------------------
echo "=== MetadataModelZoCalorix.dll"
# The Windows host's end-to-end test needs the stand-in thermal server of a
# Linux build (ZOCALORIX_SIMULATOR, default build/tools/simulator/zocalorix-sim).
sim=${ZOCALORIX_SIMULATOR:-$root/build/tools/simulator/zocalorix-sim}
[ -x "$sim" ] || sim=""
# Line tables only (-g1): the zip's files are stripped, and a backtrace
# under Wine needs no more; full debug information would cost a quarter of
# the compile time.
cmake -S . -B "$out/lib" -DZOCALORIX_LINUX_SIMULATOR="$sim" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZOCALORIX_APR_PREFIX="$out/apr" \
  -DGTest_DIR="$out/gtest/lib/cmake/GTest" -DZOCALORIX_WINDOWS_PACKAGE_DIR="$out" \
  -DZOCALORIX_HOST_HEADERS="$headers" -DZOCALORIX_TESTS="${ZOCALORIX_WINDOWS_TESTS:-ON}" >/dev/null
# shellcheck disable=SC2086
cmake --build "$out/lib" -j "$jobs" ${ZOCALORIX_WINDOWS_TARGETS:+--target $ZOCALORIX_WINDOWS_TARGETS}

# --- the package --------------------------------------------------------------------
# MetadataModelZoCalorix-<version>-win64.zip: the stripped DLL and host, the
# headers, the licence, the changes and README.txt with CRLF line ends, the
# example host's source with its CMakeLists.txt, and the SHA-256 of every file.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/lib/CMakeCache.txt")
name=MetadataModelZoCalorix-$version-win64
package="$out/$name"
rm -rf "$package" "$package.zip" "$out"/MetadataModelZoCalorix-*win64.zip
mkdir -p "$package/zocalorix" "$package/examples/minimal_host"
# strip writes SOURCE_DATE_EPOCH as the PE header's time stamp.
x86_64-w64-mingw32-strip -o "$package/MetadataModelZoCalorix.dll" "$out/lib/MetadataModelZoCalorix.dll"
if [ -f "$out/lib/tools/host/zocalorix-host.exe" ]; then
  x86_64-w64-mingw32-strip -o "$package/zocalorix-host.exe" "$out/lib/tools/host/zocalorix-host.exe"
fi
cp include/zocalorix/*.h "$package/zocalorix/"
cp examples/minimal_host/main.cpp "$package/examples/minimal_host/"
cp cmake/windows/minimal_host-CMakeLists.txt "$package/examples/minimal_host/CMakeLists.txt"
crlf() { sed -e 's/\r*$/\r/' "$@"; }
crlf LICENSE >"$package/LICENSE.txt"
crlf CHANGELOG.md >"$package/CHANGELOG.md"
crlf -e "s/@VERSION@/$version/g" docs/windows-package-readme.txt >"$package/README.txt"
(cd "$package" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum >SHA256SUMS)
# Fixed modes and times (DOS times are local: UTC), the entries sorted, no
# extra attributes (-X).
find "$package" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$package" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$name.zip")
echo "=== $package.zip"
