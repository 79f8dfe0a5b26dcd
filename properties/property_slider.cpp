// SPDX-License-Identifier: Apache-2.0
#include "properties/property_slider.h"

#include "properties/number_text.h"
#include "zocalorix/plugin_model.h"

// Keeps a whole number and converts it to and from text, checking the limits in both directions.
int32_t CPropertySlider::GetKind() const { return kPropertySlider; }

bool CPropertySlider::Export(ValuePair& out) const {
  out.first = GetName();
  return NumberText::ExportInRange(value_, minimum_, maximum_, out.second);
}

bool CPropertySlider::Import(const ValuePair& in) {
  if (!Validate(in)) return false;
  value_ = NumberText::LeadingInt(in.second);
  return true;
}

bool CPropertySlider::Validate(const ValuePair& in) const {
  const int64_t number = NumberText::LeadingInt(in.second);
  // With the default limits 0 and 100, "42px" reads as 42 and passes, "101" fails, and "abc" reads
  // as 0 and passes.
  return minimum_ <= number && number <= maximum_;
}

std::unique_ptr<CMetadataProperty> CPropertySlider::Clone() const {
  return std::make_unique<CPropertySlider>(*this);
}

// Unlike Export, this writes the value even when it is outside the limits.
void CPropertySlider::Revert(ValuePair& inout) const { inout.second = NumberText::Decimal(value_); }
