// SPDX-License-Identifier: Apache-2.0
// The property operations of the model base: the description arrays of the
// model's descriptors and of the per-source templates, and the model's
// property values. Every operation holds modelLock_ throughout; texts of
// NameValue records from the host are never read past their fields. An
// operation that runs out of memory answers false and hands nothing out;
// SetPropertyValues may then have taken the records before the failure, as
// it takes the acceptable records of a list that also holds refused ones.
// The arrays handed out are recorded in handedOut_; a Free releases only an
// array recorded there, with its recorded count.
#include <new>

#include "plugin/boundary_guard.h"
#include "plugin/handed_out_arrays.h"
#include "plugin/metadata_model_base.h"
#include "properties/metadata_property.h"
#include "properties/property_record.h"
#include "sysutils/text_field.h"

bool CMetadataModelBase1::GetProperties(PropertyRecord** out, int32_t* outCount) {
  if (out == nullptr || outCount == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  // Build releases what it made when it fails, and throws nothing.
  PropertyRecord* records = PropertyRecords::Build(properties_);
  if (records == nullptr) return false;
  const uint32_t count = static_cast<uint32_t>(properties_.size());
  if (!handedOut_.Add(records, count)) {
    PropertyRecords::Free(records, count);
    return false;
  }
  *out = records;
  *outCount = static_cast<int32_t>(count);
  return true;
}

bool CMetadataModelBase1::FreeProperties(PropertyRecord** records, uint32_t count) {
  if (records == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  if (!handedOut_.GiveBack(*records, count, "FreeProperties")) return false;
  *records = nullptr;
  return true;
}

bool CMetadataModelBase1::GetSourceProperties(SourcePropertyGroup** out, int32_t* outCount) {
  if (out == nullptr || outCount == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  const size_t n = sourceProperties_.size();
  SourcePropertyGroup* groups = new (std::nothrow) SourcePropertyGroup[n]();
  if (groups == nullptr) return false;
  size_t i = 0;
  for (const auto& entry : sourceProperties_) {
    SourcePropertyGroup& group = groups[i];
    TextField::Copy(group.source, entry.first);
    group.records = PropertyRecords::Build(entry.second);
    if (group.records == nullptr) {
      HandedOutArrays::Release(groups, static_cast<uint32_t>(i));
      return false;
    }
    group.count = static_cast<uint32_t>(entry.second.size());
    ++i;
  }
  if (!handedOut_.Add(groups, static_cast<uint32_t>(n))) {
    HandedOutArrays::Release(groups, static_cast<uint32_t>(n));
    return false;
  }
  *out = groups;
  *outCount = static_cast<int32_t>(n);
  return true;
}

bool CMetadataModelBase1::FreeSourceProperties(SourcePropertyGroup** groups, uint32_t count) {
  if (groups == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  if (!handedOut_.GiveBack(*groups, count, "FreeSourceProperties")) return false;
  *groups = nullptr;
  return true;
}

bool CMetadataModelBase1::GetPropertyValueCount(int32_t* out) {
  if (out == nullptr) return false;
  SysUtils::ScopedLock guard(&modelLock_);
  *out = static_cast<int32_t>(properties_.size());
  return true;
}

bool CMetadataModelBase1::GetPropertyValues(NameValue* out) {
  return BoundaryGuard::Run("GetPropertyValues", false, [&] {
    SysUtils::ScopedLock guard(&modelLock_);
    if (out == nullptr) return properties_.empty();
    for (size_t i = 0; i < properties_.size(); ++i) {
      ValuePair pair;
      // A descriptor that cannot render its value gives an empty value text.
      if (!properties_[i]->Export(pair)) pair.second.clear();
      TextField::Copy(out[i].name, properties_[i]->GetName());
      TextField::Copy(out[i].value, pair.second);
    }
    return true;
  });
}

bool CMetadataModelBase1::SetPropertyValues(const NameValue* in, uint32_t count) {
  if (in == nullptr && count != 0) return false;
  return BoundaryGuard::Run("SetPropertyValues", false, [&] {
    SysUtils::ScopedLock guard(&modelLock_);
    bool result = true;
    for (uint32_t i = 0; i < count; ++i) {
      const ValuePair pair(TextField::Read(in[i].name), TextField::Read(in[i].value));
      for (const std::unique_ptr<CMetadataProperty>& property : properties_) {
        if (property->HasName(pair.first)) result = property->Import(pair) && result;
      }
    }
    return result;
  });
}

bool CMetadataModelBase1::ApplyPropertyValues(ValuePairs pairs) {
  SysUtils::ScopedLock guard(&modelLock_);
  bool result = true;
  for (const ValuePair& pair : pairs) {
    for (const std::unique_ptr<CMetadataProperty>& property : properties_) {
      if (property->HasName(pair.first)) result = property->Validate(pair) && result;
    }
  }
  return result;
}
