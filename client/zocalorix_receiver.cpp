#include "client/zocalorix_receiver.h"

#include <cstdio>

#include "client/base64.h"
#include "platform/platform.h"
#include "plugin/metadata_model_base.h"

namespace {
constexpr char kConnectionLostMarker[] = "##CONNECTION_LOST##";
constexpr size_t kValueSize = 128;
constexpr int kLostSite = 180;
constexpr int kReconnectSite = 181;
}  // namespace

CZoCalorixReceiver::CZoCalorixReceiver(CMetadataModelBase1* model) : model_(model) {}

CZoCalorixReceiver::~CZoCalorixReceiver() {
  if (IsRunning()) StopPolling();
  Join();
}

bool CZoCalorixReceiver::StartPolling(const std::string& serverHost, uint16_t serverPort,
                                      const std::string& userName, const std::string& password) {
  if (serverPort == 0) return false;
  if (lastEnd_ != nullptr) {
    DebugLog(kReconnectSite, "%s:%u: reconnecting after %s\n", serverHost.c_str(),
             static_cast<unsigned>(serverPort), lastEnd_);
  }
  lastEnd_ = "a failed connect";
  server_.host = serverHost;
  server_.port = serverPort;
  server_.authorization =
      userName.empty() ? std::string() : Base64Encode(userName + ":" + password);
  userName_ = userName;
  password_ = password;

  std::string body;
  if (!SendRequest("get_camera_list", body)) return false;
  if (!ParseCameraList(body)) return false;
  // Before the thread exists, which alone writes it from then on.
  lastEnd_ = "a disconnect";
  if (Start()) return true;
  lastEnd_ = "a failed connect";
  return false;
}

bool CZoCalorixReceiver::StopPolling() {
  SendCommand(0, nullptr);
  return Join();
}

bool CZoCalorixReceiver::SendRequest(const std::string& command, std::string& body) {
  return SendServerRequest(server_, command, body);
}

bool CZoCalorixReceiver::ParseCameraList(const std::string& body) {
  return ::ParseCameraList(body, cameras_);
}

std::string CZoCalorixReceiver::FormatStatus(const std::string& reply,
                                             const std::string& cameraIp) {
  std::string text = "camera_ip=" + cameraIp + "\r\n";
  for (const char* key : {"max_temperature=", "min_temperature=", "ht_is_alarm="}) {
    char value[kValueSize] = {};
    if (FindStringValue(reply.c_str(), key, value, sizeof(value))) {
      text += key;
      text += value;
      text += "\r\n";
    }
  }
  return text;
}

bool CZoCalorixReceiver::KeepPolling() {
  if (!polling_) return false;
  int32_t command = 0;
  if (PeekCommand(&command)) {
    ReplyCommand(0);
    polling_ = false;
  }
  return polling_;
}

void CZoCalorixReceiver::Work() {
  polling_ = true;
  int failedCycles = 0;
  bool lostReported = false;
  while (KeepPolling()) {
    bool anyAnswered = false;
    for (size_t i = 0; i < cameras_.size(); ++i) {
      std::string body;
      if (SendRequest(ThermalStatusCommand(cameras_[i].id), body)) {
        anyAnswered = true;
        const std::string text = FormatStatus(body, cameras_[i].ip);
        DeliverText(text.c_str(), static_cast<uint32_t>(text.size()), model_);
      } else {
        Platform::Sleep(kFailedRequestPauseMs);
      }
    }
    // A server whose every camera fails for several cycles in a row is
    // reported lost, once: the model then disconnects and reconnects by
    // itself when the server answers again.
    if (anyAnswered) {
      failedCycles = 0;
    } else if (++failedCycles >= kLostAfterCycles && !lostReported) {
      lostReported = true;
      lastEnd_ = "the connection was lost";
      DebugLog(kLostSite, "%s:%u: connection lost: no camera answered in %d cycles in a row\n",
               server_.host.c_str(), static_cast<unsigned>(server_.port), failedCycles);
      DeliverText(kConnectionLostMarker, sizeof(kConnectionLostMarker) - 1, model_);
    }
    Platform::Sleep(kCyclePauseMs);
  }
}
