// SPDX-License-Identifier: Apache-2.0
#include "properties/property_spin_box.h"

#include "properties/number_text.h"
#include "zocalorix/plugin_model.h"

// Keeps a whole number and converts it to and from text, refusing a text that holds no readable
// number.
int32_t CPropertySpinBox::GetKind() const { return kPropertySpinBox; }

bool CPropertySpinBox::Export(ValuePair& out) const {
  out.first = GetName();
  return NumberText::ExportInRange(value_, minimum_, maximum_, out.second);
}

bool CPropertySpinBox::Import(const ValuePair& in) {
  // Validate is virtual, so the server port's narrower range applies here before anything is
  // stored.
  if (!Validate(in)) return false;
  value_ = NumberText::LeadingInt(in.second);
  return true;
}

bool CPropertySpinBox::Validate(const ValuePair& in) const {
  int32_t number = 0;
  if (!NumberText::StreamInt32(in.second, &number)) return false;
  // With the default limits 100 and 1000, "250" passes and "99" fails; "abc" has already been
  // refused above.
  return minimum_ <= number && number <= maximum_;
}

std::unique_ptr<CMetadataProperty> CPropertySpinBox::Clone() const {
  return std::make_unique<CPropertySpinBox>(*this);
}

void CPropertySpinBox::Revert(ValuePair& inout) const {
  inout.second = NumberText::Decimal(value_);
}
