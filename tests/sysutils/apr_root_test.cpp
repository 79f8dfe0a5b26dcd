// SPDX-License-Identifier: Apache-2.0
// The runtime root: one per process, created safely when several threads
// arrive at once, its two start lines printed once and its end line printed
// when the process ends. Observed in a fresh child process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "sysutils/apr_runtime.h"

namespace {

constexpr char kInitiating[] = "APR Application Instance initiating ...\n";
constexpr char kInitDone[] = "APR Application Instance init done ...\n";
constexpr char kFiniDone[] = "APR Application Instance fini done ...\n";
constexpr char kBodyDone[] = "scenario body done\n";

// Eight threads create their first wrappers at the same moment, then more
// wrappers follow; the process then ends normally.
int ManyFirstUses() {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      SysUtils::AprCond event(false);
      SysUtils::AprPool pool(4096);
      event.Signal();
      event.Wait();
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  SysUtils::AprCond second(false);
  SysUtils::AprCond third(true);
  std::fputs(kBodyDone, stdout);
  return SysUtils::AprRoot::Instance().GetPool() != nullptr ? 0 : 3;
}
const bool kManyFirstUses = RegisterChildScenario("apr-root-many-first-uses", &ManyFirstUses);

TEST(AprRoot, StartsOncePerProcessAndEndsWhenTheProcessEnds) {
  const ChildResult child = RunChildScenario("apr-root-many-first-uses");
  ASSERT_EQ(child.exitCode, 0) << child.output;
  const std::string& out = child.output;
  EXPECT_EQ(CountOccurrences(out, kInitiating), 1) << out;
  EXPECT_EQ(CountOccurrences(out, kInitDone), 1) << out;
  EXPECT_EQ(CountOccurrences(out, kFiniDone), 1) << out;
  // In order: start, the work, and the end line after everything else.
  const size_t initiating = out.find(kInitiating);
  const size_t initDone = out.find(kInitDone);
  const size_t bodyDone = out.find(kBodyDone);
  const size_t finiDone = out.find(kFiniDone);
  ASSERT_NE(bodyDone, std::string::npos) << out;
  EXPECT_LT(initiating, initDone);
  EXPECT_LT(initDone, bodyDone);
  EXPECT_LT(bodyDone, finiDone);
  EXPECT_EQ(finiDone + sizeof(kFiniDone) - 1, out.size()) << out;
}

}  // namespace
