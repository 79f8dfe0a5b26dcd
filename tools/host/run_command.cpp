// SPDX-License-Identifier: Apache-2.0
#include "run_command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "connection_watch.h"
#include "delayed_action.h"
#include "event_queue.h"
#include "host_output.h"
#include "host_platform.h"
#include "library_traces.h"
#include "live_view.h"
#include "plugin_library.h"
#include "server_probe.h"
#include "signal_watcher.h"
#include "temperature_unit.h"
#include "transaction_view.h"
#include "zocalorix/plugin_model.h"
#include "zocalorix/settings.h"

namespace zocalorix_host {
namespace {

using nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// These constants name the settings passed to the model. The server ones go through
// SetServerValue, kChannelSource is an argument of AddChannel, and the camera, limit, scale and
// keyword ones are pairs that SetUpChannel sends together.
const char* const kChannelSource = kZoCalorixChannelSource;
const char* const kServerIp = kZoCalorixServerIp;
const char* const kServerPort = kZoCalorixServerPort;
const char* const kServerUser = kZoCalorixServerUsername;
const char* const kServerPassword = kZoCalorixServerPassword;
const char* const kCameraIp = kZoCalorixCameraIp;
const char* const kUpperLimit = kZoCalorixUpperLimit;
const char* const kScale = kZoCalorixScale;
const char* const kKeyword = kZoCalorixKeyword;

// How often a run looks at the library's traces and the model's state.
constexpr std::chrono::milliseconds kLookDisconnected(100);
// These two values pace only the polling done by look in RunRun. Events and stop requests wake the
// main loop through the queue, so the longer wait while connected does not delay a reading or a
// Ctrl-C.
constexpr std::chrono::milliseconds kLookConnected(1000);

// The longest value a NameValue carries whole; a longer one would be cut
// without notice, so it is refused before it is sent.
constexpr size_t kMaxValueLength = sizeof(NameValue::value) - 1;

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

template <size_t N>
std::string Text(const char (&field)[N]) {
  // strnlen stops at the end of the array, so a field filled to its last byte without a terminator
  // is still read within bounds.
  return std::string(field, strnlen(field, N));
}

NameValue MakeNameValue(const std::string& name, const std::string& value) {
  // Zeroing the record and copying at most size - 1 bytes keeps both fields terminated. The
  // callers compare the value with kMaxValueLength first, so strncpy does not shorten it here.
  NameValue record{};
  std::strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
  std::strncpy(record.value, value.c_str(), sizeof(record.value) - 1);
  return record;
}

// Writes the events of a run, either as one JSON object per line or as readable text, and keeps
// the counts that the closing summary and the exit code of RunRun are built from. Channels are
// added before events arrive, because a channel without a scale is printed without unit and limit.
class Printer {
 public:
  explicit Printer(bool json) : json_(json) {}

  // A channel's scale and limit as the model holds them after configuration.
  void AddChannel(uint64_t id, const ChannelScale& scale) { scales_[id] = scale; }

  // Callers build both forms and this method picks one. The replace handler matters because text
  // from the library may hold bytes that are not UTF-8, on which dump would otherwise throw.
  // Without indentation the object stays on one line, so a reader can split the output at
  // newlines.
  void Line(const ordered_json& event, const std::string& readable) {
    if (json_) {
      WriteOut(event.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n");
    } else {
      WriteOut(readable + "\n");
    }
  }

  void Status(const HostEvent& event) {
    ++statusEvents_;
    // The flag is set at the first connected status and stays set through later disconnections.
    // RunRun uses it to tell a run that lost its server from one that did not reach it.
    if (event.code == kStatusConnected) everConnected_ = true;
    const char* state = StatusName(event.code);
    ordered_json line;
    line["event"] = "status";
    line["time"] = IsoTime(event.when);
    line["mds_id"] = event.mdsId;
    line["code"] = event.code;
    line["state"] = state;
    Line(line, ClockTime(event.when) + " status " + std::to_string(event.code) + " " + state);
  }

  // `view` is ParseTransaction(event.text).
  void Transaction(const HostEvent& event, const TransactionView& view) {
    ++transactions_;
    // The entry is created at a channel's first transaction, whether or not the channel was
    // configured. Summary walks the configured channels only, so a transaction for another id
    // counts in the total but gets no summary line.
    ChannelTally& tally = tallies_[event.channelId];
    ++tally.transactions;
    if (view.alarm()) ++tally.alarms;
    // The last values are overwritten by each transaction, even one that could not be parsed. The
    // maximum may thus be empty although the count is above zero, and Summary then shows "?" in
    // its place.
    tally.lastMax = view.max;
    tally.lastMaxText = view.maxText;
    tally.lastWhen = event.when;
    ordered_json line;
    line["event"] = "transaction";
    line["time"] = IsoTime(event.when);
    line["mds_id"] = event.mdsId;
    line["channel"] = event.channelId;
    line["length"] = event.length;
    line["text"] = event.text;
    line["well_formed"] = view.wellFormed;
    // Values that are absent are written as null instead of being left out, so every transaction
    // line carries the same keys.
    line["cam_ip"] = view.camIp ? ordered_json(*view.camIp) : ordered_json(nullptr);
    line["max"] = view.max ? ordered_json(*view.max) : ordered_json(nullptr);
    line["ulimit"] = view.ulimit ? ordered_json(*view.ulimit) : ordered_json(nullptr);
    const ChannelScale* scale = Scale(event.channelId);
    line["unit"] = scale ? ordered_json(UnitName(scale->fahrenheit)) : ordered_json(nullptr);
    line["limit_text"] = scale ? ordered_json(scale->limitText) : ordered_json(nullptr);
    line["limit"] = scale ? ordered_json(scale->limit) : ordered_json(nullptr);
    line["alarm"] = view.alarm();
    line["keyword"] = view.keyword ? ordered_json(*view.keyword) : ordered_json(nullptr);

    std::string readable = ClockTime(event.when) + " channel " + std::to_string(event.channelId);
    // The dereferences in this branch rely on wellFormed meaning that camIp, maxText and
    // ulimitText are all set, and on alarm() meaning that keyword is. A change to ParseTransaction
    // has to keep that.
    if (view.wellFormed) {
      // The unit after each number; the limit as it was set beside the
      // transaction's rounded one, which alone could not explain an alarm
      // (36.44 shows as ulimit=36.4 beside a reading of max=36.4).
      const std::string unit = scale ? " " + UnitSign(scale->fahrenheit) : std::string();
      readable += "  cam_ip=" + *view.camIp + "  max=" + *view.maxText + unit +
                  "  ulimit=" + *view.ulimitText + unit;
      if (scale) readable += " (set as " + scale->limitText + ")";
      if (view.alarm()) readable += "  ALARM " + ordered_json(*view.keyword).dump();
    } else {
      readable +=
          "  unrecognised transaction: " +
          ordered_json(event.text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
    Line(line, readable);
  }

  // What the host's camera-list request found for a channel's camera.
  void CameraNote(const ChannelFlag& channel, const std::string& note) {
    const auto now = std::chrono::system_clock::now();
    ordered_json line;
    line["event"] = "camera_list";
    line["time"] = IsoTime(now);
    line["channel"] = channel.id;
    line["cam_ip"] = channel.cameraIp;
    line["note"] = note;
    Line(line, ClockTime(now) + " channel " + std::to_string(channel.id) + ": " + note);
  }

  int transactions() const { return transactions_; }
  int statusEvents() const { return statusEvents_; }
  bool everConnected() const { return everConnected_; }

  // Why the model is not connected: a new reason, or the current one again
  // with its count. `server` ("host:port") is dropped from the front of the
  // library's text, where it stands.
  void Problem(const ConnectionWatch::Report& report, const std::string& server, LiveView* live) {
    const auto now = std::chrono::system_clock::now();
    // The report holds a length of time measured on the steady clock, so the wall-clock start is
    // worked back from now: 90 s of failure seen at 15:03:00 is shown as since 15:01:30.
    const auto since =
        now - std::chrono::duration_cast<std::chrono::system_clock::duration>(report.lasting);
    const std::string reason = ShownReason(report.reason, server);
    const std::string fault = TraceFaultName(report.fault);
    ordered_json line;
    line["event"] = "not_connected";
    line["time"] = IsoTime(now);
    line["class"] = fault;
    line["reason"] = reason;
    line["site"] = report.site;
    line["attempts"] = report.attempts;
    line["since"] = IsoTime(since);
    line["repeat"] = report.repeat;
    // The view is told of repeated reports as well as new ones, so the time it is given moves on
    // with each report.
    live->NotConnected(now, fault, reason);
    Line(line, ClockTime(now) +
                   (report.repeat ? " still not connected (" + fault + "), " +
                                        std::to_string(report.attempts) +
                                        " failed attempts since " + ClockTime(since) + ": "
                                  : " not connected (" + fault + "): ") +
                   reason);
  }

  // With server "host1:80", the reason "host1:80: timed out" becomes "timed out", and a reason
  // without that prefix comes back whole. It is public and static because RunRun also needs it for
  // the closing line and the error message.
  static std::string ShownReason(const std::string& reason, const std::string& server) {
    const std::string prefix = server + ": ";
    return reason.compare(0, prefix.size(), prefix) == 0 ? reason.substr(prefix.size()) : reason;
  }

  // One summary line per channel: transactions, alarms, last reading and its
  // time; and on stderr a warning for every channel that got nothing. A run
  // that never connected has its reason told instead (see RunRun), and the
  // warnings would point the wrong way.
  void Summary(const std::vector<ChannelFlag>& channels, bool warn) {
    for (const ChannelFlag& channel : channels) {
      const auto found = tallies_.find(channel.id);
      // A channel that got nothing has no entry in the map, so a zeroed tally stands in and the
      // channel still gets its summary line.
      const ChannelTally tally = found == tallies_.end() ? ChannelTally() : found->second;
      const bool any = tally.transactions > 0;
      ordered_json line;
      line["event"] = "channel_summary";
      line["channel"] = channel.id;
      line["cam_ip"] = channel.cameraIp;
      line["transactions"] = tally.transactions;
      line["alarms"] = tally.alarms;
      line["last_max"] = tally.lastMax ? ordered_json(*tally.lastMax) : ordered_json(nullptr);
      const ChannelScale* scale = Scale(channel.id);
      line["unit"] = scale ? ordered_json(UnitName(scale->fahrenheit)) : ordered_json(nullptr);
      // lastWhen is meaningful only after a transaction. Without the test on any, a silent channel
      // would show the time of a default time_point, the clock's epoch.
      line["last_time"] = any ? ordered_json(IsoTime(tally.lastWhen)) : ordered_json(nullptr);
      std::string readable = "channel " + std::to_string(channel.id) + " (camera " +
                             channel.cameraIp + "): " + std::to_string(tally.transactions) +
                             " transaction(s), " + std::to_string(tally.alarms) + " alarm(s)";
      if (any) {
        readable += ", last max=" + tally.lastMaxText.value_or("?") +
                    (scale ? " " + UnitSign(scale->fahrenheit) : std::string()) + " at " +
                    ClockTime(tally.lastWhen);
      }
      Line(line, readable);
      if (!any && warn) {
        std::cerr << "zocalorix-host: channel " << channel.id << ": no reading: is camera "
                  << channel.cameraIp
                  << " on the server? `zocalorix-host check` lists its cameras\n";
      }
    }
  }

  static std::string IsoTime(std::chrono::system_clock::time_point when) { return UtcTime(when); }
  // Local time of day with milliseconds: "15:03:07.250".
  static std::string ClockTime(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    // localtime_r fills this local struct instead of the static one that localtime shares between
    // threads.
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof(buffer), "%H:%M:%S", &parts);
    char result[80];
    // The padding to three digits keeps the fraction right: 7 ms gives ".007", where an unpadded
    // ".7" would read as 700 ms.
    std::snprintf(result, sizeof(result), "%s.%03d", buffer, static_cast<int>(millis));
    return result;
  }

 private:
  // What Summary needs to know of one channel. The text of the last maximum is kept beside the
  // number so that the summary repeats it as the transaction wrote it, without reformatting a
  // double.
  struct ChannelTally {
    int transactions = 0;
    int alarms = 0;
    std::optional<double> lastMax;  // a number when the text was one
    std::optional<std::string> lastMaxText;
    std::chrono::system_clock::time_point lastWhen;
  };

  // Returns null for a channel that AddChannel was not called for, which callers turn into a null
  // field or a missing unit. The pointer leads into the map and stays good while other channels
  // are added, since std::map does not move its nodes.
  const ChannelScale* Scale(uint64_t channelId) const {
    const auto found = scales_.find(channelId);
    return found == scales_.end() ? nullptr : &found->second;
  }

  bool json_;
  std::map<uint64_t, ChannelScale> scales_;
  int transactions_ = 0;
  int statusEvents_ = 0;
  bool everConnected_ = false;
  std::map<uint64_t, ChannelTally> tallies_;
};

// The host's own camera-list request, as `check` makes it, made aside after
// each connection (the library fetches its list at every connect), so that
// a channel whose camera is not on the list is told as soon as that is
// known. The destructor waits for a request under way (its time-outs bound
// it, 4 s in `run`).
class CameraListing {
 public:
  explicit CameraListing(ProbeTarget target) : target_(std::move(target)) {}
  ~CameraListing() {
    // The future is invalid before the first request and again after Take, and waiting on an
    // invalid future is undefined, hence the test.
    if (pending_.valid()) pending_.wait();
  }
  CameraListing(const CameraListing&) = delete;
  CameraListing& operator=(const CameraListing&) = delete;

  // A connection was made: a request starts unless one is under way.
  void Connected() {
    // A finished request whose result has not been taken still counts as under way, because the
    // future stays valid until get(). A reconnection in that gap starts no second request.
    // std::async copies target_, so the task does not depend on this object's member.
    if (!pending_.valid()) pending_ = std::async(std::launch::async, ProbeServer, target_);
  }

  // The request's result once it is done; nullopt before (or without one).
  std::optional<ProbeResult> Take() {
    // The validity test must come first, as wait_for on an invalid future is undefined. A wait of
    // zero seconds only asks whether the result is there, so the main loop is not held up.
    if (!pending_.valid() ||
        pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::nullopt;
    }
    // get() also leaves the future invalid, which is what allows the next Connected() to start a
    // new request. An exception thrown by the probe would come out here.
    return pending_.get();
  }

 private:
  const ProbeTarget target_;
  std::future<ProbeResult> pending_;
};

// Reads the password without ever echoing it. False with a message.
bool ReadPassword(const RunOptions& options, std::string* out, std::string* error) {
  // The environment variable wins when both sources are given. With neither, *out is left as the
  // caller passed it and only its length is checked.
  if (!options.passwordEnv.empty()) {
    if (!ReadProcessEnvironment(options.passwordEnv, out)) {
      *error = "the environment variable " + options.passwordEnv + " is not set";
      return false;
    }
  } else if (!options.passwordFile.empty()) {
    const std::filesystem::path path = FilePath(options.passwordFile);
    std::error_code ignored;
    // On Linux a directory can be opened for reading and fails only at the read, so without this
    // test it would pass for an empty password file.
    if (std::filesystem::is_directory(path, ignored)) {
      *error = "the password file " + options.passwordFile + " is a directory";
      return false;
    }
    // Binary mode keeps the bytes as they are, so the line ending is removed below and not by the
    // stream.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      *error =
          "cannot read the password file " + options.passwordFile + ": " + std::strerror(errno);
      return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    *out = content.str();
    // A file written by an editor or `echo` ends in a newline that is not
    // part of the password.
    if (!out->empty() && out->back() == '\n') out->pop_back();
    // Together with the step above this takes off one line ending, "\n" or "\r\n". Of "abc\n\n"
    // only the last newline goes, and blanks are kept, since they may belong to the password.
    if (!out->empty() && out->back() == '\r') out->pop_back();
  }
  if (out->size() > kMaxValueLength) {
    *error = "the password is longer than " + std::to_string(kMaxValueLength) + " bytes";
    return false;
  }
  return true;
}

// The channel's values after AddChannel: the template defaults, so that the
// settings not given on the command line are kept.
Pairs ReadChannelValues(IPluginModel2* model, uint64_t channelId) {
  Pairs pairs;
  int32_t count = -1;
  // The count comes from the library and sizes the vector below. A negative one would turn into a
  // huge size_t, and the cap of 1000 bounds the allocation. Any failure here gives an empty list,
  // which the callers cannot tell from a channel without values.
  if (!model->GetChannelPropertyCount(channelId, &count) || count <= 0 || count > 1000) {
    return pairs;
  }
  std::vector<NameValue> records(static_cast<size_t>(count));
  if (!model->GetChannelPropertyValues(channelId, records.data(), static_cast<uint32_t>(count))) {
    return pairs;
  }
  for (const NameValue& record : records) pairs.emplace_back(Text(record.name), Text(record.value));
  return pairs;
}

// Replaces the first pair of that name in place, so the order read from the model is kept, and
// appends the pair when the name is not there.
void SetPair(Pairs* pairs, const std::string& name, const std::string& value) {
  for (auto& pair : *pairs) {
    if (pair.first == name) {
      pair.second = value;
      return;
    }
  }
  pairs->emplace_back(name, value);
}

// Configures one channel; false with a message naming the refused settings.
bool SetUpChannel(IPluginModel2* model, uint64_t mdsId, const ChannelFlag& wanted,
                  std::string* error) {
  std::string label = "channel " + std::to_string(wanted.id);
  // The channel has to exist before its values can be read, so AddChannel comes ahead of
  // ReadChannelValues. A later failure in this function does not remove the channel again; RunRun
  // ends the run instead.
  if (!model->AddChannel(mdsId, wanted.id, kChannelSource)) {
    *error = "AddChannel refused " + label;
    return false;
  }
  Pairs pairs = ReadChannelValues(model, wanted.id);
  SetPair(&pairs, kCameraIp, wanted.cameraIp);
  // An option that was not given leaves the pair as it was read from the model, so the default is
  // sent back unchanged.
  if (wanted.limit) SetPair(&pairs, kUpperLimit, *wanted.limit);
  if (wanted.scale) SetPair(&pairs, kScale, *wanted.scale);
  if (wanted.keyword) SetPair(&pairs, kKeyword, *wanted.keyword);

  std::vector<NameValue> records;
  for (const auto& pair : pairs) {
    if (pair.second.size() > kMaxValueLength) {
      *error = label + ": the value of " + pair.first + " is longer than " +
               std::to_string(kMaxValueLength) + " bytes";
      return false;
    }
    records.push_back(MakeNameValue(pair.first, pair.second));
  }
  // All pairs go in one call, the untouched defaults included, so a limit and its scale reach the
  // library together and not one after the other.
  if (model->SetChannelPropertyValues(wanted.id, records.data(),
                                      static_cast<uint32_t>(records.size()))) {
    return true;
  }
  // Name what the library put back in place of what was asked for.
  Pairs stored = ReadChannelValues(model, wanted.id);
  std::string refused;
  for (const auto& pair : pairs) {
    auto found = std::find_if(stored.begin(), stored.end(),
                              [&pair](const auto& s) { return s.first == pair.first; });
    // A setting counts as refused when reading it back gives another value or none. If 50 was sent
    // and 37.5 is stored, the message names the 50. When nothing differs, the message names the
    // channel alone.
    if (found == stored.end() || found->second != pair.second) {
      refused +=
          (refused.empty() ? "" : ", ") + pair.first + "=" +
          ordered_json(pair.second).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
  }
  *error = "the library refused the settings of " + label +
           (refused.empty() ? std::string() : ": " + refused);
  return false;
}

bool SetServerValue(IPluginModel2* model, const std::string& name, const std::string& value,
                    bool secret, std::string* error) {
  // The text for messages is made before anything can fail, so the password is replaced by
  // "(hidden)" in the one error that shows a value. The length error names the setting only.
  std::string shown =
      secret ? std::string("(hidden)")
             : ordered_json(value).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  if (value.size() > kMaxValueLength) {
    *error =
        "the value of " + name + " is longer than " + std::to_string(kMaxValueLength) + " bytes";
    return false;
  }
  NameValue record = MakeNameValue(name, value);
  if (!model->SetPropertyValues(&record, 1)) {
    *error = "the library refused the setting " + name + "=" + shown;
    return false;
  }
  return true;
}

}  // namespace

// The numbers in these help texts are typed by hand and are not derived from the kExit constants.
// A changed exit code has to be changed here, in the table of its subcommand and in the combined
// one below.
const char kInspectExitCodeHelp[] = R"(Exit codes:
  0    printed
  1    the library would not load, or broke its interface (the problems are listed)
  2    a bad flag
)";

const char kRunExitCodeHelp[] = R"(Exit codes:
  0    stopped by a signal or at the end of --duration, after it connected
  1    the library would not load, refused a setting or failed
  2    a bad flag or flag value
  3    it never connected (the last reason is named)
  130  a second SIGINT or SIGTERM while stopping (exits at once)
)";

const char kCheckExitCodeHelp[] = R"(Exit codes:
  0    everything given works
  1    the library would not load, refused a setting or failed
  2    a bad flag or flag value
  3    the server cannot be reached
  4    the server refused the user name or password
  5    the server answered in a way the library does not accept
  6    a channel's camera is not on the server's list
)";

// The combined table for all subcommands. Code 3 serves two of them, so its line says what it
// means for each.
const char kExitCodeHelp[] = R"(Exit codes:
  0    success (check: everything given works)
  1    the library would not load, refused a setting or failed
  2    a bad flag or flag value, or an unknown subcommand
  3    check: the server cannot be reached; run: it never connected
  4    check: the server refused the user name or password
  5    check: the server answered in a way the library does not accept
  6    check: a channel's camera is not on the server's list
  130  run: a second SIGINT or SIGTERM while stopping (exits at once)
)";

// Returns the code it was given, so that a caller can report and leave in one statement.
int Fail(const std::string& message, int code) {
  std::cerr << "zocalorix-host: " << message << "\n";
  return code;
}

bool CheckServerFlag(const std::string& server, std::string* error) {
  if (server.empty()) {
    *error = "--server is empty";
    return false;
  }
  if (server.size() > kZoCalorixMaxServerTextLength) {
    *error = "--server " + server + ": longer than " +
             std::to_string(kZoCalorixMaxServerTextLength) + " bytes";
    return false;
  }
  for (const char c : server) {
    const bool allowed =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    if (!allowed) {
      *error = "--server " + server +
               ": give the server's address or host name alone (no port, scheme, path or "
               "blank); the port goes in --port";
      return false;
    }
  }
  return true;
}

bool ParseId(const std::string& text, uint64_t* out) {
  // strtoull skips leading blanks and accepts a sign by itself, and would turn "-1" into the
  // largest unsigned value, so these cases are refused before it is called.
  if (text.empty() || text[0] == '-' || text[0] == '+' ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  // Base 0 reads the prefix of the number: "0x10" is 16 and "010" is octal, so 8.
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // errno reports a value beyond the range, which is why it is cleared above. The comparison with
  // the end refuses trailing text such as "12abc". *out is written only after both tests pass.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *out = value;
  return true;
}

bool ParseChannelFlag(const std::string& text, ChannelFlag* out, std::string* error,
                      std::string* note) {
  std::vector<std::string> fields;
  size_t begin = 0;
  while (fields.size() < 4) {
    size_t comma = text.find(',', begin);
    if (comma == std::string::npos) break;
    fields.push_back(text.substr(begin, comma - begin));
    begin = comma + 1;
  }
  fields.push_back(text.substr(begin));
  // "1, 10.0.0.1" as people write lists: a blank kept would become part of
  // the camera address, which then matches no reading.
  bool trimmed = false;
  for (std::string& field : fields) {
    const size_t first = field.find_first_not_of(" \t");
    const size_t last = field.find_last_not_of(" \t");
    // A field of blanks only becomes empty and then counts as not given. Blanks inside a field are
    // kept, which is why the camera address is searched for them further down.
    const std::string kept =
        first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
    if (kept != field) trimmed = true;
    field = kept;
  }

  ChannelFlag wanted;
  if (fields.size() < 2) {
    *error = "--channel " + text + ": expected ID,CAMERA_IP[,LIMIT[,SCALE[,KEYWORD]]]";
    return false;
  }
  if (!ParseId(fields[0], &wanted.id)) {
    *error = "--channel " + text + ": the id " + fields[0] + " is not an unsigned number";
    return false;
  }
  if (fields[1].empty()) {
    *error = "--channel " + text + ": the camera address is empty";
    return false;
  }
  if (fields[1].find_first_of(" \t") != std::string::npos) {
    *error = "--channel " + text + ": the camera address " + fields[1] + " holds a blank";
    return false;
  }
  wanted.cameraIp = fields[1];
  if (fields.size() > 2 && !fields[2].empty()) {
    errno = 0;
    char* end = nullptr;
    double limit = std::strtod(fields[2].c_str(), &end);
    // strtod accepts "inf" and "nan", which isfinite refuses. It also skips leading white space,
    // and the trimming above removed only blanks and tabs, so a leading newline is caught by the
    // last test.
    if (errno != 0 || end != fields[2].c_str() + fields[2].size() || !std::isfinite(limit) ||
        std::isspace(static_cast<unsigned char>(fields[2][0]))) {
      *error = "--channel " + text + ": the limit " + fields[2] + " is not a decimal number";
      return false;
    }
    // The text is kept and not the parsed number, so the model gets the limit exactly as it was
    // typed.
    wanted.limit = fields[2];
  }
  if (fields.size() > 3 && !fields[3].empty()) {
    std::string scale = Lower(fields[3]);
    if (scale == "celsius") {
      wanted.scale = kZoCalorixCelsius;
    } else if (scale == "fahrenheit") {
      wanted.scale = kZoCalorixFahrenheit;
    } else {
      *error =
          "--channel " + text + ": the scale " + fields[3] + " is neither celsius nor fahrenheit";
      // "37,5" as much of Europe writes it: the comma split the limit.
      const bool digits = std::all_of(fields[3].begin(), fields[3].end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
      if (digits && !fields[2].empty() && fields[2].find('.') == std::string::npos) {
        *error += "; the limit takes a decimal point (" + fields[2] + "." + fields[3] +
                  "): commas separate the fields";
      }
      return false;
    }
  }
  if (fields.size() > 4 && !fields[4].empty()) wanted.keyword = fields[4];
  // The model's default limit is a Celsius one; read as Fahrenheit it would
  // put every reading in alarm.
  if (!wanted.limit && wanted.scale && *wanted.scale == kZoCalorixFahrenheit) {
    wanted.limit = kZoCalorixFahrenheitUpperLimit;
  }
  if (note != nullptr) {
    note->clear();
    if (trimmed) {
      *note = "--channel \"" + text + "\": the blanks around its fields are dropped: channel " +
              std::to_string(wanted.id) + ", camera " + wanted.cameraIp;
    }
  }
  *out = wanted;
  return true;
}

// Prints its own message on failure and returns the exit code. *out may then be partly filled, so
// it is to be used only after kExitOk.
int ParseRunFlags(const RunOptions& options, CheckedFlags* out) {
  std::string error;
  if (!CheckServerFlag(options.server, &error)) return Fail(error, kExitUsage);
  if (!ParseId(options.mdsId, &out->mdsId)) {
    return Fail("--mds-id " + options.mdsId + " is not an unsigned number", kExitUsage);
  }
  std::set<uint64_t> ids;
  for (const std::string& text : options.channels) {
    ChannelFlag wanted;
    std::string note;
    if (!ParseChannelFlag(text, &wanted, &error, &note)) return Fail(error, kExitUsage);
    if (!note.empty()) std::cerr << "zocalorix-host: note: " << note << "\n";
    // Ids are compared as numbers, so 16 and 0x10 are the same channel and the second is refused.
    if (!ids.insert(wanted.id).second) {
      return Fail("--channel " + text + ": the id " + std::to_string(wanted.id) + " is given twice",
                  kExitUsage);
    }
    out->channels.push_back(wanted);
  }
  if (!ReadPassword(options, &out->password, &error)) return Fail(error, kExitUsage);
  return kExitOk;
}

// Applies the settings in a fixed order: the MDS id, which AddChannel is given again, then the
// server, then the channels. It stops at the first refusal without undoing what was already set,
// so the caller has to give up the model on false.
bool ConfigureModel(IPluginModel2* model, const RunOptions& options, const CheckedFlags& flags,
                    std::string* error) {
  if (!model->SetMdsId(flags.mdsId)) {
    *error = "SetMdsId failed";
    return false;
  }
  const struct {
    const char* name;
    std::string value;
    bool secret;
  } serverSettings[] = {
      {kServerIp, options.server, false},
      {kServerPort, std::to_string(options.port), false},
      {kServerUser, options.user, false},
      {kServerPassword, flags.password, true},
  };
  for (const auto& setting : serverSettings) {
    if (!SetServerValue(model, setting.name, setting.value, setting.secret, error)) return false;
  }
  for (const ChannelFlag& wanted : flags.channels) {
    if (!SetUpChannel(model, flags.mdsId, wanted, error)) return false;
  }
  return true;
}

// Runs in four stages: check the flags, set up the model and its outputs, loop over events and
// periodic looks until the time is up or a stop request comes, then shut down and report. The
// order of the locals matters too, since early returns rely on their destruction in reverse.
int RunRun(const RunOptions& options) {
  CheckedFlags flags;
  if (int code = ParseRunFlags(options, &flags); code != kExitOk) return code;
  const uint64_t mdsId = flags.mdsId;
  const std::vector<ChannelFlag>& channels = flags.channels;

  // Before any thread exists, so that every thread inherits the mask.
  BlockStopSignals();
  // Declared ahead of the watcher and the model, which both hold its address, so it is destroyed
  // after them.
  EventQueue queue;
  SignalWatcher watcher(&queue);
  Printer printer(options.json);

  // Before the library is loaded, which reads its trace setting at its first
  // trace; destroyed after the library is closed.
  LibraryTraces traces;
  // Declared before the model handle, so that on every return the handle is destroyed while the
  // library object still exists.
  PluginLibrary library;
  std::string error;
  if (!library.Open(options.library, &error)) {
    return Fail("cannot load the library " + options.library + ": " + error, kExitFailure);
  }
  ModelHandle model(library);
  if (model.get() == nullptr) return Fail("CreatePluginModel gave no model", kExitFailure);

  // The callbacks are registered before the model starts, so the first status already reaches the
  // queue. They only hand events over; the printing is done by the loop below.
  if (!model->SetStatusCallback(&QueueStatusCallback, &queue) ||
      !model->SetDataCallback(&QueueDataCallback, &queue)) {
    return Fail("registering the callbacks failed", kExitFailure);
  }
  if (!ConfigureModel(model.get(), options, flags, &error)) return Fail(error, kExitFailure);
  LiveView live(options.server + ":" + std::to_string(options.port));
  for (const ChannelFlag& wanted : channels) {
    // The values are read back from the model instead of taken from the flags, so defaults for
    // options that were not given are shown as well.
    const Pairs values = ReadChannelValues(model.get(), wanted.id);
    live.AddChannel(wanted.id, values);
    printer.AddChannel(wanted.id, ReadChannelScale(values));
  }
  live.AllowHosts(options.webHosts);
  // Opened before the model starts, so a bad web address or CSV path ends the run before any
  // connection is tried. Open chooses the exit code itself.
  if (int code = live.Open(options.web, options.csv, &error)) return Fail(error, code);

  if (!model.Start()) return Fail("the model refused to start", kExitFailure);
  // Without waiting: the model keeps retrying by itself until it is stopped.
  if (!model->ConnectServer(false)) return Fail("ConnectServer failed", kExitFailure);

  {
    ordered_json line;
    line["event"] = "started";
    line["library"] = options.library;
    line["mds_id"] = mdsId;
    line["server"] = options.server;
    line["port"] = options.port;
    line["user"] = options.user;
    ordered_json list = ordered_json::array();
    for (const ChannelFlag& wanted : channels) list.push_back(wanted.id);
    line["channels"] = list;
    line["duration"] =
        options.duration > 0 ? ordered_json(options.duration) : ordered_json(nullptr);
    printer.Line(line, "started: " + std::to_string(channels.size()) + " channel(s), server " +
                           options.server + ":" + std::to_string(options.port) + " as " +
                           options.user + (options.duration > 0 ? "" : " (Ctrl-C to stop)"));
  }
  if (live.serving()) {
    ordered_json line;
    line["event"] = "web";
    line["url"] = live.Url();
    printer.Line(line, live.Url());
  }

  using Clock = std::chrono::steady_clock;
  const bool timed = options.duration > 0;
  // The steady clock keeps the length of the run independent of changes to the system time. The
  // count begins after the set-up, and without a duration this value is not consulted.
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timed ? options.duration : 0));
  std::string reason = "duration";
  // Why the model is not connected, from the library's traces and the
  // model's state, looked at often while it is not connected.
  ConnectionWatch watch;
  const std::string server = options.server + ":" + std::to_string(options.port);
  auto readTraces = [&traces, &watch, &printer, &server, &live](Clock::time_point now) {
    for (const std::string& line : traces.ReadNew()) {
      LibraryTrace trace;
      if (!ParseLibraryTrace(line, &trace)) continue;
      if (auto report = watch.OnTrace(trace, now)) printer.Problem(*report, server, &live);
    }
  };
  // What the camera list says of each channel's camera: told to the view,
  // and printed when a note first comes or changes.
  ProbeTarget listTarget;
  listTarget.host = options.server;
  listTarget.port = options.port;
  listTarget.user = options.user;
  listTarget.password = flags.password;
  // Short bounds: the server has just answered the library, and the request
  // under way holds up the end of the run.
  listTarget.connectTimeout = std::chrono::milliseconds(2000);
  listTarget.totalTimeout = std::chrono::milliseconds(4000);
  CameraListing listing(listTarget);
  // Holds the note last told for each channel, so that a list fetched again at a reconnection does
  // not repeat it.
  std::map<uint64_t, std::string> cameraNotes;
  auto takeListing = [&listing, &cameraNotes, &channels, &live, &printer] {
    const std::optional<ProbeResult> result = listing.Take();
    if (!result) return;
    for (const ChannelFlag& channel : channels) {
      const std::optional<std::string> note = CameraListNote(*result, channel.cameraIp);
      // A channel without an entry compares as an empty note, so an empty first note changes
      // nothing. A result that says nothing of the camera leaves the earlier note standing.
      if (!note || cameraNotes[channel.id] == *note) continue;
      cameraNotes[channel.id] = *note;
      live.SetCameraNote(channel.id, *note);
      // A note that turns empty still goes to the view, replacing the old one there, but prints no
      // line.
      if (!note->empty()) printer.CameraNote(channel, *note);
    }
  };
  auto look = [&](Clock::time_point now) {
    // New traces are handed to the watch before the state and the tick, so that Tick decides with
    // the latest reasons at hand.
    readTraces(now);
    takeListing();
    int32_t state = 0;
    if (model->GetConnectionState(&state)) watch.OnState(state, now);
    if (auto report = watch.Tick(now)) printer.Problem(*report, server, &live);
  };
  auto print = [&printer, &live, &watch, &listing](const HostEvent& event) {
    // Each transaction is parsed once and the result shared by the view and the printer. Other
    // events carry an empty view.
    const TransactionView view = event.kind == HostEvent::Kind::kTransaction
                                     ? ParseTransaction(event.text)
                                     : TransactionView();
    live.Feed(event, view);
    if (event.kind == HostEvent::Kind::kStatus) {
      watch.OnStatus(event.code, Clock::now());
      printer.Status(event);
      // The request is only started here; a later look picks up its result, so printing does not
      // wait for the server.
      if (event.code == kStatusConnected) listing.Connected();
    }
    if (event.kind == HostEvent::Kind::kTransaction) printer.Transaction(event, view);
  };
  Clock::time_point nextLook = Clock::now();
  while (true) {
    Clock::time_point now = Clock::now();
    if (timed && now >= end) break;
    // The look is tested before an event is taken, so a steady stream of events cannot put it off.
    if (now >= nextLook) {
      look(now);
      nextLook = now + (watch.connected() ? kLookConnected : kLookDisconnected);
    }
    // With 40 ms of the run left and the next look 100 ms away, the wait ends after 40 ms, so a
    // timed run does not overshoot its end by a whole interval.
    Clock::time_point wake = timed ? std::min(nextLook, end) : nextLook;
    HostEvent event;
    // Nothing came before the wake time: go round again to test the end of the run and the next
    // look.
    if (!queue.WaitPop(&event, wake)) continue;
    if (event.kind == HostEvent::Kind::kStopRequest) {
      // Events still in the queue at this point are not lost, as the queue is drained after the
      // model is released.
      reason = event.reason;
      break;
    }
    print(event);
  }

  // Stop first (it may still report the disconnection), then make sure that
  // nothing can call into the queue any more, then release.
  DelayedAction notice(std::chrono::seconds(1), [] {
    std::cerr << "zocalorix-host: stopping (waits for the request under way, at most 10 s; a "
                 "second Ctrl-C exits at once)\n";
  });
  live.Stopping();
  // The results of Stop and Release are kept and judged only at the very end, so that a failure
  // does not suppress the remaining events and the summary.
  bool stopped = model.Stop();
  model->SetDataCallback(nullptr, nullptr);
  model->SetStatusCallback(nullptr, nullptr);
  bool released = model.Release();
  // Cancelled once the slow calls are done, so a quick stop does not print the notice.
  notice.Cancel();
  HostEvent event;
  while (queue.TryPop(&event)) print(event);
  // A last look without waiting. A request still under way is not reported, though the destructor
  // of listing waits for it.
  takeListing();
  // What the last attempt found, and the user's trace setting served to the
  // end.
  readTraces(Clock::now());

  ordered_json line;
  line["event"] = "stopped";
  line["reason"] = reason;
  line["status_events"] = printer.statusEvents();
  line["transactions"] = printer.transactions();
  const bool everConnected = printer.everConnected();
  // The last reason is asked for only when no connection was made. A run that connected and then
  // lost the server reports null here.
  const std::optional<ConnectionWatch::Report> last =
      everConnected ? std::nullopt : watch.LastReason(Clock::now());
  line["ever_connected"] = everConnected;
  if (last) {
    ordered_json problem;
    problem["class"] = TraceFaultName(last->fault);
    problem["reason"] = Printer::ShownReason(last->reason, server);
    problem["site"] = last->site;
    problem["attempts"] = last->attempts;
    line["last_problem"] = problem;
  } else {
    line["last_problem"] = nullptr;
  }
  printer.Line(line, "stopped (" + reason + "): " + std::to_string(printer.statusEvents()) +
                         " status event(s), " + std::to_string(printer.transactions()) +
                         " transaction(s)");
  printer.Summary(channels, everConnected);
  // The order ranks the failures: one from Stop or Release hides the exit code for never having
  // connected.
  if (!stopped) return Fail("Stop failed", kExitFailure);
  if (!released) return Fail("ReleasePluginModel failed", kExitFailure);
  if (!everConnected) {
    if (!last) {
      return Fail("never connected to " + server +
                      ", and the library's traces gave no reason; `zocalorix-host check` tells "
                      "why",
                  kExitUnreachable);
    }
    return Fail("never connected to " + server + ": " + TraceFaultName(last->fault) + ": " +
                    Printer::ShownReason(last->reason, server) + " (" +
                    std::to_string(last->attempts) +
                    " failed attempt(s)); `zocalorix-host check` tells more",
                kExitUnreachable);
  }
  return kExitOk;
}

}  // namespace zocalorix_host
