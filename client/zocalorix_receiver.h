// SPDX-License-Identifier: Apache-2.0
// The thermal model's link to the thermal server: fetches the camera list,
// then polls each thermal camera's status on its own thread, cycle after
// cycle, and hands every answer to the model as a status text through
// DeliverText.
//
// Threads: StartPolling and StopPolling run on the model's worker thread;
// Work and every DeliverText call run on the receiver's own thread. The
// settings are written only by StartPolling, before the thread starts, and
// only read while it runs, so they need no lock. The camera table is written
// by StartPolling before the thread starts and by the polling thread when it
// adopts a camera list read again; camerasLock_ guards it, so that Cameras()
// may be read from any thread. Beside it, the polling thread's own form of
// the table (each camera's status request composed once, when a table is
// adopted) is written at the same two moments and read by the polling
// thread alone, like the settings.
//
// Stopping: the polling thread looks for its stop command before each cycle,
// between two requests of a cycle and before and after each camera-list
// probe, so a stop waits for at most the request in progress (bounded by
// kRequestBoundMs), its failure pause and, at the end of a cycle, the cycle
// pause.
//
// A lost server: the server is asked for its camera list again, before the
// next camera's request or the cycle pause, once kProbeAfterMs have passed
// since the last answer, or once kLostAfterCycles whole tables' worth of
// requests in a row have failed, whichever comes first. An answer is a
// status reply accepted and delivered (the time the model's delivery takes
// is not counted) or an accepted camera list; each starts both counts
// again, and so does the start of polling. A list that is accepted as at a
// connect (a 200 reply listing at least one thermal camera with an id and
// an ip) shows that the server still answers, however long its cameras
// fail: polling goes on with the next camera of the cycle in hand, and the
// list becomes the camera table when that cycle ends (cameras added or
// removed at the server are picked up; a cycle never walks a table that
// changes under it). Any other outcome delivers the lost-connection marker
// once; the polling thread then sends nothing more and waits for its stop.
// So the marker follows the last answer by at most kProbeAfterMs, one
// request, its failure pause and the list's request: about 23 s when
// requests end at the 5 s connect or read bound, about 33 s when each runs
// to kRequestBoundMs; the model's 3600 follows within one pass of its
// worker (kLossReportBoundMs, kSlowLossReportBoundMs).
//
// Ownership: the model owns the receiver; the receiver does not own the
// model. The destructor stops and joins a running polling thread.
#ifndef ZOCALORIX_CLIENT_ZOCALORIX_RECEIVER_H_
#define ZOCALORIX_CLIENT_ZOCALORIX_RECEIVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/server_protocol.h"
#include "client/thermal_camera.h"
#include "sysutils/threads.h"

class CMetadataModelBase1;

class CZoCalorixReceiver : public SysUtils::AprThreadWorker {
 public:
  // The camera list is asked for again after this long without an answer,
  static constexpr uint32_t kProbeAfterMs = 12000;
  // or after this many whole tables' worth of failed requests in a row.
  static constexpr int kLostAfterCycles = 3;
  static constexpr uint32_t kFailedRequestPauseMs = 500;
  static constexpr uint32_t kCyclePauseMs = 1000;
  // How long after the last answer a host learns of a server that no longer
  // answers (its 3600): when each request ends at the 5 s connect or read
  // bound, and when each runs to kRequestBoundMs (a server that trickles).
  static constexpr uint32_t kLossReportBoundMs = 30000;
  static constexpr uint32_t kSlowLossReportBoundMs = 35000;

  explicit CZoCalorixReceiver(CMetadataModelBase1* model);
  ~CZoCalorixReceiver() override;

  // Stores the settings, fetches the camera list and starts the polling
  // thread. False (nothing stored, nothing sent) for port 0; false when the
  // list cannot be fetched, holds no usable thermal camera, or the thread
  // does not start. `serverAddress`, when given, is serverHost resolved by
  // the caller (ResolveServerAddress): every request of this connection goes
  // there; without it each request resolves serverHost.
  bool StartPolling(const std::string& serverHost, uint16_t serverPort, const std::string& userName,
                    const std::string& password, const std::string& serverAddress = "");
  // Tells the polling thread to stop at its next check (before the next
  // request or the next cycle) and joins it. True at once when no thread
  // runs.
  bool StopPolling();

  // One exchange with the server, with the stored settings.
  bool SendRequest(const std::string& command, std::string& body);
  // Rebuilds the camera table from a camera-list body.
  bool ParseCameraList(const std::string& body) ZC_EXCLUDES(camerasLock_);
  // The status text for one reply: "camera_ip=" and the ip, then each of
  // "max_temperature=", "min_temperature=", "ht_is_alarm=" found in the reply,
  // every line ended by CR LF.
  static std::string FormatStatus(const std::string& reply, const std::string& cameraIp);
  // The same into `text` (its earlier content replaced, its room kept).
  static void FormatStatusInto(const std::string& reply, const std::string& cameraIp,
                               std::string& text);

  // A copy of the camera table as it stands.
  ThermalCameras Cameras() const ZC_EXCLUDES(camerasLock_);
  const std::string& Authorization() const { return server_.authorization; }

 protected:
  void Work() override;
  // A stop command ends a data call that waits for the connection's 3601.
  void OnCommandPosted() override;

 private:
  bool KeepPolling();
  // Before a camera's request or the cycle pause: when the probe is due (see
  // A lost server), asks for the camera list, keeps an accepted one for the
  // end of the cycle and starts the counts again. False when polling ends
  // here: a stop taken, or the loss reported.
  bool ProbeIfDue();
  // After the loss: sends nothing more and answers the stop when it comes.
  void IdleUntilStopped();
  // Asks for the camera list again; true, with its cameras in `cameras`, if
  // it is accepted as at a connect.
  bool RereadCameraList(ThermalCameras& cameras);
  // Makes `cameras` the camera table (and leaves the old table in it).
  // False, nothing changed, when memory for the polled form runs out.
  bool AdoptCameras(ThermalCameras& cameras) ZC_EXCLUDES(camerasLock_);
  // One exchange with the stored settings and request bytes composed before.
  bool SendComposed(const std::string& request, std::string& body);

  // A camera as the polling thread asks for it.
  struct PolledCamera {
    std::string request;  // the status request's bytes
    std::string ip;       // the address that its status text names
  };

  CMetadataModelBase1* const model_;  // not owned
  ServerEndpoint server_{"127.0.0.1", 80, ""};
  std::string userName_ = "admin";
  std::string password_;
  // The polling thread's own state, as the settings: the stop, the time of
  // the last answer, the failed requests since, a camera list accepted
  // during the cycle in hand.
  using Clock = std::chrono::steady_clock;
  bool polling_ = false;
  Clock::time_point lastAnswer_{};
  size_t failedInRow_ = 0;
  bool listPending_ = false;
  ThermalCameras pendingCameras_;
  // How the last connection ended, for the reconnect trace; null before the
  // first connect. Written by StartPolling and by Work before a loss, never
  // while the other runs.
  const char* lastEnd_ = nullptr;
  mutable SysUtils::CriticalSection camerasLock_;
  ThermalCameras cameras_ ZC_GUARDED_BY(camerasLock_);
  std::vector<PolledCamera> polled_;  // see Threads
};

#endif  // ZOCALORIX_CLIENT_ZOCALORIX_RECEIVER_H_
