// SPDX-License-Identifier: Apache-2.0
// Fan-out: one status text bound to 1, 16 and 64 channels (the channel-type
// limit), through the thermal model's OnReceiveData, beside the cost of the
// data callback calls alone (the same number of calls with the finished
// transactions). Time and heap allocations per status text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/ratio_reporter.h"
#include "bench/thermal_rig.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

// Times one status text at several fan-outs. main registers two benchmarks for each: StatusText
// feeds a model that delivers to Receive, and CallbacksAlone calls Receive directly with
// ready-made text. Both take the difference of the process-wide allocation counter around their
// timed loop. PrintRatios afterwards finds the two medians by name and prints them side by side.
constexpr uint64_t kMdsId = 0x100;
// The camera_ip must be the address that BoundModel binds, or StatusText's check of the callback
// count fails.
constexpr char kStatus[] =
    "camera_ip=10.0.0.7\r\nmax_temperature=38.24\r\nmin_temperature=30.1\r\nht_is_alarm=1\r\n";
constexpr char kTransaction[] =
    "<TRANSACTION_START>\r\ncam_ip=10.0.0.7\r\nmax=38.2\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"
    "<TRANSACTION_END>\r\n";
const int kFanouts[] = {1, 16, 64};

// What a host does at the least with a transaction: look at its bytes.
struct Sink {
  uint64_t calls = 0;
  uint64_t bytes = 0;
};

void Receive(uint64_t /*mdsId*/, uint64_t channelId, const char* text, uint32_t length,
             void* context) {
  Sink* sink = static_cast<Sink*>(context);
  benchmark::DoNotOptimize(text);
  sink->calls += 1;
  // The low bit of the channel id makes the sum depend on that argument too: a length of 90 adds
  // 91 for channel 3 and 90 for channel 2.
  sink->bytes += length + (channelId & 1);
}

std::unique_ptr<CMetadataModelZoCalorix> BoundModel(int channels, Sink* sink) {
  auto model = std::make_unique<CMetadataModelZoCalorix>();
  model->SetMdsId(kMdsId);
  model->SetDataCallback(&Receive, sink);
  // Ids run from 1 and all bind the same address, which is what makes one text fan out to every
  // channel.
  for (int i = 1; i <= channels; ++i) {
    bench::BindChannel(model.get(), kMdsId, static_cast<uint64_t>(i), "10.0.0.7");
  }
  return model;
}

void StatusText(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  // Declared before the model, which holds a pointer to it, so that it is destroyed after the
  // model.
  Sink sink;
  std::unique_ptr<CMetadataModelZoCalorix> model = BoundModel(channels, &sink);
  const uint32_t length = sizeof(kStatus) - 1;
  // One delivery before the timed loop proves the wiring: with 16 channels the sink must have seen
  // exactly 16 calls. It also keeps the cost of a first text out of both the time and the
  // allocation count.
  model->OnReceiveData(kStatus, length);
  if (sink.calls != static_cast<uint64_t>(channels)) {
    state.SkipWithError("not every channel got its transaction");
    return;
  }
  const uint64_t before = bench::HeapAllocations();
  for (auto _ : state) model->OnReceiveData(kStatus, length);
  const uint64_t allocations = bench::HeapAllocations() - before;
  // kAvgIterations divides the total by the iterations, so 3200 allocations over 100 iterations
  // are reported as 32.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void CallbacksAlone(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  Sink sink;
  // Called through a pointer that the compiler cannot see through, as the
  // model calls the host.
  DataCallback volatile callback = &Receive;
  // One string per channel, so each call reads a buffer of its own. They are built before the
  // counter is read and are not counted.
  const std::vector<std::string> texts(static_cast<size_t>(channels), kTransaction);
  const uint64_t before = bench::HeapAllocations();
  for (auto _ : state) {
    for (int i = 0; i < channels; ++i) {
      const std::string& text = texts[static_cast<size_t>(i)];
      callback(kMdsId, static_cast<uint64_t>(i + 1), text.c_str(),
               static_cast<uint32_t>(text.size()), &sink);
    }
  }
  const uint64_t allocations = bench::HeapAllocations() - before;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void PrintRatios(const bench::RatioReporter& reporter) {
  std::printf("\nFan-out (medians of interleaved repetitions, per status text)\n");
  std::printf("  %-9s %12s %12s %12s %14s %14s\n", "channels", "model ns", "calls ns",
              "model/calls", "ns per channel", "allocs/text");
  for (const int channels : kFanouts) {
    // Google Benchmark appends the argument to the registered name, as in fanout/status_text/16.
    // The names here must therefore match those in main.
    const std::string suffix = "/" + std::to_string(channels);
    bench::Figure model = reporter.Median("fanout/status_text" + suffix);
    const bench::Figure calls = reporter.Median("fanout/callbacks_alone" + suffix);
    // A filtered or failed run has no samples, and the calls' time is the divisor below, so zero
    // must not get through.
    if (model.samples == 0 || calls.samples == 0 || calls.cpuSeconds <= 0) {
      std::printf("  %-9d (did not run)\n", channels);
      continue;
    }
    std::printf("  %-9d %12.0f %12.0f %12.1f %14.0f %14.1f\n", channels, model.cpuSeconds * 1e9,
                calls.cpuSeconds * 1e9, model.cpuSeconds / calls.cpuSeconds,
                model.cpuSeconds * 1e9 / channels, model.counters["allocs"]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const int channels : kFanouts) {
    benchmark::RegisterBenchmark("fanout/status_text", StatusText)->Arg(channels);
    benchmark::RegisterBenchmark("fanout/callbacks_alone", CallbacksAlone)->Arg(channels);
  }
  return bench::RunSideBySide(argc, argv, PrintRatios);
}
