// SPDX-License-Identifier: Apache-2.0
#include "bench/thermal_rig.h"

#include <utility>

#include "sysutils/text_field.h"
#include "thermal/metadata_model_zocalorix.h"

namespace bench {
namespace {

// Configures a thermal model through name and value text records and passes its data callbacks to
// a handler. The constructor registers the callback, BindCameras adds channels, and Start sets the
// server address before starting the model. started_ records a successful Start and decides
// whether Connect and Stop reach the model.
NameValue Setting(const std::string& name, const std::string& value) {
  NameValue record{};
  TextField::Copy(record.name, name);
  TextField::Copy(record.value, value);
  return record;
}

}  // namespace

bool BindChannel(IPluginModel2* model, uint64_t mdsId, uint64_t channelId,
                 const std::string& cameraIp) {
  if (!model->AddChannel(mdsId, channelId, "ID_ZOCALORIX_CH")) return false;
  const NameValue values[] = {
      Setting("ModelZoCalorixCameraIP", cameraIp),
      Setting("ModelZoCalorixTemperatureUpperLimit", "37.5"),
      Setting("ModelZoCalorixExceedUpperLimitKeyword", "exceed_ulimit=1"),
      Setting("ModelZoCalorixTemperatureScale", "ModelZoCalorixCelsius"),
  };
  // The count must match the entries in values. A refusal here returns false with the channel
  // already added.
  return model->SetChannelPropertyValues(channelId, values, 4);
}

ThermalRig::ThermalRig(uint64_t mdsId, Handler handler)
    : mdsId_(mdsId),
      handler_(std::move(handler)),
      model_(std::make_unique<CMetadataModelZoCalorix>()) {
  model_->SetMdsId(mdsId_);
  // OnData casts this pointer back to the rig, so the rig must keep its address; deleted copying
  // ensures that.
  model_->SetDataCallback(&ThermalRig::OnData, this);
}

ThermalRig::~ThermalRig() { Stop(); }

std::string ThermalRig::CameraIp(int number) {
  return "10.0." + std::to_string(number / 256) + "." + std::to_string(number % 256);
}

bool ThermalRig::BindCameras(int cameras) {
  for (int number = 1; number <= cameras; ++number) {
    // The camera number doubles as channel id. The first refusal ends the loop and leaves earlier
    // channels in place.
    if (!BindChannel(model_.get(), mdsId_, static_cast<uint64_t>(number), CameraIp(number))) {
      return false;
    }
  }
  return true;
}

bool ThermalRig::Start(uint16_t port) {
  const NameValue server[] = {Setting("ModelZoCalorixServerIP", "127.0.0.1"),
                              Setting("ModelZoCalorixServerPort", std::to_string(port))};
  if (!model_->SetPropertyValues(server, 2)) return false;
  if (!model_->Start()) return false;
  started_ = true;
  return true;
}

bool ThermalRig::Connect() { return started_ && model_->ConnectServer(true); }

bool ThermalRig::Stop() {
  if (!started_) return true;
  // Cleared before the call, so a failed stop is reported once and not repeated by the destructor.
  started_ = false;
  return model_->Stop();
}

void ThermalRig::OnData(uint64_t /*mdsId*/, uint64_t channelId, const char* text, uint32_t length,
                        void* context) {
  static_cast<ThermalRig*>(context)->handler_(channelId, text, length);
}

}  // namespace bench
