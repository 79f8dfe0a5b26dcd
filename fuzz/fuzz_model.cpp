#include "fuzz_model.h"

std::optional<ValuePairs> FuzzModel::RootValues(uint64_t id) {
  SysUtils::ScopedLock guard(&modelLock_);
  for (const CMetadataChannel& channel : channels_) {
    if (channel.GetId() == id) return channel.Values();
  }
  return std::nullopt;
}

void FuzzModel::RemoveAllChannels() {
  SysUtils::ScopedLock guard(&modelLock_);
  channels_.clear();
}
