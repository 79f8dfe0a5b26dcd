// SPDX-License-Identifier: Apache-2.0
// Latency: from a change of a reading at the stand-in server (SetReading
// with a new value) to the host's data callback seeing that value, over many
// changes at random moments of the polling cycle, against the bound that the
// design sets (one polling cycle: the cycle's requests, measured from the
// deliveries, plus the 1000 ms pause). Then the time that the host's Stop
// takes while the model polls. Stop waits for what the receiver is doing when
// it comes: the request in progress, or the rest of the 1000 ms pause (the
// receiver looks for its stop between two requests and after the pause);
// the worker then ends at once. Each stop is measured against that wait,
// worked out from the deliveries, and all of them against fixed numbers:
// the pause plus one request, and the 12 s that the interface promises at
// worst (a request that runs into its 10 s bound, then the failure pause).
//
//   latency_harness [--cameras=8] [--changes=200] [--stops=10]
//
// The server runs in this process here (its CPU time is not measured); each
// camera has at most one change in flight, and the cameras' changes overlap.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/reading_log.h"
#include "bench/thermal_rig.h"
#include "sysutils/apr_runtime.h"
#include "sysutils/threads.h"
#include "tools/simulator/simulator_config.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

constexpr double kPauseSeconds = 1.0;
constexpr double kGiveUpSeconds = 15.0;
// The interface's bound on Stop: about 12 s at worst.
constexpr double kStopPromiseSeconds = 12.0;
// Scheduling, joins and the worker's end on a loaded machine.
constexpr double kStopSlackSeconds = 0.05;
// Scheduling of the callback on a loaded machine, beyond the design's bound.
constexpr double kLatencySlackSeconds = 0.02;

struct Options {
  int cameras = 8;
  int changes = 200;
  int stops = 10;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--cameras=", 10) == 0) {
      options.cameras = std::atoi(arg + 10);
    } else if (std::strncmp(arg, "--changes=", 10) == 0) {
      options.changes = std::atoi(arg + 10);
    } else if (std::strncmp(arg, "--stops=", 8) == 0) {
      options.stops = std::atoi(arg + 8);
    } else {
      std::fprintf(stderr, "usage: %s [--cameras=N] [--changes=N] [--stops=N]\n", argv[0]);
      return false;
    }
  }
  return options.cameras > 0 && options.changes > 0 && options.stops >= 0;
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// The "max=" value of a transaction.
std::string MaxOf(const char* text) {
  const char* at = std::strstr(text, "\r\nmax=");
  if (at == nullptr) return std::string();
  at += 6;
  const char* end = std::strstr(at, "\r\n");
  return end == nullptr ? std::string(at) : std::string(at, end);
}

// One camera's change in flight: set at `setAt`, seen when the callback
// reports `expected`.
struct Pending {
  bool active = false;
  std::string expected;
  double setAt = 0;
  double nextAt = 0;  // when the next change is due, once this one is seen
  int tenths = 200;   // the value last set, in tenths of a degree
};

class ChangeTracker {
 public:
  explicit ChangeTracker(int cameras) : pending_(static_cast<size_t>(cameras)) {}

  // Receiver thread: a transaction for camera `channelId`.
  void Seen(uint64_t channelId, const char* text) {
    const double now = bench::WallSeconds();
    SysUtils::ScopedLock guard(&lock_);
    if (channelId == 0 || channelId > pending_.size()) return;
    Pending& change = pending_[channelId - 1];
    if (!change.active || MaxOf(text) != change.expected) return;
    change.active = false;
    latencies_.push_back(now - change.setAt);
    woken_.Signal();
  }

  // Main thread: sets the next change of every camera that is due, gives up
  // on changes that never arrive. Returns the changes started.
  int StartDue(zocalorix_sim::ThermalSimulator& server, std::mt19937& random, double spread,
               int budget) {
    int started = 0;
    std::uniform_real_distribution<double> phase(0.0, spread);
    for (size_t i = 0; i < pending_.size() && started < budget; ++i) {
      const double now = bench::WallSeconds();
      zocalorix_sim::Reading reading;
      {
        SysUtils::ScopedLock guard(&lock_);
        Pending& change = pending_[i];
        if (change.active) {
          if (now - change.setAt < kGiveUpSeconds) continue;
          change.active = false;
          ++lost_;
          change.nextAt = now;
        }
        if (change.nextAt == 0) change.nextAt = now + phase(random);
        if (now < change.nextAt) continue;
        change.tenths = change.tenths >= 380 ? 200 : change.tenths + 1;
        reading.max_temperature = change.tenths / 10.0;
        change.expected = OneDecimal(reading.max_temperature);
        change.setAt = now;
        change.active = true;
        change.nextAt = 0;
      }
      server.SetReading("cam" + std::to_string(i + 1), reading);
      ++started;
    }
    return started;
  }

  bool AnyActive() {
    SysUtils::ScopedLock guard(&lock_);
    for (const Pending& change : pending_) {
      if (change.active) return true;
    }
    return false;
  }

  void WaitABit() { woken_.TimedWait(20); }

  std::vector<double> Latencies() {
    SysUtils::ScopedLock guard(&lock_);
    return latencies_;
  }
  int Lost() {
    SysUtils::ScopedLock guard(&lock_);
    return lost_;
  }

 private:
  SysUtils::CriticalSection lock_;
  SysUtils::AprCond woken_{false};
  std::vector<Pending> pending_;   // guarded by lock_
  std::vector<double> latencies_;  // guarded by lock_
  int lost_ = 0;                   // guarded by lock_
};

void SleepSeconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;

  zocalorix_sim::ThermalSimulator server;
  server.ReplaceCameras(zocalorix_sim::QuickCameras(options.cameras, zocalorix_sim::Profile{}));
  if (!server.Start(0)) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  std::mt19937 random(20240611);

  // Latency of changes.
  ChangeTracker tracker(options.cameras);
  bench::ReadingLog log(options.cameras);
  double from = 0;
  {
    bench::ThermalRig rig(0x77, [&](uint64_t channelId, const char* text, uint32_t) {
      log.Record(channelId, bench::WallSeconds());
      tracker.Seen(channelId, text);
    });
    if (!rig.BindCameras(options.cameras) || !rig.Connect(server.Port())) {
      std::fprintf(stderr, "the model did not connect\n");
      return 1;
    }
    from = bench::WallSeconds();
    int started = 0;
    while (started < options.changes || tracker.AnyActive()) {
      // A change is due at a uniformly random moment of the next cycle after
      // the camera's last delivery, so the phases cover the whole cycle.
      started += tracker.StartDue(server, random, 1.0, options.changes - started);
      tracker.WaitABit();
    }
    rig.Stop();
  }
  const double to = bench::WallSeconds();
  const bench::DesignCheck design = log.CheckAgainstDesign(from, to, kPauseSeconds);
  const double period = design.periodSeconds;
  const std::vector<double> latencies = tracker.Latencies();
  const double requests = design.requestSeconds;
  const int within =
      static_cast<int>(std::count_if(latencies.begin(), latencies.end(), [&](double latency) {
        return latency <= period + kLatencySlackSeconds;
      }));
  const bool latencyMet = within == static_cast<int>(latencies.size()) && design.missed == 0;

  std::printf("Latency: %d cameras, %zu changes seen, %d never seen\n", options.cameras,
              latencies.size(), tracker.Lost());
  std::printf("  design period (the bound)     %.1f ms (requests %.1f ms + pause 1000 ms)\n",
              period * 1e3, requests * 1e3);
  std::printf("  missed cycles (design period) %d  %s\n", design.missed,
              design.missed == 0 ? "met" : "MISSED");
  std::printf(
      "  change to callback            median %.1f ms, p99 %.1f ms, max %.1f ms\n",
      bench::Median(latencies) * 1e3, bench::Percentile(latencies, 0.99) * 1e3,
      latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()) * 1e3);
  std::printf("  median / bound                %.3f; p99 / bound %.3f\n",
              period > 0 ? bench::Median(latencies) / period : 0.0,
              period > 0 ? bench::Percentile(latencies, 0.99) / period : 0.0);
  std::printf("  within bound + %.0f ms          %d of %zu  %s\n", kLatencySlackSeconds * 1e3,
              within, latencies.size(), latencyMet ? "met" : "MISSED");

  // Stop while polling, at random moments of the cycle. What each stop
  // waits for is worked out from the deliveries: the first delivery after
  // the stop ends the request that was in progress, and a pause ends 1000 ms
  // after the delivery before it.
  std::vector<double> stopTimes;
  std::vector<double> overshoots;
  std::vector<double> waits;
  std::vector<double> requestTimes;
  std::uniform_real_distribution<double> phase(0.0, period > 0 ? period : 1.2);
  for (int i = 0; i < options.stops; ++i) {
    bench::ReadingLog stopLog(options.cameras);
    bench::ThermalRig rig(0x88 + static_cast<uint64_t>(i),
                          [&](uint64_t channelId, const char*, uint32_t) {
                            stopLog.Record(channelId, bench::WallSeconds());
                          });
    if (!rig.BindCameras(options.cameras) || !rig.Connect(server.Port())) {
      std::fprintf(stderr, "the model did not connect\n");
      return 1;
    }
    const double connected = bench::WallSeconds();
    while (stopLog.Times(options.cameras).empty() && bench::WallSeconds() - connected < 10) {
      SleepSeconds(0.005);
    }
    SleepSeconds(phase(random));
    const double stopAt = bench::WallSeconds();
    const bool ok = rig.Stop();
    const double stopDone = bench::WallSeconds();
    std::vector<double> all;
    for (int camera = 1; camera <= options.cameras; ++camera) {
      const std::vector<double> times = stopLog.Times(camera);
      all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    for (size_t k = 1; k < all.size(); ++k) {
      if (all[k] - all[k - 1] < kPauseSeconds / 2) requestTimes.push_back(all[k] - all[k - 1]);
    }
    // The stop's wait ends with the first delivery after it (the request in
    // progress) or with the pause after the last delivery before it,
    // whichever comes first.
    double lastBefore = 0;
    double waitEnd = 0;
    for (const double t : all) {
      if (t <= stopAt) lastBefore = t;
    }
    waitEnd = lastBefore + kPauseSeconds;
    for (const double t : all) {
      if (t > stopAt) {
        waitEnd = std::min(waitEnd, t);
        break;
      }
    }
    const double wait = std::max(0.0, waitEnd - stopAt);
    stopTimes.push_back(stopDone - stopAt);
    waits.push_back(wait);
    overshoots.push_back(stopDone - stopAt - wait);
    if (!ok) std::printf("  stop %d reported failure\n", i);
  }
  bool stopMet = true;
  if (!stopTimes.empty()) {
    const double longest = *std::max_element(stopTimes.begin(), stopTimes.end());
    const double worst = *std::max_element(overshoots.begin(), overshoots.end());
    const double request =
        requestTimes.empty() ? 0 : *std::max_element(requestTimes.begin(), requestTimes.end());
    const double fixedBound = kPauseSeconds + request + kStopSlackSeconds;
    const bool waitMet = worst <= kStopSlackSeconds;
    const bool fixedMet = longest <= fixedBound;
    const bool promiseMet = longest <= kStopPromiseSeconds;
    stopMet = waitMet && fixedMet && promiseMet;
    std::printf("Stop while polling: %zu stops at random moments\n", stopTimes.size());
    std::printf("  stop time                     median %.1f ms, max %.1f ms\n",
                bench::Median(stopTimes) * 1e3, longest * 1e3);
    std::printf(
        "  what it waited for            median %.1f ms, max %.1f ms (the request in "
        "progress or the rest of the pause)\n",
        bench::Median(waits) * 1e3, *std::max_element(waits.begin(), waits.end()) * 1e3);
    std::printf(
        "  stop time - that wait         median %.1f ms, max %.1f ms (target <= %.0f ms)  "
        "%s\n",
        bench::Median(overshoots) * 1e3, worst * 1e3, kStopSlackSeconds * 1e3,
        waitMet ? "met" : "MISSED");
    std::printf(
        "  max stop / (pause + request)  %.1f ms of %.1f ms (1000 ms + %.1f ms + %.0f ms)  "
        "%s\n",
        longest * 1e3, fixedBound * 1e3, request * 1e3, kStopSlackSeconds * 1e3,
        fixedMet ? "met" : "MISSED");
    std::printf("  max stop / promised 12 s      %.3f  %s\n", longest / kStopPromiseSeconds,
                promiseMet ? "met" : "MISSED");
  }
  server.Stop();
  return tracker.Lost() == 0 && latencyMet && stopMet ? 0 : 1;
}
