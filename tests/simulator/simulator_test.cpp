// SPDX-License-Identifier: Apache-2.0
// The stand-in thermal server on the wire: exact reply bytes, credentials,
// every fault mode as a raw client sees it, many clients at once, and no
// descriptor left behind.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/sim_cameras.h"
#include "tools/simulator/http_exchange.h"
#include "tools/simulator/raw_client.h"
#include "tools/simulator/thermal_simulator.h"

namespace zocalorix_sim {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An upper bound for waits that are expected to succeed, not a pause. Where silence itself is the
// expected result, the tests pass a shorter time, because that one is waited out in full.
constexpr milliseconds kWait(5000);

// Has to stay an array: `sizeof kOkHead - 1` is used as the length of the head, 64 characters
// without the final NUL, and on a pointer it would give the pointer's size.
const char kOkHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

CameraConfig Camera(int number, const std::string& id, const std::string& ip, int thermal = 1) {
  CameraConfig camera = SimCamera(number, id, ip);
  camera.is_thermal = thermal;
  return camera;
}

// The count includes ".", ".." and the descriptor that opendir itself uses. That surplus is the
// same at each call, so the number is good for comparing two moments, not as an exact count.
// Returns 0 when the directory cannot be opened.
size_t OpenDescriptors() {
  size_t count = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

// Gives each test its own running server with camera 101 as number 1 and the port read back after
// the start, so tests share no counters, faults or readings. Tests that need a server not yet
// started build their own instead.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.AddCamera(Camera(1, "101", "10.1.1.1")));
    ASSERT_TRUE(sim_.Start());
    port_ = sim_.Port();
    ASSERT_NE(port_, 0);
  }

  RawReply List(const std::string& credentials = std::string()) {
    return RawExchange(port_, CoreRequest(port_, "get_camera_list", credentials), kWait);
  }
  // The id goes into the query as it stands, so a test has to percent-encode it itself; one test
  // relies on this to send a raw '&'.
  RawReply Status(const std::string& id, const std::string& credentials = std::string()) {
    return RawExchange(port_, CoreRequest(port_, "get_thermal_status&camera_id=" + id, credentials),
                       kWait);
  }

  ThermalSimulator sim_;
  uint16_t port_ = 0;
};

TEST_F(SimulatorTest, CameraListHasEveryCameraInNumberOrderUpToTheHighestNumber) {
  // Cameras arrive as 1, 5, 3 and must come out as 1, 3, 5. camera_number is the highest number,
  // 5, not the count of three; the unused numbers 2 and 4 get no lines, and omit_ip drops just the
  // ip line of camera 5.
  CameraConfig hidden_ip = Camera(5, "105", "10.1.1.5");
  hidden_ip.omit_ip = true;
  ASSERT_TRUE(sim_.AddCamera(hidden_ip));
  ASSERT_TRUE(sim_.AddCamera(Camera(3, "cold", "10.1.1.3", 0)));

  const RawReply reply = List();

  EXPECT_EQ(reply.end, RawEnd::kClosed);
  EXPECT_EQ(reply.bytes, std::string(kOkHead) +
                             "camera_number=5\r\n"
                             "camera1_is_thermal=1\r\ncamera1_id=101\r\ncamera1_ip=10.1.1.1\r\n"
                             "camera3_is_thermal=0\r\ncamera3_id=cold\r\ncamera3_ip=10.1.1.3\r\n"
                             "camera5_is_thermal=1\r\ncamera5_id=105\r\n"
                             "\r\n");
}

TEST_F(SimulatorTest, CameraListWithoutCamerasSaysZero) {
  ASSERT_TRUE(sim_.RemoveCamera("101"));
  EXPECT_EQ(List().bytes, std::string(kOkHead) + "camera_number=0\r\n\r\n");
}

TEST_F(SimulatorTest, StatusReplyCarriesTheReadingWithOneDecimal) {
  struct Case {
    const char* name;
    Reading reading;
    const char* body;
  };
  auto reading = [](double max, double min, std::optional<int> alarm) {
    Reading r;
    r.max_temperature = max;
    r.min_temperature = min;
    r.ht_is_alarm = alarm;
    return r;
  };
  Reading only_alarm = reading(38.0, 30.0, 1);
  only_alarm.omit_max = true;
  only_alarm.omit_min = true;
  Reading nothing = reading(38.0, 30.0, 1);
  nothing.omit_max = nothing.omit_min = nothing.omit_alarm = true;
  // 36.64 becomes 36.6 and 30.05 becomes 30.1, since its binary value lies slightly above the tie.
  // -5.25 is exact in binary, a true tie, and goes to the even digit: -5.2. Without an explicit
  // alarm the flag follows the maximum: 0 at 36.64, 1 at exactly 37.5. An explicit value such as 2
  // is passed through.
  const Case cases[] = {
      {"normal", reading(36.64, 30.05, std::nullopt),
       "max_temperature=36.6\r\nmin_temperature=30.1\r\nht_is_alarm=0\r\n\r\n"},
      {"auto alarm at the threshold", reading(37.5, 30.0, std::nullopt),
       "max_temperature=37.5\r\nmin_temperature=30.0\r\nht_is_alarm=1\r\n\r\n"},
      {"explicit alarm value", reading(36.0, -5.25, 2),
       "max_temperature=36.0\r\nmin_temperature=-5.2\r\nht_is_alarm=2\r\n\r\n"},
      {"only ht_is_alarm", only_alarm, "ht_is_alarm=1\r\n\r\n"},
      {"every key left out still frames the body", nothing, "note=keys_omitted\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_.SetReading("101", c.reading)) << "case: " << c.name;
    EXPECT_EQ(Status("101").bytes, std::string(kOkHead) + c.body) << "case: " << c.name;
  }
}

TEST_F(SimulatorTest, CameraIdIsPercentDecodedBeforeLookup) {
  ASSERT_TRUE(sim_.AddCamera(Camera(2, "a&b c", "10.1.1.2")));
  EXPECT_THAT(Status("a%26b%20c").bytes, StartsWith("HTTP/1.0 200 OK"));
  // Unescaped, the '&' splits the query: camera "a" is unknown.
  EXPECT_THAT(Status("a&b c").bytes, StartsWith("HTTP/1.0 4"));
  // The count is kept under the decoded id. Of the two requests above only the encoded one adds to
  // it; the other asked for camera "a".
  EXPECT_EQ(sim_.StatusRequests("a&b c"), 1u);
}

TEST_F(SimulatorTest, OnlyConfiguredCamerasHaveAPerCameraCount) {
  ASSERT_THAT(Status("101").bytes, StartsWith("HTTP/1.0 200 OK"));
  // As a client that makes up long ids: each one would otherwise stay.
  for (int i = 0; i < 50; ++i) {
    EXPECT_THAT(Status("ghost" + std::to_string(i) + std::string(1000, 'x')).bytes,
                StartsWith("HTTP/1.0 404 Not Found"));
  }
  const SimulatorStats stats = sim_.Stats();
  // All 51 status requests are in the total, 1 for the real camera and 50 for unknown ones, but
  // the map has a single entry. Its size then depends on the configured cameras, whatever ids
  // clients send.
  EXPECT_EQ(stats.status_requests, 51u);
  ASSERT_EQ(stats.status_requests_by_camera.size(), 1u);
  EXPECT_EQ(stats.status_requests_by_camera.at("101"), 1u);
}

TEST_F(SimulatorTest, RefusalsAreFramedRepliesWithTheirCode) {
  struct Case {
    const char* name;
    std::string request;
    const char* head;
  };
  // The last request is 70000 header bytes without a closing blank line, so it can be refused only
  // by its size; the others are complete and fail on their content. An unknown camera and a
  // foreign path give 404, the rest 400.
  const Case cases[] = {
      {"unknown camera", CoreRequest(port_, "get_thermal_status&camera_id=999"),
       "HTTP/1.0 404 Not Found\r\n"},
      {"status without camera id", CoreRequest(port_, "get_thermal_status"),
       "HTTP/1.0 400 Bad Request\r\n"},
      {"unknown command", CoreRequest(port_, "reboot"), "HTTP/1.0 400 Bad Request\r\n"},
      {"other path", "GET /index.html HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found\r\n"},
      {"other method", "POST /core.cgi?command=get_camera_list HTTP/1.1\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\n"},
      {"no request line", "hello\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"endless header", "GET /core.cgi HTTP/1.1\r\nX: " + std::string(70000, 'x'),
       "HTTP/1.0 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    const RawReply reply = RawExchange(port_, c.request, kWait);
    EXPECT_THAT(reply.bytes, StartsWith(c.head)) << "case: " << c.name;
    // The blank line in the pattern pins "error=" to the start of the body, so the same word in a
    // header would not match.
    EXPECT_THAT(reply.bytes, HasSubstr("\r\n\r\nerror=")) << "case: " << c.name;
    EXPECT_EQ(reply.bytes.substr(reply.bytes.size() - 4), "\r\n\r\n") << "case: " << c.name;
  }
  // One count per case, so the 404 replies are counted as bad requests too, not just the 400 ones.
  EXPECT_EQ(sim_.Stats().bad_requests, std::size(cases));
}

TEST_F(SimulatorTest, RecordsEachRequestAndCountsItByCommandAndCamera) {
  // Carries a credential, unlike the last request, so the two differ in bytes. It is sent second,
  // which is why it is looked up at index 1: the record runs from oldest to newest.
  const std::string request = CoreRequest(port_, "get_thermal_status&camera_id=101", "YWJj");
  ASSERT_EQ(RawExchange(port_, CoreRequest(port_, "get_camera_list"), kWait).end, RawEnd::kClosed);
  ASSERT_EQ(RawExchange(port_, request, kWait).end, RawEnd::kClosed);
  ASSERT_EQ(Status("101").end, RawEnd::kClosed);

  const SimulatorStats stats = sim_.Stats();
  EXPECT_EQ(stats.requests, 3u);
  EXPECT_EQ(stats.camera_list_requests, 1u);
  EXPECT_EQ(stats.status_requests, 2u);
  EXPECT_EQ(stats.status_requests_by_camera.at("101"), 2u);
  EXPECT_EQ(stats.connections_accepted, 3u);
  EXPECT_EQ(stats.replies_sent, 3u);
  ASSERT_EQ(sim_.RecentRequests().size(), 3u);
  EXPECT_EQ(sim_.RecentRequests()[1], request);
  EXPECT_EQ(sim_.LastRequest(), CoreRequest(port_, "get_thermal_status&camera_id=101"));
}

TEST_F(SimulatorTest, RequestsArrivingInPiecesOrEndedByBareLineFeedsAreAnswered) {
  // Byte by byte, as a slow client writes.
  UniqueFd fd = ConnectLoopback(port_);
  ASSERT_TRUE(fd.Valid());
  const std::string request = CoreRequest(port_, "get_camera_list");
  // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE; otherwise SIGPIPE would end
  // the whole test program.
  for (char byte : request) ASSERT_EQ(::send(fd.Get(), &byte, 1, MSG_NOSIGNAL), 1);
  EXPECT_THAT(ReadAll(fd.Get(), kWait).bytes, StartsWith("HTTP/1.0 200 OK"));
  EXPECT_EQ(sim_.LastRequest(), request);

  EXPECT_THAT(RawExchange(port_, "GET /core.cgi?command=get_camera_list HTTP/1.0\n\n", kWait).bytes,
              StartsWith("HTTP/1.0 200 OK"));
}

TEST_F(SimulatorTest, ClientThatLeavesBeforeItsRequestEndsIsForgotten) {
  {
    UniqueFd fd = ConnectLoopback(port_);
    ASSERT_EQ(::send(fd.Get(), "GET /core.cgi", 13, MSG_NOSIGNAL), 13);
    // The server has to have seen the connection before the client leaves. Otherwise the wait for
    // 0 below could succeed before the connection was ever accepted, and would prove nothing.
    ASSERT_TRUE(sim_.WaitForOpenConnections(1, kWait));
  }
  EXPECT_TRUE(sim_.WaitForOpenConnections(0, kWait));
  EXPECT_EQ(sim_.Stats().requests, 0u);
}

TEST_F(SimulatorTest, CredentialsAreCheckedWhenSet) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    std::string request;
    bool accepted;
  };
  const std::string good = Base64Encode("admin:s3cret");
  const std::string list = "GET /core.cgi?command=get_camera_list HTTP/1.1\r\n";
  // Each case sets its own user and password before its request. With an empty user the empty
  // credential is accepted although a password is set, and a non-empty one is refused, so an empty
  // user does not mean that checking is off; DisableAuthCheck does that.
  const Case cases[] = {
      {"right", "admin", "s3cret", CoreRequest(port_, "get_camera_list", good), true},
      {"wrong password", "admin", "s3cret",
       CoreRequest(port_, "get_camera_list", Base64Encode("admin:nope")), false},
      {"empty credential", "admin", "s3cret", CoreRequest(port_, "get_camera_list"), false},
      {"no header", "admin", "s3cret", list + "\r\n", false},
      {"other scheme", "admin", "s3cret", list + "Authorization: Bearer " + good + "\r\n\r\n",
       false},
      {"header name in lower case", "admin", "s3cret",
       list + "authorization: Basic " + good + "\r\n\r\n", true},
      {"empty user takes the empty credential", "", "ignored",
       CoreRequest(port_, "get_camera_list"), true},
      {"empty user refuses a real credential", "", "ignored",
       CoreRequest(port_, "get_camera_list", good), false},
  };
  for (const Case& c : cases) {
    sim_.SetCredentials(c.user, c.password);
    const RawReply reply = RawExchange(port_, c.request, kWait);
    if (c.accepted) {
      EXPECT_THAT(reply.bytes, StartsWith("HTTP/1.0 200 OK\r\n")) << "case: " << c.name;
    } else {
      EXPECT_THAT(reply.bytes, StartsWith("HTTP/1.0 401 Unauthorized\r\n")) << "case: " << c.name;
      EXPECT_EQ(reply.bytes.substr(reply.bytes.size() - 4), "\r\n\r\n") << "case: " << c.name;
    }
  }
  sim_.DisableAuthCheck();
  EXPECT_THAT(RawExchange(port_, list + "\r\n", kWait).bytes, StartsWith("HTTP/1.0 200 OK"));
  // The five refused cases: wrong password, empty credential, no header, other scheme, and a real
  // credential for the empty user. The request after DisableAuthCheck adds none.
  EXPECT_EQ(sim_.Stats().unauthorized, 5u);
}

// Faults whose whole effect is in the bytes and in how the connection ends.
TEST_F(SimulatorTest, FaultShapesTheReply) {
  const std::string head(kOkHead);
  // The status lines of camera 101 with its initial reading. They are 59 characters, so the fault
  // that closes in the body stops after 29, at "min_tem". The 64 characters of the head are cut at
  // 32, inside the Content-Type line.
  const std::string lines = "max_temperature=36.6\r\nmin_temperature=30.1\r\nht_is_alarm=0\r\n";
  struct Case {
    Fault fault;
    RawEnd end;
    std::string bytes;  // exact, unless empty
    const char* prefix;
  };
  sim_.SetRawReply("HTTP/1.0 200 OK\n\nmax_temperature=1\n\n");
  const Case cases[] = {
      {Fault::kNone, RawEnd::kClosed, head + lines + "\r\n", ""},
      {Fault::kHttp11, RawEnd::kClosed, "HTTP/1.1" + head.substr(8) + lines + "\r\n", ""},
      {Fault::kUnauthorized, RawEnd::kClosed, "", "HTTP/1.0 401 Unauthorized\r\n"},
      {Fault::kMissingKeys, RawEnd::kClosed, head + "note=keys_omitted\r\n\r\n", ""},
      {Fault::kLongToken, RawEnd::kClosed,
       head + "max_temperature=" + std::string(kLongTokenLength, '9') +
           "\r\nmin_temperature=30.1\r\nht_is_alarm=0\r\n\r\n",
       ""},
      {Fault::kCloseInHeader, RawEnd::kClosed, head.substr(0, head.size() / 2), ""},
      {Fault::kCloseInBody, RawEnd::kClosed, head + lines.substr(0, lines.size() / 2), ""},
      {Fault::kUnterminatedClose, RawEnd::kClosed, head + lines, ""},
      {Fault::kRawReply, RawEnd::kClosed, "HTTP/1.0 200 OK\n\nmax_temperature=1\n\n", ""},
      {Fault::kRefuse, RawEnd::kClosed, "", ""},  // per camera: closed without a byte
      {Fault::kReset, RawEnd::kReset, "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_.SetCameraFault("101", c.fault));
    const RawReply reply = Status("101");
    EXPECT_EQ(reply.end, c.end) << "case: " << FaultName(c.fault);
    // A non-empty prefix replaces the exact comparison. With an empty one the bytes are compared
    // in full even when they are empty, so kRefuse and kReset must deliver not a single byte.
    if (*c.prefix != '\0') {
      EXPECT_THAT(reply.bytes, StartsWith(c.prefix)) << "case: " << FaultName(c.fault);
    } else {
      EXPECT_EQ(reply.bytes, c.bytes) << "case: " << FaultName(c.fault);
    }
  }
}

TEST_F(SimulatorTest, GarbageIsNoHttpAtAll) {
  ASSERT_TRUE(sim_.SetCameraFault("101", Fault::kGarbage));
  const RawReply reply = Status("101");
  EXPECT_EQ(reply.end, RawEnd::kClosed);
  EXPECT_EQ(reply.bytes.size(), 2048u);
  EXPECT_EQ(reply.bytes.find("HTTP/"), std::string::npos);
}

TEST_F(SimulatorTest, LongTokenFaultLengthensEveryCameraIdInTheList) {
  sim_.SetServerFault(Fault::kLongToken);
  // In the list this fault replaces the id, while in a status reply it replaces max_temperature.
  // The lines around it keep their form, so a client still sees a well-framed reply.
  EXPECT_THAT(List().bytes, HasSubstr("camera1_id=" + std::string(kLongTokenLength, '9') +
                                      "\r\ncamera1_ip=10.1.1.1\r\n\r\n"));
}

TEST_F(SimulatorTest, MissingKeysFaultLeavesTheCameraListWithoutCameraNumber) {
  sim_.SetServerFault(Fault::kMissingKeys);
  EXPECT_EQ(List().bytes, std::string(kOkHead) + "note=keys_omitted\r\n\r\n");
}

TEST_F(SimulatorTest, CameraFaultTouchesOnlyThatCameraAndServerFaultOverridesIt) {
  ASSERT_TRUE(sim_.AddCamera(Camera(2, "102", "10.1.1.2")));
  ASSERT_TRUE(sim_.SetCameraFault("101", Fault::kReset));
  EXPECT_EQ(Status("101").end, RawEnd::kReset);
  EXPECT_THAT(Status("102").bytes, StartsWith("HTTP/1.0 200 OK"));
  EXPECT_THAT(List().bytes, StartsWith("HTTP/1.0 200 OK"));

  // The server fault hides the camera's own fault without erasing it: 101 answers as HTTP/1.1
  // while it is set and resets again once it is back to kNone.
  sim_.SetServerFault(Fault::kHttp11);
  EXPECT_THAT(Status("101").bytes, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(List().bytes, StartsWith("HTTP/1.1 200 OK"));
  sim_.SetServerFault(Fault::kNone);
  EXPECT_EQ(Status("101").end, RawEnd::kReset);
}

TEST_F(SimulatorTest, WholeServerRefusalClosesThePortAndReopensTheSamePort) {
  sim_.SetServerFault(Fault::kRefuse);
  int error_number = 0;
  EXPECT_FALSE(ConnectLoopback(port_, &error_number).Valid());
  EXPECT_EQ(error_number, ECONNREFUSED);
  // The port stays ours: nobody else can take it meanwhile.
  ThermalSimulator intruder;
  EXPECT_FALSE(intruder.Start(port_));

  sim_.SetServerFault(Fault::kNone);
  EXPECT_EQ(sim_.Port(), port_);
  EXPECT_THAT(List().bytes, StartsWith("HTTP/1.0 200 OK"));
}

TEST_F(SimulatorTest, NeverAnswerHoldsTheConnectionWithoutBlockingOthers) {
  ASSERT_TRUE(sim_.AddCamera(Camera(2, "102", "10.1.1.2")));
  ASSERT_TRUE(sim_.SetCameraFault("101", Fault::kNeverAnswer));
  UniqueFd silent = ConnectLoopback(port_);
  const std::string request = CoreRequest(port_, "get_thermal_status&camera_id=101");
  ASSERT_EQ(::send(silent.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Makes sure the request is in the server's hands; without it, the silence measured below might
  // just mean that it had not been read yet.
  ASSERT_TRUE(sim_.WaitForStatusRequests("101", 1, kWait));

  EXPECT_THAT(Status("102").bytes, StartsWith("HTTP/1.0 200 OK"));
  const RawReply held = ReadAll(silent.Get(), milliseconds(200));
  EXPECT_EQ(held.end, RawEnd::kTimedOut);
  EXPECT_EQ(held.bytes, "");
  EXPECT_EQ(sim_.Stats().connections_open, 1u);

  silent.Reset();
  EXPECT_TRUE(sim_.WaitForOpenConnections(0, kWait));
}

TEST_F(SimulatorTest, SlowReplyTricklesByteByByteWhileOthersAreServed) {
  ASSERT_TRUE(sim_.AddCamera(Camera(2, "102", "10.1.1.2")));
  ASSERT_TRUE(sim_.SetCameraFault("101", Fault::kSlow));
  sim_.SetSlowDelay(milliseconds(3));
  // Camera 102 has the same initial reading as 101 and no fault, so its reply gives the bytes the
  // slow one must add up to.
  const std::string expected = Status("102").bytes;

  UniqueFd slow = ConnectLoopback(port_);
  const std::string request = CoreRequest(port_, "get_thermal_status&camera_id=101");
  ASSERT_EQ(::send(slow.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(sim_.WaitForStatusRequests("101", 1, kWait));
  // Served in full while the slow reply is still on its way.
  EXPECT_EQ(Status("102").bytes, expected);
  // Two replies to 102 are finished by now; a third would mean that the slow one was already done
  // and the test had shown no overlap.
  EXPECT_LT(sim_.Stats().replies_sent, 3u);

  const RawReply reply = ReadAll(slow.Get(), kWait);
  EXPECT_EQ(reply.end, RawEnd::kClosed);
  EXPECT_EQ(reply.bytes, expected);
  // The reply is 64 + 61 = 125 bytes, so more than 62 receives are needed. Not one per byte, since
  // bytes that arrive between two reads are handed over together.
  EXPECT_GT(reply.receives, expected.size() / 2) << "bytes came in large pieces";
}

TEST_F(SimulatorTest, UnterminatedStreamNeverSendsTheBlankLine) {
  ASSERT_TRUE(sim_.SetCameraFault("101", Fault::kUnterminatedStream));
  UniqueFd fd = ConnectLoopback(port_);
  const std::string request = CoreRequest(port_, "get_thermal_status&camera_id=101");
  ASSERT_EQ(::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const size_t limit = 1024 * 1024;
  // The stream has no end of its own, so the byte limit of 1 MiB is what stops the read, and
  // kLimit is the expected end.
  const RawReply reply = ReadAll(fd.Get(), kWait, limit);
  EXPECT_EQ(reply.end, RawEnd::kLimit);
  ASSERT_THAT(reply.bytes, StartsWith(kOkHead));
  // The search starts behind the head, whose own blank line would otherwise be found at once.
  EXPECT_EQ(reply.bytes.find("\r\n\r\n", sizeof kOkHead - 1), std::string::npos);
  EXPECT_EQ(reply.bytes.find("\n\n"), std::string::npos);

  fd.Reset();
  EXPECT_TRUE(sim_.WaitForOpenConnections(0, kWait));
}

TEST_F(SimulatorTest, ServesManyConnectionsAtOnce) {
  constexpr int kClients = 300;
  std::vector<UniqueFd> clients;
  const std::string request = CoreRequest(port_, "get_thermal_status&camera_id=101");
  // Every connection open before any request is sent.
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(ConnectLoopback(port_));
    ASSERT_TRUE(clients.back().Valid()) << "client " << i;
  }
  ASSERT_TRUE(sim_.WaitForOpenConnections(kClients, kWait));
  for (auto& client : clients) {
    ASSERT_EQ(::send(client.Get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  for (auto& client : clients) {
    EXPECT_THAT(ReadAll(client.Get(), kWait).bytes, StartsWith("HTTP/1.0 200 OK"));
  }
  EXPECT_EQ(sim_.StatusRequests("101"), static_cast<uint64_t>(kClients));
}

TEST_F(SimulatorTest, ParallelClientsAllGetCompleteReplies) {
  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 250;
  std::atomic<int> complete{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads count in an atomic instead of asserting, so one short reply shows up as a number
    // below 8 * 250 = 2000. They share the fixture but only read port_.
    threads.emplace_back([&] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const RawReply reply = Status("101");
        // The size is tested first because size() - 4 would wrap around for a shorter reply.
        if (reply.end == RawEnd::kClosed && reply.bytes.size() > 4 &&
            reply.bytes.compare(reply.bytes.size() - 4, 4, "\r\n\r\n") == 0) {
          ++complete;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(complete.load(), kThreads * kRequestsEach);
}

TEST_F(SimulatorTest, ProfilesDriveSuccessiveReplies) {
  Profile sequence;
  sequence.kind = ProfileKind::kSequence;
  // Each status request takes the next value and the third starts over: 36.5, 38.04 shown as 38.0,
  // then 36.5. The automatic alarm follows with 0, 1, 0, while the minimum stays at the reading's
  // 30.1.
  sequence.sequence = {36.5, 38.04};
  ASSERT_TRUE(sim_.SetProfile("101", sequence));
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) bodies.push_back(Status("101").bytes.substr(sizeof kOkHead - 1));
  EXPECT_EQ(bodies[0], "max_temperature=36.5\r\nmin_temperature=30.1\r\nht_is_alarm=0\r\n\r\n");
  EXPECT_EQ(bodies[1], "max_temperature=38.0\r\nmin_temperature=30.1\r\nht_is_alarm=1\r\n\r\n");
  EXPECT_EQ(bodies[2], bodies[0]);

  // A new constant reading shows on the very next reply.
  ASSERT_TRUE(sim_.SetProfile("101", Profile()));
  Reading fever;
  fever.max_temperature = 39.1;
  ASSERT_TRUE(sim_.SetReading("101", fever));
  EXPECT_THAT(Status("101").bytes, HasSubstr("max_temperature=39.1\r\n"));
}

TEST(SimulatorCamerasTest, InvalidOrDuplicateCamerasAreRefusedWithoutChange) {
  ThermalSimulator sim;
  ASSERT_TRUE(sim.AddCamera(Camera(1, "a", "ip")));
  EXPECT_FALSE(sim.AddCamera(Camera(1, "b", "ip"))) << "same number";
  EXPECT_FALSE(sim.AddCamera(Camera(2, "a", "ip"))) << "same id";
  EXPECT_FALSE(sim.AddCamera(Camera(0, "c", "ip"))) << "number 0";
  EXPECT_FALSE(sim.AddCamera(Camera(3, "", "ip"))) << "empty id";
  // The numbers differ but the id repeats, so the whole set is refused and camera "a" stays; a
  // partial replacement would leave a mixed list.
  EXPECT_FALSE(sim.ReplaceCameras({Camera(1, "x", "ip"), Camera(2, "x", "ip")}));
  EXPECT_FALSE(sim.RemoveCamera("nobody"));
  EXPECT_FALSE(sim.SetReading("nobody", Reading()));
  EXPECT_FALSE(sim.SetCameraFault("nobody", Fault::kReset));
  ASSERT_EQ(sim.Cameras().size(), 1u);
  EXPECT_EQ(sim.Cameras()[0].id, "a");

  // Replaces rather than adds: "a" is gone afterwards. The set is given as 4, 2 and is read back
  // ordered by number.
  ASSERT_TRUE(sim.ReplaceCameras({Camera(4, "d", "ip"), Camera(2, "b", "ip")}));
  const auto cameras = sim.Cameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].number, 2);
  EXPECT_EQ(cameras[1].number, 4);
}

TEST(SimulatorLifecycleTest, StartStopAndRestart) {
  ThermalSimulator sim;
  EXPECT_EQ(sim.Port(), 0);
  ASSERT_TRUE(sim.Start());
  EXPECT_TRUE(sim.IsRunning());
  EXPECT_FALSE(sim.Start()) << "already running";
  const uint16_t port = sim.Port();

  ThermalSimulator other;
  EXPECT_FALSE(other.Start(port)) << "port taken";
  EXPECT_EQ(other.StartError(), EADDRINUSE);
  EXPECT_FALSE(other.IsRunning());

  // Leaves a connection of the port in TIME_WAIT, which must not block a restart.
  EXPECT_THAT(RawExchange(port, CoreRequest(port, "get_camera_list"), kWait).bytes,
              StartsWith("HTTP/1.0 200 OK"));
  sim.Stop();
  sim.Stop();
  EXPECT_FALSE(sim.IsRunning());
  int error_number = 0;
  EXPECT_FALSE(ConnectLoopback(port, &error_number).Valid());
  EXPECT_EQ(error_number, ECONNREFUSED);

  ASSERT_TRUE(sim.Start(port)) << "the same port again";
  EXPECT_THAT(RawExchange(port, CoreRequest(port, "get_camera_list"), kWait).bytes,
              StartsWith("HTTP/1.0 200 OK"));
}

TEST(SimulatorLifecycleTest, ServerFaultSetBeforeStartApplies) {
  ThermalSimulator sim;
  sim.SetServerFault(Fault::kRefuse);
  // Start still succeeds and has a port, though clients are refused: the fault is a state of the
  // server, not a failed start.
  ASSERT_TRUE(sim.Start());
  int error_number = 0;
  EXPECT_FALSE(ConnectLoopback(sim.Port(), &error_number).Valid());
  EXPECT_EQ(error_number, ECONNREFUSED);
}

TEST(SimulatorLifecycleTest, StopWithBusyConnectionsClosesEveryDescriptor) {
  // Taken before the simulator and its clients exist. Both have to be gone again before the second
  // count, hence the inner block around the simulator and the clear() of the clients, which
  // outlive it to see their connections end.
  const size_t before = OpenDescriptors();
  std::vector<UniqueFd> clients;
  {
    ThermalSimulator sim;
    CameraConfig silent = Camera(1, "silent", "ip");
    silent.fault = Fault::kNeverAnswer;
    CameraConfig slow = Camera(2, "slow", "ip");
    slow.fault = Fault::kSlow;
    CameraConfig stream = Camera(3, "stream", "ip");
    stream.fault = Fault::kUnterminatedStream;
    ASSERT_TRUE(sim.ReplaceCameras({silent, slow, stream}));
    // So long a delay keeps the slow reply unfinished when Stop is called, so Stop meets a held, a
    // trickling and an endless reply at the same time.
    sim.SetSlowDelay(milliseconds(1000));
    ASSERT_TRUE(sim.Start());
    for (const char* id : {"silent", "slow", "stream"}) {
      clients.push_back(ConnectLoopback(sim.Port()));
      const std::string request =
          CoreRequest(sim.Port(), std::string("get_thermal_status&camera_id=") + id);
      ASSERT_EQ(::send(clients.back().Get(), request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
    }
    clients.push_back(ConnectLoopback(sim.Port()));  // connected, nothing sent
    // Three, not four: the last client sends nothing. Without this wait Stop could come before the
    // requests had been read, and the busy states would not be reached.
    ASSERT_TRUE(sim.WaitForRequests(3, kWait));
    sim.Stop();
    EXPECT_EQ(sim.Stats().connections_open, 0u);
    // Every client sees its connection end.
    for (auto& client : clients) {
      // The stream client may still have a lot of data buffered, which has to be read before the
      // end shows. The large limit leaves room for that; the test accepts any end but a timeout.
      const RawReply rest = ReadAll(client.Get(), kWait, 64 * 1024 * 1024);
      EXPECT_NE(rest.end, RawEnd::kTimedOut);
    }
  }
  clients.clear();
  EXPECT_EQ(OpenDescriptors(), before);
}

// A client that connects and never completes its request loses its
// connection after the idle time; bytes that keep coming keep it.
TEST(SimulatorLimitsTest, ConnectionSilentForTheIdleTimeIsClosed) {
  ThermalSimulator sim;
  ASSERT_TRUE(sim.AddCamera(Camera(1, "101", "10.1.1.1")));
  sim.SetIdleTimeout(milliseconds(1000));
  ASSERT_TRUE(sim.Start());
  const std::string request = CoreRequest(sim.Port(), "get_camera_list");
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {{"nothing sent", ""}, {"half a request", request.substr(0, 20)}};
  for (const Case& c : cases) {
    UniqueFd fd = ConnectLoopback(sim.Port());
    ASSERT_TRUE(fd.Valid()) << c.name;
    ASSERT_EQ(::send(fd.Get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()))
        << c.name;
    const RawReply reply = ReadAll(fd.Get(), milliseconds(30000));
    EXPECT_EQ(reply.end, RawEnd::kClosed) << c.name;
    EXPECT_EQ(reply.bytes, "") << c.name;
  }
  // The simulator counts a close after it has closed, so the client may see
  // the close first.
  EXPECT_TRUE(sim.WaitUntil(
      [&](const SimulatorStats& stats) { return stats.idle_closed >= std::size(cases); }, kWait));
  EXPECT_EQ(sim.Stats().idle_closed, std::size(cases));
  EXPECT_TRUE(sim.WaitForOpenConnections(0, kWait));

  // Four pieces a quarter of the idle time apart: longer than the idle time
  // in all, never silent for it.
  UniqueFd trickle = ConnectLoopback(sim.Port());
  // Rounded up so that four pieces are enough: 102 bytes would give 26, 26, 26 and 24. With plain
  // size / 4 a remainder would make a fifth piece.
  const size_t piece = request.size() / 4 + 1;
  for (size_t at = 0; at < request.size(); at += piece) {
    const std::string part = request.substr(at, piece);
    ASSERT_EQ(::send(trickle.Get(), part.data(), part.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part.size()));
    std::this_thread::sleep_for(milliseconds(250));
  }
  EXPECT_THAT(ReadAll(trickle.Get(), kWait).bytes, StartsWith("HTTP/1.0 200 OK"));

  // A request being held on purpose is past its request: it stays.
  ASSERT_TRUE(sim.SetCameraFault("101", Fault::kNeverAnswer));
  UniqueFd held = ConnectLoopback(sim.Port());
  const std::string status = CoreRequest(sim.Port(), "get_thermal_status&camera_id=101");
  ASSERT_EQ(::send(held.Get(), status.data(), status.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(status.size()));
  // Longer than the idle time of 1000 ms, so an idle close would show up here as kClosed.
  EXPECT_EQ(ReadAll(held.Get(), milliseconds(1500)).end, RawEnd::kTimedOut);
  EXPECT_EQ(sim.Stats().idle_closed, std::size(cases));
}

TEST(SimulatorLimitsTest, AtTheConnectionCapTheIdlestMakesRoomAndBusyOnesMakeNewOnesWait) {
  constexpr size_t kCap = 4;
  ThermalSimulator sim;
  CameraConfig held = Camera(1, "held", "10.1.1.1");
  held.fault = Fault::kNeverAnswer;
  ASSERT_TRUE(sim.ReplaceCameras({held, Camera(2, "102", "10.1.1.2")}));
  sim.SetMaxConnections(kCap);
  ASSERT_TRUE(sim.Start());
  const uint16_t port = sim.Port();
  const std::string request = CoreRequest(port, "get_thermal_status&camera_id=102");

  std::vector<UniqueFd> silent;
  for (size_t i = 0; i < kCap; ++i) {
    silent.push_back(ConnectLoopback(port));
    // One at a time, so that the first is the idlest.
    ASSERT_TRUE(sim.WaitForOpenConnections(i + 1, kWait)) << i;
  }
  // The fifth connection with a cap of 4. silent[0], longest without activity, is closed for it;
  // the others stay, hence one eviction.
  EXPECT_THAT(RawExchange(port, request, kWait).bytes, StartsWith("HTTP/1.0 200 OK"));
  EXPECT_EQ(ReadAll(silent[0].Get(), kWait).end, RawEnd::kClosed) << "the idlest made room";
  EXPECT_EQ(sim.Stats().evicted, 1u);
  silent.clear();
  // Starts the second half with all places free; leftover silent clients could be evicted and hide
  // the waiting.
  ASSERT_TRUE(sim.WaitForOpenConnections(0, kWait));

  // Every place taken by a request being held: a new one waits its turn.
  const std::string hold = CoreRequest(port, "get_thermal_status&camera_id=held");
  std::vector<UniqueFd> holders;
  for (size_t i = 0; i < kCap; ++i) {
    holders.push_back(ConnectLoopback(port));
    ASSERT_EQ(::send(holders.back().Get(), hold.data(), hold.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hold.size()));
  }
  // All four requests must have been read, because a connection without a complete request could
  // still be evicted to make room.
  ASSERT_TRUE(sim.WaitForStatusRequests("held", kCap, kWait));
  UniqueFd waiting = ConnectLoopback(port);
  // The connect succeeds though the cap is reached: the kernel completes it in the listen queue,
  // and the server has yet to accept it.
  ASSERT_TRUE(waiting.Valid());
  ASSERT_EQ(::send(waiting.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(ReadAll(waiting.Get(), milliseconds(300)).end, RawEnd::kTimedOut);
  EXPECT_EQ(sim.Stats().connections_open, kCap);
  holders[0].Reset();
  EXPECT_THAT(ReadAll(waiting.Get(), kWait).bytes, StartsWith("HTTP/1.0 200 OK"));
  EXPECT_EQ(sim.Stats().evicted, 1u) << "no held request was dropped";
}

TEST(SimulatorLifecycleTest, WaitHelpersTimeOutWhenNothingHappens) {
  ThermalSimulator sim;
  ASSERT_TRUE(sim.Start());
  EXPECT_FALSE(sim.WaitForRequests(1, milliseconds(50)));
  EXPECT_FALSE(sim.WaitForStatusRequests("x", 1, milliseconds(10)));
  // The condition already holds with no clients, so this shows that the helpers can also report
  // success, not just time out.
  EXPECT_TRUE(sim.WaitForOpenConnections(0, milliseconds(10)));
}

}  // namespace
}  // namespace zocalorix_sim
