// SPDX-License-Identifier: Apache-2.0
// The configuration of a stand-in thermal server: the JSON file format, the
// settings that flags and file together produce, and applying them to a
// ThermalSimulator. Plain values and free functions; no state.
//
// File format (every key optional unless marked; unknown keys are errors):
//   {
//     "user": "admin",                  // check Basic credentials for this user
//     "password_file": "/path",         // its password: the file's first line
//     "auth": false,                    // false: accept any credentials
//     "fault": "none",                  // whole-server fault (fault_mode.h names)
//     "slow_delay_ms": 10,              // pause between bytes of "slow"
//     "raw_reply": "HTTP/1.0 200 OK\n\n", // what the fault "raw" sends
//     "cameras": [                      // replaces the cameras of the flags
//       { "number": 1,                  // required, >= 1, unique
//         "id": "cam1",                 // required, unique
//         "ip": "10.0.0.1",             // required
//         "is_thermal": 1,              // integer written as it is
//         "max_temperature": 36.6,      // the constant profile's value
//         "min_temperature": 30.1,
//         "ht_is_alarm": "auto",        // "auto" (max >= 37.5) or an integer
//         "profile": "constant",        // see ParseProfile
//         "fault": "none",              // fault of this camera's status requests
//         "omit": ["ip"] }              // keys left out: max_temperature,
//     ]                                 //   min_temperature, ht_is_alarm,
//   }                                   //   is_thermal, id, ip
// The password itself never appears in the file or on a command line.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_SIMULATOR_CONFIG_H_
#define ZOCALORIX_TOOLS_SIMULATOR_SIMULATOR_CONFIG_H_

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/simulator/camera_config.h"
#include "tools/simulator/fault_mode.h"
#include "tools/simulator/thermal_simulator.h"

namespace zocalorix_sim {

// Everything a simulator is set up with.
struct ServerSettings {
  bool check_auth = false;
  std::string user;
  std::string password;
  bool password_set = false;  // a password (maybe empty) was given on purpose
  Fault fault = Fault::kNone;
  std::chrono::milliseconds slow_delay{10};
  std::string raw_reply;
  std::vector<CameraConfig> cameras;
};

// What a configuration file says; absent keys are nullopt.
struct FileConfig {
  std::optional<std::string> user;
  std::optional<std::string> password_file;
  std::optional<bool> auth;
  std::optional<Fault> fault;
  std::optional<std::chrono::milliseconds> slow_delay;
  std::optional<std::string> raw_reply;
  std::optional<std::vector<CameraConfig>> cameras;
};

// Parses a configuration file's text. False, with the reason in *error, for
// malformed JSON, a wrong type, an unknown key, a bad fault or profile name,
// or cameras that a simulator would refuse (number < 1, empty id,
// duplicates).
bool ParseFileConfig(const std::string& text, FileConfig* config, std::string* error);

// `base` (from the flags) overridden by `file`. A "user" in the file turns
// the check on; its password comes from the file's "password_file", else
// from `base`. "auth": false turns the check off. False, with the reason in
// *error, when a password file cannot be read, or when credentials are
// checked for a user that has no password (there is no built-in one).
bool MergeSettings(const ServerSettings& base, const FileConfig& file, ServerSettings* settings,
                   std::string* error);

// Sets `simulator` up with `settings` (cameras replaced, profiles restarted).
void ApplySettings(const ServerSettings& settings, ThermalSimulator* simulator);

// Cameras 1..count: id "cam<N>", ip "10.0.<N / 256>.<N % 256>", thermal, the
// default reading, and `profile`.
std::vector<CameraConfig> QuickCameras(int count, const Profile& profile);

// The first line of the file at `path` (without its line end). False, with
// the reason in *error, when it cannot be read.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// The whole file at `path`. False when it cannot be read.
bool ReadTextFile(const std::string& path, std::string* text);

// Identifies one version of a file, to notice that it changed.
struct FileStamp {
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
// nullopt when the file does not exist or cannot be examined.
std::optional<FileStamp> StampOf(const std::string& path);

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_SIMULATOR_CONFIG_H_
