// SPDX-License-Identifier: Apache-2.0
// The live web view's cost to the library: the duration of the host's data
// callback itself (the reference host's QueueDataCallback, called on the
// model's receiver thread), with no page open and with `--clients` event
// streams open, while every camera's reading flows to the view.
//
//   web_bench [--cameras=64] [--clients=20] [--seconds=20] [--rounds=3]
//
// One model polls an in-process simulator (fever profile) with one channel
// per camera; a consumer thread feeds every queued event to a LiveView, as
// the host's main thread does; each client is a raw HTTP connection to
// /events that reads all it is sent. The two phases alternate `--rounds`
// times; each reports the callback's median, p99 and maximum over all its
// transactions, and how many updates the clients received.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/thermal_rig.h"
#include "tools/host/event_queue.h"
#include "tools/host/live_view.h"
#include "tools/host/web_state.h"
#include "tools/simulator/simulator_config.h"
#include "tools/simulator/temperature_profile.h"
#include "tools/simulator/thermal_simulator.h"
#include "zocalorix/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// What open event streams may add to the callback's 99th percentile.
constexpr double kStreamsP99Limit = 1.5;

struct Options {
  int cameras = 64;
  int clients = 20;
  int seconds = 20;
  int rounds = 3;
  // A check of the check: microseconds of CPU burnt in every callback while
  // the streams are open, so that the comparison must fail.
  int slowWithStreamsUs = 0;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--cameras=", 10) == 0) {
      options.cameras = std::atoi(arg + 10);
    } else if (std::strncmp(arg, "--clients=", 10) == 0) {
      options.clients = std::atoi(arg + 10);
    } else if (std::strncmp(arg, "--seconds=", 10) == 0) {
      options.seconds = std::atoi(arg + 10);
    } else if (std::strncmp(arg, "--rounds=", 9) == 0) {
      options.rounds = std::atoi(arg + 9);
    } else if (std::strncmp(arg, "--slow-with-streams=", 20) == 0) {
      options.slowWithStreamsUs = std::atoi(arg + 20);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--cameras=N] [--clients=N] [--seconds=N] [--rounds=N] "
                   "[--slow-with-streams=US]\n",
                   argv[0]);
      return false;
    }
  }
  return options.cameras > 0 && options.cameras <= 64 && options.clients >= 0 &&
         options.seconds > 0 && options.rounds > 0;
}

// One callback's duration in nanoseconds: wall time, and the CPU time of the
// receiver thread (which preemption and waiting for a lock do not count).
struct Sample {
  int64_t wall = 0;
  int64_t cpu = 0;
};

// Callback durations of the phase being recorded.
class Recorder {
 public:
  void Add(Sample sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recording_) samples_.push_back(sample);
  }
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    recording_ = true;
  }
  std::vector<Sample> End() {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
    return std::move(samples_);
  }

 private:
  std::mutex mutex_;
  bool recording_ = false;
  std::vector<Sample> samples_;
};

// One /events client on its own thread; reads until stopped, and notes for
// every transaction it is sent how long after the callback it arrived.
class StreamClient {
 public:
  explicit StreamClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      return;
    }
    // The view answers only a Host that names it, with its port.
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    reader_ = std::thread([this] { Read(); });
  }
  ~StreamClient() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool snapshotSeen() const { return snapshot_; }
  // Delivery delays in milliseconds, from the callback to this client; read
  // after Stop().
  const std::vector<int64_t>& delays() const { return delays_; }
  void ClearDelays() {
    std::lock_guard<std::mutex> lock(mutex_);
    delays_.clear();
  }

 private:
  void Read() {
    std::string pending;
    char buffer[65536];
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      const int64_t now = zocalorix_host::EpochMillis(std::chrono::system_clock::now());
      pending.append(buffer, static_cast<size_t>(got));
      size_t begin = 0;
      for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::string line = pending.substr(begin, end - begin);
        if (line == "event: snapshot") snapshot_ = true;
        size_t time = line.find("\"time\":");
        if (line.rfind("data: ", 0) == 0 &&
            line.find("\"type\":\"transaction\"") != std::string::npos &&
            time != std::string::npos) {
          std::lock_guard<std::mutex> lock(mutex_);
          delays_.push_back(now - std::atoll(line.c_str() + time + 7));
        }
      }
      pending.erase(0, begin);
    }
  }

  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> snapshot_{false};
  std::mutex mutex_;
  std::vector<int64_t> delays_;  // guarded by mutex_ while the reader runs
};

// Median, p99 and maximum of `samples`, sorted in place.
struct Spread {
  double median, p99, max;
};
Spread SpreadOf(std::vector<int64_t>* samples) {
  std::sort(samples->begin(), samples->end());
  auto at = [samples](double q) {
    return static_cast<double>((*samples)[static_cast<size_t>(q * (samples->size() - 1))]);
  };
  return Spread{at(0.5), at(0.99), static_cast<double>(samples->back())};
}

// The spread of one clock's durations over a phase, in microseconds.
Spread SpreadOfSamples(const std::vector<Sample>& samples, int64_t Sample::*clock) {
  std::vector<int64_t> values;
  values.reserve(samples.size());
  for (const Sample& sample : samples) values.push_back(sample.*clock);
  const Spread ns = SpreadOf(&values);
  return Spread{ns.median / 1000, ns.p99 / 1000, ns.max / 1000};
}

void ReportClock(const std::string& phase, const char* clock, const Spread& us, size_t count) {
  std::printf("  %-18s %-4s %6zu callbacks  median %6.2f us  p99 %6.2f us  max %8.2f us\n",
              phase.c_str(), clock, count, us.median, us.p99, us.max);
}

// True when the p99 with streams open stays within kStreamsP99Limit of the
// p99 without, on both clocks.
bool ReportPhases(const std::string& streamsPhase, const std::vector<Sample>& without,
                  const std::vector<Sample>& with) {
  if (without.empty() || with.empty()) {
    std::printf("  no transactions in a phase: no figures\n");
    return false;
  }
  bool met = true;
  for (const auto& [name, clock] :
       {std::pair<const char*, int64_t Sample::*>{"wall", &Sample::wall},
        std::pair<const char*, int64_t Sample::*>{"cpu", &Sample::cpu}}) {
    const Spread quiet = SpreadOfSamples(without, clock);
    const Spread busy = SpreadOfSamples(with, clock);
    ReportClock("no page open", name, quiet, without.size());
    ReportClock(streamsPhase, name, busy, with.size());
    const double ratio = quiet.p99 > 0 ? busy.p99 / quiet.p99 : 0;
    const bool ok = quiet.p99 > 0 && ratio <= kStreamsP99Limit;
    std::printf("  p99 with streams / without (%s): %.2f (target <= %.1f)  %s\n", name, ratio,
                kStreamsP99Limit, ok ? "met" : "MISSED");
    met = met && ok;
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;

  std::string error;
  auto profile = zocalorix_sim::ParseProfile("fever:period_ms=20000", &error);
  zocalorix_sim::ThermalSimulator server;
  server.ReplaceCameras(zocalorix_sim::QuickCameras(options.cameras, *profile));
  if (!server.Start(0)) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }

  zocalorix_host::LiveView view("127.0.0.1:" + std::to_string(server.Port()));
  for (int i = 1; i <= options.cameras; ++i) {
    view.AddChannel(static_cast<uint64_t>(i), {{kZoCalorixCameraIp, bench::ThermalRig::CameraIp(i)},
                                               {kZoCalorixUpperLimit, kZoCalorixDefaultUpperLimit},
                                               {kZoCalorixScale, kZoCalorixCelsius}});
  }
  if (view.Open("127.0.0.1:0", "", &error) != 0) {
    std::fprintf(stderr, "the web view did not start: %s\n", error.c_str());
    return 1;
  }
  const int webPort = std::atoi(view.Url().substr(view.Url().rfind(':') + 1).c_str());

  zocalorix_host::EventQueue queue;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    zocalorix_host::HostEvent event;
    while (!done) {
      if (queue.WaitPop(&event, Clock::now() + std::chrono::milliseconds(100))) view.Feed(event);
    }
  });

  Recorder recorder;
  std::atomic<bool> streamsOpen{false};
  bool met = false;
  {
    bench::ThermalRig rig(0x90, [&](uint64_t channelId, const char* text, uint32_t length) {
      const double cpuStart = bench::ThreadCpuSeconds();
      const Clock::time_point start = Clock::now();
      zocalorix_host::QueueDataCallback(0x90, channelId, text, length, &queue);
      if (streamsOpen) {
        while (bench::ThreadCpuSeconds() - cpuStart < options.slowWithStreamsUs * 1e-6) {
        }
      }
      const Clock::time_point end = Clock::now();
      const double cpuEnd = bench::ThreadCpuSeconds();
      recorder.Add(Sample{std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count(),
                          static_cast<int64_t>((cpuEnd - cpuStart) * 1e9)});
    });
    if (!rig.BindCameras(options.cameras) || !rig.Connect(server.Port())) {
      std::fprintf(stderr, "the model did not connect\n");
      return 1;
    }
    std::printf("Data callback duration, %d cameras, %d s per phase, %d event-stream clients\n",
                options.cameras, options.seconds, options.clients);
    std::vector<Sample> without, with;
    std::vector<int64_t> delays;
    for (int round = 0; round < options.rounds; ++round) {
      recorder.Begin();
      std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
      std::vector<Sample> part = recorder.End();
      without.insert(without.end(), part.begin(), part.end());

      std::vector<std::unique_ptr<StreamClient>> clients;
      for (int i = 0; i < options.clients; ++i) {
        clients.push_back(std::make_unique<StreamClient>(webPort));
      }
      Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
      while (Clock::now() < deadline &&
             !std::all_of(clients.begin(), clients.end(),
                          [](const auto& client) { return client->snapshotSeen(); })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (const auto& client : clients) client->ClearDelays();
      streamsOpen = true;
      recorder.Begin();
      std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
      part = recorder.End();
      streamsOpen = false;
      with.insert(with.end(), part.begin(), part.end());
      for (const auto& client : clients) {
        client->Stop();
        delays.insert(delays.end(), client->delays().begin(), client->delays().end());
      }
    }
    met = ReportPhases(std::to_string(options.clients) + " streams open", without, with);
    if (!delays.empty()) {
      Spread ms = SpreadOf(&delays);
      std::printf(
          "  callback to stream client: %zu updates  median %.0f ms  p99 %.0f ms  "
          "max %.0f ms\n",
          delays.size(), ms.median, ms.p99, ms.max);
    }
    rig.Stop();
  }
  done = true;
  consumer.join();
  return met ? 0 : 1;
}
