// SPDX-License-Identifier: Apache-2.0
#include "fuzz_model.h"

#include "properties/metadata_property.h"

// Each method holds modelLock_ for its whole run while it reads or clears the model's containers,
// and whatever it returns is a copy or clone that the caller can use after the lock is released.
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

std::vector<std::unique_ptr<CMetadataProperty>> FuzzModel::CloneProperties() {
  SysUtils::ScopedLock guard(&modelLock_);
  std::vector<std::unique_ptr<CMetadataProperty>> copies;
  for (const auto& property : properties_) copies.push_back(property->Clone());
  return copies;
}

std::vector<std::unique_ptr<CMetadataProperty>> FuzzModel::CloneTemplates(
    const std::string& source) {
  SysUtils::ScopedLock guard(&modelLock_);
  std::vector<std::unique_ptr<CMetadataProperty>> copies;
  // Looked up with find, since operator[] on a map would add an empty entry for an unknown source.
  const auto found = sourceProperties_.find(source);
  if (found == sourceProperties_.end()) return copies;
  for (const auto& property : found->second) copies.push_back(property->Clone());
  return copies;
}
