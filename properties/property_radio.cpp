// SPDX-License-Identifier: Apache-2.0
#include "properties/property_radio.h"

#include <utility>

#include "zocalorix/plugin_model.h"

// Leaves the items and the selection to choices_, and stores an imported text only once Validate
// has accepted it.
int32_t CPropertyRadio::GetKind() const { return kPropertyRadio; }

bool CPropertyRadio::Export(ValuePair& out) const {
  out.first = GetName();
  return choices_.Export("", out.second);
}

bool CPropertyRadio::Import(const ValuePair& in) {
  if (!Validate(in)) return false;
  choices_.SetRaw(in.second);
  return true;
}

bool CPropertyRadio::Validate(const ValuePair& in) const { return choices_.Accepts(in.second); }

std::unique_ptr<CMetadataProperty> CPropertyRadio::Clone() const {
  return std::make_unique<CPropertyRadio>(*this);
}

void CPropertyRadio::Revert(ValuePair& inout) const { inout.second = choices_.Selection(); }

// The list arrives by value, so moving it on avoids a second copy of the items.
bool CPropertyRadio::SetItems(ValuePairs items) { return choices_.SetItems(std::move(items)); }

// There is no fallback to the first item here, unlike in the combo box.
bool CPropertyRadio::SetSelection(const std::string& text) { return choices_.Select(text); }
