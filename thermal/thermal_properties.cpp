// SPDX-License-Identifier: Apache-2.0
// The thermal model's settings pages: the server page (the model's own
// descriptors, read at every connect) and the channel page (the templates of
// the source "ID_ZOCALORIX_CH", copied into and checked against every
// channel of that type).
#include <memory>
#include <utility>

#include "properties/prop_server_host.h"
#include "properties/prop_server_port.h"
#include "properties/property_line_edit.h"
#include "properties/property_radio.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

const char kChannelSource[] = "ID_ZOCALORIX_CH";

// Line edits of both pages share the host option 0 and free text (no
// digits-only restriction).
template <typename LineEdit>
std::unique_ptr<CMetadataProperty> MakeLineEdit(const char* name, const char* caption,
                                                uint32_t maxLength, const char* text,
                                                bool password = false) {
  auto edit = std::make_unique<LineEdit>();
  edit->SetName(name);
  edit->SetCaption(caption);
  edit->SetHostOption(0);
  edit->SetMaxLength(maxLength);
  edit->SetDigitsOnly(0);
  if (password) edit->SetPassword(1);
  edit->SetText(text);
  return edit;
}

}  // namespace

// Runs from the constructor, before any thread of the model exists.
bool CMetadataModelZoCalorix::InitProperties() {
  SysUtils::ScopedLock guard(&modelLock_);

  properties_.push_back(
      MakeLineEdit<CPropServerHost>("ModelZoCalorixServerIP", "Server IP", 64, "127.0.0.1"));

  auto port = std::make_unique<CPropServerPort>();
  port->SetName("ModelZoCalorixServerPort");
  port->SetCaption("Server HTTP Port");
  port->SetMinimum(80);
  port->SetMaximum(65535);
  port->SetStep(1);
  port->SetValue(80);
  properties_.push_back(std::move(port));

  properties_.push_back(
      MakeLineEdit<CPropertyLineEdit>("ModelZoCalorixServerUsername", "User Name", 64, "admin"));
  properties_.push_back(
      MakeLineEdit<CPropertyLineEdit>("ModelZoCalorixServerPassword", "Password", 64, "", true));

  PropertyList& channelPage = SourceTemplates(kChannelSource);
  channelPage.push_back(
      MakeLineEdit<CPropertyLineEdit>("ModelZoCalorixCameraIP", "Camera IP", 255, ""));
  channelPage.push_back(MakeLineEdit<CPropertyLineEdit>("ModelZoCalorixTemperatureUpperLimit",
                                                        "Temperature Upper Limit", 255, "37.5"));
  channelPage.push_back(MakeLineEdit<CPropertyLineEdit>("ModelZoCalorixExceedUpperLimitKeyword",
                                                        "Exceed Upper Limit Keyword", 32,
                                                        "exceed_ulimit=1"));

  auto scale = std::make_unique<CPropertyRadio>();
  scale->SetName("ModelZoCalorixTemperatureScale");
  scale->SetCaption("Temperature Scale");
  scale->SetItems(
      {{"ModelZoCalorixCelsius", "Celsius"}, {"ModelZoCalorixFahrenheit", "Fahrenheit"}});
  scale->SetSelection("ModelZoCalorixCelsius");
  channelPage.push_back(std::move(scale));
  return true;
}
