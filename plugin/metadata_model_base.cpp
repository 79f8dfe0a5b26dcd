// SPDX-License-Identifier: Apache-2.0
// Construction, destruction and the operations of the model base that copy
// the identity tables, the callbacks and the small host values.
#include "plugin/metadata_model_base.h"

#include <cstring>
#include <new>

#include "plugin/boundary_guard.h"
#include "plugin/handed_out_arrays.h"
#include "properties/metadata_property.h"
#include "sysutils/rounding_mode.h"
#include "sysutils/text_field.h"

CMetadataModelBase1::CMetadataModelBase1() = default;

// Descriptors and templates are deleted through their virtual destructors by
// their owning lists; queued messages are discarded unhandled (their events
// belong to their posters). The thread part joins last.
CMetadataModelBase1::~CMetadataModelBase1() {
  SysUtils::ScopedLock guard(&modelLock_);
  properties_.clear();
  sourceProperties_.clear();
  channels_.clear();
  channelTypeDetails_.clear();
}

namespace {

// Copies what exists of `count` requested entries: false (after copying what
// there is) when the host asked for more than the table holds.
template <typename Table, typename CopyOne>
bool CopyEntries(const Table& table, uint32_t count, CopyOne copyOne) {
  const size_t available = table.size();
  const size_t n = count < available ? count : available;
  for (size_t i = 0; i < n; ++i) copyOne(i, table[i]);
  return count <= available;
}

// Releases a partly built detail array (its first `built` records) after an
// allocation failed, so that the host gets a plain refusal instead of an
// exception: null, count 0, false.
bool AbandonDetails(ChannelTypeDetails* records, size_t built, ChannelTypeDetails** out,
                    uint32_t* outCount) {
  HandedOutArrays::Release(records, static_cast<uint32_t>(built));
  *out = nullptr;
  *outCount = 0;
  return false;
}

}  // namespace

bool CMetadataModelBase1::GetModelInfo(ModelInfo* out) {
  if (out == nullptr) return false;
  std::memcpy(out, &modelInfo_, sizeof(ModelInfo));
  return true;
}

bool CMetadataModelBase1::GetModelType(int32_t* out) {
  if (out == nullptr) return false;
  *out = modelType_;
  return true;
}

bool CMetadataModelBase1::GetChannelTypeCount(int32_t* out) {
  if (out == nullptr) return false;
  *out = static_cast<int32_t>(channelTypeIds_.size());
  return true;
}

bool CMetadataModelBase1::GetChannelTypeIds(char (*out)[65], uint32_t count) {
  if (out == nullptr) return count == 0;
  return CopyEntries(channelTypeIds_, count,
                     [out](size_t i, const std::string& id) { TextField::Copy(out[i], id); });
}

bool CMetadataModelBase1::GetChannelTypeInfoCount(int32_t* out) {
  if (out == nullptr) return false;
  *out = static_cast<int32_t>(channelTypeInfos_.size());
  return true;
}

bool CMetadataModelBase1::GetChannelTypeInfos(ChannelTypeInfo* out, uint32_t count) {
  if (out == nullptr) return count == 0;
  return CopyEntries(channelTypeInfos_, count, [out](size_t i, const ChannelTypeDescription& info) {
    ChannelTypeInfo& record = out[i];
    std::memset(&record, 0, sizeof(record));
    TextField::Copy(record.typeId, info.typeId);
    TextField::Copy(record.name, info.name);
    TextField::Copy(record.description, info.description);
    record.maxChannels = info.maxChannels;
    record.secondValue = info.secondValue;
  });
}

const CMetadataModelBase1::ChannelTypeDescription* CMetadataModelBase1::FindChannelType(
    const char* typeId) const {
  if (typeId == nullptr) return nullptr;
  for (const ChannelTypeDescription& info : channelTypeInfos_) {
    if (info.typeId == typeId) return &info;
  }
  return nullptr;
}

const CMetadataModelBase1::EventCodeSet* CMetadataModelBase1::FindEventCodes(
    const char* typeId) const {
  if (typeId == nullptr) return nullptr;
  for (const EventCodeSet& set : eventCodes_) {
    if (set.typeId == typeId) return &set;
  }
  return nullptr;
}

bool CMetadataModelBase1::GetChannelTypeEntryCount(const char* typeId, int32_t* out) {
  if (out == nullptr) return false;
  *out = 0;
  if (typeId == nullptr) return false;
  if (const ChannelTypeDescription* info = FindChannelType(typeId)) {
    *out = static_cast<int32_t>(info->entries.size());
  }
  return true;
}

bool CMetadataModelBase1::GetChannelTypeEntries(const char* typeId, char (*out)[65],
                                                uint32_t count) {
  const ChannelTypeDescription* info = FindChannelType(typeId);
  if (info == nullptr) return false;
  if (out == nullptr) return count == 0;
  return CopyEntries(info->entries, count,
                     [out](size_t i, const std::string& entry) { TextField::Copy(out[i], entry); });
}

bool CMetadataModelBase1::GetMdsId(uint64_t* out) {
  if (out == nullptr) return false;
  *out = mdsId_.load();
  return true;
}

bool CMetadataModelBase1::SetMdsId(uint64_t id) {
  SysUtils::ScopedLock guard(&modelLock_);
  mdsId_.store(id);
  return true;
}

bool CMetadataModelBase1::GetUserFlag(uint8_t* out) {
  if (out == nullptr) return false;
  *out = userFlag_.load();
  return true;
}

bool CMetadataModelBase1::SetUserFlag(uint8_t value) {
  userFlag_.store(value);
  return true;
}

bool CMetadataModelBase1::CheckChannelLimit(int32_t count, const char* typeId) {
  if (typeId == nullptr) {
    BoundaryGuard::TraceRefusal("CheckChannelLimit", "null type id");
    return false;
  }
  const ChannelTypeDescription* info = FindChannelType(typeId);
  const uint32_t maximum = info != nullptr ? static_cast<uint32_t>(info->maxChannels) : 0u;
  return static_cast<uint32_t>(count) <= maximum;
}

bool CMetadataModelBase1::GetChannelTypeDetails(ChannelTypeDetails** out, uint32_t* outCount) {
  if (out == nullptr || outCount == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  *outCount = static_cast<uint32_t>(channelTypeDetails_.size());
  if (channelTypeDetails_.empty()) {
    *out = nullptr;
    return false;
  }
  const size_t n = channelTypeDetails_.size();
  ChannelTypeDetails* records = new (std::nothrow) ChannelTypeDetails[n]();
  if (records == nullptr) {
    *out = nullptr;
    *outCount = 0;
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const ChannelTypeDetailSet& set = channelTypeDetails_[i];
    ChannelTypeDetails& record = records[i];
    TextField::Copy(record.typeId, set.typeId);
    record.firstValue = set.firstValue;
    record.secondValue = set.secondValue;
    record.firstItemCount = static_cast<uint32_t>(set.firstItems.size());
    record.secondItemCount = static_cast<uint32_t>(set.secondItems.size());
    if (!set.firstItems.empty()) {
      record.firstItems = new (std::nothrow) ChannelTypeDetailItem1[set.firstItems.size()]();
      if (record.firstItems == nullptr) return AbandonDetails(records, i + 1, out, outCount);
      for (size_t j = 0; j < set.firstItems.size(); ++j) {
        const DetailItem1& item = set.firstItems[j];
        ChannelTypeDetailItem1& target = record.firstItems[j];
        target.value1 = item.value1;
        target.value2 = item.value2;
        TextField::Copy(target.text1, item.text1);
        TextField::Copy(target.text2, item.text2);
      }
    }
    if (!set.secondItems.empty()) {
      record.secondItems = new (std::nothrow) ChannelTypeDetailItem2[set.secondItems.size()]();
      if (record.secondItems == nullptr) return AbandonDetails(records, i + 1, out, outCount);
      for (size_t j = 0; j < set.secondItems.size(); ++j) {
        const DetailItem2& item = set.secondItems[j];
        ChannelTypeDetailItem2& target = record.secondItems[j];
        TextField::Copy(target.text1, item.text1);
        TextField::Copy(target.text2, item.text2);
        TextField::Copy(target.text3, item.text3);
        target.value = item.value;
      }
    }
  }
  if (!handedOut_.Add(records, static_cast<uint32_t>(n))) {
    return AbandonDetails(records, n, out, outCount);
  }
  *out = records;
  return true;
}

bool CMetadataModelBase1::FreeChannelTypeDetails(ChannelTypeDetails** details, uint32_t count) {
  if (details == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  if (!handedOut_.GiveBack(*details, count, "FreeChannelTypeDetails")) return false;
  *details = nullptr;
  return true;
}

bool CMetadataModelBase1::SetDataCallback(DataCallback callback, void* context) {
  {
    SysUtils::ScopedLock guard(&registrationLock_);
    dataCallback_ = callback;
    dataContext_ = context;
    dataRegistered_.store(callback != nullptr && context != nullptr);
  }
  WaitForCallsOf(dataCallLock_);
  return true;
}

bool CMetadataModelBase1::SetStatusCallback(StatusCallback callback, void* context) {
  {
    SysUtils::ScopedLock guard(&registrationLock_);
    statusCallback_ = callback;
    statusContext_ = context;
  }
  WaitForCallsOf(statusCallLock_);
  return true;
}

void CMetadataModelBase1::WaitForCallsOf(SysUtils::CriticalSection& callLock) {
  // A call reads the registration under its call lock, so once the lock has
  // been taken after the replacement, every call of the old registration has
  // returned. On a model thread the caller is inside a callback: the call
  // lock of its own kind is its own (re-entrant), and the other kind's may be
  // held by a callback that is waiting for this one.
  if (OnModelThread()) return;
  SysUtils::ScopedLock wait(&callLock);
}

bool CMetadataModelBase1::HasDataCallback() { return dataRegistered_.load(); }

void CMetadataModelBase1::CallDataCallback(uint64_t channelId, const std::string& text) {
  // Waits outside the data call lock, so that a host's SetDataCallback never
  // waits for the worker. The worker itself (a data call from inside its
  // connect hook) cannot wait for its own 3601. An open gate, as it nearly
  // always is, needs neither look (the thread's id costs a system call).
  if (!connectionGate_.IsOpen() && !IsCurrentThread() && !connectionGate_.Pass()) {
    BoundaryGuard::TraceRefusal("data callback", "transaction of a connection stopped before 3601");
    return;
  }
  SysUtils::ScopedLock call(&dataCallLock_);
  DataCallback callback = nullptr;
  void* context = nullptr;
  {
    SysUtils::ScopedLock guard(&registrationLock_);
    callback = dataCallback_;
    context = dataContext_;
  }
  if (callback == nullptr || context == nullptr) return;
  const SysUtils::KeepRoundingMode mode;
  BoundaryGuard::Try("data callback", [&] {
    callback(MdsId(), channelId, text.c_str(), static_cast<uint32_t>(text.size()), context);
  });
}

void CMetadataModelBase1::CallStatusCallback(int32_t code, uint64_t connection) {
  SysUtils::ScopedLock call(&statusCallLock_);
  StatusCallback callback = nullptr;
  void* context = nullptr;
  {
    SysUtils::ScopedLock guard(&registrationLock_);
    callback = statusCallback_;
    context = statusContext_;
  }
  // The 3601 call begins here: from now on the connection's data may go,
  // without waiting for this call to return. Without a callback the point is
  // the same, so that the order never depends on the registration.
  if (connection != 0) connectionGate_.Open(connection);
  if (callback == nullptr) return;
  const SysUtils::KeepRoundingMode mode;
  BoundaryGuard::Try("status callback", [&] { callback(MdsId(), code, context); });
}

bool CMetadataModelBase1::GetAuxText1(char* out) {
  if (out == nullptr) return false;
  TextField::Copy(out, 257, auxText1_);
  return true;
}

bool CMetadataModelBase1::GetSourceType(char* out) {
  if (out == nullptr) return false;
  TextField::Copy(out, 257, sourceType_);
  return true;
}

bool CMetadataModelBase1::GetAuxText2(char* out) {
  if (out == nullptr) return false;
  TextField::Copy(out, 257, auxText2_);
  return true;
}

bool CMetadataModelBase1::GetEventCodeCount(const char* typeId, int32_t* out) {
  if (out == nullptr) return false;
  *out = 0;
  const EventCodeSet* set = FindEventCodes(typeId);
  if (set == nullptr) return false;
  *out = static_cast<int32_t>(set->codes.size());
  return true;
}

bool CMetadataModelBase1::GetEventCodes(const char* typeId, int32_t* out, uint32_t count) {
  const EventCodeSet* set = FindEventCodes(typeId);
  if (set == nullptr) return false;
  if (out == nullptr) return count == 0;
  return CopyEntries(set->codes, count, [out](size_t i, int32_t code) { out[i] = code; });
}
