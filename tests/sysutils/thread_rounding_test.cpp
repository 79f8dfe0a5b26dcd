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

#include "support/scripted_model.h"
#include "sysutils/threads.h"

namespace {

const int kDirectedModes[] = {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

// Notes the rounding mode its body runs in.
class ModeProbe : public SysUtils::AprThread {
 public:
  ~ModeProbe() override { Join(); }
  std::atomic<int> seen{-1};

 protected:
  void Run() override { seen.store(std::fegetround()); }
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
    // The starter's own mode is the host's business: left as it was.
    EXPECT_EQ(starterAfter, mode);
  }
}

// Each status call notes the mode it is called in, then leaves its thread
// (the worker) rounding upward.
struct ModeRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> modes;

  static void OnStatus(uint64_t, int32_t, void* context) {
    ModeRecorder* self = static_cast<ModeRecorder*>(context);
    {
      std::lock_guard<std::mutex> guard(self->mutex);
      self->modes.push_back(std::fegetround());
    }
    self->changed.notify_all();
    std::fesetround(FE_UPWARD);
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return modes.size() >= count; });
  }
};

TEST(ThreadRounding, WorkerRoundsToNearestAndACallbackCannotChangeThat) {
  for (const int mode : kDirectedModes) {
    ScriptedModel model;
    ModeRecorder recorder;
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
    ASSERT_TRUE(recorder.WaitFor(4)) << "started in mode " << mode;
    for (const int seen : recorder.modes)
      EXPECT_EQ(seen, FE_TONEAREST) << "started in mode " << mode;
  }
}

}  // namespace
