// SPDX-License-Identifier: Apache-2.0
// A whole-number setting with a spin box (kind 5), and the base of the
// server port setting. Its value text is the value in decimal. A text is
// accepted when it starts with a number that a standard input stream reads
// as a 32-bit int and that number lies within [minimum, maximum]. A fresh
// spin box's value 0 lies below its minimum 100, so its Export is false
// until the owner sets the value or the limits.
#ifndef ZOCALORIX_PROPERTIES_PROPERTY_SPIN_BOX_H_
#define ZOCALORIX_PROPERTIES_PROPERTY_SPIN_BOX_H_

#include "properties/metadata_property.h"

class CPropertySpinBox : public CMetadataProperty {
 public:
  CPropertySpinBox() = default;

  int32_t GetKind() const override;
  // Writes "0", then overwrites it with the value in decimal when the value
  // lies within [minimum, maximum]; otherwise false with "0" left in
  // out.second.
  bool Export(ValuePair& out) const override;
  // value = the text's leading integer, after Validate.
  bool Import(const ValuePair& in) override;
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
  void Revert(ValuePair& inout) const override;

  int64_t GetValue() const { return value_; }
  void SetValue(int64_t value) { value_ = value; }
  int64_t GetMaximum() const { return maximum_; }
  void SetMaximum(int64_t maximum) { maximum_ = maximum; }
  int64_t GetMinimum() const { return minimum_; }
  void SetMinimum(int64_t minimum) { minimum_ = minimum; }
  int64_t GetStep() const { return step_; }
  void SetStep(int64_t step) { step_ = step; }

 private:
  int64_t value_ = 0;
  int64_t maximum_ = 1000;
  int64_t minimum_ = 100;
  int64_t step_ = 1;
};

#endif  // ZOCALORIX_PROPERTIES_PROPERTY_SPIN_BOX_H_
