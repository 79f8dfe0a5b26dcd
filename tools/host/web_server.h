// SPDX-License-Identifier: Apache-2.0
// The live web view's HTTP server: one page, its script and style, the chart
// library from the system's installed files, GET /api/state (the state as
// JSON) and GET /events (Server-Sent Events: a snapshot, then every update).
// Read-only: it answers GET alone and changes nothing in the run.
//
// Only requests whose Host names the view are answered (localhost,
// 127.0.0.1, [::1], the listening address, or a name given to Start, each
// with the bound port): a page of another site that a browser reaches
// through a rebound name gets 421 and reads nothing.
//
// Threads: one listener thread accepts connections and hands each to a pool
// of maxStreams + kRequestWorkers workers. An event stream keeps its worker
// for its life, so the pool is sized for every stream it accepts and still
// has kRequestWorkers for pages and /api/state; a stream beyond maxStreams
// takes the place of the longest stuck one, or gets 503. A stream waits on
// the WebState between updates and notices a client that went away at its
// next write (an update or the keep-alive comment, every keepAlive).
// No client holds a worker for long: a request must arrive whole within
// requestBound of the connection (or the previous response), and a
// connection whose writes have not drained for stallBound is closed (see
// ViewConnection). Nor can a client make a worker hold much memory: a
// request brings at most ViewConnection::kMaxHeadBytes of head in
// kMaxHeadLines lines, and no body. A longer head is answered 431 (a
// request line that alone passes the bound is closed without an answer), a
// request with a body 413 before any of the body is read (at its
// "Expect: 100-continue" if it sends one), and the connection is closed.
//
// Ownership: the server reads the WebState it is given, which must outlive
// it. Stop() (also run by the destructor) closes the state's streams, stops
// the listener and joins every thread.
#ifndef ZOCALORIX_TOOLS_HOST_WEB_SERVER_H_
#define ZOCALORIX_TOOLS_HOST_WEB_SERVER_H_

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream_slots.h"
#include "web_state.h"

namespace zocalorix_host {

// Where the server listens: an IPv4 or IPv6 address or a host name, and a
// port (0: any free port).
struct WebAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  // Further names (or addresses) by which browsers reach the view.
  std::vector<std::string> names;
};

// "PORT", "HOST:PORT" or "[IPV6]:PORT"; PORT alone means 127.0.0.1. False
// with a message for anything else.
bool ParseWebAddress(const std::string& text, WebAddress* out, std::string* error);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

// False with a message for a --web-allow-host value that is no host name or
// address alone.
bool CheckHostName(const std::string& name, std::string* error);

// The Host values that name a view bound to `address` on `port`: localhost,
// 127.0.0.1, [::1], the address and its further names, each with the port
// (and also without it on port 80), in lower case.
std::vector<std::string> AllowedHosts(const WebAddress& address, int port);

// The bounds a server keeps; tests give shorter ones.
struct WebLimits {
  int maxStreams = 32;
  std::chrono::milliseconds keepAlive{5000};     // a stream's keep-alive comment
  std::chrono::milliseconds requestBound{5000};  // a request arrives whole within
  std::chrono::milliseconds stallBound{30000};   // writes that do not drain for this long fail
  std::chrono::milliseconds stuckAfter{10000};   // a stream this long stuck may be evicted
  std::chrono::milliseconds writeTimeout{5000};  // one write's wait for room
};

class WebServer {
 public:
  static constexpr int kMaxStreams = WebLimits().maxStreams;
  static constexpr int kRequestWorkers = 8;
  // How long Start waits for the listener thread to run.
  static constexpr std::chrono::seconds kStartWait{5};

  explicit WebServer(WebState* state, const WebLimits& limits = WebLimits());
  ~WebServer();

  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Reads the chart library, binds and starts serving. False with a message
  // ("address in use" when another program listens on the port).
  bool Start(const WebAddress& address, std::string* error);

  // The page's address, e.g. "http://127.0.0.1:8080/".
  std::string Url() const;
  // The port bound (the one chosen when the address said 0).
  int port() const { return port_; }

  void Stop();

 private:
  void Route();

  WebState* const state_;
  const WebLimits limits_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;
  std::string chartScript_;  // the installed chart library, read once
  std::string chartStyle_;
  std::vector<std::string> allowedHosts_;  // set before the listener starts
  StreamSlots streams_;
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_WEB_SERVER_H_
