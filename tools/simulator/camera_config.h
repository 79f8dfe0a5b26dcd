// SPDX-License-Identifier: Apache-2.0
// What the stand-in thermal server knows of one camera: its place in the
// camera list, its reading, its temperature profile and its fault. Plain
// values; the simulator keeps its own copies under its lock.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_CAMERA_CONFIG_H_
#define ZOCALORIX_TOOLS_SIMULATOR_CAMERA_CONFIG_H_

#include <optional>
#include <string>

#include "tools/simulator/fault_mode.h"
#include "tools/simulator/temperature_profile.h"

namespace zocalorix_sim {

// One status reply's values. Temperatures are written with one decimal.
struct Reading {
  double max_temperature = 36.6;  // the constant profile's value
  double min_temperature = 30.1;
  // nullopt: 1 when the reply's max_temperature is at or above
  // kFeverThreshold, else 0. A value: written as it is (2 included).
  std::optional<int> ht_is_alarm;
  // Keys left out of the status reply.
  bool omit_max = false;
  bool omit_min = false;
  bool omit_alarm = false;
};

struct CameraConfig {
  int number = 1;      // cameraN_ keys; 1 or above, unique per server
  std::string id;      // camera_id of status requests; not empty, unique
  std::string ip;      // cameraN_ip value, written as it is
  int is_thermal = 1;  // cameraN_is_thermal value, written as it is
  Reading reading;
  Profile profile;
  Fault fault = Fault::kNone;  // applies to this camera's status requests
  // Keys left out of the camera list for this camera.
  bool omit_is_thermal = false;
  bool omit_id = false;
  bool omit_ip = false;
};

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_CAMERA_CONFIG_H_
