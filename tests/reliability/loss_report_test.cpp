// SPDX-License-Identifier: Apache-2.0
// How soon a host learns that the server no longer answers, whatever the
// number of cameras: its 3600 follows the last transaction within
// CZoCalorixReceiver::kLossReportBoundMs when every request ends at a 5 s
// bound (a server that accepts and never answers, one that completes no
// handshake), and within kSlowLossReportBoundMs when each runs to the 10 s
// request bound (a server that trickles). And what must not change: while
// the server still answers its camera list, failing cameras raise no loss,
// and cameras late in the table keep being asked however many before them
// fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "client/zocalorix_receiver.h"
#include "reliability/host_observer.h"
#include "reliability/observed_model.h"
#include "support/debug_capture.h"
#include "support/host_values.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using zocalorix_sim::Fault;

constexpr uint64_t kMdsId = 0x3600;
// One byte every 3.5 s: no gap reaches the 5 s read limit, so only the
// 10 s request bound ends a request.
constexpr milliseconds kSlowDelay(3500);

std::string CameraIp(int number) { return "10.0.0." + std::to_string(number); }

class LossFixture : public ObservedModelTest<::testing::Test> {
 protected:
  // A started model with one channel per camera of a server of `cameras`.
  void StartModel(int cameras) {
    ASSERT_TRUE(server_.ReplaceCameras(NumberedSimCameras(cameras)));
    server_.SetCredentials("admin", "");
    server_.SetSlowDelay(kSlowDelay);
    ASSERT_TRUE(server_.Start(0));
    ASSERT_NO_FATAL_FAILURE(CreateObservedModel(kMdsId));
    ASSERT_TRUE(
        WriteModelValue(model_.get(), "ModelZoCalorixServerPort", std::to_string(server_.Port())));
    for (int number = 1; number <= cameras; ++number) {
      ASSERT_TRUE(model_->AddChannel(kMdsId, number, "ID_ZOCALORIX_CH"));
      ASSERT_TRUE(
          WriteChannelValue(model_.get(), number, "ModelZoCalorixCameraIP", CameraIp(number)));
    }
    ASSERT_TRUE(model_->Start());
  }

  // Waits until each of cameras [first, last] has delivered one more
  // transaction than it had when called.
  void ExpectFreshTransactions(int first, int last, seconds bound) {
    std::vector<uint64_t> before;
    for (int number = first; number <= last; ++number) {
      before.push_back(observer_.Transactions(number));
    }
    for (int number = first; number <= last; ++number) {
      EXPECT_TRUE(observer_.WaitForTransactions(number, before[number - first] + 1, bound))
          << "camera " << number;
    }
  }
};

struct LossCase {
  Fault fault;  // of the whole server
  int cameras;
};

std::string CaseName(const LossCase& c) {
  std::string fault = zocalorix_sim::FaultName(c.fault);
  for (char& ch : fault) {
    if (ch == '-') ch = '_';
  }
  return fault + "_" + std::to_string(c.cameras) + "cam";
}

void PrintTo(const LossCase& c, std::ostream* os) { *os << CaseName(c); }

class LossReportBound : public LossFixture, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LossReportBound, HostLearnsOfTheLossWithinTheBound) {
  const LossCase& c = GetParam();
  const uint32_t boundMs = c.fault == Fault::kSlow ? CZoCalorixReceiver::kSlowLossReportBoundMs
                                                   : CZoCalorixReceiver::kLossReportBoundMs;
  ASSERT_NO_FATAL_FAILURE(StartModel(c.cameras));
  ASSERT_TRUE(ConnectModel()) << CaseName(c);
  ExpectFreshTransactions(1, c.cameras, seconds(30));

  DebugCapture traces;
  server_.SetServerFault(c.fault);
  // Far beyond the bound, so that a late 3600 is measured, not missed.
  ASSERT_TRUE(observer_.WaitForCodes(2, milliseconds(boundMs) + seconds(60))) << CaseName(c);
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected, kStatusDisconnected)) << CaseName(c);
  const auto silence = std::chrono::duration_cast<milliseconds>(observer_.CodeTimes()[1] -
                                                                observer_.LastTransactionAt());
  std::printf("%s: 3600 %lld ms after the last transaction (bound %u ms)\n", CaseName(c).c_str(),
              static_cast<long long>(silence.count()), static_cast<unsigned>(boundMs));
  RecordProperty("loss_ms", static_cast<int>(silence.count()));
  EXPECT_LE(silence.count(), static_cast<long long>(boundMs)) << CaseName(c);
  // Requests this slow meet the time rule first, and both traces state the
  // bound.
  const std::string bound =
      "reported within 30 s of the last answer (35 s when every request runs to its 10 s "
      "bound)\n";
  EXPECT_EQ(traces.CountContaining(
                ":0183 127.0.0.1:" + std::to_string(server_.Port()) +
                ": no answer for 12 s: the camera list is asked for before the next request; "
                "refused, the server is reported lost within 30 s of its last answer (35 s when "
                "every request runs to its 10 s bound)\n"),
            1u)
      << CaseName(c);
  EXPECT_EQ(traces.CountContaining(":0180 "), 1u) << CaseName(c);
  EXPECT_EQ(traces.CountContaining(" ms and the camera list was refused; " + bound), 1u)
      << CaseName(c);

  // The server's return is reported by the connect that succeeds.
  server_.SetServerFault(Fault::kNone);
  ASSERT_TRUE(observer_.WaitForCodes(3, seconds(40))) << CaseName(c);
  EXPECT_THAT(observer_.Codes(),
              ElementsAre(kStatusConnected, kStatusDisconnected, kStatusConnected))
      << CaseName(c);
  ExpectFreshTransactions(1, c.cameras, seconds(30));
  EXPECT_TRUE(StopModel()) << CaseName(c);
  EXPECT_THAT(observer_.Errors(), ::testing::IsEmpty()) << CaseName(c);
}

std::vector<LossCase> LossCases() {
  std::vector<LossCase> cases;
  for (Fault fault : {Fault::kNeverAnswer, Fault::kUnansweredConnect, Fault::kSlow}) {
    for (int cameras : {1, 8, 64}) cases.push_back({fault, cameras});
  }
  return cases;
}

// Each case runs on its own, so ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(SilentServers, LossReportBound, ::testing::ValuesIn(LossCases()),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           return CaseName(info.param);
                         });

class CameraFaults : public LossFixture {};

// Cameras 1 to 60 fail (each costs its 500 ms pause, 30 s a cycle), so the
// camera list is asked for twice or more before the cycle reaches camera 61.
// Each time it is answered, the cycle goes on with the next camera: the last
// four keep delivering, and no loss is reported.
TEST_F(CameraFaults, CamerasLateInTheTableKeepDelivering) {
  constexpr int kCameras = 64;
  constexpr int kFirstAnswering = 61;
  ASSERT_NO_FATAL_FAILURE(StartModel(kCameras));
  for (int number = 1; number < kFirstAnswering; ++number) {
    ASSERT_TRUE(server_.SetCameraFault(std::to_string(number), Fault::kRefuse));
  }
  ASSERT_TRUE(ConnectModel());
  ASSERT_TRUE(observer_.WaitForTransactions(kFirstAnswering, 1, seconds(60)));
  EXPECT_GE(server_.Stats().camera_list_requests, 3u) << "the connect's list and two probes";
  EXPECT_EQ(server_.StatusRequests("1"), 1u) << "the cycle is not begun again after a probe";
  for (int number = kFirstAnswering + 1; number <= kCameras; ++number) {
    EXPECT_TRUE(observer_.WaitForTransactions(number, 1, seconds(10))) << "camera " << number;
  }
  // The next cycle begins with camera 1 again.
  EXPECT_TRUE(server_.WaitForStatusRequests("1", 2, seconds(30)));
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected));
  for (int number = 1; number < kFirstAnswering; ++number) {
    EXPECT_EQ(observer_.Transactions(number), 0u) << "camera " << number;
  }
  EXPECT_THAT(observer_.Errors(), ::testing::IsEmpty());
}

// The server's table shrinks to its last four cameras just after the
// connect. The cycle in hand keeps walking the table it began with, past
// the probe that reads the new list (the first 36 cameras fail, 18 s), and
// the new table is the one of the next cycle.
TEST_F(CameraFaults, ListChangedDuringACycleIsAdoptedWhenTheCycleEnds) {
  constexpr int kCameras = 40;
  constexpr int kKept = 37;
  ASSERT_NO_FATAL_FAILURE(StartModel(kCameras));
  // Refused from the first request on: cameras that answered before the
  // table changed would break the 12 s without an answer that brings the
  // probe, and the first cycle could end with no new list read.
  for (int number = 1; number < kKept; ++number) {
    ASSERT_TRUE(server_.SetCameraFault(std::to_string(number), Fault::kRefuse));
  }
  ASSERT_TRUE(ConnectModel());
  // The cameras left out of the table are listed as not thermal, and
  // their status requests are refused.
  std::vector<zocalorix_sim::CameraConfig> changed = NumberedSimCameras(kCameras);
  for (int number = 1; number < kKept; ++number) {
    changed[number - 1].is_thermal = 0;
    changed[number - 1].fault = Fault::kRefuse;
  }
  ASSERT_TRUE(server_.ReplaceCameras(changed));
  ASSERT_TRUE(server_.WaitForStatusRequests(std::to_string(kKept - 1), 1, seconds(60)));
  EXPECT_GE(server_.Stats().camera_list_requests, 2u) << "the probe came before this camera";
  for (int number = kKept; number <= kCameras; ++number) {
    EXPECT_TRUE(observer_.WaitForTransactions(number, 2, seconds(30))) << "camera " << number;
  }
  EXPECT_EQ(server_.StatusRequests("1"), 1u) << "the next cycle walks the new table";
  EXPECT_EQ(server_.StatusRequests(std::to_string(kKept - 1)), 1u);
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected));
}

// Every camera goes unanswered for its 5 s read bound, but the server still
// serves its camera list: the list is asked for every 12 s or so, answered,
// and no loss is reported; the cameras deliver again once they answer.
TEST_F(CameraFaults, AnsweredListRaisesNoLossWhenNoCameraAnswers) {
  constexpr int kCameras = 8;
  ASSERT_NO_FATAL_FAILURE(StartModel(kCameras));
  ASSERT_TRUE(ConnectModel());
  ExpectFreshTransactions(1, kCameras, seconds(30));
  const uint64_t lists = server_.Stats().camera_list_requests;
  for (int number = 1; number <= kCameras; ++number) {
    ASSERT_TRUE(server_.SetCameraFault(std::to_string(number), Fault::kNeverAnswer));
  }
  // Two probes: past the loss bound since the last answer.
  ASSERT_TRUE(server_.WaitForCameraListRequests(lists + 2, seconds(90)));
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected));
  EXPECT_EQ(ReadConnectionState(model_.get()), 1);
  for (int number = 1; number <= kCameras; ++number) {
    ASSERT_TRUE(server_.SetCameraFault(std::to_string(number), Fault::kNone));
  }
  ExpectFreshTransactions(1, kCameras, seconds(60));
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected));
}

}  // namespace
