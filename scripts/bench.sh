#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs every benchmark and load harness and prints their figures, each as a
# ratio to what it was measured beside in the same run:
#   1. the request path: the library's status request beside the floor
#      (plain blocking POSIX sockets) and libcurl, with system calls per
#      request counted by perf stat (no tracing, so no slowed timing);
#   2. fan-out: one status text to 1, 16 and 64 channels beside the data
#      callback calls alone;
#   3. scale: many models in one process beside as many floor threads paced
#      like them, in three windows;
#   4. latency from a changed reading to the callback, and Stop while polling;
#   5. the host's data callback with and without 20 live-view event streams.
# Builds build-bench (Release, benchmarks on, tests off) first.
#
#   scripts/bench.sh            the full run (about 7 minutes)
#   scripts/bench.sh --smoke    every step, briefly (about 1 minute)
#   scripts/bench.sh --help     this text
#
# Overrides: BENCH_SCALE_MODELS (100), BENCH_SCALE_CAMERAS (8),
# BENCH_SCALE_SECONDS (20 per window), BENCH_SCALE_REPETITIONS (3 windows),
# BENCH_LATENCY_CHANGES (300), BENCH_STOPS (12), BENCH_REPETITIONS (9),
# BENCH_WEB_SECONDS (20). Full logs go to build-bench/bench-results/.
set -eu

usage() { sed -n '3,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  "" | --smoke) ;;
  *) echo "scripts/bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
results="$build/bench-results"

smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; fi
if [ $smoke -eq 1 ]; then
  models=${BENCH_SCALE_MODELS:-10}; seconds=${BENCH_SCALE_SECONDS:-3}
  windows=${BENCH_SCALE_REPETITIONS:-3}
  changes=${BENCH_LATENCY_CHANGES:-24}; stops=${BENCH_STOPS:-2}
  repetitions=${BENCH_REPETITIONS:-3}; min_time=0.1; calls=200
  web_seconds=${BENCH_WEB_SECONDS:-3}; web_rounds=1
else
  models=${BENCH_SCALE_MODELS:-100}; seconds=${BENCH_SCALE_SECONDS:-20}
  windows=${BENCH_SCALE_REPETITIONS:-3}
  changes=${BENCH_LATENCY_CHANGES:-300}; stops=${BENCH_STOPS:-12}
  repetitions=${BENCH_REPETITIONS:-9}; min_time=0.5; calls=2000
  web_seconds=${BENCH_WEB_SECONDS:-20}; web_rounds=3
fi
cameras=${BENCH_SCALE_CAMERAS:-8}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZOCALORIX_BENCH=ON -DZOCALORIX_TESTS=OFF -DZOCALORIX_TOOLS=ON >/dev/null
cmake --build "$build" --target request_bench fanout_bench scale_harness latency_harness \
  web_bench zocalorix-sim >/dev/null
mkdir -p "$results"
bin="$build/bench"

# The library's own console lines (runtime start and end, channel registry)
# are not figures.
quiet() { grep -v -e '^APR Application Instance' -e '^\[MDS Channel\]' || true; }

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Load:    $(uptime | sed 's/.*load average/load average/')"
echo

benchmark_flags="--benchmark_repetitions=$repetitions --benchmark_enable_random_interleaving=true \
--benchmark_min_time=$min_time"
# shellcheck disable=SC2086
"$bin/request_bench" $benchmark_flags >"$results/request_bench.txt" 2>&1
quiet <"$results/request_bench.txt" | sed -n '/^Request path/,$p'

if command -v perf >/dev/null 2>&1; then
  echo
  echo "System calls per request ($calls requests each, perf stat, start-up subtracted)"
  for kind in floor required-floor ours libcurl; do
    # Counted at the system-call tracepoints without ptrace, so the requests
    # keep their timing; --no-inherit leaves out the simulator, a child.
    for n in 0 $calls; do
      perf stat --no-inherit -x, -e 'syscalls:sys_enter_*' -o "$results/syscalls_${kind}_$n.txt" \
        "$bin/request_bench" --calls=$kind --requests=$n >/dev/null 2>&1 ||
        { echo "  $kind: perf stat failed (as root, or with perf_event_paranoid <= -1)"; continue 2; }
    done
    # CSV rows of perf stat: count, unit, event. The run without requests
    # gives the start-up's calls, taken off.
    awk -F, -v n=$calls -v kind=$kind '
      FNR == 1 { file++ }
      $3 ~ /^syscalls:sys_enter_/ && $1 ~ /^[0-9]+$/ {
        name = substr($3, 20); count[file, name] = $1; names[name] = 1
      }
      END {
        for (name in names) {
          per = (count[2, name] - count[1, name]) / n
          total += per
          if (per >= 0.05) list = list sprintf(" %s %.2g", name, per)
        }
        printf "  %-14s %5.1f per request:%s\n", kind, total, list
      }
    ' "$results/syscalls_${kind}_0.txt" "$results/syscalls_${kind}_$calls.txt"
  done
fi

echo
# shellcheck disable=SC2086
"$bin/fanout_bench" $benchmark_flags >"$results/fanout_bench.txt" 2>&1
quiet <"$results/fanout_bench.txt" | sed -n '/^Fan-out/,$p'

echo
"$bin/scale_harness" --models="$models" --cameras="$cameras" --duration="$seconds" \
  --repetitions="$windows" >"$results/scale_harness.txt" 2>&1 || true
quiet <"$results/scale_harness.txt"

echo
"$bin/latency_harness" --cameras="$cameras" --changes="$changes" --stops="$stops" \
  >"$results/latency_harness.txt" 2>&1 || true
quiet <"$results/latency_harness.txt"

echo
"$bin/web_bench" --seconds="$web_seconds" --rounds="$web_rounds" \
  >"$results/web_bench.txt" 2>&1 || true
quiet <"$results/web_bench.txt"

echo
echo "Load after: $(uptime | sed 's/.*load average/load average/')"
