// SPDX-License-Identifier: Apache-2.0
// The server port setting: a spin box whose accepted numbers must also lie
// from 1 to 65535, whatever limits its owner sets.
#ifndef ZOCALORIX_PROPERTIES_PROP_SERVER_PORT_H_
#define ZOCALORIX_PROPERTIES_PROP_SERVER_PORT_H_

#include "properties/property_spin_box.h"

class CPropServerPort : public CPropertySpinBox {
 public:
  CPropServerPort() = default;

  // The spin-box check first, then 1 <= leading integer <= 65535.
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
};

#endif  // ZOCALORIX_PROPERTIES_PROP_SERVER_PORT_H_
