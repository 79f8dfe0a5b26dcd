// SPDX-License-Identifier: Apache-2.0
// Scale in one process: many thermal models, each polling its own stand-in
// server (a separate zocalorix-sim process with its own port) with several
// thermal cameras, and beside them, in the same process at the same time, as
// many floor threads paced as the receivers poll (each camera's status over
// plain sockets in turn, then the 1000 ms pause; PacedFloor). Each of
// `--repetitions` windows reports the library's CPU time per delivered
// reading beside the floor's CPU time per request, and the CPU migrations of
// both; then the median and the spread of the ratio over the windows. Also
// the cycles missed against the design's period (the pause plus the cycle's
// requests), the resident memory, threads and descriptors per model, and the
// time to stop every model at once.
//
//   scale_harness [--models=100] [--cameras=8] [--duration=20]
//                 [--repetitions=3] [--warmup=3] [--spread=1]
//                 [--floor-offset=0] [--plain-floor]
//
// The models connect one after the other, spread evenly over `--spread`
// seconds (one cycle by default, so that their cycles are spread evenly
// over the second, as with a host that connects its channels as their
// cameras come up; 0 connects them all at once, and then they poll in
// step). Each floor thread starts its first cycle `--floor-offset` seconds
// after a reading of its own model (at once by default), so that the two
// groups have the same spread over the cycle and meet the same contention
// in the kernel. With the default, a floor thread polls its model's
// simulator right behind the model; with half a cycle (0.5) neither group
// polls a simulator while the other does (a request that meets the other
// group's at the same single-threaded server may find it awake).
//
// The floor's requests do what the design requires of every request beyond
// the plain floor: connect and reads bounded (5 s, set as socket options)
// and shutdown before close; --plain-floor leaves both out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/floor_client.h"
#include "bench/process_probe.h"
#include "bench/reading_log.h"
#include "bench/sim_process.h"
#include "bench/thermal_rig.h"
#include "client/server_protocol.h"

namespace {

// The receiver's pause between two cycles.
constexpr int kPauseMs = 1000;
// What the library's CPU per reading may be, as a multiple of the floor's
// CPU per request measured beside it (median over the windows).
constexpr double kCpuRatioLimit = 1.05;

struct Options {
  int models = 100;
  int cameras = 8;
  double duration = 20;
  int repetitions = 3;
  double warmup = 3;
  // Seconds over which the models' connects are spread.
  double spread = 1;
  // Seconds between a reading of a model and its floor thread's first cycle.
  double floorOffset = 0;
  // The floor without the bounds and the shutdown that the design requires.
  bool plainFloor = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--models=", 9) == 0) {
      options.models = std::atoi(arg + 9);
    } else if (std::strncmp(arg, "--cameras=", 10) == 0) {
      options.cameras = std::atoi(arg + 10);
    } else if (std::strncmp(arg, "--duration=", 11) == 0) {
      options.duration = std::atof(arg + 11);
    } else if (std::strncmp(arg, "--repetitions=", 14) == 0) {
      options.repetitions = std::atoi(arg + 14);
    } else if (std::strncmp(arg, "--warmup=", 9) == 0) {
      options.warmup = std::atof(arg + 9);
    } else if (std::strncmp(arg, "--spread=", 9) == 0) {
      options.spread = std::atof(arg + 9);
    } else if (std::strncmp(arg, "--floor-offset=", 15) == 0) {
      options.floorOffset = std::atof(arg + 15);
    } else if (std::strcmp(arg, "--plain-floor") == 0) {
      options.plainFloor = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--models=N] [--cameras=N] [--duration=S] [--repetitions=N] "
                   "[--warmup=S] [--spread=S] [--floor-offset=S] [--plain-floor]\n",
                   argv[0]);
      return false;
    }
  }
  return options.models > 0 && options.cameras > 0 && options.duration > 0 &&
         options.repetitions > 0 && options.warmup >= 0 && options.spread >= 0 &&
         options.floorOffset >= 0 && options.floorOffset < 60;
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The status requests of cameras 1..`cameras` of the simulator at `port`,
// byte for byte as a model with default settings sends them.
std::vector<std::string> FloorRequests(uint16_t port, int cameras) {
  std::vector<std::string> texts;
  for (int i = 1; i <= cameras; ++i) {
    texts.push_back(ComposeRequest(ServerEndpoint{"127.0.0.1", port, "YWRtaW46"},
                                   ThermalStatusCommand("cam" + std::to_string(i))));
  }
  return texts;
}

// CPU and migrations of two groups of threads over one window: the floor's
// threads, and the library's (every other thread but the harness's own).
struct Group {
  double cpu = 0;  // seconds
  uint64_t migrations = 0;
};
struct Usage {
  Group floor;
  Group library;
};

Usage UsageBetween(const std::map<int, bench::TaskUsage>& before,
                   const std::map<int, bench::TaskUsage>& after, const std::set<int>& floorTids,
                   int harnessTid) {
  Usage usage;
  for (const auto& [tid, end] : after) {
    if (tid == harnessTid) continue;
    const auto start = before.find(tid);
    const uint64_t cpuNs = end.cpuNs - (start != before.end() ? start->second.cpuNs : 0);
    const uint64_t migrations =
        end.migrations - (start != before.end() ? start->second.migrations : 0);
    Group& group = floorTids.count(tid) != 0 ? usage.floor : usage.library;
    group.cpu += static_cast<double>(cpuNs) * 1e-9;
    group.migrations += migrations;
  }
  return usage;
}

// One window's figures.
struct Window {
  double seconds = 0;
  uint64_t readings = 0;
  uint64_t floorRequests = 0;
  double cpuPerReading = 0;
  double floorCpuPerRequest = 0;
  double ratio = 0;
  double migrationsPerReading = 0;
  double floorMigrationsPerRequest = 0;
  uint64_t missed = 0;
  double periodSeconds = 0;   // the design's period, median over the models
  double requestSeconds = 0;  // a cycle's requests, median over the models
};

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  const uint64_t fdLimit = bench::RaiseFdLimit(static_cast<uint64_t>(options.models) * 16 + 1024);
  const int harnessTid = bench::ThreadId();

  std::vector<std::unique_ptr<bench::SimProcess>> sims;
  for (int i = 0; i < options.models; ++i) {
    sims.push_back(std::make_unique<bench::SimProcess>());
    if (!sims.back()->Spawn(options.cameras)) {
      std::fprintf(stderr, "cannot start simulator %d\n", i);
      return 1;
    }
  }
  for (auto& sim : sims) {
    if (sim->WaitForPort() == 0) {
      std::fprintf(stderr, "a simulator did not report its port\n");
      return 1;
    }
  }

  const int64_t rssBefore = bench::ResidentKb();
  const int threadsBefore = bench::ThreadCount();
  const int fdsBefore = bench::OpenFdCount();

  std::vector<std::unique_ptr<bench::ReadingLog>> logs;
  std::vector<std::unique_ptr<bench::ThermalRig>> rigs;
  // One reading a camera a second, over everything the run polls for, with
  // room to spare: the host callback, counted with the library, only stores.
  const size_t expectedPerCamera = static_cast<size_t>(
      1.25 * (options.spread + 2 * options.warmup + options.duration * options.repetitions) + 64);
  for (int i = 0; i < options.models; ++i) {
    logs.push_back(std::make_unique<bench::ReadingLog>(options.cameras, expectedPerCamera));
    bench::ReadingLog* log = logs.back().get();
    rigs.push_back(std::make_unique<bench::ThermalRig>(
        0x1000 + static_cast<uint64_t>(i), [log](uint64_t channelId, const char*, uint32_t) {
          log->Record(channelId, bench::WallSeconds());
        }));
    if (!rigs.back()->BindCameras(options.cameras) || !rigs.back()->Start(sims[i]->Port())) {
      std::fprintf(stderr, "model %d did not start\n", i);
      return 1;
    }
  }
  // What the started models cost before they poll: their workers' passes.
  SleepSeconds(0.5);
  const double idleFrom = bench::WallSeconds();
  const double idleCpuFrom = bench::ProcessCpuSeconds();
  SleepSeconds(std::min(5.0, std::max(1.0, options.warmup)));
  const double idleCpuPerSecond =
      (bench::ProcessCpuSeconds() - idleCpuFrom) / (bench::WallSeconds() - idleFrom);
  const double connectFrom = bench::WallSeconds();
  for (int i = 0; i < options.models; ++i) {
    const double at = connectFrom + options.spread * i / options.models;
    SleepSeconds(std::max(0.0, at - bench::WallSeconds()));
    if (!rigs[static_cast<size_t>(i)]->Connect()) {
      std::fprintf(stderr, "model %d did not connect\n", i);
      return 1;
    }
  }
  SleepSeconds(options.warmup);
  // Memory and threads of the models alone, before the floor threads start.
  const int threadsPolling = bench::ThreadCount();
  const int64_t rssPolling = bench::ResidentKb();

  // The fair floor: one paced floor thread per model, each polling the
  // model's own simulator, each starting its first cycle --floor-offset
  // after a reading of its model, so that the two groups are spread over
  // the cycle alike (see the top of this file).
  std::vector<std::unique_ptr<bench::PacedFloor>> floors;
  std::set<int> floorTids;
  for (int i = 0; i < options.models; ++i) {
    const bench::ReadingLog& log = *logs[static_cast<size_t>(i)];
    const double from = bench::WallSeconds();
    while (log.CountIn(from, bench::WallSeconds() + 1) == 0 && bench::WallSeconds() - from < 5) {
      SleepSeconds(0.0005);
    }
    floors.push_back(std::make_unique<bench::PacedFloor>(
        sims[static_cast<size_t>(i)]->Port(),
        FloorRequests(sims[static_cast<size_t>(i)]->Port(), options.cameras), kPauseMs,
        options.plainFloor ? bench::kPlain : bench::kRequiredSteps,
        static_cast<int>(options.floorOffset * 1000)));
    floorTids.insert(floors.back()->ThreadId());
  }
  SleepSeconds(options.warmup);

  std::vector<Window> windows;
  std::vector<double> fdSamples;
  int64_t rssPeak = 0;
  for (int r = 0; r < options.repetitions; ++r) {
    uint64_t floorFrom = 0;
    for (const auto& floor : floors) floorFrom += floor->Requests();
    const std::map<int, bench::TaskUsage> usageFrom = bench::TaskUsages();
    const double from = bench::WallSeconds();
    while (bench::WallSeconds() - from < options.duration) {
      SleepSeconds(std::min(0.25, options.duration - (bench::WallSeconds() - from)));
      fdSamples.push_back(bench::OpenFdCount() - fdsBefore);
      rssPeak = std::max(rssPeak, bench::ResidentKb());
    }
    const double to = bench::WallSeconds();
    const std::map<int, bench::TaskUsage> usageTo = bench::TaskUsages();
    uint64_t floorTo = 0;
    for (const auto& floor : floors) floorTo += floor->Requests();

    Window window;
    window.seconds = to - from;
    window.floorRequests = floorTo - floorFrom;
    std::vector<double> periods;
    std::vector<double> requests;
    for (const auto& log : logs) {
      window.readings += log->CountIn(from, to);
      const bench::DesignCheck check = log->CheckAgainstDesign(from, to, kPauseMs / 1000.0);
      window.missed += static_cast<uint64_t>(check.missed);
      periods.push_back(check.periodSeconds);
      requests.push_back(check.requestSeconds);
    }
    window.periodSeconds = bench::Median(periods);
    window.requestSeconds = bench::Median(requests);
    const Usage usage = UsageBetween(usageFrom, usageTo, floorTids, harnessTid);
    if (window.readings > 0 && window.floorRequests > 0) {
      const double readings = static_cast<double>(window.readings);
      const double floorRequests = static_cast<double>(window.floorRequests);
      window.cpuPerReading = usage.library.cpu / readings;
      window.floorCpuPerRequest = usage.floor.cpu / floorRequests;
      window.ratio =
          window.floorCpuPerRequest > 0 ? window.cpuPerReading / window.floorCpuPerRequest : 0;
      window.migrationsPerReading = static_cast<double>(usage.library.migrations) / readings;
      window.floorMigrationsPerRequest =
          static_cast<double>(usage.floor.migrations) / floorRequests;
    }
    windows.push_back(window);
  }
  uint64_t floorFailures = 0;
  for (const auto& floor : floors) {
    floor->Stop();
    floorFailures += floor->Failures();
  }
  floors.clear();

  // Stops run side by side, as a host would stop its models on shutdown.
  const double stopFrom = bench::WallSeconds();
  std::vector<std::thread> stoppers;
  std::vector<char> stopped(rigs.size(), 0);
  for (size_t i = 0; i < rigs.size(); ++i) {
    stoppers.emplace_back([&rigs, &stopped, i] { stopped[i] = rigs[i]->Stop() ? 1 : 0; });
  }
  for (std::thread& stopper : stoppers) stopper.join();
  const double stopSeconds = bench::WallSeconds() - stopFrom;
  const int threadsStopped = bench::ThreadCount();

  uint64_t strays = 0;
  for (const auto& log : logs) strays += log->Strays();
  const int failedStops = static_cast<int>(std::count(stopped.begin(), stopped.end(), 0));
  const double models = options.models;

  std::printf(
      "Scale: %d models x %d cameras beside %d paced floor threads (%s; each %.2f s after its "
      "model), %d windows of %.0f s after %.0f s warm-up, fd limit %llu\n",
      options.models, options.cameras, options.models,
      options.plainFloor ? "plain" : "5 s connect and read bounds, shutdown before close",
      options.floorOffset, options.repetitions, options.duration, options.warmup,
      static_cast<unsigned long long>(fdLimit));
  std::printf("  %-6s %9s %9s %11s %11s %7s %10s %10s %7s %11s\n", "window", "readings",
              "floor req", "cpu/reading", "floor cpu", "ratio", "migr/read", "floor migr", "missed",
              "period ms");
  std::vector<double> ratios;
  std::vector<double> cpus;
  std::vector<double> floorCpus;
  std::vector<double> migrations;
  std::vector<double> floorMigrations;
  uint64_t missed = 0;
  uint64_t readings = 0;
  double seconds = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    const Window& w = windows[i];
    std::printf("  %-6zu %9llu %9llu %8.2f us %8.2f us %7.3f %10.3f %10.3f %7llu %11.1f\n", i + 1,
                static_cast<unsigned long long>(w.readings),
                static_cast<unsigned long long>(w.floorRequests), w.cpuPerReading * 1e6,
                w.floorCpuPerRequest * 1e6, w.ratio, w.migrationsPerReading,
                w.floorMigrationsPerRequest, static_cast<unsigned long long>(w.missed),
                w.periodSeconds * 1e3);
    ratios.push_back(w.ratio);
    cpus.push_back(w.cpuPerReading);
    floorCpus.push_back(w.floorCpuPerRequest);
    migrations.push_back(w.migrationsPerReading);
    floorMigrations.push_back(w.floorMigrationsPerRequest);
    missed += w.missed;
    readings += w.readings;
    seconds += w.seconds;
  }
  const double ratio = bench::Median(ratios);
  const bool ratioMet = ratio > 0 && ratio <= kCpuRatioLimit;
  std::printf("  delivered readings            %llu (%.0f per second)\n",
              static_cast<unsigned long long>(readings), static_cast<double>(readings) / seconds);
  std::printf("  design period                 median %.1f ms (requests %.1f ms + pause %d ms)\n",
              windows.front().periodSeconds * 1e3, windows.front().requestSeconds * 1e3, kPauseMs);
  std::printf("  missed cycles (design period) %llu (target 0)  %s\n",
              static_cast<unsigned long long>(missed), missed == 0 ? "met" : "MISSED");
  std::printf("  stray transactions            %llu\n", static_cast<unsigned long long>(strays));
  std::printf("  cpu per reading               median %.2f us (library threads)\n",
              bench::Median(cpus) * 1e6);
  std::printf("  of which the idle models' share %.2f us (%.2f ms cpu per second before polling)\n",
              readings > 0 ? idleCpuPerSecond * seconds / static_cast<double>(readings) * 1e6 : 0.0,
              idleCpuPerSecond * 1e3);
  std::printf("  paced floor cpu per request   median %.2f us (%llu failed requests)\n",
              bench::Median(floorCpus) * 1e6, static_cast<unsigned long long>(floorFailures));
  std::printf(
      "  cpu per reading / paced floor median %.3f (%.3f to %.3f over %zu windows) "
      "(target <= %.2f)  %s\n",
      ratio, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), ratios.size(), kCpuRatioLimit,
      ratioMet ? "met" : "MISSED");
  std::printf("  cpu migrations                %.3f per reading; paced floor %.3f per request\n",
              bench::Median(migrations), bench::Median(floorMigrations));
  std::printf(
      "  resident memory per model     %.1f kB (VmRSS %lld -> %lld kB; peak with the floor "
      "threads %lld)\n",
      static_cast<double>(rssPolling - rssBefore) / models, static_cast<long long>(rssBefore),
      static_cast<long long>(rssPolling), static_cast<long long>(rssPeak));
  std::printf("  threads per model             %.2f while polling, %.2f after stop\n",
              (threadsPolling - threadsBefore) / models, (threadsStopped - threadsBefore) / models);
  std::printf(
      "  fds per model                 mean %.3f, max %.3f (sampled every 250 ms, floor "
      "threads included)\n",
      Mean(fdSamples) / models,
      (fdSamples.empty() ? 0.0 : *std::max_element(fdSamples.begin(), fdSamples.end())) / models);
  std::printf("  stopping all models at once   %.2f s, %d failed\n", stopSeconds, failedStops);
  rigs.clear();
  sims.clear();
  return missed == 0 && failedStops == 0 && ratioMet ? 0 : 1;
}
