#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The test command. Checks the folders' include rules first
# (scripts/check-layers.sh, a second or so), installs what is missing
# (scripts/install-deps.sh, all of its lists) and checks that every program
# the scripts and tests call comes from those packages
# (scripts/check-programs.py). Then it builds and runs the whole test suite
# three times: plain (build/), under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan/) and under ThreadSanitizer
# (build-tsan/); checks the lock annotations with clang (build-locks/); runs
# the Windows tests under Wine (build-windows/, scripts/build-windows.sh);
# runs each fuzz target briefly (build-fuzz/); last it checks the install and
# the Debian packages (scripts/check-packages.sh, build-deb/). Exits
# non-zero on the first failure.
#
#   scripts/test.sh            all of it
#   scripts/test.sh plain      one of plain, asan, tsan, package
#   scripts/test.sh windows    the Windows build and its Wine tests alone
#
# The suites mostly wait on timers and sockets, so the whole command runs the
# tests one suite after the other, at four tests a core (the load at which
# every suite has been run repeatedly without a failure), while the builds
# that later steps need (sanitizer suites, lock build, fuzz targets, Windows
# build and Wine prefix, packages, the clean root) run beside them at the
# lowest priority (nice 19): they take the time the tests leave idle and
# hardly any from a test that is running. Their output is printed when the
# step that needs them starts. Each step's seconds are listed at the end.
#
# Each suite lists its skipped tests with their reasons at its end
# (scripts/report-skips.py). With CI=true a test that skipped for a missing
# package (its reason begins "missing package:") fails the run.
#
# ZOCALORIX_JOBS limits the parallel build (default: the number of cores),
# ZOCALORIX_TEST_JOBS the parallel tests (default: four per build job).
set -eu
cd "$(dirname "$0")/.."

cores=${ZOCALORIX_JOBS:-$(nproc 2>/dev/null || echo 2)}
export ZOCALORIX_JOBS=$cores
jobs=${ZOCALORIX_TEST_JOBS:-$((cores * 4))}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export WINEPREFIX="$(pwd)/build-windows/wine" WINEDEBUG=-all,err+module

# The steps' state: <step>.log, <step>.status once it ended, and times.txt.
steps=build-steps
# Appends "<seconds> <step>" to the times of this run.
record() {
  echo "$2 $1" >>"$steps/times.txt"
}

# The test command's builds carry line tables only (-g1): the sanitizers'
# reports and a debugger still give function, file and line, and a file
# compiles in three quarters of the time that full debug information takes.
configure() {
  dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null
}

# (The functions chain their commands with &&: they also run where a
# failure does not stop the script.)
build() {
  dir=$1
  shift
  configure "$dir" "$@" && cmake --build "$dir" -j "$cores"
}

# Runs a suite's tests in $dir with ctest, then lists its skips.
run_tests() {
  name=$1
  dir=$2
  echo "=== $name tests"
  start=$(date +%s)
  status=0
  rm -f "$dir/junit.xml"
  # A folder whose tests were configured away is a failure, not a pass.
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600 \
     --output-junit "$(pwd)/junit.xml") || status=$?
  record "$name tests" $(($(date +%s) - start))
  scripts/report-skips.py "$name" "$dir/junit.xml" || status=1
  return "$status"
}

# The Windows DLL, its tests and a fresh Wine prefix of the build folder.
# The Windows host's run needs the Linux simulator (of build/, configured
# unless it is: the plain tests may be running there).
build_windows() {
  { [ -f build/build.ninja ] || configure build; } &&
    cmake --build build -j "$cores" --target zocalorix-sim &&
    scripts/build-windows.sh build-windows &&
    rm -rf "$WINEPREFIX" &&
    # The first wine call starts background processes that would otherwise
    # keep a pipe of ours open.
    wineboot -i </dev/null >/dev/null 2>&1 &&
    wineserver -w </dev/null >/dev/null 2>&1
}

run_windows_tests() {
  status=0
  # The GoogleTest cases are discovered now, under this prefix.
  run_tests Windows build-windows/lib || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  return "$status"
}

# --- the builds beside the tests ---------------------------------------------------
# One step of them: its output in $steps/<name>.log, its status in
# $steps/<name>.status, its seconds in the times.
background_step() {
  name=$1
  shift
  start=$(date +%s)
  status=0
  "$@" >"$steps/$name.log" 2>&1 </dev/null || status=$?
  record "$name (beside the tests)" $(($(date +%s) - start))
  # Written whole before it is seen: wait_for takes the file's presence as
  # the end of the step.
  echo "$status" >"$steps/$name.status.part" && mv "$steps/$name.status.part" "$steps/$name.status"
  return "$status"
}

# Run as a process group of its own at nice 19 (scripts/test.sh
# background-builds, internal): the builds in the order the tests need them.
# The clean root, which mostly downloads, goes beside them.
background_builds() {
  echo $$ >"$steps/background.pid"
  background_step clean-root scripts/check-packages.sh clean-root &
  root=$!
  background_step asan-build build build-asan -DZOCALORIX_ASAN=ON &&
    background_step tsan-build build build-tsan -DZOCALORIX_TSAN=ON &&
    background_step lock-build build build-locks -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_COMPILER=clang -DZOCALORIX_THREAD_SAFETY=ON -DZOCALORIX_TESTS=OFF \
      -DZOCALORIX_TOOLS=OFF &&
    background_step windows-build build_windows &&
    background_step fuzz-build scripts/fuzz.sh --build &&
    background_step package-build scripts/check-packages.sh build || true
  wait "$root" || true
}

# Waits for a step of the builds beside the tests, prints its output and
# returns its status.
wait_for() {
  name=$1
  start=$(date +%s)
  while [ ! -f "$steps/$name.status" ]; do
    if ! kill -0 "$background" 2>/dev/null && [ ! -f "$steps/$name.status" ]; then
      echo "test.sh: the builds beside the tests ended before $name (see $steps/)" >&2
      tail -n 20 "$steps/background.log" >&2
      return 1
    fi
    sleep 1
  done
  waited=$(($(date +%s) - start))
  [ "$waited" -eq 0 ] || record "waiting for $name" "$waited"
  cat "$steps/$name.log"
  status=$(cat "$steps/$name.status")
  [ "$status" -eq 0 ] || echo "test.sh: $name failed" >&2
  return "$status"
}

# Stops the builds beside the tests, if they still run. Only a group whose
# number was read is signalled: "kill -- -0" would signal this script's own
# group, and whoever started the script with it.
stop_background() {
  group=$(cat "$steps/background.pid" 2>/dev/null) || return 0
  [ -z "$group" ] || kill -TERM -- "-$group" 2>/dev/null || true
}

summary() {
  echo "=== seconds per step"
  sed 's/^/  /' "$steps/times.txt"
}

variants=${1:-all}
case "$variants" in
  background-builds)
    background_builds
    exit 0
    ;;
  all | plain | asan | tsan | package | windows) ;;
  *) echo "unknown build: $variants (plain, asan, tsan, windows, package or all)" >&2; exit 2 ;;
esac

rm -rf "$steps"
mkdir -p "$steps"
begin=$(date +%s)
echo "=== include rules"
scripts/check-layers.sh
start=$(date +%s)
scripts/install-deps.sh
if [ "$variants" = all ]; then
  scripts/install-deps.sh windows
  scripts/install-deps.sh --package
fi
record "install-deps" $(($(date +%s) - start))
echo "=== programs of the scripts and tests"
scripts/check-programs.py

serial_suite() {
  name=$1
  dir=$2
  shift 2
  echo "=== $name build in $dir"
  start=$(date +%s)
  build "$dir" "$@"
  record "$name build" $(($(date +%s) - start))
  run_tests "$name" "$dir"
}

case "$variants" in
  plain) serial_suite plain build ;;
  asan) serial_suite AddressSanitizer build-asan -DZOCALORIX_ASAN=ON ;;
  tsan) serial_suite ThreadSanitizer build-tsan -DZOCALORIX_TSAN=ON ;;
  windows)
    echo "=== Windows build in build-windows"
    start=$(date +%s)
    build_windows
    record "Windows build" $(($(date +%s) - start))
    run_windows_tests
    ;;
  package)
    start=$(date +%s)
    echo "=== install and Debian packages"
    scripts/check-packages.sh
    record "packages" $(($(date +%s) - start))
    ;;
  all)
    echo "=== plain build in build"
    start=$(date +%s)
    build build
    record "plain build" $(($(date +%s) - start))

    # The rest of the builds beside the tests, in a session of their own
    # (its process group is stopped with this script).
    # (The working folder is the tree's root by now, whatever $0 is.)
    setsid -w nice -n 19 sh scripts/test.sh background-builds </dev/null \
      >"$steps/background.log" 2>&1 &
    background=$!
    trap stop_background EXIT
    trap 'exit 130' INT TERM

    run_tests plain build
    echo "=== AddressSanitizer build in build-asan"
    wait_for asan-build
    run_tests AddressSanitizer build-asan
    echo "=== ThreadSanitizer build in build-tsan"
    wait_for tsan-build
    run_tests ThreadSanitizer build-tsan
    # Lock annotations: the library built with clang's thread-safety
    # analysis, whose findings are errors.
    echo "=== lock annotations (clang -Wthread-safety) in build-locks"
    wait_for lock-build
    echo "=== Windows build in build-windows"
    wait_for windows-build
    run_windows_tests
    # Fuzz targets: a brief run of each (scripts/fuzz.sh --long for the long run).
    echo "=== fuzz targets"
    # The build's log is long and says nothing once it has succeeded.
    wait_for fuzz-build >"$steps/fuzz-build.shown" || { cat "$steps/fuzz-build.shown"; exit 1; }
    start=$(date +%s)
    scripts/fuzz.sh 5
    record "fuzz run" $(($(date +%s) - start))
    echo "=== install and Debian packages"
    wait_for package-build
    wait_for clean-root
    start=$(date +%s)
    scripts/check-packages.sh check
    record "package checks" $(($(date +%s) - start))
    ;;
esac

record "whole command" $(($(date +%s) - begin))
summary
echo "=== all tests passed"
