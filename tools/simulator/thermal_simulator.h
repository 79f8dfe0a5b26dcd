// SPDX-License-Identifier: Apache-2.0
// ThermalSimulator: a stand-in ZoCalorix thermal-camera server on
// 127.0.0.1, for tests, benchmarks and demos.
//
// It answers "GET /core.cgi?command=get_camera_list" and
// "GET /core.cgi?command=get_thermal_status&camera_id=ID" (ID
// percent-decoded) as the real server does, one request per connection,
// closing the connection after each reply (see http_exchange.h for the exact
// bytes). Requests are read up to their blank line. Replies:
//   - bad credentials (when checked)         401 Unauthorized
//   - a path other than /core.cgi            404 Not Found
//   - an unknown camera_id                   404 Not Found
//   - no camera_id, unknown command, no GET  400 Bad Request
// and the fault of the camera or of the whole server (fault_mode.h) bends
// any of these on purpose.
//
// No client can exhaust it: a connection that sends nothing for the idle
// time (10 s) before its request is complete is closed; at most a bounded
// number of connections is open at once, and a new one then takes the place
// of the connection that has been silent the longest while still reading
// its request; per-camera counters exist for configured cameras only.
//
// Threads and ownership: one serving thread per running simulator runs an
// epoll loop over non-blocking sockets, so slow or silent connections never
// hold up others. The object owns that thread and every socket; Stop() (and
// the destructor) closes all of them and joins the thread. Every public
// operation is thread-safe: one internal mutex guards the cameras, the
// credentials, the faults and the counters, and a condition variable on it
// wakes the Wait* helpers whenever a counter changes.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_THERMAL_SIMULATOR_H_
#define ZOCALORIX_TOOLS_SIMULATOR_THERMAL_SIMULATOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/simulator/camera_config.h"
#include "tools/simulator/fault_mode.h"
#include "tools/simulator/temperature_profile.h"

namespace zocalorix_sim {

// Counters since Start() or the last ResetStats().
struct SimulatorStats {
  uint64_t connections_accepted = 0;
  uint64_t connections_open = 0;  // right now; not reset by ResetStats()
  uint64_t requests = 0;          // complete requests read, whatever the reply
  uint64_t camera_list_requests = 0;
  uint64_t status_requests = 0;  // get_thermal_status, known camera or not
  uint64_t unauthorized = 0;     // refused with 401 for their credentials
  uint64_t bad_requests = 0;     // answered 400 or 404
  uint64_t replies_sent = 0;     // replies whose last byte was handed to the socket
  uint64_t idle_closed = 0;      // closed after the idle time without a complete request
  uint64_t evicted = 0;          // closed, still reading, to make room for a new connection
  // By decoded camera_id, for the cameras configured when the request came;
  // a request for another id counts in status_requests only.
  std::map<std::string, uint64_t> status_requests_by_camera;
  std::string last_request;  // the last request's bytes through its blank line
};

// How long a connection may stay silent before its request is complete.
constexpr std::chrono::milliseconds kDefaultIdleTimeout{10000};
// Open connections at most; Start() lowers it to what the process's
// descriptor limit leaves room for.
constexpr size_t kDefaultMaxConnections = 1024;

class ThermalSimulator {
 public:
  ThermalSimulator();
  // Stops the simulator if it runs.
  ~ThermalSimulator();
  ThermalSimulator(const ThermalSimulator&) = delete;
  ThermalSimulator& operator=(const ThermalSimulator&) = delete;

  // Binds the bind address (127.0.0.1 unless SetBindAddress said otherwise)
  // and `port` (0: a free port chosen by the system) and starts
  // serving. False, with nothing left open, when it runs already or the port
  // cannot be bound (also when another socket holds it). While the whole
  // server refuses connections the port stays reserved, so it is never lost.
  bool Start(uint16_t port = 0);
  // The errno of the last failed Start(): EADDRINUSE when another socket
  // holds the port, EALREADY when it runs already; 0 after a success.
  int StartError() const;
  // Closes every connection and socket and joins the serving thread;
  // returns promptly whatever the clients do. Does nothing when stopped.
  // Cameras, faults, credentials and counters are kept. A stopped simulator
  // holds one descriptor (its wake-up eventfd) until it is destroyed.
  void Stop();
  bool IsRunning() const;
  // The bound port; 0 before the first successful Start().
  uint16_t Port() const;

  // Accept only "Authorization: Basic " + Base64(user ":" password). An
  // empty user accepts exactly an empty credential ("Authorization: Basic "),
  // which is what a client without a user name sends.
  void SetCredentials(const std::string& user, const std::string& password);
  // Accept every request, with or without credentials (the initial state).
  void DisableAuthCheck();

  // False, changing nothing, for a number below 1, an empty id, or a number
  // or id that another camera has.
  bool AddCamera(const CameraConfig& camera);
  // False when no camera has `id`.
  bool RemoveCamera(const std::string& id);
  // Replaces every camera at once (profile states start afresh). False,
  // changing nothing, when an entry is invalid or two share a number or id.
  bool ReplaceCameras(const std::vector<CameraConfig>& cameras);
  // The cameras in increasing number order, with their current settings.
  std::vector<CameraConfig> Cameras() const;
  // The next replies of camera `id` use `reading`; the profile stays (a
  // constant profile answers reading.max_temperature). False for no such id.
  bool SetReading(const std::string& id, const Reading& reading);
  // Sets the profile and starts it afresh. False for no such id.
  bool SetProfile(const std::string& id, const Profile& profile);
  // The fault for camera `id`'s status requests. False for no such id.
  bool SetCameraFault(const std::string& id, Fault fault);
  // The fault for every request; kNone lets the cameras' own faults apply.
  // While running, returns only once the serving thread has applied it, so
  // with kRefuse a connect() right after the call is refused, and after
  // switching back a connect() succeeds (bounded wait of 5 s).
  void SetServerFault(Fault fault);
  Fault ServerFault() const;
  // The pause between two bytes of kSlow replies (initially 10 ms; at least
  // 1 ms).
  void SetSlowDelay(std::chrono::milliseconds delay);
  // The bytes that kRawReply sends before closing (initially empty).
  void SetRawReply(const std::string& bytes);
  // Called with one line per complete request (UTC time, peer, the request
  // line without any header field, what was answered, whether the
  // credentials matched), on the serving thread without the internal lock
  // held; the serving thread calls its own copy of `sink`, which may run
  // once more for a request being answered while the log is replaced. An
  // empty function stops the log.
  void SetRequestLog(std::function<void(const std::string& line)> sink);
  // The idle time of connections accepted from now on (initially
  // kDefaultIdleTimeout; at least 1 ms).
  void SetIdleTimeout(std::chrono::milliseconds timeout);
  // The most connections open at once, from the next Start() on (initially
  // kDefaultMaxConnections; at least 1). Start() lowers it to the
  // descriptor limit (RLIMIT_NOFILE) less a reserve for the rest of the
  // process. When every connection is busy with a request, further ones wait
  // in the listen queue until one closes.
  void SetMaxConnections(size_t count);
  // The IPv4 address to listen on (initially 127.0.0.1). False, changing
  // nothing, while running or for a text that is no dotted IPv4 address.
  bool SetBindAddress(const std::string& address);

  SimulatorStats Stats() const;
  // Zeroes every counter but connections_open, and forgets the requests.
  void ResetStats();
  std::string LastRequest() const;
  // The last (at most 64) complete requests, oldest first.
  std::vector<std::string> RecentRequests() const;
  uint64_t StatusRequests(const std::string& id) const;

  // Blocks until `done(stats)` holds, evaluated under the lock whenever a
  // counter changes, or `timeout` passes. True when it held. `done` must not
  // call back into the simulator.
  bool WaitUntil(const std::function<bool(const SimulatorStats&)>& done,
                 std::chrono::milliseconds timeout) const;
  bool WaitForRequests(uint64_t count, std::chrono::milliseconds timeout) const;
  bool WaitForCameraListRequests(uint64_t count, std::chrono::milliseconds timeout) const;
  bool WaitForStatusRequests(const std::string& id, uint64_t count,
                             std::chrono::milliseconds timeout) const;
  // Until exactly `count` connections are open.
  bool WaitForOpenConnections(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_THERMAL_SIMULATOR_H_
