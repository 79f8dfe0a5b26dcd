// SPDX-License-Identifier: Apache-2.0
// A whole-number setting with a slider (kind 3). Its value text is the value
// in decimal. A text is read as atoi reads it (no leading number reads as
// 0) and accepted when that number lies within [minimum, maximum]. step and
// pageStep only steer the host's editor.
#ifndef ZOCALORIX_PROPERTIES_PROPERTY_SLIDER_H_
#define ZOCALORIX_PROPERTIES_PROPERTY_SLIDER_H_

#include "properties/metadata_property.h"

class CPropertySlider : public CMetadataProperty {
 public:
  CPropertySlider() = default;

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
  int64_t GetPageStep() const { return pageStep_; }
  void SetPageStep(int64_t pageStep) { pageStep_ = pageStep; }

 private:
  int64_t value_ = 0;
  int64_t maximum_ = 100;
  int64_t minimum_ = 0;
  int64_t step_ = 1;
  int64_t pageStep_ = 1;
};

#endif  // ZOCALORIX_PROPERTIES_PROPERTY_SLIDER_H_
