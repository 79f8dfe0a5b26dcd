// SPDX-License-Identifier: Apache-2.0
// The channel tree of the model base: a tree rooted at the MdsId whose root
// list is `channels_`. Every operation holds modelLock_ throughout; texts
// from the host are read as NUL-terminated (a null text is refused, and
// nothing changes) and the fixed fields of NameValue records never past their
// end. An operation that runs out of memory answers false and leaves the
// tree as it was.
#include <cinttypes>
#include <cstdio>

#include "plugin/boundary_guard.h"
#include "plugin/metadata_model_base.h"
#include "properties/metadata_property.h"
#include "sysutils/text_field.h"

namespace {

// Depth first, parent before children; the first match wins.
CMetadataChannel* SearchTree(std::vector<CMetadataChannel>& list, uint64_t channelId) {
  for (CMetadataChannel& channel : list) {
    // The returned pointer refers into the vector being walked, so it is good only until a list on
    // the path to that channel grows or loses an element.
    if (channel.GetId() == channelId) return &channel;
    if (CMetadataChannel* found = SearchTree(channel.GetChildren(), channelId)) return found;
  }
  return nullptr;
}

// The position of the first channel with `channelId` in `list`, or -1.
long PositionIn(const std::vector<CMetadataChannel>& list, uint64_t channelId) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].GetId() == channelId) return static_cast<long>(i);
  }
  // -1 can't clash with a real position, so callers test for a negative result before they use it
  // as an index.
  return -1;
}

}  // namespace

// Null means an unknown parent, while a channel without children gives an empty list. MdsId is
// compared first, so a channel that carries the same id can never be reached as a parent. The
// caller must hold modelLock_ for as long as it uses the list.
std::vector<CMetadataChannel>* CMetadataModelBase1::FindChannelList(uint64_t parentId) {
  if (parentId == MdsId()) return &channels_;
  CMetadataChannel* parent = FindChannel(parentId);
  return parent != nullptr ? &parent->GetChildren() : nullptr;
}

// Searches the whole tree, so the parent need not be known. If an id occurs under several parents,
// callers get the first in depth-first order. The result must be used under the same hold of
// modelLock_.
CMetadataChannel* CMetadataModelBase1::FindChannel(uint64_t channelId) {
  return SearchTree(channels_, channelId);
}

// The lookup inserts an empty list for a source not seen before, so even a read can allocate and
// add an entry that GetSourceProperties will then walk. The callers here run inside
// BoundaryGuard::Run for that reason.
CMetadataModelBase1::PropertyList& CMetadataModelBase1::SourceTemplates(const std::string& source) {
  return sourceProperties_[source];
}

bool CMetadataModelBase1::GetChannelCount(uint64_t parentId, int32_t* out) {
  if (out == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  // An unknown parent writes 0 and answers false; a known parent without children writes 0 and
  // answers true.
  const std::vector<CMetadataChannel>* list = FindChannelList(parentId);
  *out = list != nullptr ? static_cast<int32_t>(list->size()) : 0;
  return list != nullptr;
}

bool CMetadataModelBase1::GetChannelIndex(uint64_t parentId, uint64_t channelId,
                                          int32_t* outIndex) {
  if (outIndex == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  const std::vector<CMetadataChannel>* list = FindChannelList(parentId);
  if (list == nullptr) return false;
  // Only direct children of the parent are considered, and on failure outIndex is left untouched.
  const long position = PositionIn(*list, channelId);
  if (position < 0) return false;
  *outIndex = static_cast<int32_t>(position);
  return true;
}

bool CMetadataModelBase1::GetChannelId(uint64_t parentId, uint32_t index, uint64_t* outId) {
  if (outId == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  const std::vector<CMetadataChannel>* list = FindChannelList(parentId);
  // With three channels in the list, indexes 0 to 2 are accepted and 3 is refused.
  if (list == nullptr || index >= list->size()) return false;
  *outId = (*list)[index].GetId();
  return true;
}

// The channel is addressed by its position, as GetChannelIndex reports it; its children, source
// and values stay with it under the new id.
bool CMetadataModelBase1::SetChannelId(uint64_t parentId, uint32_t index, uint64_t newId) {
  SysUtils::ScopedLock guard(&modelLock_);
  std::vector<CMetadataChannel>* list = FindChannelList(parentId);
  if (list == nullptr || index >= list->size()) return false;
  (*list)[index].SetId(newId);
  return true;
}

bool CMetadataModelBase1::GetChannelSource(uint64_t channelId, char* out) {
  if (out == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  const CMetadataChannel* channel = FindChannel(channelId);
  if (channel == nullptr) return false;
  // The caller's buffer must have room for 65 bytes, since no size is passed in and this bound is
  // fixed here.
  TextField::Copy(out, 65, channel->Source());
  return true;
}

bool CMetadataModelBase1::SetChannelSource(uint64_t channelId, const char* source) {
  if (source == nullptr) {
    BoundaryGuard::TraceRefusal("SetChannelSource", "null source");
    return false;
  }
  return BoundaryGuard::Run("SetChannelSource", false, [&] {
    // Copying the host's text before taking the lock keeps that allocation out of the locked
    // section.
    const std::string text(source);
    SysUtils::ScopedLock guard(&modelLock_);
    CMetadataChannel* channel = FindChannel(channelId);
    if (channel == nullptr) return false;
    // An empty text keeps the old source; the call still succeeds.
    channel->SetSource(text);
    return true;
  });
}

bool CMetadataModelBase1::GetChannelEnabled(uint64_t channelId, uint8_t* out) {
  if (out == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  const CMetadataChannel* channel = FindChannel(channelId);
  if (channel == nullptr) return false;
  *out = channel->GetEnabled();
  return true;
}

bool CMetadataModelBase1::SetChannelEnabled(uint64_t channelId, uint8_t enabled) {
  SysUtils::ScopedLock guard(&modelLock_);
  CMetadataChannel* channel = FindChannel(channelId);
  if (channel == nullptr) return false;
  channel->SetEnabled(enabled);
  return true;
}

bool CMetadataModelBase1::AddChannel(uint64_t parentId, uint64_t channelId, const char* source) {
  if (source == nullptr) {
    BoundaryGuard::TraceRefusal("AddChannel", "null source");
    return false;
  }
  // The channel is built whole before it is appended, so a failed allocation
  // adds nothing.
  return BoundaryGuard::Run("AddChannel", false,
                            [&] { return AddChannelLocked(parentId, channelId, source); });
}

// Takes modelLock_ itself, so the caller need not hold it. Allocation failures pass out of here to
// the Run call in AddChannel.
bool CMetadataModelBase1::AddChannelLocked(uint64_t parentId, uint64_t channelId,
                                           const char* source) {
  SysUtils::ScopedLock guard(&modelLock_);
  std::vector<CMetadataChannel>* list = FindChannelList(parentId);
  if (list == nullptr) return false;
  // Only siblings are compared, so the same id may exist under another parent. A repeat counts as
  // success, but the existing channel keeps its source and values and the new source is ignored.
  if (PositionIn(*list, channelId) >= 0) {
    std::printf("[MDS Channel] CID: [%" PRIX64 "] already exists\n", channelId);
    std::fflush(stdout);
    return true;
  }

  CMetadataChannel channel;
  channel.SetId(channelId);
  channel.SetEnabled(1);
  channel.SetSource(source);
  ValuePairs values;
  // The source is read back from the channel instead of taken from the argument, because SetSource
  // ignores an empty text; the templates thus match the source the channel really holds. Values
  // follow template order, one for each template.
  for (const std::unique_ptr<CMetadataProperty>& property : SourceTemplates(channel.GetSource())) {
    ValuePair pair;
    // A template that cannot render its value gives an empty value text.
    if (!property->Export(pair)) pair = ValuePair(property->GetName(), std::string());
    values.push_back(std::move(pair));
  }
  channel.SetValues(values);
  // Appending may move the siblings in memory, so pointers to them obtained earlier must not be
  // used afterwards.
  list->push_back(std::move(channel));

  std::printf("[MDS Channel]:[%" PRIX64 "] CID: [%" PRIX64 "] Size:[%u]\n", parentId, channelId,
              static_cast<unsigned>(list->size()));
  std::fflush(stdout);
  return true;
}

bool CMetadataModelBase1::RemoveChannel(uint64_t parentId, uint64_t channelId) {
  SysUtils::ScopedLock guard(&modelLock_);
  std::vector<CMetadataChannel>* list = FindChannelList(parentId);
  if (list == nullptr) return false;
  const long position = PositionIn(*list, channelId);
  if (position < 0) return false;
  // The channel's whole subtree goes with it, and later siblings move down: after removing index 1
  // of three, the former index 2 is index 1.
  list->erase(list->begin() + position);
  return true;
}

bool CMetadataModelBase1::GetChannelPropertyCount(uint64_t channelId, int32_t* out) {
  if (out == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  // Looks at the root list only; unlike FindChannel, it does not descend to nested channels.
  for (const CMetadataChannel& channel : channels_) {
    if (channel.GetId() == channelId) *out = static_cast<int32_t>(channel.Values().size());
  }
  return true;
}

bool CMetadataModelBase1::GetChannelPropertyValues(uint64_t channelId, NameValue* out,
                                                   uint32_t count) {
  if (out == nullptr && count != 0) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  const long position = PositionIn(channels_, channelId);
  if (position < 0) return false;
  const ValuePairs& values = channels_[position].Values();
  // With three stored values, a count of 2 copies two and answers true; a count of 5 copies three,
  // leaves the last two records untouched and answers false.
  const size_t n = count < values.size() ? count : values.size();
  for (size_t i = 0; i < n; ++i) {
    TextField::Copy(out[i].name, values[i].first);
    TextField::Copy(out[i].value, values[i].second);
  }
  return count <= values.size();
}

bool CMetadataModelBase1::SetChannelPropertyValues(uint64_t channelId, const NameValue* in,
                                                   uint32_t count) {
  if (in == nullptr && count != 0) return false;
  // Checked before the reserve below, so an excessive count neither allocates nor reads any
  // record.
  if (count > kMaxChannelValues) {
    BoundaryGuard::TraceRefusal("SetChannelPropertyValues", "count beyond the channel bound");
    return false;
  }
  return BoundaryGuard::Run("SetChannelPropertyValues", false, [&] {
    ValuePairs pairs;
    pairs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      pairs.emplace_back(TextField::Read(in[i].name), TextField::Read(in[i].value));
    }

    SysUtils::ScopedLock guard(&modelLock_);
    // Every matching channel's new values are made first and swapped in
    // last, so that a failed allocation changes no channel.
    bool result = true;
    std::vector<std::pair<CMetadataChannel*, ValuePairs>> updates;
    for (CMetadataChannel& channel : channels_) {
      if (channel.GetId() != channelId) continue;
      // Non-short-circuit: every matching channel is checked and replaced.
      result = ApplyChannelPropertyValues(channel.GetSource(), pairs) && result;
      // Each channel gets its own copy of the pairs as they stand after its check. A later channel
      // with the same id starts from pairs already reverted for the earlier one.
      updates.emplace_back(&channel, pairs);
    }
    // The stored pointers are still good because the lock is held and channels_ has not changed
    // size. A false result does not mean that nothing was stored.
    for (auto& update : updates) update.first->SwapValues(update.second);
    return result;
  });
}

bool CMetadataModelBase1::ApplyChannelPropertyValues(const std::string& source, ValuePairs& pairs) {
  // SetChannelPropertyValues already holds modelLock_ when it calls this, so the lock must allow
  // the same thread to take it again.
  SysUtils::ScopedLock guard(&modelLock_);
  const PropertyList& templates = SourceTemplates(source);
  bool result = true;
  for (ValuePair& pair : pairs) {
    for (const std::unique_ptr<CMetadataProperty>& property : templates) {
      // A pair whose name matches no template passes unchecked and does not affect the result.
      if (!property->HasName(pair.first)) continue;
      if (!property->Validate(pair)) {
        result = false;
        // One refusal does not stop the loop: if the second of three pairs fails, only that one is
        // reverted, the third is still checked, and the answer is false.
        property->Revert(pair);
      }
    }
  }
  return result;
}
