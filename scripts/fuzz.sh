#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets (build-fuzz/: clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole core) and runs every target on a
# scratch copy of its seed corpus in fuzz/corpus/<target>/, so the committed
# seeds never grow. Exits non-zero when any target finds something; the
# input that shows it is kept in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [seconds]   each target for that long (default 10)
#   scripts/fuzz.sh --long      each target for 10 million executions
#   scripts/fuzz.sh --build     builds the targets only
#
# FUZZ_JOBS targets run at once (default 4); FUZZ_RUNS changes the number of
# executions of --long; FUZZ_MAX_SECONDS caps each target of --long in time.
set -eu
cd "$(dirname "$0")/.."

jobs=${FUZZ_JOBS:-4}
case "${1:-10}" in
  --build) limit="" ;;
  --long) limit="-runs=${FUZZ_RUNS:-10000000}"
          [ -n "${FUZZ_MAX_SECONDS:-}" ] && limit="$limit -max_total_time=$FUZZ_MAX_SECONDS" ;;
  *[!0-9]*|'') echo "usage: $0 [seconds-per-target | --long]" >&2; exit 2 ;;
  *) limit="-max_total_time=$1" ;;
esac

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZOCALORIX_FUZZ=ON -DZOCALORIX_TESTS=OFF -DZOCALORIX_TOOLS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"
[ -n "$limit" ] || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
  name=$1
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then cp fuzz/corpus/"$name"/* "$dir/corpus/" 2>/dev/null || true; fi
  # shellcheck disable=SC2086
  if "$build/fuzz/$name" $limit -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -print_funcs=0 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1; then
    echo ok >"$dir/result"
  else
    echo finding >"$dir/result"
    mkdir -p "$build/findings/$name"
    cp "$dir"/artifacts/* "$build/findings/$name/" 2>/dev/null || true
    cp "$dir/log" "$build/findings/$name/log"
  fi
}

targets=$(cd "$build/fuzz" && ls -- *_fuzzer)
running=0
for target in $targets; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

status=0
for target in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log" | tail -n 1)
  result=$(cat "$work/$target/result")
  printf '%-32s %12s executions  %s\n' "$target" "${runs:-?}" "$result"
  if [ "$result" != ok ]; then
    status=1
    grep -E 'ERROR|check failed|SUMMARY|runtime error' "$work/$target/log" | head -n 5 | sed 's/^/    /'
    echo "    input and log kept in $build/findings/$target/"
  fi
done
exit $status
