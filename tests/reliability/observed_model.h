// SPDX-License-Identifier: Apache-2.0
// The fixture of the reliability tests that drive a thermal model in this
// process against the stand-in server on loopback, with a HostObserver in
// the host's place.
//
// Ownership: the fixture owns the server, the observer and the model; the
// model is destroyed first (TearDown, or StopModel), so no callback can
// reach a destroyed observer. Every lifecycle call that must return is
// bounded by kLiveness (ReturnsWithin), so a hang ends the process with the
// call's name instead of stalling the suite.
//
// `Base` is ::testing::Test or a ::testing::TestWithParam<...>.
#ifndef ZOCALORIX_TESTS_RELIABILITY_OBSERVED_MODEL_H_
#define ZOCALORIX_TESTS_RELIABILITY_OBSERVED_MODEL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "reliability/host_observer.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

template <typename Base>
class ObservedModelTest : public Base {
 protected:
  // Bound for any operation that must return; far above the protocol's own
  // bounds (5 s per read, one polling cycle for a stop).
  static constexpr std::chrono::seconds kLiveness{60};

  // Makes model_ with `mdsId`, the observer on both callbacks and expecting
  // that id. Fatal failures stay in this call: wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void CreateObservedModel(uint64_t mdsId) {
    observer_.ExpectMdsId(mdsId);
    model_ = std::make_unique<CMetadataModelZoCalorix>();
    ASSERT_TRUE(model_->SetMdsId(mdsId));
    ASSERT_TRUE(observer_.Attach(model_.get()));
  }

  bool ConnectModel() {
    return ReturnsWithin(kLiveness, "ConnectServer(true)",
                         [&] { return model_->ConnectServer(true); });
  }

  // Stops and destroys the model; its Stop result.
  bool StopModel() {
    const bool stopped = ReturnsWithin(kLiveness, "Stop", [&] { return model_->Stop(); });
    model_.reset();
    return stopped;
  }

  void TearDown() override {
    if (model_) StopModel();
  }

  zocalorix_sim::ThermalSimulator server_;
  HostObserver observer_;
  std::unique_ptr<CMetadataModelZoCalorix> model_;
};

#endif  // ZOCALORIX_TESTS_RELIABILITY_OBSERVED_MODEL_H_
