// SPDX-License-Identifier: Apache-2.0
// The server host setting: a line edit under its own class, so that the
// model can require this kind for its server address. Checks as the line
// edit does.
#ifndef ZOCALORIX_PROPERTIES_PROP_SERVER_HOST_H_
#define ZOCALORIX_PROPERTIES_PROP_SERVER_HOST_H_

#include "properties/property_line_edit.h"

class CPropServerHost : public CPropertyLineEdit {
 public:
  CPropServerHost() = default;

  std::unique_ptr<CMetadataProperty> Clone() const override;
};

#endif  // ZOCALORIX_PROPERTIES_PROP_SERVER_HOST_H_
