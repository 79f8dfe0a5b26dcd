// SPDX-License-Identifier: Apache-2.0
#include "properties/property_combo_box.h"

#include <utility>

#include "zocalorix/plugin_model.h"

// Leaves the items and the selection to choices_, and adds the combo box's own fallback to the
// first item when a requested selection is not found.
int32_t CPropertyComboBox::GetKind() const { return kPropertyComboBox; }

bool CPropertyComboBox::Export(ValuePair& out) const {
  out.first = GetName();
  return choices_.Export("0", out.second);
}

bool CPropertyComboBox::Import(const ValuePair& in) {
  if (!Validate(in)) return false;
  choices_.SetRaw(in.second);
  return true;
}

bool CPropertyComboBox::Validate(const ValuePair& in) const { return choices_.Accepts(in.second); }

std::unique_ptr<CMetadataProperty> CPropertyComboBox::Clone() const {
  return std::make_unique<CPropertyComboBox>(*this);
}

void CPropertyComboBox::Revert(ValuePair& inout) const { inout.second = choices_.Selection(); }

bool CPropertyComboBox::SetItems(ValuePairs items) { return choices_.SetItems(std::move(items)); }

bool CPropertyComboBox::SetSelection(const std::string& text) {
  // False does not mean that nothing changed: SelectFirst has then run, so a caller that wants the
  // earlier selection back must save it first.
  if (choices_.Select(text)) return true;
  choices_.SelectFirst();
  return false;
}
