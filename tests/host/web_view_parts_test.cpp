// SPDX-License-Identifier: Apache-2.0
// The live view's state, its address parsing and the CSV fields, in-process.
// The page itself is tested in a browser (web_view_test.py).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "csv_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "live_view.h"
#include "transaction_view.h"
#include "view_connection.h"
#include "web_server.h"
#include "web_state.h"
#include "zocalorix/settings.h"

// The system's HTTP library is not built with ThreadSanitizer: the guarded
// initialisation of its static strings is invisible, and the copies and
// sends it makes look like races. The same rule as httplib_tsan.supp, for
// the web server run inside this test program.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif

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
  state.AddChannel(WebChannel{7, "10.0.0.1", "celsius", 37.5, "exceed_ulimit=1", "37.5"});
  state.AddChannel(WebChannel{3, "10.0.0.2", "fahrenheit", std::nullopt, "", ""});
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

// One staleness threshold per channel: 15 s, or twice its own reading
// interval (the median of its last 20) when that is longer.
TEST(WebStateTest, StaleAfterFollowsTheChannelsOwnInterval) {
  const struct {
    const char* name;
    std::vector<int> intervals;  // ms between its readings, oldest first
    int64_t staleAfter;
  } cases[] = {
      {"no reading", {}, 15000},
      {"one reading", {0}, 15000},
      {"a reading a second", std::vector<int>(30, 1000), 15000},
      // One camera hangs: the others' cycle is some 6.5 s, still within the floor.
      {"6.5 s apart", std::vector<int>(30, 6500), 15000},
      {"12 s apart", std::vector<int>(30, 12000), 24000},
      {"a second apart with one long gap", {1000, 1000, 60000, 1000, 1000}, 15000},
      // The median of the last 20 only: the channel slowed down.
      {"slowed from 1 s to 10 s",
       [] {
         std::vector<int> v(40, 1000);
         v.insert(v.end(), 11, 10000);
         return v;
       }(),
       20000},
  };
  for (const auto& c : cases) {
    WebState state("s");
    state.AddChannel(WebChannel{1, "10.0.0.1", "celsius", 37.5, "", "37.5"});
    Clock::time_point when = kStart;
    for (size_t i = 0; i < c.intervals.size(); ++i) {
      when += milliseconds(c.intervals[i]);
      AddReading(&state, 1, when, 36.5);
    }
    EXPECT_EQ(Snapshot(state)["channels"][0]["stale_after_ms"], c.staleAfter) << c.name;
  }
}

// The limit as it was set beside the transaction's one-decimal ulimit, and
// what the camera list said of a channel's camera.
TEST(WebStateTest, RowsShowTheLimitAsSetAndTheCameraListsWord) {
  WebState state("s");
  state.AddChannel(WebChannel{1, "10.0.0.1", "celsius", 36.44, "", "36.44"});
  state.AddChannel(WebChannel{2, "10.0.0.77", "celsius", 37.5, "", "37,5"});
  HostEvent event =
      TransactionEvent(1, kStart,
                       "<TRANSACTION_START>\r\ncam_ip=10.0.0.1\r\nmax=36.4\r\nulimit=36.4\r\n"
                       "<TRANSACTION_END>\r\n");
  state.AddTransaction(event, ParseTransaction(event.text));
  state.SetCameraNote(2, "camera 10.0.0.77 is not listed by the server");
  uint64_t sequence = 0;
  const json snapshot = json::parse(state.Snapshot(&sequence));
  const json& one = snapshot["channels"][0];
  EXPECT_EQ(one["limit_text"], "36.44");
  EXPECT_EQ(one["limit"], 36.44);
  EXPECT_EQ(one["ulimit"], 36.4);
  EXPECT_TRUE(one["camera_note"].is_null());
  const json& two = snapshot["channels"][1];
  EXPECT_EQ(two["limit_text"], "37,5");
  EXPECT_TRUE(two["ulimit"].is_null());
  EXPECT_EQ(two["camera_note"], "camera 10.0.0.77 is not listed by the server");

  // The updates say the same.
  std::vector<std::string> updates;
  uint64_t before = sequence - 2;
  ASSERT_EQ(state.WaitUpdates(&before, std::chrono::steady_clock::now(), &updates),
            WebState::Wait::kUpdates);
  ASSERT_EQ(updates.size(), 2u);
  const json transaction = json::parse(updates[0]);
  EXPECT_EQ(transaction["ulimit"], 36.4);
  EXPECT_EQ(transaction["limit"], 36.44);
  EXPECT_EQ(transaction["stale_after_ms"], 15000);
  const json note = json::parse(updates[1]);
  EXPECT_EQ(note["type"], "camera_note");
  EXPECT_EQ(note["channel"], 2);
  EXPECT_EQ(note["note"], "camera 10.0.0.77 is not listed by the server");
}

TEST(WebStateTest, MemoryStaysBoundedHoweverLongItRuns) {
  WebState state("s");
  state.AddChannel(WebChannel{1, "10.0.0.1", "celsius", 37.5, "", "37.5"});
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
  state.AddChannel(WebChannel{1, "cam\xff\xfe", "celsius", 37.5, "\x80", "37.5"});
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

// Which hosts are loopback ones, and which texts --web-allow-host takes.
TEST(WebAddressTest, KnowsLoopbackAddressesAndHostNames) {
  const struct {
    const char* host;
    bool loopback;
    bool name;  // a further name of the view
  } cases[] = {
      {"127.0.0.1", true, true},
      {"127.1.2.3", true, true},
      {"::1", true, true},
      {"localhost", true, true},
      {"0.0.0.0", false, true},
      {"10.0.0.1", false, true},
      {"128.0.0.1", false, true},
      {"::", false, true},
      {"example", false, true},
      {"127.0.0.1x", false, true},
      {"::ffff:10.0.0.1", false, true},
      {"[::2]", false, true},
      {"", false, false},
      {"[thermal]", false, false},
      {"a:b", false, false},
      {"a b", false, false},
      {"http://x", false, false},
      {"user@x", false, false},
      {"[]", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopback(c.host), c.loopback) << c.host;
    std::string error;
    EXPECT_EQ(CheckHostName(c.host, &error), c.name) << c.host;
    if (!c.name) {
      EXPECT_THAT(error, ::testing::HasSubstr("--web-allow-host")) << c.host;
    }
  }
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

// A client socket of the tests, on loopback.
class TestClient {
 public:
  // `receiveBuffer` > 0 makes the client's receive buffer that small, so
  // that a client that never reads stops the server's writes soon.
  explicit TestClient(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~TestClient() { ::close(fd_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // True when the server sent something or closed, within `wait`.
  bool Readable(milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
  }
  enum class Read { kFound, kClosed, kTimeout };
  // Reads until `needle` arrives, the server closes or `wait` passes.
  Read ReadFor(const std::string& needle, milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (needle.empty() || received_.find(needle) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(left)) return Read::kTimeout;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return Read::kClosed;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return Read::kFound;
  }
  // Waits until what has arrived begins with `prefix`, without reading it:
  // the client still has read nothing.
  bool PeekFor(const std::string& prefix, milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    std::string peeked(prefix.size(), '\0');
    while (std::chrono::steady_clock::now() < end) {
      const ssize_t n = ::recv(fd_, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(prefix.size())) return peeked == prefix;
      if (n == 0) return false;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  // Drops what has arrived up to and including the first `needle`; false
  // if it has not arrived.
  bool Consume(const std::string& needle) {
    const size_t at = received_.find(needle);
    if (at == std::string::npos) return false;
    received_.erase(0, at + needle.size());
    return true;
  }
  bool ReadUntil(const std::string& needle, milliseconds wait) {
    return ReadFor(needle, wait) == Read::kFound;
  }
  // Reads everything until the server closes: true if it did within `wait`.
  bool ClosedByServer(milliseconds wait) { return ReadFor("", wait) == Read::kClosed; }
  const std::string& received() const { return received_; }
  void Forget() { received_.clear(); }

 private:
  const int fd_;
  bool connected_ = false;
  std::string received_;
};

// A server on 127.0.0.1 with any free port, and a thread that keeps adding
// readings while the test runs.
class ServedState {
 public:
  explicit ServedState(const WebLimits& limits = WebLimits(), std::vector<std::string> names = {})
      : state_("127.0.0.1:80"), server_(&state_, limits) {
    state_.AddChannel(WebChannel{1, "10.0.0.1", "celsius", 37.5, "exceed_ulimit=1", "37.5"});
    WebAddress address;
    address.names = std::move(names);
    std::string error;
    started_ = server_.Start(address, &error);
    EXPECT_TRUE(started_) << error;
    feeder_ = std::thread([this] {
      for (int i = 0; !stop_; ++i) {
        AddReading(&state_, 1, Clock::now(), 36.0 + (i % 30) / 10.0);
        std::this_thread::sleep_for(milliseconds(5));
      }
    });
  }
  ~ServedState() {
    stop_ = true;
    feeder_.join();
    server_.Stop();
  }
  int port() const { return server_.port(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string Request(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
  }

 private:
  WebState state_;
  WebServer server_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

const milliseconds kPatience{60000};

// An event stream whose client reads everything as it comes, on a thread
// of its own as a browser would, however long the test's thread is held up
// elsewhere. It counts the transactions that arrive.
class ReadingStream {
 public:
  // `client` has read the response's head.
  explicit ReadingStream(std::unique_ptr<TestClient> client)
      : client_(std::move(client)), thread_([this] { Run(); }) {}
  ~ReadingStream() {
    stop_ = true;
    thread_.join();
  }
  ReadingStream(const ReadingStream&) = delete;
  ReadingStream& operator=(const ReadingStream&) = delete;

  // Waits until more than `*seen` transactions have arrived (then `*seen`
  // is their count), the server closes or `wait` passes.
  TestClient::Read WaitBeyond(uint64_t* seen, milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return closed_ || count_ > *seen; })) {
      return TestClient::Read::kTimeout;
    }
    if (count_ <= *seen) return TestClient::Read::kClosed;
    *seen = count_;
    return TestClient::Read::kFound;
  }

 private:
  static constexpr const char* kTransaction = "\"type\":\"transaction\"";

  void Run() {
    while (!stop_) {
      const TestClient::Read read = client_->ReadFor(kTransaction, milliseconds(100));
      if (read == TestClient::Read::kTimeout) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (read == TestClient::Read::kClosed) {
          closed_ = true;
        } else {
          client_->Consume(kTransaction);
          ++count_;
        }
      }
      changed_.notify_all();
      if (read == TestClient::Read::kClosed) return;
    }
  }

  const std::unique_ptr<TestClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t count_ = 0;   // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it runs on the members above
};

// The status line's code of the reply to `request`.
std::string StatusOf(int port, const std::string& request) {
  TestClient client(port);
  if (!client.connected() || !client.Send(request) || !client.ReadUntil("\r\n", kPatience)) {
    return "no reply";
  }
  return client.received().substr(9, 3);
}

// The view reads a channel's limit setting as the library does, and keeps
// the text as it was set, for the page to show.
TEST(LiveViewTest, ReadsTheLimitAsTheLibraryDoes) {
  const struct {
    const char* text;
    double limit;
  } cases[] = {
      {"37,5", 37.5}, {"36.44", 36.44}, {" 99,5 F", 99.5}, {"37.5,2", 37.5}, {"abc", 0.0},
  };
  for (const auto& c : cases) {
    LiveView live("127.0.0.1:80");
    live.AddChannel(1, {{kZoCalorixCameraIp, "10.0.0.1"}, {kZoCalorixUpperLimit, c.text}});
    std::string error;
    ASSERT_EQ(live.Open("127.0.0.1:0", "", &error), 0) << error;
    const std::string url = live.Url();  // http://127.0.0.1:PORT/
    const std::string port = url.substr(17, url.size() - 18);
    TestClient client(std::stoi(port));
    ASSERT_TRUE(client.Send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                            "\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(client.ClosedByServer(kPatience));
    const json state = json::parse(client.received().substr(client.received().find("\r\n\r\n")));
    EXPECT_EQ(state["channels"][0]["limit_text"], c.text);
    EXPECT_EQ(state["channels"][0]["limit"], c.limit) << c.text;
  }
}

TEST(WebServerTest, AnswersOnlyHostsThatNameTheView) {
  ServedState served(WebLimits(), {"Thermal-PC.local", "::2"});
  const std::string port = std::to_string(served.port());
  const struct {
    const char* name;
    std::string headers;
    const char* status;
  } cases[] = {
      {"the listening address", "Host: 127.0.0.1:" + port + "\r\n", "200"},
      {"localhost", "Host: localhost:" + port + "\r\n", "200"},
      {"localhost in capitals", "Host: LOCALHOST:" + port + "\r\n", "200"},
      {"IPv6 loopback", "Host: [::1]:" + port + "\r\n", "200"},
      {"a name given", "Host: thermal-pc.local:" + port + "\r\n", "200"},
      {"an IPv6 address given", "Host: [::2]:" + port + "\r\n", "200"},
      {"no port", "Host: 127.0.0.1\r\n", "421"},
      {"another port", "Host: 127.0.0.1:" + std::to_string(served.port() + 1) + "\r\n", "421"},
      {"another site", "Host: rebound.example:" + port + "\r\n", "421"},
      {"a name that only begins like one", "Host: localhost.rebound.example:" + port + "\r\n",
       "421"},
      {"a trailing dot", "Host: localhost.:" + port + "\r\n", "421"},
      {"an IPv6 address without brackets", "Host: ::2:" + port + "\r\n", "421"},
      {"an empty Host", "Host: \r\n", "421"},
      {"no Host", "", "421"},
      {"two Host fields", "Host: 127.0.0.1:" + port + "\r\nHost: rebound.example\r\n", "421"},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/state", "/events", "/"}) {
      std::string request =
          std::string("GET ") + path + " HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n";
      EXPECT_EQ(StatusOf(served.port(), request), c.status) << c.name << " " << path;
    }
  }
  TestClient refused(served.port());
  ASSERT_TRUE(
      refused.Send("GET /api/state HTTP/1.1\r\nHost: rebound.example:" + port + "\r\n\r\n"));
  refused.ReadUntil("\r\n\r\n", kPatience);
  EXPECT_FALSE(refused.ReadUntil("channels", milliseconds(300))) << refused.received();
}

// Clients that send their request one byte at a time, slower than the
// request bound allows but faster than a read times out, are cut off before
// they finish, and the view answers again once they are.
TEST(WebServerTest, RequestsTrickledByteByByteAreCutOff) {
  WebLimits limits;
  limits.maxStreams = 2;
  limits.requestBound = milliseconds(300);
  ServedState served(limits);
  const int clients = limits.maxStreams + WebServer::kRequestWorkers + 2;
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: " + served.Host() +
                           "\r\nX-Padding: " + std::string(300, 'a') + "\r\n\r\n";
  std::vector<std::unique_ptr<TestClient>> tricklers;
  for (int i = 0; i < clients; ++i)
    tricklers.push_back(std::make_unique<TestClient>(served.port()));
  std::vector<bool> cut(clients, false);
  int left = clients;
  for (size_t sent = 0; sent < head.size() && left > 0; ++sent) {
    for (int i = 0; i < clients; ++i) {
      if (cut[i]) continue;
      // The server answered (400) or closed before the whole head arrived.
      if (tricklers[i]->Readable(milliseconds(0)) || !tricklers[i]->Send(head.substr(sent, 1))) {
        cut[i] = true;
        --left;
      }
    }
    std::this_thread::sleep_for(milliseconds(40));
  }
  EXPECT_EQ(left, 0) << "clients still sending after a " << head.size() << "-byte head";
  EXPECT_EQ(StatusOf(served.port(), served.Request("/api/state")), "200");
}

// A request brings a head of at most 64 KiB in at most 100 lines, and no
// body: a larger head is answered 431, a body 413 before a byte of it is
// read, and either connection ends with its answer. Heads within the bound
// are answered as usual.
TEST(WebServerTest, RequestsBringABoundedHeadAndNoBody) {
  ServedState served;
  const std::string start = "GET /api/state HTTP/1.1\r\nHost: " + served.Host() + "\r\n";
  const size_t startLines = 2;  // the request line and Host
  // `lines` header lines of `width` bytes each, CR LF included.
  const auto padding = [](size_t lines, size_t width) {
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
      const std::string name = "X-Pad-" + std::to_string(i) + ": ";
      text += name + std::string(width - name.size() - 2, 'a') + "\r\n";
    }
    return text;
  };
  // Ten lines that fill the bound exactly, each within the HTTP library's
  // own limit on one line.
  const size_t widest = (ViewConnection::kMaxHeadBytes - start.size() - 2) / 10;
  const size_t last = ViewConnection::kMaxHeadBytes - start.size() - 2 - 9 * widest;
  const struct {
    const char* name;
    std::string request;
    const char* status;  // nullptr: no answer but a close
  } cases[] = {
      {"a head of 100 lines",
       start + padding(ViewConnection::kMaxHeadLines - startLines - 1, 40) + "\r\n", "200"},
      {"a head of 101 lines",
       start + padding(ViewConnection::kMaxHeadLines - startLines, 40) + "\r\n", "431"},
      {"a head of 64 KiB", start + padding(9, widest) + padding(1, last) + "\r\n", "200"},
      {"a head of 64 KiB and a byte", start + padding(9, widest) + padding(1, last + 1) + "\r\n",
       "431"},
      {"one endless header line", start + "X-Long: " + std::string(200000, 'a'), "431"},
      {"an endless request line", "GET /" + std::string(200000, 'a'), nullptr},
      {"a body",
       "POST /api/state HTTP/1.1\r\nHost: " + served.Host() + "\r\nContent-Length: 5\r\n\r\nhello",
       "413"},
      {"a body on a GET", start + "Content-Length: 5\r\n\r\nhello", "413"},
      {"a chunked body",
       "POST / HTTP/1.1\r\nHost: " + served.Host() +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "413"},
      {"a body of another site",
       "POST / HTTP/1.1\r\nHost: rebound.example\r\n"
       "Content-Length: 5\r\n\r\nhello",
       "413"},
      {"an empty body", start + "Content-Length: 0\r\n\r\n", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(served.port());
    ASSERT_TRUE(client.connected());
    // The server may close while a flood is still being sent.
    client.Send(c.request);
    if (c.status == nullptr) {
      EXPECT_TRUE(client.ClosedByServer(kPatience));
      EXPECT_EQ(client.received(), "");
      continue;
    }
    ASSERT_TRUE(client.ReadUntil("\r\n", kPatience)) << client.received().substr(0, 200);
    EXPECT_EQ(client.received().substr(9, 3), c.status);
    if (std::string(c.status) == "200") continue;
    EXPECT_TRUE(client.ClosedByServer(kPatience)) << "the connection stayed open";
    EXPECT_THAT(client.received(), ::testing::HasSubstr("Connection: close"));
    EXPECT_THAT(client.received(), ::testing::Not(::testing::HasSubstr("Keep-Alive")));
  }

  // A client that asks before sending its body is refused before it sends it.
  TestClient asking(served.port());
  ASSERT_TRUE(asking.Send("POST /api/state HTTP/1.1\r\nHost: " + served.Host() +
                          "\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n"));
  ASSERT_TRUE(asking.ReadUntil("\r\n", kPatience));
  EXPECT_EQ(asking.received().substr(0, 12), "HTTP/1.1 413");
  EXPECT_TRUE(asking.ClosedByServer(kPatience));

  // The bounds are per request: on one connection, five heads of the bound
  // each are answered in turn.
  TestClient keeping(served.port());
  const std::string large = start + padding(9, widest) + padding(1, last) + "\r\n";
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(keeping.Send(large)) << i;
    ASSERT_TRUE(keeping.ReadUntil("\"sequence\"", kPatience)) << i;
    EXPECT_EQ(keeping.received().substr(0, 12), "HTTP/1.1 200") << i;
    keeping.Forget();
  }
}

// Streams whose clients never read: the stall bound closes them and frees
// their places, while a stream that reads goes on.
TEST(WebServerTest, StreamsThatNeverReadAreClosed) {
  WebLimits limits;
  limits.maxStreams = 2;
  limits.keepAlive = milliseconds(100);
  // Wide enough that a reader starved by a loaded machine still drains.
  limits.stallBound = milliseconds(2000);
  limits.stuckAfter = std::chrono::hours(1);    // no eviction here
  limits.writeTimeout = std::chrono::hours(1);  // only the stall bound ends a write
  ServedState served(limits);
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < limits.maxStreams; ++i) {
    idle.push_back(std::make_unique<TestClient>(served.port(), 1024));
    ASSERT_TRUE(idle.back()->Send(served.Request("/events")));
  }
  // Both places are taken before any reader asks for one.
  for (auto& client : idle) ASSERT_TRUE(client->PeekFor("HTTP/1.1 200", kPatience));
  // Places come free within the bound, without any idle client reading.
  // Each reader reads on its own thread from the moment it has a place, so
  // that waits of this thread never hold up a stream that reads.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  std::vector<std::unique_ptr<ReadingStream>> readers;
  while (readers.size() < idle.size() && std::chrono::steady_clock::now() < end) {
    auto reader = std::make_unique<TestClient>(served.port());
    ASSERT_TRUE(reader->Send(served.Request("/events")));
    ASSERT_TRUE(reader->ReadUntil("\r\n\r\n", kPatience));
    if (reader->received().rfind("HTTP/1.1 200", 0) == 0) {
      readers.push_back(std::make_unique<ReadingStream>(std::move(reader)));
    } else {
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  ASSERT_EQ(readers.size(), idle.size()) << "places that came free";
  for (auto& client : idle) EXPECT_TRUE(client->ClosedByServer(kPatience));
  // The reading streams outlive the stall bound many times over.
  std::vector<uint64_t> seen(readers.size(), 0);
  for (int i = 0; i < 10; ++i) {
    for (size_t r = 0; r < readers.size(); ++r) {
      ASSERT_EQ(readers[r]->WaitBeyond(&seen[r], kPatience), TestClient::Read::kFound)
          << "reader " << r << ", round " << i << " (1: closed, 2: timed out)";
    }
    std::this_thread::sleep_for(limits.stallBound / 5);
  }
}

// With every place taken, a new stream takes the place of a stuck one at
// once; a place held by a stream that reads is never taken.
TEST(WebServerTest, ANewStreamEvictsAStuckOne) {
  WebLimits limits;
  limits.maxStreams = 2;
  limits.keepAlive = milliseconds(100);
  limits.stallBound = std::chrono::hours(1);
  limits.stuckAfter = milliseconds(300);
  limits.writeTimeout = std::chrono::hours(1);
  ServedState served(limits);
  TestClient reading(served.port());
  ASSERT_TRUE(reading.Send(served.Request("/events")));
  ASSERT_TRUE(reading.ReadUntil("event: snapshot", kPatience));
  TestClient stuck(served.port(), 1024);
  ASSERT_TRUE(stuck.Send(served.Request("/events")));

  const auto end = std::chrono::steady_clock::now() + kPatience;
  std::unique_ptr<TestClient> newcomer;
  while (std::chrono::steady_clock::now() < end) {
    // The reading stream keeps reading, so it is never stuck.
    reading.Forget();
    ASSERT_TRUE(reading.ReadUntil("data:", kPatience));
    newcomer = std::make_unique<TestClient>(served.port());
    ASSERT_TRUE(newcomer->Send(served.Request("/events")));
    ASSERT_TRUE(newcomer->ReadUntil("\r\n\r\n", kPatience));
    if (newcomer->received().rfind("HTTP/1.1 200", 0) == 0) break;
    EXPECT_EQ(newcomer->received().substr(0, 12), "HTTP/1.1 503");
    newcomer.reset();
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(newcomer) << "the stuck stream kept its place";
  EXPECT_TRUE(stuck.ClosedByServer(kPatience));
  reading.Forget();
  EXPECT_TRUE(reading.ReadUntil("data:", kPatience)) << "the reading stream was evicted";
}

}  // namespace
}  // namespace zocalorix_host
