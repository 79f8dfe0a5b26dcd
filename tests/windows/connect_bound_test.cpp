// SPDX-License-Identifier: Apache-2.0
// The connect bound on Windows, where the socket's send time-out does not
// bound connect(): against the stand-in server's unanswered-connect fault
// (its port listens but never accepts), a connect ends after its 5 s, at a
// connect and while polling, and a Stop during a status request's hanging
// connect returns within the request bound. A server that stops answering
// while polled is reported lost within the loss bound.
//
// The server is a Linux program that a ctest fixture starts; its state
// folder (ZOCALORIX_SIM_STATE) holds its port, password and configuration
// file, which the test rewrites to set the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/socket_helper.h"
#include "client/zocalorix_receiver.h"
#include "support/debug_capture.h"
#include "support/elapsed.h"
#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Far above the bounds (5 s to connect, about 12 s for a Stop), far below
// the 134 s that a blocking connect took under Wine.
constexpr int64_t kGenerousMs = 40000;

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

std::string FirstLine(const std::string& path) {
  const std::string text = ReadAll(path);
  return text.substr(0, text.find_first_of("\r\n"));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The fixture's server, whose whole-server fault the test sets by
// rewriting its configuration file; the server reports each reload on its
// standard error (the file "err").
class FaultServer {
 public:
  FaultServer() {
    const char* state = std::getenv("ZOCALORIX_SIM_STATE");
    state_ = state != nullptr ? state : "";
    port_ = FirstLine(state_ + "/port");
    password_ = FirstLine(state_ + "/password");
    // The configuration as the fixture wrote it, kept aside at the first
    // look, so that every fault is set on it alone.
    std::string config = ReadAll(state_ + "/cameras.orig");
    if (config.empty()) {
      config = ReadAll(state_ + "/cameras.json");
      if (FILE* file = std::fopen((state_ + "/cameras.orig").c_str(), "wb")) {
        std::fwrite(config.data(), 1, config.size(), file);
        std::fclose(file);
      }
    }
    const size_t open = config.find('{');
    if (open != std::string::npos) cameras_ = config.substr(open + 1);
  }
  bool Ready() const { return !port_.empty() && !password_.empty() && !cameras_.empty(); }
  uint16_t Port() const { return static_cast<uint16_t>(std::atoi(port_.c_str())); }
  const std::string& Password() const { return password_; }

  // Sets the fault and waits until the server has taken it.
  bool SetFault(const std::string& fault) {
    const std::string reported = "fault " + fault + "\n";
    const size_t before = Count(ReadAll(state_ + "/err"), reported);
    if (FILE* file = std::fopen((state_ + "/cameras.json").c_str(), "wb")) {
      const std::string text = "{\n  \"fault\": \"" + fault + "\"," + cameras_;
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
    for (int i = 0; i < 300; ++i) {
      if (Count(ReadAll(state_ + "/err"), reported) > before) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

 private:
  std::string state_;
  std::string port_;
  std::string password_;
  std::string cameras_;  // the configuration after its opening brace
};

class ConnectBound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Ready()) GTEST_SKIP() << "no stand-in server (ZOCALORIX_SIM_STATE)";
  }
  void TearDown() override {
    // A started model is stopped before it goes, as ReleasePluginModel does.
    if (model_) {
      EXPECT_TRUE(model_->Stop());
      model_.reset();
    }
    if (server_.Ready()) {
      EXPECT_TRUE(server_.SetFault("none"));
    }
  }

  // Makes model_, set up for the server, and starts it.
  CMetadataModelZoCalorix& StartModel() {
    model_ = std::make_unique<CMetadataModelZoCalorix>();
    EXPECT_TRUE(WriteModelValues(model_.get(),
                                 {{"ModelZoCalorixServerPort", std::to_string(server_.Port())},
                                  {"ModelZoCalorixServerPassword", server_.Password()}}));
    EXPECT_TRUE(model_->Start());
    return *model_;
  }

  FaultServer server_;
  std::unique_ptr<CMetadataModelZoCalorix> model_;
};

TEST_F(ConnectBound, UnansweredConnectEndsAfterItsBound) {
  ASSERT_TRUE(server_.SetFault("unanswered-connect"));

  CSocketHelper socket;
  apr_status_t status = APR_SUCCESS;
  const int64_t connectMs =
      MillisecondsOf([&] { status = socket.Connect("127.0.0.1", server_.Port(), true, 5000); });
  EXPECT_EQ(status, APR_TIMEUP);
  EXPECT_GE(connectMs, 4500) << "the connect waits its 5 s";
  EXPECT_LT(connectMs, kGenerousMs);

  CMetadataModelZoCalorix& model = StartModel();
  bool connected = true;
  const int64_t modelMs = MillisecondsOf([&] { connected = model.ConnectServer(true); });
  EXPECT_FALSE(connected);
  EXPECT_LT(modelMs, kGenerousMs);
}

TEST_F(ConnectBound, StopDuringAStatusRequestsConnectReturnsWithinTheBound) {
  ASSERT_TRUE(server_.SetFault("none"));
  DebugCapture traces;
  CMetadataModelZoCalorix& model = StartModel();
  ASSERT_TRUE(model.ConnectServer(true));
  ASSERT_TRUE(server_.SetFault("unanswered-connect"));
  // A status request's connect has ended on its bound; the next one hangs
  // in its connect or is about to.
  ASSERT_TRUE(traces.WaitFor("connect timed out", milliseconds(kGenerousMs)));
  bool stopped = false;
  const int64_t stopMs = MillisecondsOf([&] { stopped = model.Stop(); });
  EXPECT_TRUE(stopped);
  EXPECT_LT(stopMs, kGenerousMs);
}

// The status codes a model reports, each with when it came.
class StatusLog {
 public:
  using Clock = std::chrono::steady_clock;
  static void OnStatus(uint64_t, int32_t code, void* context) {
    auto* self = static_cast<StatusLog*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->codes_.push_back({code, Clock::now()});
    self->changed_.notify_all();
  }
  // When `code` first came, waiting up to `bound` for it; false if it did not.
  bool WaitFor(int32_t code, milliseconds bound, Clock::time_point* at) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      for (const auto& entry : codes_) {
        if (entry.first == code) {
          *at = entry.second;
          return true;
        }
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int32_t, Clock::time_point>> codes_;
};

// A server that stops answering, or whose machine is gone (no handshake),
// is reported with 3600 within the loss bound of its last answer, which
// came before the server took the fault.
TEST_F(ConnectBound, SilentServerIsReportedLostWithinTheBound) {
  for (const char* fault : {"never-answer", "unanswered-connect"}) {
    ASSERT_TRUE(server_.SetFault("none")) << fault;
    StatusLog status;
    CMetadataModelZoCalorix& model = StartModel();
    ASSERT_TRUE(model.SetStatusCallback(&StatusLog::OnStatus, &status)) << fault;
    ASSERT_TRUE(model.ConnectServer(true)) << fault;
    ASSERT_TRUE(server_.SetFault(fault)) << fault;
    const auto taken = StatusLog::Clock::now();
    StatusLog::Clock::time_point lost;
    ASSERT_TRUE(status.WaitFor(kStatusDisconnected, milliseconds(kGenerousMs) + seconds(60), &lost))
        << fault;
    const int64_t lostMs = std::chrono::duration_cast<milliseconds>(lost - taken).count();
    std::printf("%s: 3600 %lld ms after the fault was taken\n", fault,
                static_cast<long long>(lostMs));
    EXPECT_LE(lostMs, static_cast<int64_t>(CZoCalorixReceiver::kLossReportBoundMs)) << fault;
    EXPECT_TRUE(model_->Stop()) << fault;
    model_.reset();
  }
}

}  // namespace
