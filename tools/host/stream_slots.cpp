// SPDX-License-Identifier: Apache-2.0
#include "stream_slots.h"

#include <utility>

namespace zocalorix_host {

StreamSlots::StreamSlots(int capacity, std::chrono::milliseconds stuckAfter)
    : capacity_(capacity), stuckAfter_(stuckAfter) {}

std::unique_ptr<StreamSlots::Slot> StreamSlots::Acquire(ViewConnection* connection) {
  std::lock_guard<std::mutex> lock(places_->mutex);
  auto& streams = places_->streams;
  if (static_cast<int>(streams.size()) >= capacity_) {
    const auto now = ViewConnection::Clock::now();
    auto oldest = streams.end();
    // Finds the stream with the earliest progress among those stuck for at least stuckAfter_: with
    // a bound of 10 s and streams last moving 4, 12 and 30 s ago, the first is skipped and the
    // third is evicted.
    for (auto it = streams.begin(); it != streams.end(); ++it) {
      const auto progress = it->second->LastProgress();
      if (now - progress < stuckAfter_) continue;
      if (oldest == streams.end() || progress < oldest->second->LastProgress()) oldest = it;
    }
    if (oldest == streams.end()) return nullptr;
    oldest->second->Abort();
    streams.erase(oldest);
  }
  const uint64_t number = places_->next++;
  streams.emplace(number, connection);
  return std::make_unique<Slot>(places_, number);
}

int StreamSlots::InUse() const {
  std::lock_guard<std::mutex> lock(places_->mutex);
  return static_cast<int>(places_->streams.size());
}

StreamSlots::Slot::~Slot() {
  std::lock_guard<std::mutex> lock(places_->mutex);
  // After an eviction the number is already gone and this erases nothing; numbers are never handed
  // out twice, so it cannot free the successor's place.
  places_->streams.erase(number_);
}

}  // namespace zocalorix_host
