// SPDX-License-Identifier: Apache-2.0
// The library's threads round to nearest whatever the floating-point
// rounding mode of the thread that started them, and a host callback cannot
// leave its thread in another mode. Portable: runs on Linux and, through
// Wine, on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "support/scripted_model.h"
#include "sysutils/threads.h"

namespace {

const int kDirectedModes[] = {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

// The mode that the double arithmetic follows: on x86 the SSE unit's, which
// fegetround does not read.
int ArithmeticMode() {
#if defined(__SSE2__)
  switch (_MM_GET_ROUNDING_MODE()) {
    case _MM_ROUND_NEAREST:
      return FE_TONEAREST;
    case _MM_ROUND_DOWN:
      return FE_DOWNWARD;
    case _MM_ROUND_UP:
      return FE_UPWARD;
    default:
      return FE_TOWARDZERO;
  }
#else
  return std::fegetround();
#endif
}

// Notes the rounding mode its body runs in.
class ModeProbe : public SysUtils::AprThread {
 public:
  ~ModeProbe() override { Join(); }
  std::atomic<int> seen{-1};
  std::atomic<int> arithmetic{-1};

 protected:
  void Run() override {
    seen.store(std::fegetround());
    arithmetic.store(ArithmeticMode());
  }
};

TEST(ThreadRounding, BodyRoundsToNearestWhateverItsStarterDoes) {
  for (const int mode : kDirectedModes) {
    ModeProbe probe;
    int starterAfter = -1;
    std::thread starter([&] {
      std::fesetround(mode);
      if (probe.Start()) probe.Join();
      starterAfter = std::fegetround();
    });
    starter.join();
    EXPECT_EQ(probe.seen.load(), FE_TONEAREST) << "started in mode " << mode;
    EXPECT_EQ(probe.arithmetic.load(), FE_TONEAREST) << "started in mode " << mode;
    // The starter's own mode is the host's business: left as it was.
    EXPECT_EQ(starterAfter, mode);
  }
}

// Each status call notes the mode it is called in, then leaves its thread
// (the worker) rounding upward, or with only the SSE unit rounding downward.
struct ModeRecorder {
  bool sseOnly = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> modes;

  static void OnStatus(uint64_t, int32_t, void* context) {
    ModeRecorder* self = static_cast<ModeRecorder*>(context);
    {
      std::lock_guard<std::mutex> guard(self->mutex);
      self->modes.push_back(std::fegetround());
      self->modes.push_back(ArithmeticMode());
    }
    self->changed.notify_all();
#if defined(__SSE2__)
    if (self->sseOnly) {
      _MM_SET_ROUNDING_MODE(_MM_ROUND_DOWN);
      return;
    }
#endif
    std::fesetround(FE_UPWARD);
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return modes.size() >= count; });
  }
};

TEST(ThreadRounding, WorkerRoundsToNearestAndACallbackCannotChangeThat) {
  for (const int mode : kDirectedModes) {
    SCOPED_TRACE(mode);
    for (const bool sseOnly : {false, true}) {
      SCOPED_TRACE(sseOnly ? "the callback sets the SSE mode alone" : "the callback sets the mode");
      ScriptedModel model;
      ModeRecorder recorder;
      recorder.sseOnly = sseOnly;
      model.SetStatusCallback(&ModeRecorder::OnStatus, &recorder);
      std::thread host([&] {
        std::fesetround(mode);
        model.Start();
        model.ConnectServer(true);
        model.DisconnectServer(true);
        model.ConnectServer(true);
        model.Stop();
      });
      host.join();
      // Four calls, each noting two modes.
      ASSERT_TRUE(recorder.WaitFor(8));
      for (const int seen : recorder.modes) EXPECT_EQ(seen, FE_TONEAREST);
    }
  }
}

}  // namespace
