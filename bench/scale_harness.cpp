// SPDX-License-Identifier: Apache-2.0
// Scale in one process: many thermal models, each polling its own stand-in
// server (a separate zocalorix-sim process with its own port) with several
// thermal cameras, for a while. Reports the readings per camera per cycle,
// the missed cycles, the CPU time of this process per delivered reading
// beside the plain-socket floor's CPU per request measured in the same run,
// and the resident memory, threads and descriptors per model.
//
//   scale_harness [--models=100] [--cameras=8] [--duration=60] [--warmup=3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

struct Options {
  int models = 100;
  int cameras = 8;
  double duration = 60;
  double warmup = 3;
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
    } else if (std::strncmp(arg, "--warmup=", 9) == 0) {
      options.warmup = std::atof(arg + 9);
    } else {
      std::fprintf(stderr, "usage: %s [--models=N] [--cameras=N] [--duration=S] [--warmup=S]\n",
                   argv[0]);
      return false;
    }
  }
  return options.models > 0 && options.cameras > 0 && options.duration > 0 && options.warmup >= 0;
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string FloorRequestText(uint16_t port) {
  return ComposeRequest(ServerEndpoint{"127.0.0.1", port, "YWRtaW46"},
                        ThermalStatusCommand("cam1"));
}

double FloorCpu(uint16_t port) {
  return bench::FloorCpuPerRequest(port, FloorRequestText(port), 2000);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  const uint64_t fdLimit = bench::RaiseFdLimit(static_cast<uint64_t>(options.models) * 16 + 1024);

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

  const double floorBefore = FloorCpu(sims[0]->Port());
  const double floorPaced = bench::PacedFloorCpuPerRequest(
      sims[0]->Port(), FloorRequestText(sims[0]->Port()), options.cameras, 4, 1000);
  const int64_t rssBefore = bench::ResidentKb();
  const int threadsBefore = bench::ThreadCount();
  const int fdsBefore = bench::OpenFdCount();

  std::vector<std::unique_ptr<bench::ReadingLog>> logs;
  std::vector<std::unique_ptr<bench::ThermalRig>> rigs;
  for (int i = 0; i < options.models; ++i) {
    logs.push_back(std::make_unique<bench::ReadingLog>(options.cameras));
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
  for (int i = 0; i < options.models; ++i) {
    if (!rigs[static_cast<size_t>(i)]->Connect()) {
      std::fprintf(stderr, "model %d did not connect\n", i);
      return 1;
    }
  }

  SleepSeconds(options.warmup);
  const int threadsPolling = bench::ThreadCount();
  const double from = bench::WallSeconds();
  const double cpuFrom = bench::ProcessCpuSeconds();
  std::vector<double> fdSamples;
  int64_t rssPeak = 0;
  while (bench::WallSeconds() - from < options.duration) {
    SleepSeconds(std::min(0.25, options.duration - (bench::WallSeconds() - from)));
    fdSamples.push_back(bench::OpenFdCount() - fdsBefore);
    rssPeak = std::max(rssPeak, bench::ResidentKb());
  }
  const double to = bench::WallSeconds();
  const double cpuTo = bench::ProcessCpuSeconds();
  const int64_t rssPolling = bench::ResidentKb();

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
  const double floorAfter = FloorCpu(sims[0]->Port());

  uint64_t readings = 0;
  uint64_t delivered = 0;
  uint64_t missed = 0;
  uint64_t strays = 0;
  std::vector<double> perCycle;
  std::vector<double> periods;
  for (const auto& log : logs) {
    for (const bench::CameraCycles& camera : log->Analyse(from, to)) {
      readings += static_cast<uint64_t>(camera.readings);
      missed += static_cast<uint64_t>(camera.missed);
      perCycle.push_back(camera.perCycle);
    }
    periods.push_back(log->Analyse(from, to).front().period);
    strays += log->Strays();
    delivered += log->CountIn(from, to);
  }
  const double floorCpu = (floorBefore + floorAfter) / 2;
  const double window = to - from;
  const double cpuPerReading =
      delivered > 0 ? (cpuTo - cpuFrom) / static_cast<double>(delivered) : 0;
  const double idlePerReading =
      delivered > 0 ? idleCpuPerSecond * window / static_cast<double>(delivered) : 0;
  const double cpuRatio = floorCpu > 0 ? cpuPerReading / floorCpu : 0;
  const int failedStops = static_cast<int>(std::count(stopped.begin(), stopped.end(), 0));
  const double models = options.models;

  std::printf("Scale: %d models x %d cameras, %.0f s window after %.0f s warm-up, fd limit %llu\n",
              options.models, options.cameras, to - from, options.warmup,
              static_cast<unsigned long long>(fdLimit));
  std::printf("  delivered readings            %llu in the window (%.0f per second)\n",
              static_cast<unsigned long long>(delivered), static_cast<double>(delivered) / window);
  std::printf("  cycle period                  median %.1f ms (min %.1f, max %.1f over models)\n",
              bench::Median(periods) * 1e3, *std::min_element(periods.begin(), periods.end()) * 1e3,
              *std::max_element(periods.begin(), periods.end()) * 1e3);
  std::printf(
      "  readings per camera per cycle mean %.4f, min %.4f (%llu in whole cycles)\n",
      [&] {
        double sum = 0;
        for (const double v : perCycle) sum += v;
        return sum / static_cast<double>(perCycle.size());
      }(),
      *std::min_element(perCycle.begin(), perCycle.end()),
      static_cast<unsigned long long>(readings));
  std::printf("  missed cycles                 %llu (target 0)  %s\n",
              static_cast<unsigned long long>(missed), missed == 0 ? "met" : "MISSED");
  std::printf("  stray transactions            %llu\n", static_cast<unsigned long long>(strays));
  std::printf("  process cpu per reading       %.2f us\n", cpuPerReading * 1e6);
  std::printf("  of which the idle models' share %.2f us (%.2f ms cpu per second before polling)\n",
              idlePerReading * 1e6, idleCpuPerSecond * 1e3);
  std::printf("  floor cpu per request         %.2f us (before %.2f, after %.2f)\n", floorCpu * 1e6,
              floorBefore * 1e6, floorAfter * 1e6);
  std::printf("  floor paced as a receiver      %.2f us per request (%d requests, 1 s pause, x4)\n",
              floorPaced * 1e6, options.cameras);
  std::printf("  cpu per reading / paced floor %.3f\n",
              floorPaced > 0 ? cpuPerReading / floorPaced : 0.0);
  std::printf("  cpu per reading / floor       %.3f (target <= 1.5)  %s\n", cpuRatio,
              cpuRatio > 0 && cpuRatio <= 1.5 ? "met" : "MISSED");
  std::printf("  resident memory per model     %.1f kB (VmRSS %lld -> %lld kB, peak %lld)\n",
              static_cast<double>(rssPolling - rssBefore) / models,
              static_cast<long long>(rssBefore), static_cast<long long>(rssPolling),
              static_cast<long long>(rssPeak));
  std::printf("  threads per model             %.2f while polling, %.2f after stop\n",
              (threadsPolling - threadsBefore) / models, (threadsStopped - threadsBefore) / models);
  std::printf(
      "  fds per model                 mean %.3f, max %.3f (sampled every 250 ms)\n",
      [&] {
        double sum = 0;
        for (const double v : fdSamples) sum += v;
        return fdSamples.empty() ? 0.0 : sum / static_cast<double>(fdSamples.size());
      }() /
          models,
      (fdSamples.empty() ? 0.0 : *std::max_element(fdSamples.begin(), fdSamples.end())) / models);
  std::printf("  stopping all models at once   %.2f s, %d failed\n", stopSeconds, failedStops);
  rigs.clear();
  sims.clear();
  return missed == 0 && failedStops == 0 ? 0 : 1;
}
