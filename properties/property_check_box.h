// SPDX-License-Identifier: Apache-2.0
// A check box setting (kind 0). Its value text is exactly "true" or "false";
// no other text is accepted.
#ifndef ZOCALORIX_PROPERTIES_PROPERTY_CHECK_BOX_H_
#define ZOCALORIX_PROPERTIES_PROPERTY_CHECK_BOX_H_

#include "properties/metadata_property.h"

class CPropertyCheckBox : public CMetadataProperty {
 public:
  CPropertyCheckBox() = default;

  int32_t GetKind() const override;
  // Always true: "true" or "false".
  bool Export(ValuePair& out) const override;
  // checked = (text is "true"), after Validate.
  bool Import(const ValuePair& in) override;
  // Exactly "true" or exactly "false".
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
  void Revert(ValuePair& inout) const override;

  bool IsChecked() const { return checked_; }
  void SetChecked(bool checked) { checked_ = checked; }

 private:
  bool checked_ = false;
};

#endif  // ZOCALORIX_PROPERTIES_PROPERTY_CHECK_BOX_H_
