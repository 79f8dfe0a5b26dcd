// SPDX-License-Identifier: Apache-2.0
#include "check_command.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "delayed_action.h"
#include "event_queue.h"
#include "host_output.h"
#include "host_platform.h"
#include "library_traces.h"
#include "plugin_library.h"
#include "server_probe.h"
#include "temperature_unit.h"
#include "transaction_view.h"
#include "zocalorix/settings.h"

namespace zocalorix_host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The whole command answers within kTotalBound; its steps share it.
constexpr seconds kTotalBound(25);
// Past this the watchdog gives the verdict itself.
constexpr milliseconds kWatchdog(24000);
constexpr milliseconds kProbeConnect(5000);
constexpr milliseconds kProbeTotal(7000);
// The library's connect ends by itself well within this (its connect and
// read bounds); its readings are waited for until kReadingsEnd.
constexpr seconds kConnectEnd(19);
constexpr seconds kReadingsEnd(21);
constexpr seconds kReadingsWait(8);

std::string Quote(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int ExitCodeOf(FailureClass failure) {
  switch (failure) {
    case FailureClass::kNone:
      return kExitOk;
    case FailureClass::kUnreachable:
      return kExitUnreachable;
    case FailureClass::kCredentials:
      return kExitCredentials;
    case FailureClass::kProtocol:
      return kExitProtocol;
    case FailureClass::kNoSuchCamera:
      return kExitNoSuchCamera;
  }
  return kExitFailure;
}

void Say(const std::string& line) { WriteOut(line + "\n"); }

struct Finding {
  FailureClass failure = FailureClass::kNone;
  std::string reason;

  // Keeps the most fundamental failure: the one that hides the others.
  void Add(FailureClass candidate, const std::string& why) {
    if (candidate == FailureClass::kNone) return;
    if (failure == FailureClass::kNone || candidate < failure) {
      failure = candidate;
      reason = why;
    }
  }
};

}  // namespace

int RunCheck(const CheckOptions& options) {
  const Clock::time_point start = Clock::now();
  CheckedFlags flags;
  if (int code = ParseRunFlags(options.server, &flags); code != kExitOk) return code;
  const RunOptions& server = options.server;
  IgnoreBrokenPipe();

  DelayedAction watchdog(kWatchdog, [] {
    WriteOut("verdict: FAIL (protocol): no verdict within " + std::to_string(kTotalBound.count()) +
             " s: the server holds the requests open\n");
    _exit(kExitProtocol);
  });

  const std::string where = server.server + ":" + std::to_string(server.port);
  Say("check: server " + where + " as user " + Quote(server.user) + ", " +
      std::to_string(flags.channels.size()) + " channel(s)");

  // 1. The tool's own probe.
  ProbeTarget target;
  target.host = server.server;
  target.port = server.port;
  target.user = server.user;
  target.password = flags.password;
  target.connectTimeout = kProbeConnect;
  target.totalTimeout = kProbeTotal;
  const ProbeResult probe = ProbeServer(target);
  // The cameras the library can poll, in the server's order, and their
  // addresses for lookups.
  const std::vector<ProbeCamera> usable = probe.UsableCameras();
  std::set<std::string> usableIps;
  for (const ProbeCamera& camera : usable) usableIps.insert(camera.ip);
  Finding finding;
  finding.Add(probe.failure, probe.reason);
  Say(std::string("probe: reached: ") + (probe.reached ? "yes" : "no"));
  if (probe.reached) {
    // Only a 401 says no; a server that never answered, or answered in a way
    // the library refuses, has not said.
    const char* authenticated = probe.authenticated                           ? "yes"
                                : probe.failure == FailureClass::kCredentials ? "no"
                                                                              : "unknown";
    Say(std::string("probe: authenticated: ") + authenticated +
        (probe.statusLine.empty() ? " (the server sent no status line)"
                                  : " (status line " + Quote(probe.statusLine) + ")"));
  }
  if (probe.authenticated) {
    Say("probe: cameras listed: " + std::to_string(probe.cameras.size()) +
        ", usable: " + std::to_string(usable.size()));
    for (const ProbeCamera& camera : probe.cameras) {
      Say("  camera " + std::to_string(camera.number) + " id=" + Quote(camera.id) +
          " ip=" + Quote(camera.ip) + (camera.thermal ? " thermal" : " not thermal") +
          (camera.problem.empty() || camera.problem == "not thermal"
               ? ""
               : " (" + camera.problem + ")"));
    }
  }
  if (probe.failure != FailureClass::kNone) Say("probe: " + probe.reason);

  // 2. The library, connected as `run` connects it, its traces in a file.
  // The library is closed before the verdict, so that its runtime's last
  // console line comes before it.
  LibraryTraces traces;
  EventQueue queue;
  bool connected = false;
  std::map<uint64_t, HostEvent> firstReading;
  {
    PluginLibrary library;
    std::string error;
    if (!library.Open(server.library, &error)) {
      return Fail("cannot load the library " + server.library + ": " + error, kExitFailure);
    }
    ModelHandle model(library);
    if (model.get() == nullptr) return Fail("CreatePluginModel gave no model", kExitFailure);
    if (!model->SetStatusCallback(&QueueStatusCallback, &queue) ||
        !model->SetDataCallback(&QueueDataCallback, &queue)) {
      return Fail("registering the callbacks failed", kExitFailure);
    }
    if (!ConfigureModel(model.get(), server, flags, &error)) return Fail(error, kExitFailure);
    if (!model.Start()) return Fail("the model refused to start", kExitFailure);

    // The connect waits for the library's own bounds; it runs aside so that
    // the command's bound holds whatever it does.
    IPluginModel2* raw = model.get();
    auto connecting = std::async(std::launch::async, [raw] { return raw->ConnectServer(true); });
    if (connecting.wait_until(start + kConnectEnd) == std::future_status::ready) {
      connected = connecting.get();
    }
    Say(std::string("library: connected: ") + (connected ? "yes" : "no"));

    if (connected) {
      // Every channel whose camera the library polls gets its first reading.
      size_t expected = 0;
      for (const ChannelFlag& channel : flags.channels) {
        if (usableIps.count(channel.cameraIp) != 0) ++expected;
      }
      const Clock::time_point end = std::min(start + kReadingsEnd, Clock::now() + kReadingsWait);
      HostEvent event;
      while (firstReading.size() < expected && queue.WaitPop(&event, end)) {
        if (event.kind == HostEvent::Kind::kTransaction) {
          firstReading.emplace(event.channelId, event);
        }
      }
    }
    model.Stop();
    // Before the release, which the connect must not outlive. It has ended
    // by now, or ends at once: Stop ended the worker that answers it.
    if (connecting.valid()) connecting.wait();
    model->SetDataCallback(nullptr, nullptr);
    model->SetStatusCallback(nullptr, nullptr);
    model.Release();
  }

  const std::vector<std::string> libraryTraces = traces.ReadNew();
  for (const std::string& trace : libraryTraces) Say("library: " + trace);
  // A failure the probe found explains why the library did not connect;
  // without one, the library's last failure trace is the reason, in its
  // site's class (protocol when no trace has one).
  if (!connected && probe.failure == FailureClass::kNone) {
    std::string why = "the library did not connect";
    FailureClass failure = FailureClass::kProtocol;
    LibraryTrace last;
    LibraryTrace lastFailure;
    for (const std::string& line : libraryTraces) {
      LibraryTrace trace;
      if (!ParseLibraryTrace(line, &trace)) continue;
      last = trace;
      if (TraceSiteFault(trace.site) != TraceFault::kNone) lastFailure = trace;
    }
    if (lastFailure.site >= 0) {
      why += ": " + lastFailure.message;
      failure = TraceSiteFault(lastFailure.site);
    } else if (last.site >= 0) {
      why += ": " + last.message;
    }
    finding.Add(failure, why);
  }

  // 3. The channels.
  for (const ChannelFlag& channel : flags.channels) {
    const std::string label =
        "channel " + std::to_string(channel.id) + " (camera " + channel.cameraIp + ")";
    if (!probe.authenticated) {
      Say(label + ": not checked, the server's list is not known");
      continue;
    }
    if (usableIps.count(channel.cameraIp) == 0) {
      std::string known;
      for (const ProbeCamera& camera : usable) {
        known += (known.empty() ? "" : ", ") + camera.ip;
      }
      const std::string why = label + ": the camera is not on the server's list" +
                              (known.empty() ? std::string() : " (it lists " + known + ")");
      Say(why);
      finding.Add(FailureClass::kNoSuchCamera, why);
      continue;
    }
    const auto reading = firstReading.find(channel.id);
    if (reading == firstReading.end()) {
      const std::string why = label + ": on the list, but no reading came" +
                              (connected ? " within the check's time" : "");
      Say(why);
      finding.Add(FailureClass::kProtocol, why);
      continue;
    }
    const TransactionView view = ParseTransaction(reading->second.text);
    const bool fahrenheit = channel.scale && *channel.scale != kZoCalorixCelsius;
    const std::string unit = " " + UnitSign(fahrenheit);
    Say(label + ": on the list; first reading max=" + view.maxText.value_or("?") + unit +
        " ulimit=" + view.ulimitText.value_or("?") + unit + " (set as " +
        channel.limit.value_or(kZoCalorixDefaultUpperLimit) + ")" + (view.alarm() ? " ALARM" : "") +
        "; transaction " + Quote(reading->second.text));
  }

  watchdog.Cancel();
  const double took =
      std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() / 1000.0;
  char tookText[32];
  std::snprintf(tookText, sizeof(tookText), "%.1f", took);
  if (finding.failure == FailureClass::kNone) {
    Say(std::string("verdict: OK: ") + where + " reached, credentials accepted, " +
        std::to_string(usable.size()) + " thermal camera(s), " +
        std::to_string(flags.channels.size()) + " channel(s) with readings (" + tookText + " s)");
  } else {
    std::string reason = finding.reason;
    if (finding.failure == FailureClass::kCredentials && server.passwordEnv.empty() &&
        server.passwordFile.empty()) {
      reason += "; no password was given (--password-file FILE or --password-env VAR)";
    }
    Say(std::string("verdict: FAIL (") + FailureClassName(finding.failure) + "): " + reason);
  }
  return ExitCodeOf(finding.failure);
}

}  // namespace zocalorix_host
