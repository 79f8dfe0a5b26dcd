// SPDX-License-Identifier: Apache-2.0
// A server address setting: a line edit whose text must also be a
// "localhost" spelling ("localhost", "LOCALHOST", "Localhost") or a dotted
// IPv4 address of four numbers, each at most 255. Text after the fourth
// number is not examined.
#ifndef ZOCALORIX_PROPERTIES_PROP_SERVER_IP_H_
#define ZOCALORIX_PROPERTIES_PROP_SERVER_IP_H_

#include "properties/property_line_edit.h"

class CPropServerIP : public CPropertyLineEdit {
 public:
  CPropServerIP() = default;

  // The line-edit check first, then the address check.
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
};

#endif  // ZOCALORIX_PROPERTIES_PROP_SERVER_IP_H_
