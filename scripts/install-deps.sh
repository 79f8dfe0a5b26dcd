#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs what building and testing the library needs on Debian 12.
# As root it installs the missing packages with apt-get; otherwise it prints
# the one apt-get line to run and exits non-zero.
#
#   scripts/install-deps.sh                 the library, tools, tests, fuzz, bench
#   scripts/install-deps.sh --library-only  the library alone (APR only)
#   scripts/install-deps.sh --package       the library, tools and Debian packaging tools
#   scripts/install-deps.sh windows         the Windows cross-build and Wine
#   scripts/install-deps.sh --list          prints every package of all of them
#                                           (scripts/check-programs.py)
set -eu

LIBRARY="cmake g++ ninja-build pkg-config libapr1-dev"
TOOLS="$LIBRARY nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev libcpp-httplib-dev \
libjs-dygraphs"
# locales: the tests generate foreign locales with its localedef and sources.
# linux-perf counts the benchmarks' system calls (scripts/bench.sh).
# gnumeric: its ssconvert reads the host's CSV back as a spreadsheet would.
# man-db: man --warnings -l checks the man pages; binutils: strings reads
# the built files.
ALL="$TOOLS libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev python3 locales \
chromium chromium-driver python3-selenium linux-perf gnumeric man-db binutils"
# dpkg-shlibdeps (dpkg-dev) and file for cpack's Depends, lintian for the
# check, debootstrap for the clean root that the packages are installed in,
# git for the copy of the tree's files as a clone has them.
PACKAGING="dpkg-dev file lintian debootstrap debian-archive-keyring git"
# mingw-w64 (posix thread flavour), Wine to run the programs, clang with lld
# and llvm-dlltool for the host built in Microsoft's ABI, dpkg-dev and patch
# for the Debian source packages, zip for the package and unzip for its check
# (tests/windows/package_check.sh), python3-pefile to read
# the version resources; the header-only libraries and the chart library of
# zocalorix-host.exe.
WINDOWS="cmake ninja-build g++ g++-mingw-w64-x86-64 wine64 wine clang lld-14 llvm-14 \
dpkg-dev patch zip unzip python3-pefile libcli11-dev nlohmann-json3-dev libjs-dygraphs"
# strings (binutils) for the search of the build machine's paths in the zip's
# programs; script (bsdutils) for a console under Wine.
WINDOWS="$WINDOWS binutils bsdutils"

case "${1:-}" in
  "") PACKAGES=$ALL ;;
  --library-only) PACKAGES=$LIBRARY ;;
  --package) PACKAGES="$TOOLS $PACKAGING" ;;
  windows) PACKAGES=$WINDOWS ;;
  --list) echo "$ALL $PACKAGING $WINDOWS" | tr ' ' '\n' | sort -u; exit 0 ;;
  *) echo "usage: scripts/install-deps.sh [--library-only | --package | windows | --list]" >&2; exit 2 ;;
esac

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: every package needed is installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends $missing
