// SPDX-License-Identifier: Apache-2.0
// One thermal camera of the server, as the camera list names it.
#ifndef ZOCALORIX_CLIENT_THERMAL_CAMERA_H_
#define ZOCALORIX_CLIENT_THERMAL_CAMERA_H_

#include <string>
#include <vector>

struct ThermalCamera {
  std::string id;  // the server's id, sent back in each status request
  std::string ip;  // the camera's address, copied into each status text
};

using ThermalCameras = std::vector<ThermalCamera>;

#endif  // ZOCALORIX_CLIENT_THERMAL_CAMERA_H_
