// SPDX-License-Identifier: Apache-2.0
// Name resolution as every system's branch does it: many callers at the
// same moment each find a name that the system knows (the hosts file's
// "localhost"), none refused for the others that resolve beside it.
#include "platform/network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NetworkTest, ManyCallersAtOnceEachFindAKnownName) {
  constexpr int kCallers = 3 * Platform::kMaxResolutions;
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> go{false};
    std::vector<std::future<std::pair<Platform::ResolveOutcome, std::string>>> calls;
    for (int i = 0; i < kCallers; ++i) {
      calls.push_back(std::async(std::launch::async, [&] {
        while (!go) std::this_thread::yield();
        std::string address;
        const Platform::ResolveOutcome outcome = Platform::ResolveIPv4("localhost", 5000, &address);
        return std::make_pair(outcome, address);
      }));
    }
    go = true;
    for (auto& call : calls) {
      const auto result = call.get();
      EXPECT_EQ(result.first, Platform::ResolveOutcome::kFound) << "round " << round;
      EXPECT_EQ(result.second, "127.0.0.1") << "round " << round;
    }
  }
}

}  // namespace
