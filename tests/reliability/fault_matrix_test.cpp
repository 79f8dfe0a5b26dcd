// SPDX-License-Identifier: Apache-2.0
// Every way the stand-in server can misbehave, while the model connects and
// while it polls, with one and with several cameras: the model never crashes
// or hangs, reports a server that no longer answers once (3600) and its
// return once (3601), never reports a camera fault as a lost server however
// long it lasts, keeps serving the cameras that still answer, only ever
// hands well-formed transactions to the host, and leaves no thread or
// descriptor behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "reliability/host_observer.h"
#include "reliability/observed_model.h"
#include "support/host_values.h"
#include "support/process_resources.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zocalorix_sim::Fault;

constexpr uint64_t kMdsId = 0x5A0C;
// The loss comes within 35 s of the last answer (each request of a slow
// server cut at its 10 s bound; loss_report_test holds that bound); far
// more here, where only the order of events is checked.
constexpr seconds kLossBound(150);
// The automatic reconnection follows about 10 s after the loss.
constexpr seconds kReturnBound(40);
// How long a fault of the only camera is held: the loss, the reconnection
// and the next loss that a camera fault once caused follow each other within
// this time for every fault that fails fast, and the first loss for the
// slowest one.
constexpr seconds kFlappingHold(40);
// A slow reply: one byte every 3.5 s. No gap reaches the read's idle limit,
// so only the request bound ends such a request.
constexpr milliseconds kSlowDelay(3500);

enum class Phase {
  kConnect,     // server fault set before ConnectServer
  kPollServer,  // server fault set while polling
  kPollCamera,  // fault of the first camera set while polling
};

struct MatrixCase {
  Fault fault;
  Phase phase;
  int cameras;
};

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kConnect:
      return "connect";
    case Phase::kPollServer:
      return "poll_server";
    case Phase::kPollCamera:
      return "poll_camera";
  }
  return "?";
}

std::string CaseName(const MatrixCase& c) {
  std::string fault = zocalorix_sim::FaultName(c.fault);
  std::replace(fault.begin(), fault.end(), '-', '_');
  return std::string(PhaseName(c.phase)) + "_" + fault + "_" + std::to_string(c.cameras) + "cam";
}

std::ostream& operator<<(std::ostream& out, const MatrixCase& c) { return out << CaseName(c); }

// Whether a request under `fault` still gets a reply that the client
// accepts: replies without keys or with an oversized token are well framed;
// a slow reply is cut at the request bound.
bool StatusStillAnswered(Fault fault) {
  return fault == Fault::kNone || fault == Fault::kMissingKeys || fault == Fault::kLongToken;
}

// Whether the camera list still yields a camera under `fault`: a list
// without keys has no camera_number, and an id of 10 000 characters is
// refused, which leaves no camera.
bool CameraListStillUsable(Fault fault) { return fault == Fault::kNone; }

std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> cases;
  for (Phase phase : {Phase::kConnect, Phase::kPollServer, Phase::kPollCamera}) {
    for (Fault fault : zocalorix_sim::AllFaults()) {
      for (int cameras : {1, 2}) cases.push_back({fault, phase, cameras});
    }
  }
  return cases;
}

std::string CameraIp(int number) { return "10.0.0." + std::to_string(number); }

class FaultMatrixTest : public ObservedModelTest<::testing::TestWithParam<MatrixCase>> {
 protected:
  void SetUp() override {
    const MatrixCase& c = GetParam();
    // The first model starts the runtime for the whole process; what that
    // keeps open is not a leak of any later run.
    std::make_unique<CMetadataModelZoCalorix>().reset();

    ASSERT_TRUE(server_.ReplaceCameras(NumberedSimCameras(c.cameras)));
    server_.SetCredentials("admin", "");
    server_.SetSlowDelay(kSlowDelay);
    // A header that claims success, then the end of the connection.
    server_.SetRawReply("HTTP/1.0 200 OK\r\n\r\n");
    ASSERT_TRUE(server_.Start(0));
    baseline_ = SnapshotResources();

    observer_.SetCheck([](uint64_t channelId, const ParsedTransaction& t) -> std::string {
      if (t.camIp != CameraIp(static_cast<int>(channelId))) return "wrong camera";
      return std::string();
    });
    ASSERT_NO_FATAL_FAILURE(CreateObservedModel(kMdsId));
    ASSERT_TRUE(
        WriteModelValue(model_.get(), "ModelZoCalorixServerPort", std::to_string(server_.Port())));
    for (int number = 1; number <= c.cameras; ++number) {
      ASSERT_TRUE(model_->AddChannel(kMdsId, number, "ID_ZOCALORIX_CH"));
      ASSERT_TRUE(
          WriteChannelValue(model_.get(), number, "ModelZoCalorixCameraIP", CameraIp(number)));
    }
    ASSERT_TRUE(model_->Start());
  }

  void ApplyFault(Fault fault) {
    const MatrixCase& c = GetParam();
    if (c.phase == Phase::kPollCamera) {
      ASSERT_TRUE(server_.SetCameraFault("1", fault));
    } else {
      server_.SetServerFault(fault);
    }
  }

  // Waits until every camera in [first, last] has delivered `more`
  // transactions beyond what it had delivered so far.
  void ExpectFreshTransactions(int first, int last, uint64_t more, seconds bound) {
    std::vector<uint64_t> before;
    for (int number = first; number <= last; ++number) {
      before.push_back(observer_.Transactions(number));
    }
    for (int number = first; number <= last; ++number) {
      EXPECT_TRUE(observer_.WaitForTransactions(number, before[number - first] + more, bound))
          << "case: " << GetParam() << ", camera " << number;
    }
  }

  // Nothing of the model remains: every thread joined and gone, every
  // socket closed on both ends.
  void ExpectNothingLeftBehind() {
    const MatrixCase& c = GetParam();
    EXPECT_TRUE(server_.WaitForOpenConnections(0, seconds(15))) << "case: " << c;
    const ProcessResources now = WaitForResourcesAtMost(baseline_, seconds(10));
    EXPECT_TRUE(WithinBaseline(now, baseline_))
        << "case: " << c << ", before " << baseline_ << ", after " << now << "\n"
        << DescribeOpenDescriptors();
  }

  int32_t State() { return ReadConnectionState(model_.get()); }

  ProcessResources baseline_;
};

TEST_P(FaultMatrixTest, SurvivesReportsAndCleansUp) {
  const MatrixCase& c = GetParam();

  if (c.phase == Phase::kConnect) {
    ApplyFault(c.fault);
    const bool connected = ConnectModel();
    if (CameraListStillUsable(c.fault)) {
      ASSERT_TRUE(connected) << "case: " << c;
      ASSERT_TRUE(observer_.WaitForCodes(1, seconds(5))) << "case: " << c;
    } else {
      EXPECT_FALSE(connected) << "case: " << c;
      EXPECT_EQ(State(), 0) << "case: " << c;
      EXPECT_THAT(observer_.Codes(), IsEmpty()) << "case: " << c;
      // The retry that follows the server's return connects by itself.
      ApplyFault(Fault::kNone);
      ASSERT_TRUE(observer_.WaitForCodes(1, kReturnBound)) << "case: " << c;
    }
    ExpectFreshTransactions(1, c.cameras, 1, seconds(30));
    EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected)) << "case: " << c;
  } else {
    ASSERT_TRUE(ConnectModel()) << "case: " << c;
    ExpectFreshTransactions(1, c.cameras, 1, seconds(30));
    const uint64_t listRequests = server_.Stats().camera_list_requests;
    const auto faultStart = std::chrono::steady_clock::now();
    ApplyFault(c.fault);

    const bool everyCameraFails =
        !StatusStillAnswered(c.fault) && (c.phase == Phase::kPollServer || c.cameras == 1);
    if (everyCameraFails && c.phase == Phase::kPollCamera) {
      // Every camera fails, but the server still serves its camera list: no
      // loss is reported, however long the fault lasts. The list is asked
      // for again after three failed cycles or 12 s without an answer, and
      // the hold covers at least that and kFlappingHold.
      EXPECT_TRUE(server_.WaitForCameraListRequests(listRequests + 1, kLossBound)) << "case: " << c;
      const auto held =
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - faultStart);
      if (held < kFlappingHold) {
        EXPECT_FALSE(observer_.WaitForCodes(2, kFlappingHold - held)) << "case: " << c;
      }
      EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected)) << "case: " << c;
      EXPECT_EQ(State(), 1) << "case: " << c;
      // The camera recovers without a reconnection.
      ApplyFault(Fault::kNone);
      ExpectFreshTransactions(1, c.cameras, 1, seconds(30));
      EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected)) << "case: " << c;
    } else if (everyCameraFails) {
      ASSERT_TRUE(observer_.WaitForCodes(2, kLossBound)) << "case: " << c;
      EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected, kStatusDisconnected))
          << "case: " << c;
      EXPECT_EQ(State(), 0) << "case: " << c;
      ApplyFault(Fault::kNone);
      ASSERT_TRUE(observer_.WaitForCodes(3, kReturnBound)) << "case: " << c;
      ExpectFreshTransactions(1, c.cameras, 1, seconds(30));
      EXPECT_THAT(observer_.Codes(),
                  ElementsAre(kStatusConnected, kStatusDisconnected, kStatusConnected))
          << "case: " << c;
      // The host stops while the server misbehaves again.
      ApplyFault(c.fault);
    } else {
      // Three cycles of the answering cameras: more than enough for a loss
      // to be reported if a failing camera counted as a lost server.
      const int firstAnswering = StatusStillAnswered(c.fault) ? 1 : 2;
      ExpectFreshTransactions(firstAnswering, c.cameras, 4, kLossBound);
      EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected)) << "case: " << c;
      if (c.fault == Fault::kMissingKeys || c.fault == Fault::kLongToken) {
        // A reading without a usable temperature is 0.0, never a cut token.
        EXPECT_EQ(observer_.Last(1).max, "0.0") << "case: " << c;
      }
    }
  }

  EXPECT_TRUE(StopModel()) << "case: " << c;
  const std::vector<int32_t> codes = observer_.Codes();
  ASSERT_FALSE(codes.empty()) << "case: " << c;
  EXPECT_EQ(codes.back(), kStatusDisconnected) << "case: " << c;
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kStatusDisconnected),
            std::count(codes.begin(), codes.end(), kStatusConnected))
      << "case: " << c;
  EXPECT_THAT(observer_.Errors(), IsEmpty()) << "case: " << c;
  ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(AllFaults, FaultMatrixTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return CaseName(info.param);
                         });

}  // namespace
