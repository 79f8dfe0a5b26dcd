// SPDX-License-Identifier: Apache-2.0
// Camera entries for the stand-in thermal server (zocalorix_sim), as the
// tests that serve readings on loopback configure them.
//
// Plain value builders: they own nothing and touch no server; the caller
// hands the result to ThermalSimulator::ReplaceCameras. Every other field
// keeps the simulator's default (thermal, the constant 36.6 reading, no
// fault).
#ifndef ZOCALORIX_TESTS_SUPPORT_SIM_CAMERAS_H_
#define ZOCALORIX_TESTS_SUPPORT_SIM_CAMERAS_H_

#include <string>
#include <vector>

#include "tools/simulator/camera_config.h"

// Camera `number` (its cameraN_ keys) with camera_id `id` at `ip`.
inline zocalorix_sim::CameraConfig SimCamera(int number, const std::string& id,
                                             const std::string& ip) {
  zocalorix_sim::CameraConfig camera;
  camera.number = number;
  camera.id = id;
  camera.ip = ip;
  return camera;
}

// Cameras 1 to `count`: camera N has the id "N" and the address
// `prefix` + "N", e.g. 10.0.0.N.
inline std::vector<zocalorix_sim::CameraConfig> NumberedSimCameras(
    int count, const std::string& prefix = "10.0.0.") {
  std::vector<zocalorix_sim::CameraConfig> cameras;
  for (int number = 1; number <= count; ++number) {
    cameras.push_back(SimCamera(number, std::to_string(number), prefix + std::to_string(number)));
  }
  return cameras;
}

#endif  // ZOCALORIX_TESTS_SUPPORT_SIM_CAMERAS_H_
