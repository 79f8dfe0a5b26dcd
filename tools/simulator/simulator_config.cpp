// SPDX-License-Identifier: Apache-2.0
#include "tools/simulator/simulator_config.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace zocalorix_sim {
namespace {

using nlohmann::json;

// Thrown inside this file only, to leave a nested parse with a message.
struct ConfigError {
  // ParseFileConfig copies this text unchanged into *error, so each thrower names the place
  // itself, as in "cameras[0].ip must be a string".
  std::string message;
};

// Runs before a caller looks up keys, so a root or camera entry that is an array or a plain value
// is refused here, not at the first lookup. A misspelt key such as "usr" is reported instead of
// being silently ignored.
void CheckKeys(const json& object, const std::set<std::string>& allowed, const std::string& where) {
  if (!object.is_object()) throw ConfigError{where + " must be an object"};
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (allowed.count(it.key()) == 0)
      throw ConfigError{"unknown key '" + it.key() + "' in " + where};
  }
}

std::string String(const json& value, const std::string& what) {
  if (!value.is_string()) throw ConfigError{what + " must be a string"};
  return value.get<std::string>();
}

// A JSON number written with a fraction or exponent, such as 1.0, is stored as floating point and
// refused here even when its value is whole.
int Integer(const json& value, const std::string& what) {
  if (!value.is_number_integer()) throw ConfigError{what + " must be an integer"};
  const auto number = value.get<int64_t>();
  // Checked while the value is still 64 bits wide, because the cast to int would change it:
  // 2147483648 is one above INT32_MAX and is refused.
  if (number < INT32_MIN || number > INT32_MAX) throw ConfigError{what + " is out of range"};
  return static_cast<int>(number);
}

// Takes integers as well as fractions, so 36 and 36.6 are both temperatures; a quoted "36.6" is
// refused.
double Number(const json& value, const std::string& what) {
  if (!value.is_number()) throw ConfigError{what + " must be a number"};
  return value.get<double>();
}

// String() runs first, so a value that is not text fails with its own message and the
// get<std::string>() below cannot throw a type error.
Fault FaultOf(const json& value, const std::string& what) {
  const auto fault = ParseFault(String(value, what));
  if (!fault) {
    throw ConfigError{what + ": unknown fault '" + value.get<std::string>() + "' (" + FaultNames() +
                      ")"};
  }
  return *fault;
}

// Builds one camera from its JSON object, starting from CameraConfig's defaults and overwriting
// just what the object names. Any problem leaves by ConfigError with a path such as
// "cameras[2].number", counted from zero. Uniqueness among cameras is left to ParseFileConfig,
// which sees the whole list.
CameraConfig CameraOf(const json& object, size_t index) {
  const std::string where = "cameras[" + std::to_string(index) + "]";
  CheckKeys(object,
            {"number", "id", "ip", "is_thermal", "max_temperature", "min_temperature",
             "ht_is_alarm", "profile", "fault", "omit"},
            where);
  // The object is const, and operator[] on a const json must not be given an absent key. This loop
  // makes the three unconditional lookups below valid; the optional keys are each tested with
  // contains() first.
  for (const char* required : {"number", "id", "ip"}) {
    if (!object.contains(required)) throw ConfigError{where + " needs \"" + required + "\""};
  }
  CameraConfig camera;
  camera.number = Integer(object["number"], where + ".number");
  camera.id = String(object["id"], where + ".id");
  camera.ip = String(object["ip"], where + ".ip");
  // Number and id follow the same rule as the simulator's own camera check, so a bad entry is
  // reported here with its position in the list.
  if (camera.number < 1) throw ConfigError{where + ".number must be 1 or above"};
  if (camera.id.empty()) throw ConfigError{where + ".id must not be empty"};
  if (object.contains("is_thermal"))
    camera.is_thermal = Integer(object["is_thermal"], where + ".is_thermal");
  if (object.contains("max_temperature")) {
    camera.reading.max_temperature = Number(object["max_temperature"], where + ".max_temperature");
  }
  if (object.contains("min_temperature")) {
    camera.reading.min_temperature = Number(object["min_temperature"], where + ".min_temperature");
  }
  if (object.contains("ht_is_alarm")) {
    const json& alarm = object["ht_is_alarm"];
    if (alarm.is_string() && alarm.get<std::string>() == "auto") {
      // An empty optional stands for "auto"; an integer in the file is kept as a fixed value
      // instead.
      camera.reading.ht_is_alarm.reset();
    } else if (alarm.is_number_integer()) {
      camera.reading.ht_is_alarm = Integer(alarm, where + ".ht_is_alarm");
    } else {
      throw ConfigError{where + ".ht_is_alarm must be \"auto\" or an integer"};
    }
  }
  if (object.contains("profile")) {
    // ParseProfile fills in the reason only on failure, and it is then prefixed with the camera's
    // path.
    std::string reason;
    const auto profile = ParseProfile(String(object["profile"], where + ".profile"), &reason);
    if (!profile) throw ConfigError{where + ".profile: " + reason};
    camera.profile = *profile;
  }
  if (object.contains("fault")) camera.fault = FaultOf(object["fault"], where + ".fault");
  if (object.contains("omit")) {
    const json& omit = object["omit"];
    if (!omit.is_array()) throw ConfigError{where + ".omit must be a list of key names"};
    // Each name sets a flag, so order and repeats make no difference. The keys sit in two places:
    // the three reading values in camera.reading, the other three in the camera itself.
    for (const auto& key : omit) {
      const std::string name = String(key, where + ".omit[]");
      if (name == "max_temperature") {
        camera.reading.omit_max = true;
      } else if (name == "min_temperature") {
        camera.reading.omit_min = true;
      } else if (name == "ht_is_alarm") {
        camera.reading.omit_alarm = true;
      } else if (name == "is_thermal") {
        camera.omit_is_thermal = true;
      } else if (name == "id") {
        camera.omit_id = true;
      } else if (name == "ip") {
        camera.omit_ip = true;
      } else {
        throw ConfigError{where + ".omit: unknown key '" + name + "'"};
      }
    }
  }
  return camera;
}

}  // namespace

// Helpers report problems by throwing, and both kinds of exception are turned into false here. The
// result is reset at the start and again on failure, so a caller never sees half a configuration.
// A key that is absent leaves its optional empty, which MergeSettings reads as "keep the base
// value".
bool ParseFileConfig(const std::string& text, FileConfig* config, std::string* error) {
  *config = FileConfig();
  try {
    // Throws json::parse_error on malformed text; it derives from json::exception and is caught
    // below.
    const json root = json::parse(text);
    CheckKeys(root,
              {"user", "password_file", "auth", "fault", "slow_delay_ms", "raw_reply", "cameras"},
              "the configuration");
    if (root.contains("user")) config->user = String(root["user"], "user");
    if (root.contains("password_file")) {
      config->password_file = String(root["password_file"], "password_file");
    }
    if (root.contains("auth")) {
      if (!root["auth"].is_boolean()) throw ConfigError{"auth must be true or false"};
      config->auth = root["auth"].get<bool>();
    }
    if (root.contains("fault")) config->fault = FaultOf(root["fault"], "fault");
    if (root.contains("slow_delay_ms")) {
      const int delay = Integer(root["slow_delay_ms"], "slow_delay_ms");
      // Zero is refused because the delay is the pause before the next byte of a slow reply.
      if (delay < 1) throw ConfigError{"slow_delay_ms must be 1 or above"};
      config->slow_delay = std::chrono::milliseconds(delay);
    }
    if (root.contains("raw_reply")) config->raw_reply = String(root["raw_reply"], "raw_reply");
    if (root.contains("cameras")) {
      const json& list = root["cameras"];
      if (!list.is_array()) throw ConfigError{"cameras must be a list"};
      // An empty list still sets config->cameras, which is different from leaving the key out:
      // MergeSettings then replaces the base cameras with none.
      std::vector<CameraConfig> cameras;
      std::set<int> numbers;
      std::set<std::string> ids;
      for (size_t i = 0; i < list.size(); ++i) {
        cameras.push_back(CameraOf(list[i], i));
        // insert().second is false when the value was already in the set, so with numbers 1, 2, 1
        // the third camera is refused.
        if (!numbers.insert(cameras.back().number).second) {
          throw ConfigError{"camera number " + std::to_string(cameras.back().number) +
                            " appears twice"};
        }
        if (!ids.insert(cameras.back().id).second) {
          throw ConfigError{"camera id '" + cameras.back().id + "' appears twice"};
        }
      }
      config->cameras = std::move(cameras);
    }
  } catch (const ConfigError& failure) {
    if (error != nullptr) *error = failure.message;
    *config = FileConfig();
    return false;
  } catch (const json::exception& failure) {
    if (error != nullptr) *error = failure.what();
    *config = FileConfig();
    return false;
  }
  return true;
}

bool MergeSettings(const ServerSettings& base, const FileConfig& file, ServerSettings* settings,
                   std::string* error) {
  // Work happens on a copy, so *settings keeps its old value when a step fails.
  ServerSettings merged = base;
  if (file.user) {
    merged.check_auth = true;
    merged.user = *file.user;
  }
  // A password file alone does not turn the check on; it only supplies the password and marks it
  // as given, even if its first line is empty.
  if (file.password_file) {
    if (!ReadPasswordFile(*file.password_file, &merged.password, error)) return false;
    merged.password_set = true;
  }
  // Comes after the user, so "auth": false wins over the check that "user" has just turned on.
  if (file.auth) merged.check_auth = *file.auth;
  if (file.fault) merged.fault = *file.fault;
  if (file.slow_delay) merged.slow_delay = *file.slow_delay;
  if (file.raw_reply) merged.raw_reply = *file.raw_reply;
  if (file.cameras) merged.cameras = *file.cameras;
  // Tested on the merged result, since user and password may come from different sources. An empty
  // user passes without a password.
  if (merged.check_auth && !merged.user.empty() && !merged.password_set) {
    if (error != nullptr) {
      *error = "no password for user '" + merged.user +
               "': give password_file, --password-file or ZOCALORIX_SIM_PASSWORD";
    }
    return false;
  }
  *settings = std::move(merged);
  return true;
}

// Each setter takes the simulator's lock separately, so a request served in between can see some
// new values and some old ones. The fault goes last: by then its delay, raw reply and cameras are
// in place, and on a running simulator that call waits up to five seconds for the listening socket
// to follow.
void ApplySettings(const ServerSettings& settings, ThermalSimulator* simulator) {
  if (settings.check_auth) {
    simulator->SetCredentials(settings.user, settings.password);
  } else {
    simulator->DisableAuthCheck();
  }
  simulator->SetSlowDelay(settings.slow_delay);
  simulator->SetRawReply(settings.raw_reply);
  simulator->ReplaceCameras(settings.cameras);
  simulator->SetServerFault(settings.fault);
}

// A count of zero or less gives an empty list.
std::vector<CameraConfig> QuickCameras(int count, const Profile& profile) {
  std::vector<CameraConfig> cameras;
  for (int number = 1; number <= count; ++number) {
    CameraConfig camera;
    camera.number = number;
    camera.id = "cam" + std::to_string(number);
    camera.ip = "10.0." + std::to_string(number / 256) + "." + std::to_string(number % 256);
    camera.profile = profile;
    cameras.push_back(camera);
  }
  return cameras;
}

bool ReadTextFile(const std::string& path, std::string* text) {
  // Binary mode keeps the bytes as they are, so ReadPasswordFile has to deal with a carriage
  // return itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  // For an empty file this sets failbit on content, not on in, so the result is true with an empty
  // text.
  content << in.rdbuf();
  if (in.bad()) return false;
  *text = content.str();
  return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::string text;
  if (!ReadTextFile(path, &text)) {
    if (error != nullptr) *error = "cannot read the password file " + path;
    return false;
  }
  // "abc\r\nnote" is cut to "abc\r" and then to "abc". Without a newline the whole file is the
  // password, and an empty file gives an empty password and true. Other spaces are kept.
  const auto end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *password = text;
  return true;
}

// The inode shows a file replaced by renaming another over it, even when size and time agree; the
// nanoseconds separate writes within one second.
bool FileStamp::operator==(const FileStamp& other) const {
  return inode == other.inode && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
         mtime.tv_nsec == other.mtime.tv_nsec;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so the stamp describes the target and not the link.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.mtime = info.st_mtim;
  return stamp;
}

}  // namespace zocalorix_sim
