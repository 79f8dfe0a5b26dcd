// SPDX-License-Identifier: Apache-2.0
#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// Sorts its own copy, so the caller's order survives. An even count averages the middle pair: 1,
// 2, 4, 9 gives 3.
double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregate rows such as mean or stddev would count as extra repetitions, and a run without
    // iterations would divide by zero below.
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    Figure figure;
    figure.realSeconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    figure.cpuSeconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
    for (const auto& counter : run.counters) figure.counters[counter.first] = counter.second.value;
    figure.samples = 1;
    // Repetitions share one run name, so each adds a figure to the same list, which Median later
    // reduces.
    runs_[run.run_name.str()].push_back(figure);
  }
  // The base class still gets every run, including those skipped above, so the console table is
  // complete.
  ConsoleReporter::ReportRuns(runs);
}

Figure RatioReporter::Median(const std::string& name) const {
  Figure median;
  const auto found = runs_.find(name);
  // An unknown name yields samples 0, which callers must test before dividing by these figures.
  if (found == runs_.end()) return median;
  const std::vector<Figure>& figures = found->second;
  std::vector<double> real;
  std::vector<double> cpu;
  std::map<std::string, std::vector<double>> counters;
  for (const Figure& figure : figures) {
    real.push_back(figure.realSeconds);
    cpu.push_back(figure.cpuSeconds);
    // A counter that only some repetitions reported gets its median over those alone.
    for (const auto& counter : figure.counters) counters[counter.first].push_back(counter.second);
  }
  // Each measure is reduced separately, so the wall and CPU medians may come from different
  // repetitions.
  median.realSeconds = MedianOf(real);
  median.cpuSeconds = MedianOf(cpu);
  for (auto& counter : counters) median.counters[counter.first] = MedianOf(counter.second);
  median.samples = static_cast<int>(figures.size());
  return median;
}

std::vector<char*> SideBySideArguments(int argc, char** argv, std::vector<std::string>& storage) {
  bool ownFlags = false;
  for (int i = 1; i < argc; ++i) {
    // Comparing the 23 characters of the flag's name accepts any value after it. One match drops
    // both defaults, the interleaving too.
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) ownFlags = true;
  }
  storage.clear();
  if (!ownFlags) {
    storage = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true"};
  }
  std::vector<char*> arguments(argv, argv + argc);
  // These pointers lead into the caller's strings, so `storage` must outlive the result and stay
  // unchanged. It is filled completely before the first pointer is taken.
  for (std::string& flag : storage) arguments.push_back(&flag[0]);
  return arguments;
}

int RunSideBySide(int argc, char** argv,
                  const std::function<void(const RatioReporter&)>& printRatios) {
  std::vector<std::string> storage;
  std::vector<char*> arguments = SideBySideArguments(argc, argv, storage);
  int count = static_cast<int>(arguments.size());
  // Initialize removes the flags it knows and lowers `count`; whatever remains after the program
  // name is reported as unrecognised on the next line.
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, since the reporter has no figures before it.
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
