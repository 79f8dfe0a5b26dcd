#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages zocalorix-plugin (the plug-in and both tools)
# and zocalorix-plugin-dev (header, pkg-config and CMake files, example) with
# CPack, using Debian's build flags, and runs lintian on them. Lintian's
# errors and warnings fail the script; its remaining findings are printed.
#
#   scripts/package.sh        packages in build-deb/debs/, and the Windows
#                             zip in build-windows/ (scripts/build-windows.sh)
#
# The Windows zip's build fetches Debian source packages (apr, googletest,
# cpp-httplib) with apt-get source: it needs the package mirror.
# ZOCALORIX_WINDOWS_ZIP=0 leaves the Windows zip out.
# ZOCALORIX_PACKAGE_DIR names another build directory than build-deb/;
# ZOCALORIX_JOBS limits the parallel build (default: the number of cores).
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh --package

build=${ZOCALORIX_PACKAGE_DIR:-build-deb}
jobs=${ZOCALORIX_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Hardening (fortify, stack protector, relro, bindnow) as Debian builds it,
# for the Debian build alone: the GNU/Linux linker's options (-z relro) are
# unknown to the mingw-w64 one of the Windows zip.
deb_cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
deb_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
deb_ldflags="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"

echo "=== package build in $build"
CFLAGS=$deb_cflags CXXFLAGS=$deb_cxxflags LDFLAGS=$deb_ldflags \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZOCALORIX_TESTS=OFF -DZOCALORIX_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$build/debs"
(cd "$build" && cpack -G DEB -B "$PWD/debs" >/dev/null)
rm -rf "$build/debs/_CPack_Packages"
for deb in "$build"/debs/*.deb; do
  echo "=== $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Architecture Depends
done

# lintian's own return code covers errors and warnings; info, pedantic and
# experimental findings are shown for the record.
echo "=== lintian"
lint=0
lintian --display-info --pedantic --display-experimental --fail-on error,warning \
  "$build"/debs/*.deb >"$build/debs/lintian.txt" 2>&1 || lint=$?
cat "$build/debs/lintian.txt"
echo "lintian: $(grep -c '^[EWIPX]: ' "$build/debs/lintian.txt" || true) finding(s)," \
  "listed in $build/debs/lintian.txt"
[ "$lint" -eq 0 ] || { echo "lintian found errors or warnings" >&2; exit 1; }

if [ "${ZOCALORIX_WINDOWS_ZIP:-1}" != 0 ]; then
  echo "=== Windows zip"
  scripts/build-windows.sh build-windows
fi
