// SPDX-License-Identifier: Apache-2.0
// A disconnect that the host asks for stays: a loss that the receiver
// reports afterwards (its camera list read again failing while the
// disconnect waits for it) does not arm reconnection, so the model never
// connects again by itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "reliability/host_observer.h"
#include "support/debug_capture.h"
#include "support/host_values.h"
#include "support/loopback_peer.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

using Peer = LoopbackPeer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;

constexpr uint64_t kMdsId = 0x19;
// The camera list read again at the loss is held this long, then fails.
constexpr int kHoldMs = 6000;

// Connection 0 serves the camera list; 1 to 3, the status requests of three
// cycles, fail; 4, the list read again, is held (a byte after half the
// hold, so that no read stalls) and closed unanswered. Any later connection
// (a reconnect) is served the list again, so that a reconnect would connect.
std::vector<Peer::Script> LossScripts() {
  const std::string list =
      "HTTP/1.0 200 OK\r\n\r\ncamera_number=1\r\ncamera1_id=1\r\ncamera1_ip=10.0.0.1\r\n"
      "camera1_is_thermal=1\r\n\r\n";
  const Peer::Script serveList = {Peer::AwaitRequest(), Peer::Send(list)};
  const Peer::Script fail = {Peer::AwaitRequest(), Peer::Reset()};
  const Peer::Script hold = {Peer::AwaitRequest(), Peer::Pause(kHoldMs / 2), Peer::Send("H"),
                             Peer::Pause(kHoldMs / 2)};
  return {serveList, fail, fail, fail, hold, serveList};
}

struct DisconnectCase {
  const char* name;
  int afterMs;  // after the held request has arrived
};

void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.name; }

class DisconnectDuringLoss : public ::testing::TestWithParam<DisconnectCase> {};

TEST_P(DisconnectDuringLoss, StaysDisconnected) {
  const DisconnectCase& c = GetParam();
  Peer peer(LossScripts());
  ASSERT_TRUE(peer.ok());
  HostObserver host;
  host.ExpectMdsId(kMdsId);
  CMetadataModelZoCalorix model;
  ASSERT_TRUE(model.SetMdsId(kMdsId));
  ASSERT_TRUE(WriteModelValue(&model, "ModelZoCalorixServerPort", std::to_string(peer.port())));
  ASSERT_TRUE(model.AddChannel(kMdsId, 1, "ID_ZOCALORIX_CH"));
  ASSERT_TRUE(WriteChannelValue(&model, 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
  ASSERT_TRUE(host.Attach(&model));
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(true)) << c.name;

  // Three failed cycles, then the list is asked for again and held.
  ASSERT_TRUE(peer.WaitForConnections(5, seconds(30))) << c.name;
  std::this_thread::sleep_for(milliseconds(c.afterMs));
  DebugCapture traces;
  ASSERT_TRUE(ReturnsWithin(seconds(60), "DisconnectServer(true)", [&] {
    return model.DisconnectServer(true);
  })) << c.name;
  // The worker reports the change after it has completed the request, so the
  // 3600 may follow the disconnect's return.
  EXPECT_TRUE(host.WaitForCodes(2, seconds(30))) << c.name;
  EXPECT_THAT(host.Codes(), ElementsAre(kStatusConnected, kStatusDisconnected)) << c.name;
  // The loss came while the disconnect waited for the receiver.
  EXPECT_GE(traces.CountContaining("connection lost: reconnection after a disconnect"), 1u)
      << c.name;

  // A reconnect would follow the loss about ten seconds later.
  EXPECT_FALSE(host.WaitForCodes(3, seconds(25))) << c.name << ": connected again by itself";
  EXPECT_THAT(host.Codes(), ElementsAre(kStatusConnected, kStatusDisconnected)) << c.name;
  EXPECT_EQ(host.TotalTransactions(), 0u) << c.name;
  EXPECT_EQ(peer.ConnectionCount(), 5u) << c.name;
  EXPECT_EQ(ReadConnectionState(&model), 0) << c.name;
  EXPECT_TRUE(model.Stop()) << c.name;
}

// Points spread over the hold; each case runs on its own, so ctest runs
// them side by side.
INSTANTIATE_TEST_SUITE_P(PointsInTheHold, DisconnectDuringLoss,
                         ::testing::Values(DisconnectCase{"AtOnce", 100},
                                           DisconnectCase{"AfterTwoSeconds", 2000},
                                           DisconnectCase{"AfterFourSeconds", 4000},
                                           DisconnectCase{"NearTheEnd", 5500}),
                         [](const ::testing::TestParamInfo<DisconnectCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
