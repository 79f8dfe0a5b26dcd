// SPDX-License-Identifier: Apache-2.0
// One metadata channel of the host: id, enabled flag, source (the channel
// type, which names its property templates), its property values and its
// child channels. A channel owns its children by value and copies deeply.
// Channels hold no lock; the model guards its channel tree with its lock.
#ifndef ZOCALORIX_PLUGIN_METADATA_CHANNEL_H_
#define ZOCALORIX_PLUGIN_METADATA_CHANNEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "properties/value_pair.h"

class CMetadataChannel {
 public:
  CMetadataChannel() = default;
  CMetadataChannel(const CMetadataChannel&) = default;
  CMetadataChannel& operator=(const CMetadataChannel&) = default;
  CMetadataChannel(CMetadataChannel&&) = default;
  CMetadataChannel& operator=(CMetadataChannel&&) = default;
  virtual ~CMetadataChannel() = default;

  // Replaces `out` with a copy of the values; true.
  virtual bool GetValues(ValuePairs& out) const {
    out = values_;
    return true;
  }
  // Replaces the values with a copy of `in`; true.
  virtual bool SetValues(const ValuePairs& in) {
    values_ = in;
    return true;
  }
  const ValuePairs& Values() const { return values_; }
  // Exchanges the values with `values`; never fails.
  void SwapValues(ValuePairs& values) { values_.swap(values); }

  uint64_t GetId() const { return id_; }
  void SetId(uint64_t id) { id_ = id; }
  uint8_t GetEnabled() const { return enabled_; }
  void SetEnabled(uint8_t value) { enabled_ = value; }
  std::string GetSource() const { return source_; }
  // The source itself, for readers that must not allocate.
  const std::string& Source() const { return source_; }
  // An empty text is refused (false) and the source stays as it was.
  bool SetSource(const std::string& source) {
    if (source.empty()) return false;
    source_ = source;
    return true;
  }
  std::vector<CMetadataChannel>& GetChildren() { return children_; }
  const std::vector<CMetadataChannel>& GetChildren() const { return children_; }

 private:
  uint64_t id_ = ~uint64_t{0};
  uint8_t enabled_ = 1;
  std::string source_;
  ValuePairs values_;
  std::vector<CMetadataChannel> children_;
};

#endif  // ZOCALORIX_PLUGIN_METADATA_CHANNEL_H_
