// The thermal model's server connection: the server settings travel from
// the model's descriptors to the receiver at each connect.
#include "properties/metadata_property.h"
#include "thermal/metadata_model_zocalorix.h"

bool CMetadataModelZoCalorix::ApplyServerSettings() { return true; }

bool CMetadataModelZoCalorix::OnConnect() {
  {
    SysUtils::ScopedLock guard(&modelLock_);
    if (!ApplyServerSettings()) return false;
  }
  return receiver_.StartPolling(serverHost_, serverPort_, userName_, password_);
}

bool CMetadataModelZoCalorix::OnDisconnect() { return receiver_.StopPolling(); }
