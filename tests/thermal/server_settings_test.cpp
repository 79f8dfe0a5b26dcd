// SPDX-License-Identifier: Apache-2.0
// How the server page's values reach the model's server fields at connect.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "properties/prop_server_port.h"
#include "properties/property_line_edit.h"
#include "properties/property_spin_box.h"
#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

// Lets a test replace a server descriptor, as no host can.
class ReshapedModel : public CMetadataModelZoCalorix {
 public:
  // Takes ownership of the new descriptor and destroys the one it displaces, so a pointer that At
  // gave for that index dangles afterwards. The index must already exist: at() throws otherwise,
  // and the list never grows here.
  void Replace(size_t index, std::unique_ptr<CMetadataProperty> property) {
    SysUtils::ScopedLock guard(&modelLock_);
    properties_.at(index) = std::move(property);
  }
  // The lock covers the lookup alone. The returned pointer stays owned by the model and is used
  // after the lock is released, so it is good only while that slot is not replaced.
  CMetadataProperty* At(size_t index) {
    SysUtils::ScopedLock guard(&modelLock_);
    return properties_.at(index).get();
  }
};

TEST(ServerSettingsTest, DefaultsAndHostValuesReachTheFields) {
  ReshapedModel model;
  ASSERT_TRUE(model.ApplyServerSettings());
  EXPECT_EQ(model.ServerHost(), "127.0.0.1");
  EXPECT_EQ(model.ServerPort(), 80);
  EXPECT_EQ(model.UserName(), "admin");
  EXPECT_EQ(model.Password(), "");

  IPluginModel2* host = &model;
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerIP", "10.1.2.3"));
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerPort", "65535"));
  // An empty name is a value like any other: it overwrites "admin" at the next copy and does not
  // bring the default back.
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerUsername", ""));
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerPassword", "secret"));
  // Nothing reaches the fields before the next connect.
  EXPECT_EQ(model.ServerHost(), "127.0.0.1");
  ASSERT_TRUE(model.ApplyServerSettings());
  EXPECT_EQ(model.ServerHost(), "10.1.2.3");
  EXPECT_EQ(model.ServerPort(), 65535);
  EXPECT_EQ(model.UserName(), "");
  EXPECT_EQ(model.Password(), "secret");
}

TEST(ServerSettingsTest, PortKeepsItsLow16Bits) {
  ReshapedModel model;
  auto* port = dynamic_cast<CPropServerPort*>(model.At(1));
  ASSERT_NE(port, nullptr);
  // Set on the descriptor itself, not as host text. 65536 + 81 is 0x10051, whose low 16 bits are
  // 0x0051, or 81.
  port->SetValue(65536 + 81);
  ASSERT_TRUE(model.ApplyServerSettings());
  EXPECT_EQ(model.ServerPort(), 81);
}

TEST(ServerSettingsTest, WrongKindStopsTheCopyKeepingEarlierFields) {
  ReshapedModel model;
  IPluginModel2* host = &model;
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerIP", "10.9.9.9"));
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerPort", "8080"));
  ASSERT_TRUE(WriteModelValue(host, "ModelZoCalorixServerPassword", "pw"));
  auto spin = std::make_unique<CPropertySpinBox>();
  spin->SetName("ModelZoCalorixServerUsername");
  // Slot 2 lies after the host and the port and before the password, so the copy has two fields
  // done when it meets the wrong class.
  model.Replace(2, std::move(spin));

  // A failed copy is not rolled back: the fields are left as a mix of new and old values.
  EXPECT_FALSE(model.ApplyServerSettings());
  EXPECT_EQ(model.ServerHost(), "10.9.9.9");
  EXPECT_EQ(model.ServerPort(), 8080);
  EXPECT_EQ(model.Password(), "");  // after the faulty descriptor: not reached
}

TEST(ServerSettingsTest, ServerKeysRequireTheirExactClasses) {
  {
    ReshapedModel model;
    auto edit = std::make_unique<CPropertyLineEdit>();  // not a server host
    edit->SetName("ModelZoCalorixServerIP");
    model.Replace(0, std::move(edit));
    EXPECT_FALSE(model.ApplyServerSettings());
  }
  {
    ReshapedModel model;
    auto spin = std::make_unique<CPropertySpinBox>();  // not a server port
    spin->SetName("ModelZoCalorixServerPort");
    // Differs from the field's initial 80, so a port copied despite the wrong class would show.
    spin->SetValue(81);
    model.Replace(1, std::move(spin));
    EXPECT_FALSE(model.ApplyServerSettings());
    EXPECT_EQ(model.ServerPort(), 80);
  }
  {
    ReshapedModel model;  // other keys are skipped whatever their kind
    auto spin = std::make_unique<CPropertySpinBox>();
    spin->SetName("SomethingElse");
    model.Replace(0, std::move(spin));
    EXPECT_TRUE(model.ApplyServerSettings());
    // With no descriptor left under the host's key, nothing writes the field and it keeps its
    // initial value.
    EXPECT_EQ(model.ServerHost(), "127.0.0.1");
  }
}

}  // namespace
