// SPDX-License-Identifier: Apache-2.0
#include "web_server.h"

// Also the system's socket headers (arpa/inet.h, ws2tcpip.h), for inet_pton.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host_platform.h"
#include "view_connection.h"
#include "web_assets.h"

namespace zocalorix_host {
namespace {

// The state of one event stream between calls of its provider.
struct StreamCursor {
  std::unique_ptr<StreamSlots::Slot> slot;
  bool started = false;
  // Handed to Snapshot() and then to each WaitUpdates(), so that the updates carry on from the
  // snapshot sent before them.
  uint64_t sequence = 0;
};

std::string SnapshotEvent(const WebState& state, uint64_t* sequence) {
  // The blank line ends the event. The snapshot text must hold no line break, since each line of
  // an event's data needs a "data:" of its own.
  return "event: snapshot\ndata: " + state.Snapshot(sequence) + "\n\n";
}

void NoStore(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the
  // unsigned parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsIpv6(const std::string& host) {
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The connection the calling worker thread serves: the request handlers run
// on the thread that reads and writes their connection.
thread_local ViewConnection* tConnection = nullptr;

// The HTTP server with the view's own connections (ViewConnection) in place
// of the library's, for the bounds that the library's per-read and per-write
// time-outs cannot keep. Its loop is the library's keep-alive loop.
class ViewHttpServer : public httplib::Server {
 public:
  explicit ViewHttpServer(const WebLimits& limits) : limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    ViewConnection::Bounds bounds;
    bounds.readTimeout = std::chrono::seconds(read_timeout_sec_) +
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::microseconds(read_timeout_usec_));
    bounds.writeTimeout = limits_.writeTimeout;
    bounds.stallBound = limits_.stallBound;
    ViewConnection connection(sock, bounds);
    tConnection = &connection;
    const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    bool ok = false;
    for (size_t count = keep_alive_max_count_; count > 0; --count) {
      const auto start = ViewConnection::Clock::now();
      if (!connection.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_), stopping)) {
        break;
      }
      connection.BeginRequest(start + limits_.requestBound);
      bool closed = false;
      ok = process_request(connection, count == 1, closed, nullptr);
      // A request cut by its bound is answered 400 at most, never waited for
      // again on the same connection; nor is one whose head was too large or
      // whose body was left unread.
      if (!ok || closed || connection.RequestTimedOut() || connection.HeadTooLarge() ||
          connection.closeAfterResponse()) {
        break;
      }
    }
    tConnection = nullptr;
    return ok;
  }

  const WebLimits limits_;
};

}  // namespace

// Accepts "::1", "[::1]" and "camera-host"; refuses "[camera-host]", whose brackets hold no IPv6
// address, and "camera-host:8080", because AllowedHosts() adds the port itself. error is written
// only on failure.
bool CheckHostName(const std::string& name, std::string* error) {
  const std::string bare = name.size() > 2 && name.front() == '[' && name.back() == ']'
                               ? name.substr(1, name.size() - 2)
                               : name;
  // Brackets only around an IPv6 address.
  const bool ok =
      !bare.empty() &&
      (IsIpv6(bare) || (bare == name && bare.find_first_of(":/[]@ \t\r\n") == std::string::npos));
  if (!ok) *error = "--web-allow-host " + name + ": expected a host name or address alone";
  return ok;
}

// Builds the Host values the pre-routing handler compares with. For the name "View" and port 8080
// it gives "view:8080", for port 80 both "view:80" and "view". port must be the one really bound,
// since a requested 0 would match no browser's header. Repeated names do no harm.
std::vector<std::string> AllowedHosts(const WebAddress& address, int port) {
  std::vector<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
  std::vector<std::string> given = address.names;
  given.push_back(address.host);
  for (std::string name : given) {
    if (IsIpv6(name)) name = "[" + name + "]";
    names.push_back(Lower(name));
  }
  std::vector<std::string> hosts;
  for (const std::string& name : names) {
    hosts.push_back(name + ":" + std::to_string(port));
    // A browser leaves out the scheme's default port.
    if (port == 80) hosts.push_back(name);
  }
  return hosts;
}

// Takes PORT, HOST:PORT or [IPV6]:PORT. A port alone keeps WebAddress's own default host. The
// result is built in a local, so *out stays as it was on failure.
bool ParseWebAddress(const std::string& text, WebAddress* out, std::string* error) {
  WebAddress address;
  std::string portText = text;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "--web " + text + ": expected [IPV6]:PORT";
      return false;
    }
    address.host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    // Splitting at the last colon turns "::1:80" into host "::1", which still has a colon; the
    // text could be an address without a port, so it is refused.
    address.host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos) {
      *error = "--web " + text + ": write an IPv6 address in brackets, [ADDRESS]:PORT";
      return false;
    }
  }
  // Five digits at most keep atoi within int, 99999 being the largest; the range test below then
  // refuses 65536 and up. Signs and spaces are no digits.
  bool digits = !portText.empty() && portText.size() <= 5 &&
                portText.find_first_not_of("0123456789") == std::string::npos;
  if (address.host.empty() || !digits || std::atoi(portText.c_str()) > 65535) {
    *error = "--web " + text + ": expected [ADDRESS:]PORT with a port from 0 to 65535";
    return false;
  }
  address.port = std::atoi(portText.c_str());
  *out = address;
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

WebServer::WebServer(WebState* state, const WebLimits& limits)
    : state_(state), limits_(limits), streams_(limits.maxStreams, limits.stuckAfter) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebAddress& address, std::string* error) {
  if (!LoadChartLibrary(&chartScript_, &chartStyle_, error)) return false;
  server_ = std::make_unique<ViewHttpServer>(limits_);
  // An open event stream keeps its worker for as long as it lasts; the extra kRequestWorkers leave
  // threads for pages and state when each stream place is taken.
  const int workers = limits_.maxStreams + kRequestWorkers;
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_->set_socket_options(ViewSocketOptions);
  // A browser keeps its connections open between requests; each open one
  // holds a worker, so idle ones are let go soon.
  server_->set_keep_alive_timeout(2);
  // Updates are small writes in quick succession; without this, Nagle's
  // algorithm holds one back until the client's delayed ACK, some 40 ms.
  server_->set_tcp_nodelay(true);
  Route();
  host_ = address.host;
  // So that LastSocketError() below tells of this bind, not of an earlier call.
  ClearSocketError();
  if (address.port == 0) {
    port_ = server_->bind_to_any_port(address.host);
  } else if (server_->bind_to_port(address.host, address.port)) {
    port_ = address.port;
  }
  if (port_ <= 0) {
    bool inUse = false;
    const std::string reason = LastSocketError(&inUse);
    port_ = 0;
    *error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
             " for the web view";
    if (inUse) {
      *error += ": address in use (another program listens on that port)";
    } else if (!reason.empty()) {
      *error += ": " + reason;
    }
    server_.reset();
    return false;
  }
  // Filled before the listener starts, since the workers read it without a lock.
  allowedHosts_ = AllowedHosts(address, port_);
  // The thread uses the bare server pointer, so server_ may be reset only after the join in
  // Stop().
  listener_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // The server ignores stop() until its listener runs, so Start returns only
  // once it does (or after kStartWait): a Stop() right after Start() ends.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string WebServer::Url() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

void WebServer::Stop() {
  if (!server_) return;
  // The streams end first: they hold workers that the server's stop joins.
  state_->Close();
  server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

namespace {

// A request with a body: no route takes one, so it is refused before a byte
// of it is read.
bool HasBody(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         (request.has_header("Content-Length") &&
          request.get_header_value("Content-Length") != "0");
}

void RefuseBody(httplib::Response& response) {
  response.status = 413;
  response.set_content("this view takes no request body\n", "text/plain");
  NoStore(response);
  if (tConnection != nullptr) tConnection->CloseAfterResponse();
}

}  // namespace

void WebServer::Route() {
  auto asset = [](const char* content, const char* type) {
    return [content, type](const httplib::Request&, httplib::Response& response) {
      response.set_content(content, type);
      response.set_header("X-Content-Type-Options", "nosniff");
    };
  };
  // A client that asks before it sends its body is told at once.
  server_->set_expect_100_continue_handler(
      [](const httplib::Request& request, httplib::Response& response) {
        if (!HasBody(request)) return 100;
        RefuseBody(response);
        return response.status;
      });
  // The head that went beyond its bound has been answered 400 by the HTTP
  // library; it is told what was wrong.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (tConnection == nullptr || !tConnection->HeadTooLarge()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 431;
        response.set_content("the request's head is larger than " +
                                 std::to_string(ViewConnection::kMaxHeadBytes / 1024) + " KiB or " +
                                 std::to_string(ViewConnection::kMaxHeadLines) + " lines\n",
                             "text/plain");
        NoStore(response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  // A connection that ends after its response says so, and promises no
  // further requests.
  server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (tConnection == nullptr ||
        !(tConnection->HeadTooLarge() || tConnection->closeAfterResponse())) {
      return;
    }
    response.headers.erase("Keep-Alive");
    response.set_header("Connection", "close");
  });
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (HasBody(request)) {
          RefuseBody(response);
          return httplib::Server::HandlerResponse::Handled;
        }
        const bool named = request.get_header_value_count("Host") == 1 &&
                           std::count(allowedHosts_.begin(), allowedHosts_.end(),
                                      Lower(request.get_header_value("Host"))) != 0;
        if (named) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 421;
        response.set_content(
            "this view answers only requests for localhost, 127.0.0.1, [::1] or its own address "
            "with its port (zocalorix-host run --web-allow-host NAME adds a name)\n",
            "text/plain");
        NoStore(response);
        return httplib::Server::HandlerResponse::Handled;
      });
  server_->Get("/", asset(kWebIndexHtml, "text/html; charset=utf-8"));
  server_->Get("/view.js", asset(kWebViewScript, "text/javascript; charset=utf-8"));
  server_->Get("/view.css", asset(kWebViewStyle, "text/css; charset=utf-8"));
  server_->Get("/lib/dygraph.min.js", asset(chartScript_.c_str(), "text/javascript"));
  server_->Get("/lib/dygraph.min.css", asset(chartStyle_.c_str(), "text/css"));

  server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
    uint64_t sequence = 0;
    response.set_content(state_->Snapshot(&sequence), "application/json");
    NoStore(response);
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    NoStore(response);
    auto cursor = std::make_shared<StreamCursor>();
    cursor->slot = streams_.Acquire(tConnection);
    if (!cursor->slot) {
      response.status = 503;
      response.set_header("Retry-After", "10");
      response.set_content("too many event streams are open\n", "text/plain");
      return;
    }
    response.set_chunked_content_provider(
        "text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
          std::string chunk;
          if (!cursor->started) {
            cursor->started = true;
            chunk = "retry: 2000\n" + SnapshotEvent(*state_, &cursor->sequence);
          } else {
            std::vector<std::string> updates;
            switch (state_->WaitUpdates(&cursor->sequence,
                                        std::chrono::steady_clock::now() + limits_.keepAlive,
                                        &updates)) {
              case WebState::Wait::kClosed:
                sink.done();
                return true;
              case WebState::Wait::kTimeout:
                chunk = ": keep-alive\n\n";
                break;
              case WebState::Wait::kSnapshotNeeded:
                chunk = SnapshotEvent(*state_, &cursor->sequence);
                break;
              case WebState::Wait::kUpdates:
                for (const std::string& update : updates) chunk += "data: " + update + "\n\n";
                break;
            }
          }
          return sink.write(chunk.data(), chunk.size());
        });
  });
}

}  // namespace zocalorix_host
