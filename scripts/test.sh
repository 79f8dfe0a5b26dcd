#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the folders' include rules first (scripts/check-layers.sh, a second
# or so). Installs what is missing and checks that every program the scripts
# and tests call comes from a package that scripts/install-deps.sh installs
# (scripts/check-programs.py), then builds and runs the whole test suite
# three times: plain (build/), under AddressSanitizer with UndefinedBehaviorSanitizer
# (build-asan/) and under ThreadSanitizer (build-tsan/); then checks the lock
# annotations with clang (build-locks/) and runs each fuzz target briefly
# (build-fuzz/); last it checks the install and the Debian packages
# (scripts/check-packages.sh, build-deb/). Exits non-zero on the first failure.
#
# After the Linux suites it cross-builds the Windows DLL and runs its tests
# under Wine (build-windows/, scripts/build-windows.sh).
#
#   scripts/test.sh            all of it
#   scripts/test.sh plain      one of plain, asan, tsan, package
#   scripts/test.sh windows    the Windows build and its Wine tests alone
#
# Each suite lists its skipped tests with their reasons at its end
# (scripts/report-skips.py). With CI=true a test that skipped for a missing
# package (its reason begins "missing package:") fails the run.
#
# ZOCALORIX_JOBS limits the parallel build (default: the number of cores),
# ZOCALORIX_TEST_JOBS the parallel tests (default: four per build job).
set -eu
cd "$(dirname "$0")/.."

echo "=== include rules"
scripts/check-layers.sh
scripts/install-deps.sh
echo "=== programs of the scripts and tests"
scripts/check-programs.py

cores=${ZOCALORIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
export ZOCALORIX_JOBS=$cores
# The tests mostly wait on timers and sockets, so run more of them than there
# are cores: four a core, the load at which every suite has been run
# repeatedly without a failure.
jobs=${ZOCALORIX_TEST_JOBS:-$((cores * 4))}

# Runs the tests of $2 with ctest, then lists the skips as suite $1.
run_tests() {
  status=0
  (cd "$2" && ctest --output-on-failure -j "$jobs" --timeout 600 \
     --output-junit "$(pwd)/junit.xml") || status=$?
  scripts/report-skips.py "$1" "$2/junit.xml" || status=1
  return "$status"
}

run_build() {
  name=$1
  dir=$2
  shift 2
  echo "=== $name build in $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$cores"
  echo "=== $name tests"
  run_tests "$name" "$dir"
}

# The Windows DLL and its tests under Wine, in a fresh Wine prefix of the
# build folder. The Windows host's run needs the Linux simulator.
run_windows() {
  echo "=== Windows build in build-windows"
  export WINEPREFIX="$(pwd)/build-windows/wine" WINEDEBUG=-all,err+module
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$cores" --target zocalorix-sim
  scripts/build-windows.sh build-windows
  echo "=== Windows tests under Wine"
  rm -rf "$WINEPREFIX"
  # The first wine call starts background processes that would otherwise keep
  # a pipe of ours open.
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
  status=0
  # The GoogleTest cases are discovered now, under this prefix.
  run_tests Windows build-windows/lib || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  return "$status"
}

variants=${1:-all}
case "$variants" in
  all) set -- plain asan tsan ;;
  windows)
    run_windows
    echo "=== all tests passed"
    exit 0
    ;;
  package) set -- ;;
  *) set -- "$variants" ;;
esac

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

for variant in "$@"; do
  case "$variant" in
    plain) run_build plain build ;;
    asan) run_build AddressSanitizer build-asan -DZOCALORIX_ASAN=ON ;;
    tsan) run_build ThreadSanitizer build-tsan -DZOCALORIX_TSAN=ON ;;
    *) echo "unknown build: $variant (plain, asan, tsan, windows, package or all)" >&2; exit 2 ;;
  esac
done
if [ "$variants" = all ]; then
  # Lock annotations: the library built with clang's thread-safety analysis,
  # whose findings are errors.
  echo "=== lock annotations (clang -Wthread-safety)"
  cmake -S . -B build-locks -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DZOCALORIX_THREAD_SAFETY=ON \
    -DZOCALORIX_TESTS=OFF -DZOCALORIX_TOOLS=OFF >/dev/null
  cmake --build build-locks -j "$cores"

  # Fuzz targets: a brief run of each (scripts/fuzz.sh --long for the long run).
  echo "=== fuzz targets"
  scripts/fuzz.sh 5

  run_windows
fi
if [ "$variants" = all ] || [ "$variants" = package ]; then
  echo "=== install and Debian packages"
  scripts/check-packages.sh
fi

echo "=== all tests passed"
