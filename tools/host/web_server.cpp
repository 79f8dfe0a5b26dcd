// SPDX-License-Identifier: Apache-2.0
#include "web_server.h"

// Also the system's socket headers (arpa/inet.h, ws2tcpip.h), for inet_pton.
#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "host_platform.h"
#include "web_assets.h"

namespace zocalorix_host {
namespace {

// Holds one of the kMaxStreams places while its stream lives: the response
// owns the stream's provider, which owns the slot, so the place is given back
// however the stream ends.
class StreamSlot {
 public:
  explicit StreamSlot(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
  ~StreamSlot() { count_->fetch_sub(1); }
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

// The state of one event stream between calls of its provider.
struct StreamCursor {
  std::unique_ptr<StreamSlot> slot;
  bool started = false;
  uint64_t sequence = 0;
};

std::string SnapshotEvent(const WebState& state, uint64_t* sequence) {
  return "event: snapshot\ndata: " + state.Snapshot(sequence) + "\n\n";
}

void NoStore(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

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
    address.host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos) {
      *error = "--web " + text + ": write an IPv6 address in brackets, [ADDRESS]:PORT";
      return false;
    }
  }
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

WebServer::WebServer(WebState* state) : state_(state) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebAddress& address, std::string* error) {
  if (!LoadChartLibrary(&chartScript_, &chartStyle_, error)) return false;
  server_ = std::make_unique<httplib::Server>();
  server_->set_socket_options(
      [](socket_t socket) { SetListenSocketOptions(static_cast<uintptr_t>(socket)); });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + kRequestWorkers); };
  // A browser keeps its connections open between requests; each open one
  // holds a worker, so idle ones are let go soon.
  server_->set_keep_alive_timeout(2);
  server_->set_write_timeout(5, 0);
  // Updates are small writes in quick succession; without this, Nagle's
  // algorithm holds one back until the client's delayed ACK, some 40 ms.
  server_->set_tcp_nodelay(true);
  Route();
  host_ = address.host;
  if (address.port == 0) {
    port_ = server_->bind_to_any_port(address.host);
  } else if (server_->bind_to_port(address.host, address.port)) {
    port_ = address.port;
  }
  if (port_ <= 0) {
    port_ = 0;
    *error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
             " for the web view";
    server_.reset();
    return false;
  }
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

void WebServer::Route() {
  auto asset = [](const char* content, const char* type) {
    return [content, type](const httplib::Request&, httplib::Response& response) {
      response.set_content(content, type);
      response.set_header("X-Content-Type-Options", "nosniff");
    };
  };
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
    if (streams_->fetch_add(1) >= kMaxStreams) {
      streams_->fetch_sub(1);
      response.status = 503;
      response.set_header("Retry-After", "10");
      response.set_content("too many event streams are open\n", "text/plain");
      return;
    }
    auto cursor = std::make_shared<StreamCursor>();
    cursor->slot = std::make_unique<StreamSlot>(streams_);
    response.set_chunked_content_provider(
        "text/event-stream", [this, cursor](size_t, httplib::DataSink& sink) {
          std::string chunk;
          if (!cursor->started) {
            cursor->started = true;
            chunk = "retry: 2000\n" + SnapshotEvent(*state_, &cursor->sequence);
          } else {
            std::vector<std::string> updates;
            switch (state_->WaitUpdates(&cursor->sequence,
                                        std::chrono::steady_clock::now() + kKeepAlive, &updates)) {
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
