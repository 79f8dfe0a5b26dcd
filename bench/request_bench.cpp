// The request path, side by side: one status request to the stand-in server
// (a separate zocalorix-sim process) made by the library's SendServerRequest,
// by the plain-socket floor and by libcurl, each over a new connection. CPU
// time is the requesting thread's own; the server's is never counted.
//
//   request_bench [benchmark flags]        the benchmarks, then the ratios
//   request_bench --calls=ours|floor|libcurl [--requests=N]
//                                          N requests and nothing else, for
//                                          counting system calls with strace
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/curl_client.h"
#include "bench/floor_client.h"
#include "bench/ratio_reporter.h"
#include "bench/sim_process.h"
#include "client/server_protocol.h"

namespace {

// Base64 of "admin:", the credentials of a model with default settings.
constexpr char kAuthorization[] = "YWRtaW46";

uint16_t gPort = 0;
std::string gCommand;
std::string gRequest;

ServerEndpoint Endpoint() { return ServerEndpoint{"127.0.0.1", gPort, kAuthorization}; }

bool HasReading(const std::string& text) {
  return text.find("max_temperature=") != std::string::npos;
}

void Ours(benchmark::State& state) {
  const ServerEndpoint server = Endpoint();
  std::string body;
  for (auto _ : state) {
    if (!SendServerRequest(server, gCommand, body)) {
      state.SkipWithError("request failed");
      return;
    }
  }
  if (!HasReading(body)) state.SkipWithError("reply without a reading");
}

void Floor(benchmark::State& state) {
  std::string reply;
  for (auto _ : state) {
    if (!bench::FloorRequest(gPort, gRequest, reply)) {
      state.SkipWithError("request failed");
      return;
    }
  }
  if (!HasReading(reply)) state.SkipWithError("reply without a reading");
}

void Curl(benchmark::State& state) {
  bench::CurlClient client;
  std::string body;
  for (auto _ : state) {
    if (!client.Get(gPort, gCommand, body)) {
      state.SkipWithError("request failed");
      return;
    }
  }
  if (!HasReading(body)) state.SkipWithError("reply without a reading");
}

// N requests of one kind, nothing else: under `strace -c` the counts divided
// by N are the system calls per request.
int MakeCalls(const std::string& kind, int requests) {
  std::string text;
  bench::CurlClient client;
  const ServerEndpoint server = Endpoint();
  for (int i = 0; i < requests; ++i) {
    bool ok = false;
    if (kind == "ours") {
      ok = SendServerRequest(server, gCommand, text);
    } else if (kind == "floor") {
      ok = bench::FloorRequest(gPort, gRequest, text);
    } else if (kind == "libcurl") {
      ok = client.Get(gPort, gCommand, text);
    } else {
      std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "request %d failed\n", i);
      return 1;
    }
  }
  return 0;
}

double Micro(double seconds) { return seconds * 1e6; }

void PrintRatios(const bench::RatioReporter& reporter) {
  const bench::Figure floor = reporter.Median("request/floor");
  const bench::Figure ours = reporter.Median("request/ours");
  const bench::Figure curl = reporter.Median("request/libcurl");
  if (floor.samples == 0 || ours.samples == 0 || curl.samples == 0 || floor.cpuSeconds <= 0 ||
      floor.realSeconds <= 0 || curl.cpuSeconds <= 0) {
    std::printf("request path: a benchmark did not run; no ratios\n");
    return;
  }
  const double cpuRatio = ours.cpuSeconds / floor.cpuSeconds;
  const double curlRatio = curl.cpuSeconds / floor.cpuSeconds;
  const double oursVsCurl = ours.cpuSeconds / curl.cpuSeconds;
  const double wallRatio = ours.realSeconds / floor.realSeconds;
  std::printf("\nRequest path (medians of %d interleaved repetitions, per request)\n",
              ours.samples);
  std::printf("  %-8s %10s %10s %12s %12s\n", "client", "cpu us", "wall us", "cpu/floor",
              "wall/floor");
  std::printf("  %-8s %10.2f %10.2f %12.3f %12.3f\n", "floor", Micro(floor.cpuSeconds),
              Micro(floor.realSeconds), 1.0, 1.0);
  std::printf("  %-8s %10.2f %10.2f %12.3f %12.3f\n", "ours", Micro(ours.cpuSeconds),
              Micro(ours.realSeconds), cpuRatio, wallRatio);
  std::printf("  %-8s %10.2f %10.2f %12.3f %12.3f\n", "libcurl", Micro(curl.cpuSeconds),
              Micro(curl.realSeconds), curlRatio, curl.realSeconds / floor.realSeconds);
  std::printf("  target ours cpu <= 1.15 x floor: %.3f  %s\n", cpuRatio,
              cpuRatio <= 1.15 ? "met" : "MISSED");
  std::printf("  target ours cpu <  libcurl cpu:  %.3f  %s\n", oursVsCurl,
              oursVsCurl < 1.0 ? "met" : "MISSED");
  std::printf("  target ours wall <= 1.10 x floor: %.3f  %s\n", wallRatio,
              wallRatio <= 1.10 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  std::string calls;
  int requests = 2000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--calls=", 8) == 0) {
      calls = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--requests=", 11) == 0) {
      requests = std::atoi(argv[i] + 11);
    } else {
      rest.push_back(argv[i]);
    }
  }

  bench::SimProcess sim;
  gPort = sim.Start(1);
  if (gPort == 0) {
    std::fprintf(stderr, "cannot start %s\n", bench::SimProcess::ProgramPath().c_str());
    return 1;
  }
  gCommand = ThermalStatusCommand("cam1");
  gRequest = ComposeRequest(Endpoint(), gCommand);
  if (!calls.empty()) return MakeCalls(calls, requests);

  benchmark::RegisterBenchmark("request/floor", Floor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("request/ours", Ours)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("request/libcurl", Curl)->Unit(benchmark::kMicrosecond);

  std::vector<std::string> storage;
  std::vector<char*> arguments =
      bench::SideBySideArguments(static_cast<int>(rest.size()), rest.data(), storage);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
