// A typed setting descriptor: key name, caption, kind, the kind's limits and
// the current value, which it renders as text, checks, accepts and restores.
// Descriptors hold no lock; their owner (the model) guards them.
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

  virtual int32_t GetKind() const = 0;
  // out.first = the name; out.second = the value as text. False when the
  // current value is not a valid value of the kind.
  virtual bool Export(ValuePair& out) const = 0;
  // Validate(in) through the virtual slot, then stores in.second.
  virtual bool Import(const ValuePair& in) = 0;
  virtual bool Validate(const ValuePair& in) const = 0;
  virtual CMetadataProperty* Clone() const = 0;
  // Overwrites inout.second with the current value as text, unchecked.
  virtual void Revert(ValuePair& inout) const = 0;

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption) { caption_ = caption; }
  uint8_t GetHostFlag() const { return hostFlag_; }
  void SetHostFlag(uint8_t flag) { hostFlag_ = flag; }

 private:
  std::string name_;
  std::string caption_;
  uint8_t hostFlag_ = 1;
};

#endif  // ZOCALORIX_PROPERTIES_METADATA_PROPERTY_H_
