// SPDX-License-Identifier: Apache-2.0
// The thermal model's server connection: the server settings travel from
// the model's descriptors to the receiver at each connect.
#include "client/server_protocol.h"
#include "properties/metadata_property.h"
#include "properties/prop_server_host.h"
#include "properties/prop_server_port.h"
#include "properties/property_line_edit.h"
#include "thermal/metadata_model_zocalorix.h"

// A server key on a descriptor of another kind stops the copy at once; the
// fields copied before it keep their new values.
bool CMetadataModelZoCalorix::ApplyServerSettings() {
  SysUtils::ScopedLock guard(&modelLock_);
  for (const std::unique_ptr<CMetadataProperty>& property : properties_) {
    const std::string key = property->GetName();
    if (key == "ModelZoCalorixServerIP") {
      const auto* host = dynamic_cast<const CPropServerHost*>(property.get());
      if (host == nullptr) return false;
      serverHost_ = host->GetText();
    } else if (key == "ModelZoCalorixServerPort") {
      const auto* port = dynamic_cast<const CPropServerPort*>(property.get());
      if (port == nullptr) return false;
      serverPort_ = static_cast<uint16_t>(port->GetValue() & 0xFFFF);
    } else if (key == "ModelZoCalorixServerUsername") {
      const auto* edit = dynamic_cast<const CPropertyLineEdit*>(property.get());
      if (edit == nullptr) return false;
      userName_ = edit->GetText();
    } else if (key == "ModelZoCalorixServerPassword") {
      const auto* edit = dynamic_cast<const CPropertyLineEdit*>(property.get());
      if (edit == nullptr) return false;
      password_ = edit->GetText();
    }
  }
  return true;
}

bool CMetadataModelZoCalorix::OnConnect() {
  {
    SysUtils::ScopedLock guard(&modelLock_);
    if (!ApplyServerSettings()) return false;
  }
  // Once per connect, and bounded: a resolver that does not answer holds
  // this connect (and a Stop or disconnect behind it) for a few seconds, not
  // for every request. The next connect resolves again, so a server that
  // moved is found after a loss.
  std::string address;
  if (!ResolveServerAddress(serverHost_, serverPort_, &address)) return false;
  return receiver_.StartPolling(serverHost_, serverPort_, userName_, password_, address);
}

bool CMetadataModelZoCalorix::OnDisconnect() { return receiver_.StopPolling(); }
