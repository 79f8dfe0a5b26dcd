// SPDX-License-Identifier: Apache-2.0
// The live web view's HTTP server: one page, its script and style, the chart
// library from the system's installed files, GET /api/state (the state as
// JSON) and GET /events (Server-Sent Events: a snapshot, then every update).
// Read-only: it answers GET alone and changes nothing in the run.
//
// Threads: one listener thread accepts connections and hands each to a pool
// of kMaxStreams + kRequestWorkers workers. An event stream keeps its worker
// for its life, so the pool is sized for every stream it accepts and still
// has kRequestWorkers for pages and /api/state; stream kMaxStreams + 1 gets
// 503. A stream waits on the WebState between updates and notices a client
// that went away at its next write (an update or the keep-alive comment,
// every kKeepAlive); a client that stops reading is dropped after the write
// timeout.
//
// Ownership: the server reads the WebState it is given, which must outlive
// it. Stop() (also run by the destructor) closes the state's streams, stops
// the listener and joins every thread.
#ifndef ZOCALORIX_TOOLS_HOST_WEB_SERVER_H_
#define ZOCALORIX_TOOLS_HOST_WEB_SERVER_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "web_state.h"

namespace httplib {
class Server;
}

namespace zocalorix_host {

// Where the server listens: an IPv4 or IPv6 address or a host name, and a
// port (0: any free port).
struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;
};

// "PORT", "HOST:PORT" or "[IPV6]:PORT"; PORT alone means 127.0.0.1. False
// with a message for anything else.
bool ParseWebAddress(const std::string& text, WebAddress* out, std::string* error);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

class WebServer {
 public:
  static constexpr int kMaxStreams = 32;
  static constexpr int kRequestWorkers = 8;
  static constexpr std::chrono::seconds kKeepAlive{5};
  // How long Start waits for the listener thread to run.
  static constexpr std::chrono::seconds kStartWait{5};

  explicit WebServer(WebState* state);
  ~WebServer();

  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Reads the chart library, binds and starts serving. False with a message.
  bool Start(const WebAddress& address, std::string* error);

  // The page's address, e.g. "http://127.0.0.1:8080/".
  std::string Url() const;

  void Stop();

 private:
  void Route();

  WebState* const state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;
  std::string chartScript_;  // the installed chart library, read once
  std::string chartStyle_;
  // Streams being served; shared with the streams' slots, which may outlive
  // a request handler's call.
  std::shared_ptr<std::atomic<int>> streams_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_WEB_SERVER_H_
