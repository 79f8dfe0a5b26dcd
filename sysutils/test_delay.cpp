// SPDX-License-Identifier: Apache-2.0
#include "sysutils/test_delay.h"

#if defined(ZOCALORIX_TEST_DELAYS)

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace SysUtils {
namespace {

// Reads a comma-separated setting from the environment into three amounts and spends the matching
// one whenever TestDelay is called. Two points sleep; the request point spins on the CPU clock
// instead. The parsed values are shared by all callers and fixed at the first call, so the
// variable must be set before then.
struct Delays {
  long cycleMs = 0;
  long stopMs = 0;
  long requestUs = 0;
};

// An item without '=' or with an unknown name is skipped, and a repeated name keeps its last
// amount. "cycle=20,stop,cycle=30" gives cycleMs 30 and stopMs 0.
Delays ParseDelays() {
  Delays delays;
  const char* text = std::getenv("ZOCALORIX_TEST_DELAY");
  if (text == nullptr) return delays;
  const std::string all = text;
  size_t begin = 0;
  while (begin < all.size()) {
    size_t end = all.find(',', begin);
    if (end == std::string::npos) end = all.size();
    const std::string item = all.substr(begin, end - begin);
    const size_t equals = item.find('=');
    if (equals != std::string::npos) {
      const std::string name = item.substr(0, equals);
      const long amount = std::strtol(item.c_str() + equals + 1, nullptr, 10);
      if (name == "cycle") delays.cycleMs = amount;
      if (name == "stop") delays.stopMs = amount;
      if (name == "request") delays.requestUs = amount;
    }
    begin = end + 1;
  }
  return delays;
}

const Delays& TheDelays() {
  static const Delays delays = ParseDelays();
  return delays;
}

// Busy for `us` microseconds of this thread's CPU time.
void Burn(long us) {
  timespec start{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // The nanosecond difference may be negative; the seconds make up for it. From 1 s 900000000 ns
    // to 2 s 100000000 ns is 1000000 - 800000 = 200000 us.
    const long elapsedUs =
        (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000;
    if (elapsedUs >= us) return;
  }
}

}  // namespace

void TestDelay(DelayPoint point) {
  const Delays& delays = TheDelays();
  switch (point) {
    case DelayPoint::kCycle:
      if (delays.cycleMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delays.cycleMs));
      break;
    case DelayPoint::kStop:
      if (delays.stopMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delays.stopMs));
      break;
    case DelayPoint::kRequest:
      if (delays.requestUs > 0) Burn(delays.requestUs);
      break;
  }
}

}  // namespace SysUtils

#endif  // ZOCALORIX_TEST_DELAYS
