// SPDX-License-Identifier: Apache-2.0
#include "plugin/handed_out_arrays.h"

#include "plugin/boundary_guard.h"
#include "properties/property_record.h"

HandedOutArrays::~HandedOutArrays() {
  // Frees what the host never gave back. The entries stay in out_, which is itself destroyed right
  // after this loop.
  for (auto& entry : out_) ReleaseEntry(entry.first, entry.second);
}

bool HandedOutArrays::Add(PropertyRecord* array, uint32_t count) noexcept {
  return Record(array, Type::kProperties, count);
}

bool HandedOutArrays::Add(SourcePropertyGroup* array, uint32_t count) noexcept {
  return Record(array, Type::kSourceGroups, count);
}

bool HandedOutArrays::Add(ChannelTypeDetails* array, uint32_t count) noexcept {
  return Record(array, Type::kChannelTypeDetails, count);
}

bool HandedOutArrays::GiveBack(PropertyRecord* array, uint32_t count, const char* operation) {
  return Take(array, Type::kProperties, count, operation);
}

bool HandedOutArrays::GiveBack(SourcePropertyGroup* array, uint32_t count, const char* operation) {
  return Take(array, Type::kSourceGroups, count, operation);
}

bool HandedOutArrays::GiveBack(ChannelTypeDetails* array, uint32_t count, const char* operation) {
  return Take(array, Type::kChannelTypeDetails, count, operation);
}

// False when the address is already recorded, since emplace then keeps the old entry, or when
// storing the entry throws, which Run traces. In neither case is the array freed here.
bool HandedOutArrays::Record(void* array, Type type, uint32_t count) noexcept {
  return BoundaryGuard::Run("handing out an array", false, [&] {
    return out_.emplace(array, Entry{type, count}).second;
  });
}

bool HandedOutArrays::Take(void* array, Type type, uint32_t count, const char* operation) {
  if (array == nullptr) {
    // A null array with a count of 0 has nothing to free and counts as given back.
    if (count == 0) return true;
    BoundaryGuard::TraceRefusal(operation, "null array with a count");
    return false;
  }
  auto it = out_.find(array);
  // The pointer is only looked up, not followed, so an unknown one is refused without being read.
  // The type must match too, because it selects how the memory is freed.
  if (it == out_.end() || it->second.type != type) {
    BoundaryGuard::TraceRefusal(operation, "array not handed out (or already given back)");
    return false;
  }
  // The entry survives this refusal: an array handed out with 3 and given back with 2 stays
  // recorded, and a later call with 3 still frees it.
  if (it->second.count != count) {
    BoundaryGuard::TraceRefusal(operation, "count other than the one handed out");
    return false;
  }
  // Copied first, because erase destroys the entry that the iterator refers to and the release
  // still needs its type and count.
  const Entry entry = it->second;
  out_.erase(it);
  ReleaseEntry(array, entry);
  return true;
}

void HandedOutArrays::ReleaseEntry(void* array, const Entry& entry) {
  // The map keeps untyped pointers, so the recorded type restores the one that delete[] needs.
  switch (entry.type) {
    case Type::kProperties:
      PropertyRecords::Free(static_cast<PropertyRecord*>(array), entry.count);
      break;
    case Type::kSourceGroups:
      Release(static_cast<SourcePropertyGroup*>(array), entry.count);
      break;
    case Type::kChannelTypeDetails:
      Release(static_cast<ChannelTypeDetails*>(array), entry.count);
      break;
  }
}

void HandedOutArrays::Release(SourcePropertyGroup* array, uint32_t count) {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Each group's records go first, while the outer array that holds their pointer and count
    // still exists.
    PropertyRecords::Free(array[i].records, array[i].count);
    array[i].records = nullptr;
  }
  delete[] array;
}

void HandedOutArrays::Release(ChannelTypeDetails* array, uint32_t count) {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    delete[] array[i].firstItems;
    delete[] array[i].secondItems;
  }
  delete[] array;
}
