// SPDX-License-Identifier: Apache-2.0
// Joinable threads, the worker command channel, the re-entrant lock and the
// tick counter.
#include "sysutils/threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Waits (polling, with a generous bound) until `condition` holds.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A worker whose body answers command c with c * 10 and ends on command 0
// (answering 0). It can hold each answer until released, end at once, or end
// without answering. Before every real poll it polls with a null pointer,
// which must leave a posted command pending.
class ScriptedWorker : public SysUtils::AprThreadWorker {
 public:
  enum class Mode { kAnswer, kEndAtOnce, kEndWithoutAnswer };

  ~ScriptedWorker() override {
    answerGate_.Signal();
    if (IsRunning()) SendCommand(0, nullptr);
    Join();
  }

  void SetMode(Mode mode) { mode_.store(mode); }
  void HoldAnswers() { answerGate_.Reset(); }
  void ReleaseAnswers() { answerGate_.Signal(); }

  int Runs() const { return runs_.load(); }
  std::vector<int32_t> Commands() {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
  }
  // Signalled each time the body has taken a command.
  SysUtils::AprCond taken{false};

 protected:
  void Work() override {
    runs_.fetch_add(1);
    if (mode_.load() == Mode::kEndAtOnce) return;
    for (;;) {
      PeekCommand(nullptr);
      int32_t command = -99;
      if (!PeekCommand(&command)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      {
        std::lock_guard<std::mutex> guard(mutex_);
        commands_.push_back(command);
      }
      taken.Signal();
      if (mode_.load() == Mode::kEndWithoutAnswer) return;
      answerGate_.Wait();
      ReplyCommand(command * 10);
      if (command == 0) return;
    }
  }

 private:
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<int> runs_{0};
  SysUtils::AprCond answerGate_{true};  // open unless answers are held
  std::mutex mutex_;
  std::vector<int32_t> commands_;  // guarded by mutex_
};

class ThreadWorker : public ::testing::Test {
 protected:
  void SetUp() override { worker_.ReleaseAnswers(); }
  ScriptedWorker worker_;
};

TEST_F(ThreadWorker, NeverStartedIsIdle) {
  EXPECT_FALSE(worker_.IsRunning());
  EXPECT_TRUE(worker_.Join());
  EXPECT_FALSE(worker_.SendCommand(0, nullptr));
  EXPECT_EQ(worker_.Runs(), 0);
}

TEST_F(ThreadWorker, CommandIsAnsweredAndStopEndsTheBody) {
  ASSERT_TRUE(worker_.Start());
  EXPECT_TRUE(worker_.IsRunning());
  int32_t answer = 0;
  ASSERT_TRUE(worker_.SendCommand(4, &answer));
  EXPECT_EQ(answer, 40);
  // A null result pointer discards the answer and still succeeds.
  EXPECT_TRUE(worker_.SendCommand(5, nullptr));
  ASSERT_TRUE(worker_.SendCommand(0, &answer));
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(worker_.Join());
  EXPECT_FALSE(worker_.IsRunning());
  EXPECT_THAT(worker_.Commands(), ElementsAre(4, 5, 0));
}

TEST_F(ThreadWorker, SecondStartWhileRunningIsRefused) {
  ASSERT_TRUE(worker_.Start());
  EXPECT_FALSE(worker_.Start());
  ASSERT_TRUE(worker_.SendCommand(0, nullptr));
  ASSERT_TRUE(worker_.Join());
  EXPECT_EQ(worker_.Runs(), 1);
}

TEST_F(ThreadWorker, RestartAfterStopRunsTheBodyFromTheBeginning) {
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(worker_.SendCommand(0, nullptr));
  ASSERT_TRUE(worker_.Join());
  ASSERT_TRUE(worker_.Start());
  int32_t answer = 0;
  ASSERT_TRUE(worker_.SendCommand(2, &answer));
  EXPECT_EQ(answer, 20);
  ASSERT_TRUE(worker_.SendCommand(0, nullptr));
  ASSERT_TRUE(worker_.Join());
  EXPECT_EQ(worker_.Runs(), 2);
}

TEST_F(ThreadWorker, SendCommandAfterTheBodyEndedReturnsFalse) {
  worker_.SetMode(ScriptedWorker::Mode::kEndAtOnce);
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(Eventually([&] { return !worker_.IsRunning(); }));
  EXPECT_FALSE(worker_.SendCommand(0, nullptr));
  EXPECT_TRUE(worker_.Join());
  // An ended, joined worker starts again.
  worker_.SetMode(ScriptedWorker::Mode::kAnswer);
  ASSERT_TRUE(worker_.Start());
  EXPECT_TRUE(worker_.SendCommand(0, nullptr));
}

// Without joining first: the ended thread is released by the next Start.
TEST_F(ThreadWorker, StartAfterTheBodyEndedWithoutJoinStartsANewThread) {
  worker_.SetMode(ScriptedWorker::Mode::kEndAtOnce);
  ASSERT_TRUE(worker_.Start());
  ASSERT_TRUE(Eventually([&] { return !worker_.IsRunning(); }));
  worker_.SetMode(ScriptedWorker::Mode::kAnswer);
  ASSERT_TRUE(worker_.Start());
  int32_t answer = 0;
  ASSERT_TRUE(worker_.SendCommand(1, &answer));
  EXPECT_EQ(answer, 10);
  EXPECT_EQ(worker_.Runs(), 2);
}

// A body that ends without answering must not leave its sender waiting for
// ever, and its command must not reach the next body.
TEST_F(ThreadWorker, BodyEndingWithoutAnswerReleasesTheSender) {
  worker_.SetMode(ScriptedWorker::Mode::kEndWithoutAnswer);
  ASSERT_TRUE(worker_.Start());
  EXPECT_FALSE(worker_.SendCommand(7, nullptr));
  ASSERT_TRUE(worker_.Join());
  worker_.SetMode(ScriptedWorker::Mode::kAnswer);
  ASSERT_TRUE(worker_.Start());
  int32_t answer = 0;
  ASSERT_TRUE(worker_.SendCommand(3, &answer));
  EXPECT_EQ(answer, 30);
  EXPECT_THAT(worker_.Commands(), ElementsAre(7, 3));
}

TEST_F(ThreadWorker, TwoSendersAreServedOneAtATime) {
  ASSERT_TRUE(worker_.Start());
  worker_.HoldAnswers();
  int32_t firstAnswer = 0;
  int32_t secondAnswer = 0;
  std::thread first([&] { EXPECT_TRUE(worker_.SendCommand(1, &firstAnswer)); });
  ASSERT_TRUE(worker_.taken.TimedWait(10000));
  std::thread second([&] { EXPECT_TRUE(worker_.SendCommand(2, &secondAnswer)); });
  // While the first exchange is open the second command is not posted.
  EXPECT_FALSE(worker_.taken.TimedWait(200));
  EXPECT_THAT(worker_.Commands(), ElementsAre(1));
  worker_.ReleaseAnswers();
  first.join();
  second.join();
  EXPECT_EQ(firstAnswer, 10);
  EXPECT_EQ(secondAnswer, 20);
  EXPECT_THAT(worker_.Commands(), ElementsAre(1, 2));
}

// With the address space exhausted a new thread's stack cannot be mapped.
int StartWithoutAddressSpace() {
  ScriptedWorker worker;
  worker.ReleaseAnswers();
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) return 2;
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + 256 * 1024;
  rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 2;
  const bool started = worker.Start();
  const bool running = worker.IsRunning();
  const bool joined = worker.Join();
  std::printf("object(%p) started=%d running=%d joined=%d\n", static_cast<void*>(&worker), started,
              running, joined);
  return 0;
}
const bool kStartWithoutAddressSpace =
    RegisterChildScenario("threads-start-without-address-space", &StartWithoutAddressSpace);

TEST(ThreadCreation, FailureIsReportedAndLeavesTheObjectIdle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's runtime cannot live under an address-space limit";
#endif
  const ChildResult child = RunChildScenario("threads-start-without-address-space");
  if (child.exitCode == 2) GTEST_SKIP() << "cannot limit the address space here";
  ASSERT_EQ(child.exitCode, 0) << child.output;
  void* object = nullptr;
  const size_t at = child.output.find("object(");
  ASSERT_NE(at, std::string::npos) << child.output;
  ASSERT_EQ(std::sscanf(child.output.c_str() + at, "object(%p)", &object), 1);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "Create thread(%p) failed\n", object);
  EXPECT_THAT(child.output, HasSubstr(expected));
  EXPECT_THAT(child.output, HasSubstr("started=0 running=0 joined=1"));
}

TEST(CriticalSection, IsReentrantForItsHolderAndExcludesOthers) {
  SysUtils::CriticalSection lock;
  std::atomic<bool> otherEntered{false};
  std::thread other;
  {
    SysUtils::ScopedLock outer(&lock);
    SysUtils::ScopedLock inner(&lock);  // the holder takes it again
    other = std::thread([&] {
      SysUtils::ScopedLock guard(&lock);
      otherEntered.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(otherEntered.load());
  }
  // Released as often as taken: the other thread gets it.
  other.join();
  EXPECT_TRUE(otherEntered.load());
}

TEST(ScopedLock, NullSectionDoesNothing) { SysUtils::ScopedLock guard(nullptr); }

TEST(TickCountMs, IsThePlatformTickCounterAndAdvances) {
  const uint32_t before = Platform::GetTickCount();
  const int64_t tick = SysUtils::TickCountMs();
  const uint32_t after = Platform::GetTickCount();
  ASSERT_LE(before, after) << "the counter wrapped during the test";
  EXPECT_GE(tick, static_cast<int64_t>(before));
  EXPECT_LE(tick, static_cast<int64_t>(after));

  Platform::Sleep(50);
  const int64_t later = SysUtils::TickCountMs();
  ASSERT_GE(later, tick) << "the counter wrapped during the test";
  EXPECT_GE(later - tick, 49);
}

}  // namespace
