// SPDX-License-Identifier: Apache-2.0
#include "client/zocalorix_receiver.h"

#include <cstdio>

#include "client/base64.h"
#include "platform/platform.h"
#include "plugin/boundary_guard.h"
#include "plugin/metadata_model_base.h"
#include "sysutils/test_delay.h"
#include "zocalorix/trace_sites.h"

namespace {
constexpr char kConnectionLostMarker[] = "##CONNECTION_LOST##";
constexpr size_t kValueSize = 128;
// The most room a reply leaves with the polling thread for the next one.
constexpr size_t kKeptReplyRoom = 64 * 1024;
// How often a receiver that has reported its server lost looks for its stop.
constexpr uint32_t kIdleCheckMs = 20;

int64_t MsSince(std::chrono::steady_clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               then)
      .count();
}
using namespace TraceSites;  // NOLINT(build/namespaces)

// The loss bounds hold by construction: the probe's delay, the request in
// progress, its pause and the list's request, with room for the model's
// worker to take the marker and report 3600.
constexpr uint32_t kWorkerRoomMs = 2000;
constexpr uint32_t kShortBoundMs = static_cast<uint32_t>(CSocketHelper::kConnectTimeoutUs / 1000);
static_assert(kShortBoundMs == CSocketHelper::kReadIdleLimitMs, "one short bound");
static_assert(CZoCalorixReceiver::kProbeAfterMs + 2 * kShortBoundMs +
                      CZoCalorixReceiver::kFailedRequestPauseMs + kWorkerRoomMs <=
                  CZoCalorixReceiver::kLossReportBoundMs,
              "a loss within its bound when requests end at their 5 s bounds");
static_assert(CZoCalorixReceiver::kProbeAfterMs + 2 * kRequestBoundMs +
                      CZoCalorixReceiver::kFailedRequestPauseMs + kWorkerRoomMs <=
                  CZoCalorixReceiver::kSlowLossReportBoundMs,
              "a loss within its bound when requests run to the request bound");
}  // namespace

CZoCalorixReceiver::CZoCalorixReceiver(CMetadataModelBase1* model) : model_(model) {}

CZoCalorixReceiver::~CZoCalorixReceiver() {
  if (IsRunning()) StopPolling();
  Join();
}

bool CZoCalorixReceiver::StartPolling(const std::string& serverHost, uint16_t serverPort,
                                      const std::string& userName, const std::string& password,
                                      const std::string& serverAddress) {
  if (serverPort == 0) return false;
  if (lastEnd_ != nullptr) {
    DebugLog(kReconnectSite, "%s:%u: reconnecting after %s\n", serverHost.c_str(),
             static_cast<unsigned>(serverPort), lastEnd_);
  }
  lastEnd_ = "a failed connect";
  server_.host = serverHost;
  server_.port = serverPort;
  server_.address = serverAddress;
  server_.authorization =
      userName.empty() ? std::string() : Base64Encode(userName + ":" + password);
  // Every request of the connection goes to the one address.
  server_ = WithPeer(std::move(server_));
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
  SysUtils::TestDelay(SysUtils::DelayPoint::kStop);
  SendCommand(0, nullptr);
  return Join();
}

void CZoCalorixReceiver::OnCommandPosted() {
  if (model_ != nullptr) model_->AbandonDataWaits();
}

bool CZoCalorixReceiver::SendRequest(const std::string& command, std::string& body) {
  SysUtils::TestDelay(SysUtils::DelayPoint::kRequest);
  return SendServerRequest(server_, command, body);
}

bool CZoCalorixReceiver::SendComposed(const std::string& request, std::string& body) {
  SysUtils::TestDelay(SysUtils::DelayPoint::kRequest);
  return SendComposedRequest(server_, request, body);
}

bool CZoCalorixReceiver::ParseCameraList(const std::string& body) {
  ThermalCameras cameras;
  const bool found = ::ParseCameraList(body, cameras);
  return AdoptCameras(cameras) && found;
}

ThermalCameras CZoCalorixReceiver::Cameras() const {
  SysUtils::ScopedLock guard(&camerasLock_);
  return cameras_;
}

bool CZoCalorixReceiver::AdoptCameras(ThermalCameras& cameras) {
  std::vector<PolledCamera> polled;
  try {
    polled.reserve(cameras.size());
    for (const ThermalCamera& camera : cameras) {
      polled.push_back({ComposeRequest(server_, ThermalStatusCommand(camera.id)), camera.ip});
    }
  } catch (...) {
    return false;
  }
  polled_.swap(polled);
  SysUtils::ScopedLock guard(&camerasLock_);
  cameras_.swap(cameras);
  return true;
}

bool CZoCalorixReceiver::RereadCameraList(ThermalCameras& cameras) {
  std::string body;
  return SendRequest("get_camera_list", body) && ::ParseCameraList(body, cameras);
}

std::string CZoCalorixReceiver::FormatStatus(const std::string& reply,
                                             const std::string& cameraIp) {
  std::string text;
  FormatStatusInto(reply, cameraIp, text);
  return text;
}

void CZoCalorixReceiver::FormatStatusInto(const std::string& reply, const std::string& cameraIp,
                                          std::string& text) {
  text.clear();
  text.reserve(3 * kValueSize);
  text += "camera_ip=";
  text += cameraIp;
  text += "\r\n";
  for (const char* key : {"max_temperature=", "min_temperature=", "ht_is_alarm="}) {
    char value[kValueSize] = {};
    if (FindStringValue(reply.c_str(), key, value, sizeof(value))) {
      text += key;
      text += value;
      text += "\r\n";
    }
  }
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

bool CZoCalorixReceiver::ProbeIfDue() {
  const int64_t silentMs = MsSince(lastAnswer_);
  const bool late = silentMs >= static_cast<int64_t>(kProbeAfterMs);
  if (!late && failedInRow_ < static_cast<size_t>(kLostAfterCycles) * polled_.size()) return true;
  // A stop that came during the last request is not held up by the probe.
  if (!KeepPolling()) return false;
  const char* host = server_.host.c_str();
  const unsigned port = server_.port;
  // Both traces state the bound that the host can rely on.
  const unsigned bound = kLossReportBoundMs / 1000;
  const unsigned slowBound = kSlowLossReportBoundMs / 1000;
  const unsigned requestBound = kRequestBoundMs / 1000;
  if (late) {
    DebugLog(kListProbeSite,
             "%s:%u: no answer for %u s: the camera list is asked for before the next request; "
             "refused, the server is reported lost within %u s of its last answer (%u s when "
             "every request runs to its %u s bound)\n",
             host, port, kProbeAfterMs / 1000, bound, slowBound, requestBound);
  } else {
    DebugLog(kListProbeSite,
             "%s:%u: every camera failed %d cycles in a row: the camera list is asked for\n", host,
             port, kLostAfterCycles);
  }
  if (!RereadCameraList(pendingCameras_)) {
    lastEnd_ = "the connection was lost";
    DebugLog(kLostSite,
             "%s:%u: connection lost: no answer for %lld ms and the camera list was refused; "
             "reported within %u s of the last answer (%u s when every request runs to its %u s "
             "bound)\n",
             host, port, static_cast<long long>(MsSince(lastAnswer_)), bound, slowBound,
             requestBound);
    DeliverText(kConnectionLostMarker, sizeof(kConnectionLostMarker) - 1, model_);
    return false;
  }
  listPending_ = true;
  lastAnswer_ = Clock::now();
  failedInRow_ = 0;
  DebugLog(kListAdoptedSite,
           "%s:%u: the server still answers: camera list read again: %u cameras\n", host, port,
           static_cast<unsigned>(pendingCameras_.size()));
  return KeepPolling();
}

void CZoCalorixReceiver::IdleUntilStopped() {
  while (KeepPolling()) Platform::Sleep(kIdleCheckMs);
}

void CZoCalorixReceiver::Work() {
  polling_ = true;
  // The camera list of the connect has just been answered.
  lastAnswer_ = Clock::now();
  failedInRow_ = 0;
  listPending_ = false;
  // Kept from one request to the next, with their room.
  std::string body;
  std::string text;
  while (KeepPolling()) {
    // Only this thread changes the table while it runs, and only between
    // cycles, so the cycle walks the table itself. Running out of memory
    // costs one camera's reading, never the polling thread: a thread that
    // ended here would leave the model connected and silent.
    for (size_t i = 0; i < polled_.size(); ++i) {
      // A stop waits for the request in progress, not for the whole cycle.
      if (i > 0 && !KeepPolling()) return;
      // A camera fault alone is no lost server: the camera list decides.
      // After an accepted list the cycle goes on with this camera, so that
      // cameras late in the table are asked however many before them fail.
      if (!ProbeIfDue()) return IdleUntilStopped();
      const PolledCamera& camera = polled_[i];
      bool answered = false;
      BoundaryGuard::Try("camera reading", [&] {
        answered = SendComposed(camera.request, body);
        if (answered) {
          FormatStatusInto(body, camera.ip, text);
          DeliverText(text.c_str(), static_cast<uint32_t>(text.size()), model_);
        }
        // An outsized reply does not keep its room for the thread's life.
        if (body.capacity() > kKeptReplyRoom) std::string().swap(body);
      });
      if (answered) {
        // After the delivery: the host's data callbacks do not count as
        // silence of the server.
        lastAnswer_ = Clock::now();
        failedInRow_ = 0;
      } else {
        ++failedInRow_;
        Platform::Sleep(kFailedRequestPauseMs);
      }
    }
    if (!ProbeIfDue()) return IdleUntilStopped();
    if (listPending_) {
      listPending_ = false;
      AdoptCameras(pendingCameras_);
    }
    Platform::Sleep(kCyclePauseMs);
    SysUtils::TestDelay(SysUtils::DelayPoint::kCycle);
  }
}
