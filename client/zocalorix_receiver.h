// The thermal model's link to the thermal server: fetches the camera list,
// then polls each thermal camera's status on its own thread, cycle after
// cycle, and hands every answer to the model as a status text through
// DeliverText.
//
// Threads: StartPolling and StopPolling run on the model's worker thread;
// Work and every DeliverText call run on the receiver's own thread. The
// settings and the camera table are written only by StartPolling, before the
// thread starts, and only read while it runs, so they need no lock.
//
// Ownership: the model owns the receiver; the receiver does not own the
// model. The destructor stops and joins a running polling thread.
#ifndef ZOCALORIX_CLIENT_ZOCALORIX_RECEIVER_H_
#define ZOCALORIX_CLIENT_ZOCALORIX_RECEIVER_H_

#include <cstdint>
#include <string>

#include "client/server_protocol.h"
#include "client/thermal_camera.h"
#include "sysutils/threads.h"

class CMetadataModelBase1;

class CZoCalorixReceiver : public SysUtils::AprThreadWorker {
 public:
  // Consecutive cycles in which every camera's request failed after which
  // the receiver reports the server as lost.
  static constexpr int kLostAfterCycles = 3;
  static constexpr uint32_t kFailedRequestPauseMs = 500;
  static constexpr uint32_t kCyclePauseMs = 1000;

  explicit CZoCalorixReceiver(CMetadataModelBase1* model);
  ~CZoCalorixReceiver() override;

  // Stores the settings, fetches the camera list and starts the polling
  // thread. False (nothing stored, nothing sent) for port 0; false when the
  // list cannot be fetched, holds no usable thermal camera, or the thread
  // does not start.
  bool StartPolling(const std::string& serverHost, uint16_t serverPort, const std::string& userName,
                    const std::string& password);
  // Tells the polling thread to stop at its next check (between cycles) and
  // joins it. True at once when no thread runs.
  bool StopPolling();

  // One exchange with the server, with the stored settings.
  bool SendRequest(const std::string& command, std::string& body);
  // Rebuilds the camera table from a camera-list body.
  bool ParseCameraList(const std::string& body);
  // The status text for one reply: "camera_ip=" and the ip, then each of
  // "max_temperature=", "min_temperature=", "ht_is_alarm=" found in the reply,
  // every line ended by CR LF.
  static std::string FormatStatus(const std::string& reply, const std::string& cameraIp);

  const ThermalCameras& Cameras() const { return cameras_; }
  const std::string& Authorization() const { return server_.authorization; }

 protected:
  void Work() override;

 private:
  bool KeepPolling();

  CMetadataModelBase1* const model_;  // not owned
  ServerEndpoint server_{"127.0.0.1", 80, ""};
  std::string userName_ = "admin";
  std::string password_;
  bool polling_ = false;  // receiver's thread only
  // How the last connection ended, for the reconnect trace; null before the
  // first connect. Written by StartPolling and by Work before a loss, never
  // while the other runs.
  const char* lastEnd_ = nullptr;
  ThermalCameras cameras_;
};

#endif  // ZOCALORIX_CLIENT_ZOCALORIX_RECEIVER_H_
