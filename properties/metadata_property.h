// SPDX-License-Identifier: Apache-2.0
// A typed setting descriptor: key name, caption, kind, the kind's limits and
// the current value, which it renders as text (Export), checks (Validate),
// accepts (Import) and restores into a pair (Revert).
//
// Ownership: a descriptor is owned by whoever holds it (the model's lists
// hold them through std::unique_ptr and delete them through the virtual
// destructor); Clone hands a new, independent copy to its caller.
// Locking: descriptors hold no lock; their owner (the model) guards them.
//
// Contracts shared by every kind:
//  - Export always sets out.first to the name first, also when it fails.
//  - Import stores in.second only when Validate (through the virtual slot,
//    so a subclass's stricter check applies) accepts it; in.first is never
//    examined. A refused value leaves the descriptor unchanged.
//  - Validate and Revert change nothing in the descriptor.
//  - Setters store what they are given unchecked; Export then reports a
//    value outside the limits by returning false.
#ifndef ZOCALORIX_PROPERTIES_METADATA_PROPERTY_H_
#define ZOCALORIX_PROPERTIES_METADATA_PROPERTY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "properties/value_pair.h"

class CMetadataProperty {
 public:
  CMetadataProperty() = default;
  virtual ~CMetadataProperty() = default;

  // The kind code of the host record (see PropertyKind in
  // zocalorix/plugin_model.h).
  virtual int32_t GetKind() const = 0;
  // out.first = the name; out.second = the value as text. False when the
  // current value is not a valid value of the kind; what out.second holds
  // then is stated per kind.
  virtual bool Export(ValuePair& out) const = 0;
  // Validate(in), then, only if accepted, stores in.second as the value.
  virtual bool Import(const ValuePair& in) = 0;
  // Whether in.second is an acceptable value text for this descriptor.
  virtual bool Validate(const ValuePair& in) const = 0;
  // A new descriptor of the same class with the same name, caption, host
  // flag, limits and value.
  virtual std::unique_ptr<CMetadataProperty> Clone() const = 0;
  // Overwrites inout.second with the current value as text, unchecked;
  // inout.first is left alone.
  virtual void Revert(ValuePair& inout) const = 0;

  std::string GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  std::string GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption) { caption_ = caption; }
  uint8_t GetHostFlag() const { return hostFlag_; }
  void SetHostFlag(uint8_t flag) { hostFlag_ = flag; }

  // Byte-for-byte comparison with the key name, without copying it.
  bool HasName(const std::string& name) const { return name_ == name; }

 protected:
  CMetadataProperty(const CMetadataProperty&) = default;
  CMetadataProperty& operator=(const CMetadataProperty&) = default;

 private:
  std::string name_;
  std::string caption_;
  uint8_t hostFlag_ = 1;
};

#endif  // ZOCALORIX_PROPERTIES_METADATA_PROPERTY_H_
