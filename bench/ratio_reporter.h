// SPDX-License-Identifier: Apache-2.0
// RatioReporter: Google Benchmark's console output, plus the figures of every
// run kept by benchmark name so that a benchmark's main can print ratios of
// benchmarks measured side by side in the same run. With repetitions
// (interleaved at random), each figure is the median over the repetitions,
// which is what drift on a shared machine disturbs least.
//
// Used by one thread: the one that runs the benchmarks.
#ifndef ZOCALORIX_BENCH_RATIO_REPORTER_H_
#define ZOCALORIX_BENCH_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Figure {
  double realSeconds = 0;  // wall time per iteration
  double cpuSeconds = 0;   // CPU time of the benchmark thread per iteration
  std::map<std::string, double> counters;
  int samples = 0;  // repetitions behind the medians
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // Medians over the repetitions of benchmark `name`; samples 0 if none ran.
  Figure Median(const std::string& name) const;

 private:
  std::map<std::string, std::vector<Figure>> runs_;
};

// Default flags for a side-by-side run, used when the command line gives no
// repetition flag of its own: 9 repetitions, interleaved at random.
std::vector<char*> SideBySideArguments(int argc, char** argv, std::vector<std::string>& storage);

// The common main of a side-by-side benchmark: runs the registered
// benchmarks with SideBySideArguments and a RatioReporter, then hands the
// reporter to `printRatios`. Returns the exit code: 2 for an unrecognised
// argument (nothing runs), else 0.
int RunSideBySide(int argc, char** argv,
                  const std::function<void(const RatioReporter&)>& printRatios);

}  // namespace bench

#endif  // ZOCALORIX_BENCH_RATIO_REPORTER_H_
