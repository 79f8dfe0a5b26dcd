// SPDX-License-Identifier: Apache-2.0
#include "live_view.h"

#include <iostream>

#include "transaction_view.h"
#include "zocalorix/limit_text.h"
#include "zocalorix/settings.h"

namespace zocalorix_host {

// Spreads a run's statuses and transactions over two independent outputs, the web page's state and
// the CSV file. AddChannel() registers a channel with both, Open() starts whichever outputs were
// asked for, and Feed() hands the events on. AllowHosts() has to come before Open(), which checks
// the names and copies them into the server's address.
LiveView::LiveView(const std::string& server) : state_(server) {}

void LiveView::AddChannel(uint64_t id,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  WebChannel channel;
  channel.id = id;
  channel.scale = "celsius";
  for (const auto& [name, value] : values) {
    if (name == kZoCalorixCameraIp) channel.camera = value;
    // Read as the model reads it, decimal comma included.
    if (name == kZoCalorixUpperLimit) {
      channel.limitText = value;
      channel.limit = LimitText::Value(value.c_str());
    }
    if (name == kZoCalorixScale) {
      // Any value other than the Celsius one counts as Fahrenheit; a channel without this setting
      // keeps the "celsius" set above.
      channel.scale = value == kZoCalorixCelsius ? "celsius" : "fahrenheit";
    }
    if (name == kZoCalorixKeyword) channel.keyword = value;
  }
  state_.AddChannel(channel);
  csv_.SetUnit(id, channel.scale);
}

int LiveView::Open(const std::string& web, const std::string& csv, std::string* error) {
  WebAddress address;
  if (!web.empty() && !ParseWebAddress(web, &address, error)) return 2;
  // The web address and the names are checked before the CSV file or the server is opened, so a
  // malformed argument returns 2 with nothing started.
  for (const std::string& name : hostNames_) {
    if (!CheckHostName(name, error)) return 2;
  }
  address.names = hostNames_;
  if (!csv.empty() && !csv_.Open(csv, error)) return 1;
  if (web.empty()) return 0;
  if (!IsLoopback(address.host)) {
    std::cerr << "zocalorix-host: warning: the web view listens on " << address.host
              << ", not on a loopback address: anyone who can reach it sees the readings, "
                 "without a password\n";
  }
  auto server = std::make_unique<WebServer>(&state_);
  if (!server->Start(address, error)) return 1;
  // Stored only after a successful start, because serving() takes a non-null server_ to mean that
  // the server runs.
  server_ = std::move(server);
  return 0;
}

void LiveView::Feed(const HostEvent& event) {
  if (event.kind == HostEvent::Kind::kTransaction) {
    Feed(event, ParseTransaction(event.text));
  } else {
    Feed(event, TransactionView());
  }
}

void LiveView::Feed(const HostEvent& event, const TransactionView& view) {
  // Nobody reads the state without a server, so it is left unchanged.
  if (event.kind == HostEvent::Kind::kStatus) {
    if (serving()) state_.AddStatus(event);
    csv_.WriteStatus(event);
  }
  if (event.kind != HostEvent::Kind::kTransaction) return;
  if (serving()) state_.AddTransaction(event, view);
  csv_.Write(event, view);
}

}  // namespace zocalorix_host
