// SPDX-License-Identifier: Apache-2.0
// What `run --web` and `run --csv` add to a run: the web view's state and
// server, and the CSV file. The run's main thread feeds every event it takes
// from the EventQueue through Feed(), after the library's callbacks have
// queued it, so neither a page nor the file can hold up a callback.
//
// Owns the state, the server and the writer; used by the main thread alone
// (the server's own threads only read the state). The server stops when the
// view is destroyed.
#ifndef ZOCALORIX_TOOLS_HOST_LIVE_VIEW_H_
#define ZOCALORIX_TOOLS_HOST_LIVE_VIEW_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "csv_writer.h"
#include "event_queue.h"
#include "transaction_view.h"
#include "web_server.h"
#include "web_state.h"

namespace zocalorix_host {

class LiveView {
 public:
  // `server` is the thermal server's address as shown on the page.
  explicit LiveView(const std::string& server);

  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  // A channel with its settings as the model holds them (name, value).
  void AddChannel(uint64_t id, const std::vector<std::pair<std::string, std::string>>& values);

  // Further names by which browsers reach the web view (--web-allow-host);
  // checked by Open.
  void AllowHosts(std::vector<std::string> names) { hostNames_ = std::move(names); }

  // Opens what was asked for; an empty text leaves that part out. Returns 0,
  // or the exit code (2 for a malformed --web, 1 for a failure) with a message.
  int Open(const std::string& web, const std::string& csv, std::string* error);

  // True when the web server runs; Url() is then the page's address.
  bool serving() const { return server_ != nullptr; }
  std::string Url() const { return server_ ? server_->Url() : std::string(); }

  // What the host's own camera-list request found for the channel's camera
  // (see WebState::SetCameraNote).
  void SetCameraNote(uint64_t id, const std::string& note) {
    if (serving()) state_.SetCameraNote(id, note);
  }

  // Statuses and transactions; other events are ignored. The web state
  // changes only while the server runs; the CSV file gets every transaction and status.
  void Feed(const HostEvent& event);
  // The same with the transaction already parsed: `view` is
  // ParseTransaction(event.text) for a transaction and unused otherwise.
  void Feed(const HostEvent& event, const TransactionView& view);

  // The host begins its stop: the 3600 that follows is not a loss.
  void Stopping() { csv_.Stopping(); }

  // A report of why the model is not connected, with its class and reason.
  void NotConnected(std::chrono::system_clock::time_point when, const std::string& fault,
                    const std::string& reason) {
    csv_.WriteNotConnected(when, fault, reason);
  }

 private:
  WebState state_;  // declared before server_: it outlives the server
  std::unique_ptr<WebServer> server_;
  CsvWriter csv_;
  std::vector<std::string> hostNames_;
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_LIVE_VIEW_H_
