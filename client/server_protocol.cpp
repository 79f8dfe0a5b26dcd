// Placeholder until the protocol work lands.
#include "client/server_protocol.h"

std::string ComposeRequest(const ServerEndpoint&, const std::string&) { return std::string(); }
bool SendServerRequest(const ServerEndpoint&, const std::string&, std::string& body) {
  body.clear();
  return false;
}
std::string ThermalStatusCommand(const std::string& cameraId) {
  return "get_thermal_status&camera_id=" + cameraId;
}
bool FindIntValue(const char*, const char*, int32_t*) { return false; }
bool FindStringValue(const char*, const char*, char*, size_t) { return false; }
bool ParseCameraList(const std::string&, ThermalCameras& cameras) {
  cameras.clear();
  return false;
}
void DebugLog(int, const char*, ...) {}
