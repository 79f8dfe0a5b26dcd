// SPDX-License-Identifier: Apache-2.0
// The live view's state, its address parsing and the CSV fields, in-process.
// The page itself is tested in a browser (web_view_test.py).
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "csv_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "transaction_view.h"
#include "web_server.h"
#include "web_state.h"

namespace zocalorix_host {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1800000000));

std::string Transaction(double reading, bool alarm) {
  char max[32];
  std::snprintf(max, sizeof(max), "%.1f", reading);
  return std::string("<TRANSACTION_START>\r\ncam_ip=10.0.0.1\r\nmax=") + max +
         "\r\nulimit=37.5\r\n" + (alarm ? "exceed_ulimit=1\r\n" : "") + "<TRANSACTION_END>\r\n";
}

HostEvent TransactionEvent(uint64_t channel, Clock::time_point when, const std::string& text) {
  HostEvent event;
  event.kind = HostEvent::Kind::kTransaction;
  event.when = when;
  event.channelId = channel;
  event.text = text;
  event.length = static_cast<uint32_t>(text.size());
  return event;
}

void AddReading(WebState* state, uint64_t channel, Clock::time_point when, double reading) {
  HostEvent event = TransactionEvent(channel, when, Transaction(reading, reading >= 37.5));
  state->AddTransaction(event, ParseTransaction(event.text));
}

json Snapshot(const WebState& state) {
  uint64_t sequence = 0;
  return json::parse(state.Snapshot(&sequence));
}

TEST(WebStateTest, ChannelRowsFollowTheirTransactions) {
  WebState state("127.0.0.1:8080");
  state.AddChannel(WebChannel{7, "10.0.0.1", "celsius", 37.5, "exceed_ulimit=1"});
  state.AddChannel(WebChannel{3, "10.0.0.2", "fahrenheit", std::nullopt, ""});
  AddReading(&state, 7, kStart, 36.6);
  AddReading(&state, 7, kStart + milliseconds(1000), 38.2);
  HostEvent broken = TransactionEvent(3, kStart, "cam_ip=10.0.0.2\r\n");
  state.AddTransaction(broken, ParseTransaction(broken.text));

  json snapshot = Snapshot(state);
  EXPECT_EQ(snapshot["server"], "127.0.0.1:8080");
  EXPECT_EQ(snapshot["connection"]["state"], "waiting");
  ASSERT_EQ(snapshot["channels"].size(), 2u);
  const json& seven = snapshot["channels"][0];
  EXPECT_EQ(seven["id"], 7);
  EXPECT_EQ(seven["last"]["reading"], 38.2);
  EXPECT_EQ(seven["last"]["alarm"], true);
  EXPECT_EQ(seven["history"].size(), 2u);
  EXPECT_EQ(seven["history"][0][2], false);
  const json& three = snapshot["channels"][1];
  EXPECT_EQ(three["scale"], "fahrenheit");
  EXPECT_TRUE(three["limit"].is_null());
  EXPECT_TRUE(three["last"].is_null()) << "a transaction of another shape is no reading";
  EXPECT_EQ(three["unrecognised"], 1);

  // A transaction for a channel the view was not told about still gets a row.
  AddReading(&state, 99, kStart, 36.0);
  EXPECT_EQ(Snapshot(state)["channels"][2]["id"], 99);
}

TEST(WebStateTest, MemoryStaysBoundedHoweverLongItRuns) {
  WebState state("s");
  state.AddChannel(WebChannel{1, "10.0.0.1", "celsius", 37.5, ""});
  // Two readings a second for half an hour: only the last ten minutes stay.
  for (int i = 0; i < 3600; ++i) AddReading(&state, 1, kStart + milliseconds(500 * i), 36.5);
  json history = Snapshot(state)["channels"][0]["history"];
  const int64_t newest = EpochMillis(kStart + milliseconds(500 * 3599));
  EXPECT_GE(history.front()[0].get<int64_t>(), newest - 600000);
  EXPECT_LE(history.size(), 1201u);
  EXPECT_GE(history.size(), 1200u);

  // A burst within the window is cut at kMaxPoints.
  for (size_t i = 0; i < WebState::kMaxPoints + 500; ++i) {
    AddReading(&state, 1, kStart + std::chrono::hours(1) + milliseconds(i), 36.5);
  }
  EXPECT_EQ(Snapshot(state)["channels"][0]["history"].size(), WebState::kMaxPoints);

  for (size_t i = 0; i < WebState::kMaxStatusEvents + 50; ++i) {
    HostEvent status;
    status.when = kStart;
    status.code = i % 2 == 0 ? 3601 : 3600;
    state.AddStatus(status);
  }
  json snapshot = Snapshot(state);
  EXPECT_EQ(snapshot["status_events"].size(), WebState::kMaxStatusEvents);
  EXPECT_EQ(snapshot["connection"]["code"], 3600);
  EXPECT_EQ(snapshot["connection"]["state"], "disconnected");
}

TEST(WebStateTest, StreamsGetEveryUpdateOrAFreshSnapshot) {
  WebState state("s");
  uint64_t sequence = 0;
  state.Snapshot(&sequence);
  const auto soon = std::chrono::steady_clock::now() + milliseconds(10);
  std::vector<std::string> updates;
  EXPECT_EQ(state.WaitUpdates(&sequence, soon, &updates), WebState::Wait::kTimeout);

  AddReading(&state, 1, kStart, 36.1);
  HostEvent status;
  status.when = kStart;
  status.code = 3601;
  state.AddStatus(status);
  ASSERT_EQ(state.WaitUpdates(&sequence, soon, &updates), WebState::Wait::kUpdates);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(json::parse(updates[0])["type"], "transaction");
  EXPECT_EQ(json::parse(updates[0])["reading"], 36.1);
  EXPECT_EQ(json::parse(updates[1])["type"], "status");
  EXPECT_EQ(json::parse(updates[1])["code"], 3601);

  // A stream that fell behind by more than what is kept starts over.
  uint64_t behind = sequence;
  for (size_t i = 0; i <= WebState::kMaxUpdates; ++i) AddReading(&state, 1, kStart, 36.2);
  updates.clear();
  EXPECT_EQ(state.WaitUpdates(&behind, soon, &updates), WebState::Wait::kSnapshotNeeded);
  EXPECT_TRUE(updates.empty());
}

TEST(WebStateTest, CloseWakesAWaitingStream) {
  WebState state("s");
  uint64_t sequence = 0;
  state.Snapshot(&sequence);
  auto waiter = std::async(std::launch::async, [&state, sequence]() mutable {
    std::vector<std::string> updates;
    return state.WaitUpdates(&sequence, std::chrono::steady_clock::now() + std::chrono::hours(1),
                             &updates);
  });
  state.Close();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), WebState::Wait::kClosed);
}

TEST(WebStateTest, TextsThatAreNotUtf8StillMakeJson) {
  WebState state("s");
  state.AddChannel(WebChannel{1, "cam\xff\xfe", "celsius", 37.5, "\x80"});
  EXPECT_NO_THROW(Snapshot(state));
}

TEST(WebAddressTest, ParsesWhatTheFlagTakes) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"localhost:65535", true, "localhost", 65535},
      {"[::1]:9000", true, "::1", 9000},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8080", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"127.0.0.1:123456", false, "", 0},
      {"::1:8080", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"[::1:8080", false, "", 0},
  };
  for (const auto& c : cases) {
    WebAddress address;
    std::string error;
    EXPECT_EQ(ParseWebAddress(c.text, &address, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.host, c.host) << c.text;
      EXPECT_EQ(address.port, c.port) << c.text;
    } else {
      EXPECT_THAT(error, ::testing::HasSubstr("--web")) << c.text;
    }
  }
}

TEST(WebAddressTest, KnowsLoopbackAddresses) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"localhost", true},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"::", false},
      {"example", false},
      {"127.0.0.1x", false},
      {"::ffff:10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopback(c.host), c.loopback) << c.host;
}

TEST(CsvWriterTest, QuotesFieldsThatNeedIt) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
  EXPECT_EQ(UtcTime(kStart + milliseconds(250)), "2027-01-15T08:00:00.250Z");
}

// A server stopped at once after it started stops, however soon that is.
TEST(WebServerTest, StopRightAfterStartReturns) {
  auto done = std::make_shared<std::promise<bool>>();
  std::thread([done] {
    WebState state("127.0.0.1:80");
    bool started = true;
    for (int i = 0; i < 50 && started; ++i) {
      WebServer server(&state);
      std::string error;
      started = server.Start(WebAddress(), &error);
      server.Stop();
    }
    done->set_value(started);
  }).detach();
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "Stop() did not return";
  EXPECT_TRUE(future.get());
}

}  // namespace
}  // namespace zocalorix_host
