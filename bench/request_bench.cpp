// SPDX-License-Identifier: Apache-2.0
// The request path, side by side: one status request to the stand-in server
// (a separate zocalorix-sim process) made by the library's SendServerRequest,
// by the plain-socket floor and by libcurl, each over a new connection. CPU
// time is the requesting thread's own; the server's is never counted.
//
//   request_bench [benchmark flags]        the benchmarks, then the ratios
//   request_bench --calls=ours|floor|required-floor|libcurl [--requests=N]
//                                          N requests and nothing else, for
//                                          counting system calls with strace
#include <apr_general.h>
#include <apr_network_io.h>
#include <apr_pools.h>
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
#include "sysutils/apr_runtime.h"

namespace {

// Base64 of "admin:", the credentials of a model with default settings.
constexpr char kAuthorization[] = "YWRtaW46";

uint16_t gPort = 0;
std::string gCommand;
std::string gRequest;

// As a model's receiver makes its requests: the server's address made into
// the runtime's form once for the connection, and the request composed once
// for its camera.
ServerEndpoint Endpoint() {
  return WithPeer(ServerEndpoint{"127.0.0.1", gPort, kAuthorization, "127.0.0.1"});
}

bool HasReading(const std::string& text) {
  return text.find("max_temperature=") != std::string::npos;
}

void Ours(benchmark::State& state) {
  const ServerEndpoint server = Endpoint();
  std::string body;
  for (auto _ : state) {
    if (!SendComposedRequest(server, gRequest, body)) {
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

// One part of the library's request alone: the top-level runtime pool that
// each request makes and destroys, with a socket created in it (never
// connected). Shows what the pool costs beside the floor's whole request.
void PoolPerRequest(benchmark::State& state) {
  for (auto _ : state) {
    apr_pool_t* pool = nullptr;
    apr_pool_create_ex(&pool, nullptr, nullptr, nullptr);
    apr_socket_t* socket = nullptr;
    apr_socket_create(&socket, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool);
    apr_sockaddr_t* address = nullptr;
    apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, gPort, 0, pool);
    benchmark::DoNotOptimize(address);
    apr_socket_close(socket);
    apr_pool_destroy(pool);
  }
}

// The floor with some of the library's steps added (see FloorStep), and with
// `withPool` also the runtime pool, socket and address that each of the
// library's requests makes: prices each step beside the plain floor.
// With `keptAllocator` the pool draws from one allocator kept across
// requests (as a per-thread allocator would be) instead of a new one each
// time.
void FloorWithSteps(benchmark::State& state, unsigned steps, bool withPool, bool keptAllocator) {
  std::string reply;
  apr_allocator_t* allocator = nullptr;
  if (keptAllocator) {
    apr_allocator_create(&allocator);
    apr_allocator_max_free_set(allocator, 64 * 1024);
  }
  for (auto _ : state) {
    apr_pool_t* pool = nullptr;
    if (withPool) {
      apr_pool_create_ex(&pool, nullptr, nullptr, allocator);
      apr_sockaddr_t* address = nullptr;
      apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, gPort, 0, pool);
      benchmark::DoNotOptimize(address);
    }
    const bool ok = bench::FloorRequestWith(gPort, gRequest, reply, steps);
    if (pool != nullptr) apr_pool_destroy(pool);
    if (!ok) {
      state.SkipWithError("request failed");
      return;
    }
  }
  if (allocator != nullptr) apr_allocator_destroy(allocator);
  if (!HasReading(reply)) state.SkipWithError("reply without a reading");
}

struct Part {
  const char* name;
  unsigned steps;
  bool withPool;
  bool keptAllocator;
};
const Part kParts[] = {
    {"part/floor+bounded_connect", bench::kBoundedConnect, false, false},
    {"part/floor+peek_blocks", bench::kPeekBlocks, false, false},
    {"part/floor+shutdown_first", bench::kShutdownFirst, false, false},
    {"part/floor+required_steps", bench::kRequiredSteps, false, false},
    {"part/floor+pool", bench::kPlain, true, false},
    {"part/floor+pool_kept_allocator", bench::kPlain, true, true},
    {"part/floor+all_of_these", bench::kBoundedConnect | bench::kPeekBlocks | bench::kShutdownFirst,
     true, false},
};

// N requests of one kind, nothing else: under `strace -c` the counts divided
// by N are the system calls per request.
int MakeCalls(const std::string& kind, int requests) {
  std::string text;
  bench::CurlClient client;
  const ServerEndpoint server = Endpoint();
  for (int i = 0; i < requests; ++i) {
    bool ok = false;
    if (kind == "ours") {
      ok = SendComposedRequest(server, gRequest, text);
    } else if (kind == "floor") {
      ok = bench::FloorRequest(gPort, gRequest, text);
    } else if (kind == "required-floor") {
      ok = bench::FloorRequestWith(gPort, gRequest, text, bench::kRequiredSteps);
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

void PrintRow(const char* name, const bench::Figure& figure, const bench::Figure& floor) {
  if (figure.samples == 0) return;
  std::printf("  %-32s %9.2f %9.2f %10.3f %10.3f\n", name, Micro(figure.cpuSeconds),
              Micro(figure.realSeconds), figure.cpuSeconds / floor.cpuSeconds,
              figure.realSeconds / floor.realSeconds);
}

void PrintRatios(const bench::RatioReporter& reporter) {
  const bench::Figure floor = reporter.Median("request/floor");
  if (floor.samples == 0 || floor.cpuSeconds <= 0 || floor.realSeconds <= 0) {
    std::printf("request path: the floor did not run; no ratios\n");
    return;
  }
  const bench::Figure ours = reporter.Median("request/ours");
  const bench::Figure curl = reporter.Median("request/libcurl");
  std::printf("\nRequest path (medians of %d interleaved repetitions, per request)\n",
              floor.samples);
  std::printf("  %-32s %9s %9s %10s %10s\n", "client", "cpu us", "wall us", "cpu/floor",
              "wall/floor");
  PrintRow("floor", floor, floor);
  PrintRow("ours", ours, floor);
  PrintRow("libcurl", curl, floor);
  PrintRow("part: pool+socket+address alone", reporter.Median("part/pool_and_socket"), floor);
  for (const Part& part : kParts) PrintRow(part.name, reporter.Median(part.name), floor);
  if (ours.samples == 0 || curl.samples == 0 || curl.cpuSeconds <= 0) return;
  const double cpuRatio = ours.cpuSeconds / floor.cpuSeconds;
  const double oursVsCurl = ours.cpuSeconds / curl.cpuSeconds;
  const double wallRatio = ours.realSeconds / floor.realSeconds;
  std::printf("  target ours cpu <= 1.15 x floor:  %.3f  %s\n", cpuRatio,
              cpuRatio <= 1.15 ? "met" : "MISSED");
  std::printf("  target ours cpu <  libcurl cpu:   %.3f  %s\n", oursVsCurl,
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

  // The runtime is up for the whole process, as it is once the host has
  // created a model; a request then only takes and gives back a reference.
  SysUtils::AprRoot::Instance();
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
  benchmark::RegisterBenchmark("part/pool_and_socket", PoolPerRequest)
      ->Unit(benchmark::kMicrosecond);
  for (const Part& part : kParts) {
    benchmark::RegisterBenchmark(part.name, FloorWithSteps, part.steps, part.withPool,
                                 part.keptAllocator)
        ->Unit(benchmark::kMicrosecond);
  }

  return bench::RunSideBySide(static_cast<int>(rest.size()), rest.data(), PrintRatios);
}
