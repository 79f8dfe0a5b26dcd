// SPDX-License-Identifier: Apache-2.0
#include "properties/property_check_box.h"

#include "zocalorix/plugin_model.h"

namespace {
// Maps a flag to one of two fixed texts and back, for a check box setting.
const char kTrue[] = "true";
const char kFalse[] = "false";
}  // namespace

int32_t CPropertyCheckBox::GetKind() const { return kPropertyCheckBox; }

bool CPropertyCheckBox::Export(ValuePair& out) const {
  out.first = GetName();
  out.second = checked_ ? kTrue : kFalse;
  return true;
}

bool CPropertyCheckBox::Import(const ValuePair& in) {
  if (!Validate(in)) return false;
  // Validate has let through only the two exact texts, so whatever is not kTrue here is kFalse;
  // "TRUE" or "1" returns earlier and leaves checked_ as it was.
  checked_ = in.second == kTrue;
  return true;
}

bool CPropertyCheckBox::Validate(const ValuePair& in) const {
  return in.second == kTrue || in.second == kFalse;
}

std::unique_ptr<CMetadataProperty> CPropertyCheckBox::Clone() const {
  return std::make_unique<CPropertyCheckBox>(*this);
}

void CPropertyCheckBox::Revert(ValuePair& inout) const { inout.second = checked_ ? kTrue : kFalse; }
