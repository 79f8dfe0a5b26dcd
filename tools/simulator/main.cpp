// SPDX-License-Identifier: Apache-2.0
// zocalorix-sim: the stand-in ZoCalorix thermal server as a program.
//
// Serves on 127.0.0.1 (or --bind) until SIGINT or SIGTERM (or --duration),
// and re-reads its configuration file whenever the file changes and on
// SIGHUP. Its first line on standard output is always "port <N>\n", with the
// port it listens on; diagnostics, the camera list among them, go to
// standard error, and with --log one line per request goes to a file.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/flag_words.h"
#include "tools/simulator/simulator_config.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using zocalorix_sim::FileConfig;
using zocalorix_sim::ServerSettings;

// Runs the simulator as a command-line program: flags become a base configuration, an optional
// JSON file is merged over it, and the result is applied to a ThermalSimulator before it starts.
// After start-up the main thread only waits for signals and timer ticks, re-reading the file when
// its stamp changes or SIGHUP arrives. Every reload merges into the same untouched base, so
// earlier file contents leave no trace. Signals have to be blocked before Start, and the port line
// is printed after it, once the real port is known.
constexpr char kPasswordVariable[] = "ZOCALORIX_SIM_PASSWORD";
// The help text promises a reload within a second of a change; a longer interval here would have
// to stay below that.
constexpr auto kConfigPoll = std::chrono::milliseconds(500);

// Users read this as the program's contract, so the exit codes, the "port <N>" line, the default
// user and the reload timing described here have to change together with the code below.
constexpr char kFooter[] = R"help(Output:
  The first line on standard output is "port <N>" (then a line feed), N being
  the port it listens on (the one chosen when --port is 0). Diagnostics,
  configuration reloads and the camera list ("cameras: cam1 10.0.0.1, ...",
  at start and after every reload) are reported on standard error.
  --log FILE appends one line per request:
    <UTC time> <peer address:port> "<request line>" <status or closed/reset/held>
      [fault=<name>] credentials matched|refused|not checked
  The request line is all that is logged of a request: never its header
  fields, so never its credentials.

Limits: a connection that sends nothing for 10 s before its request is
  complete is closed. At most 1024 connections are open at once (fewer when
  the descriptor limit, ulimit -n, is lower); a new one then takes the place
  of the one silent the longest, or waits while every one is being served.

Signals: SIGINT and SIGTERM stop it (exit 0); SIGHUP re-reads --config.

Exit codes: 0 stopped normally, 1 cannot listen (a port in use: "address in
  use"), 2 bad flags or configuration.

Protocol (one request per connection, closed after the reply):
  GET /core.cgi?command=get_camera_list
  GET /core.cgi?command=get_thermal_status&camera_id=<ID, percent-decoded>
  Replies "HTTP/1.0 200 OK", header fields, a blank line, key=value lines
  ended by CR LF, and a closing blank line. 401 for bad credentials, 404 for an
  unknown camera or path, 400 for anything else.

Credentials:
  With --user (or "user" in the file) every request needs
  "Authorization: Basic base64(user:password)". The password comes from
  --password-file (its first line) or the ZOCALORIX_SIM_PASSWORD environment
  variable, never from the command line; there is no built-in password.
  A password source without a user checks the user "admin". Without either,
  every request is accepted.

Faults (--fault, "fault"): none, refuse (port closed), never-answer, slow (one
  byte per --slow-delay-ms), close-in-header, close-in-body, reset (RST),
  http11 ("HTTP/1.1 200"), unauthorized (401), missing-keys, long-token
  (a 10000-character value), unterminated-close (no closing blank line, then
  close), unterminated-stream (body lines without end), garbage, raw (the
  file's "raw_reply" text, then close), unanswered-connect (the port listens
  but never accepts: connects time out; per camera as never-answer).

Profiles (--profile, "profile"): how max_temperature moves per request:
  constant                              the configured max_temperature
  sequence:V1,V2,...                    one value per request, cycling
  walk[:seed=N,low=A,high=B,step=S]     seeded random walk within [low, high]
  fever[:period_ms=N,base=A,peak=B]     base -> peak (above 37.5) -> base, each period

Configuration file (JSON, re-read within a second of every change; it
overrides the flags, and keys left out keep the flags' values):
  { "user": "admin", "password_file": "/path", "auth": true,
    "fault": "none", "slow_delay_ms": 10, "raw_reply": "",
    "cameras": [
      { "number": 1, "id": "cam1", "ip": "10.0.0.1",      (these three required)
        "is_thermal": 1, "max_temperature": 36.6, "min_temperature": 30.1,
        "ht_is_alarm": "auto",                            ("auto": max >= 37.5, or an integer)
        "profile": "constant", "fault": "none",           (per-camera fault: its status requests)
        "omit": ["ip"] } ] }                              (keys left out of the replies:
                                                           max_temperature, min_temperature,
                                                           ht_is_alarm, is_thermal, id, ip)
  A file that cannot be read or parsed at start is an error; on a reload the
  previous configuration stays and the problem is reported.

Quick setup (--cameras N): cameras 1..N with ids cam1..camN, ips 10.0.0.1..,
  thermal, max 36.6, min 30.1, ht_is_alarm auto, and --profile.
)help";

// The error text is left without the program's prefix, because both callers put the configuration
// path in front of it. They differ in what follows: at start a failure ends the program, on a
// reload it is reported and the old settings stay.
bool LoadFile(const std::string& path, FileConfig* config, std::string* error) {
  std::string text;
  if (!zocalorix_sim::ReadTextFile(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  return zocalorix_sim::ParseFileConfig(text, config, error);
}

// "cameras: cam1 10.0.0.1, cam2 10.0.0.2" (ids and ips as the list gives them).
std::string CameraLine(const std::vector<zocalorix_sim::CameraConfig>& cameras) {
  std::ostringstream line;
  line << "zocalorix-sim: cameras:";
  if (cameras.empty()) line << " none";
  // The first camera follows the colon after a space and later ones after a comma, so no trailing
  // separator has to be removed.
  const char* separator = " ";
  for (const auto& camera : cameras) {
    line << separator << camera.id << " " << camera.ip
         << (camera.is_thermal == 1 ? "" : " (not thermal)");
    separator = ", ";
  }
  line << "\n";
  return line.str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zocalorix-sim: a stand-in ZoCalorix thermal-camera server on 127.0.0.1"};
  app.footer(kFooter);
  int port = 0;
  std::string bind = "127.0.0.1";
  std::string config_path;
  std::string user;
  std::string password_file;
  int cameras = 1;
  std::string profile_text = "constant";
  std::string fault_text = "none";
  int slow_delay_ms = 10;
  double duration = 0;
  std::string log_path;
  app.set_version_flag("--version", std::string("zocalorix-sim ") + ZOCALORIX_VERSION);
  app.add_option("--port", port, "TCP port; 0 picks a free one (printed as \"port <N>\")")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--bind", bind, "IPv4 address to listen on (0.0.0.0: every interface)")
      ->check(CLI::ValidIPV4)
      ->capture_default_str();
  app.add_option("--log", log_path, "append one line per request to this file");
  app.add_option("--config", config_path, "JSON configuration file, re-read when it changes")
      ->check(CLI::ExistingFile);
  app.add_option("--user", user, "check Basic credentials for this user");
  app.add_option("--password-file", password_file,
                 "file whose first line is the password (else $ZOCALORIX_SIM_PASSWORD)")
      ->check(CLI::ExistingFile);
  app.add_option("--cameras", cameras, "quick setup: cameras 1..N (a file's cameras replace them)")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  app.add_option("--profile", profile_text, "temperature profile of the quick-setup cameras")
      ->capture_default_str();
  app.add_option("--fault", fault_text, "whole-server fault")->capture_default_str();
  app.add_option("--slow-delay-ms", slow_delay_ms, "pause between bytes of the slow fault")
      ->check(CLI::Range(1, 600000))
      ->capture_default_str();
  app.add_option("--duration", duration, "seconds to run; 0 runs until SIGINT or SIGTERM")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  // A mistyped flag is named with the one meant, as the host names it.
  if (std::string error; !zocalorix_tools::CheckFlagWords(
          std::vector<std::string>(argv + 1, argv + argc), zocalorix_tools::KnownFlags(&app),
          &error,
          std::string("--password-file FILE or the environment variable ") + kPasswordVariable)) {
    std::cerr << "zocalorix-sim: " << error << "\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Every usage error exits 2, as the reference host's do.
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::string error;
  const auto profile = zocalorix_sim::ParseProfile(profile_text, &error);
  if (!profile) {
    std::cerr << "zocalorix-sim: --profile: " << error << "\n";
    return 2;
  }
  const auto fault = zocalorix_sim::ParseFault(fault_text);
  if (!fault) {
    std::cerr << "zocalorix-sim: --fault: unknown fault '" << fault_text << "' ("
              << zocalorix_sim::FaultNames() << ")\n";
    return 2;
  }

  ServerSettings base;
  base.fault = *fault;
  base.slow_delay = std::chrono::milliseconds(slow_delay_ms);
  base.cameras = zocalorix_sim::QuickCameras(cameras, *profile);
  if (!password_file.empty()) {
    if (!zocalorix_sim::ReadPasswordFile(password_file, &base.password, &error)) {
      std::cerr << "zocalorix-sim: " << error << "\n";
      return 2;
    }
    base.password_set = true;
  } else if (const char* password = std::getenv(kPasswordVariable)) {
    base.password = password;
    base.password_set = true;
  }
  if (!user.empty() || base.password_set) {
    base.check_auth = true;
    base.user = user.empty() ? "admin" : user;
  }

  ServerSettings settings = base;
  std::optional<zocalorix_sim::FileStamp> stamp;
  if (!config_path.empty()) {
    stamp = zocalorix_sim::StampOf(config_path);
    FileConfig file;
    if (!LoadFile(config_path, &file, &error) ||
        !zocalorix_sim::MergeSettings(base, file, &settings, &error)) {
      std::cerr << "zocalorix-sim: " << config_path << ": " << error << "\n";
      return 2;
    }
  } else if (base.check_auth && !base.password_set) {
    std::cerr << "zocalorix-sim: no password for user '" << base.user
              << "': give --password-file or " << kPasswordVariable << "\n";
    return 2;
  }
  if (!settings.check_auth) {
    std::cerr << "zocalorix-sim: no credentials configured: every request is accepted\n";
  }

  // The serving thread inherits this mask, so the signals reach only
  // sigtimedwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::ofstream log;
  if (!log_path.empty()) {
    log.open(log_path, std::ios::app);
    if (!log) {
      std::cerr << "zocalorix-sim: cannot open the log file " << log_path << "\n";
      return 2;
    }
  }

  zocalorix_sim::ThermalSimulator simulator;
  zocalorix_sim::ApplySettings(settings, &simulator);
  if (!simulator.SetBindAddress(bind)) {
    std::cerr << "zocalorix-sim: --bind " << bind << ": not an IPv4 address\n";
    return 2;
  }
  if (log.is_open()) {
    simulator.SetRequestLog([&log](const std::string& line) { log << line << std::flush; });
  }
  if (!simulator.Start(static_cast<uint16_t>(port))) {
    const int reason = simulator.StartError();
    std::cerr << "zocalorix-sim: cannot listen on " << bind << ":" << port << ": "
              << (reason == EADDRINUSE ? "address in use" : std::strerror(reason)) << "\n";
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(simulator.Port()));
  std::fflush(stdout);
  std::cerr << "zocalorix-sim: serving " << settings.cameras.size() << " camera(s) on " << bind
            << ":" << simulator.Port() << "\n"
            << CameraLine(settings.cameras);

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(duration));
  auto next_poll = started + kConfigPoll;
  while (true) {
    auto wake = next_poll;
    if (duration > 0 && deadline < wake) wake = deadline;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
    timespec timeout{};
    if (wait.count() > 0) {
      timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
      timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    }
    const int signal_number = sigtimedwait(&signals, nullptr, &timeout);
    if (signal_number == SIGINT || signal_number == SIGTERM) break;
    const bool hangup = signal_number == SIGHUP;
    if (hangup && config_path.empty()) {
      std::cerr << "zocalorix-sim: SIGHUP: no --config file to re-read\n";
    }
    const auto now = Clock::now();
    if (duration > 0 && now >= deadline) break;
    if (now < next_poll && !hangup) continue;
    next_poll = now + kConfigPoll;
    if (config_path.empty()) continue;
    const auto current = zocalorix_sim::StampOf(config_path);
    if (current == stamp && !hangup) continue;
    stamp = current;
    FileConfig file;
    ServerSettings reloaded;
    if (!LoadFile(config_path, &file, &error) ||
        !zocalorix_sim::MergeSettings(base, file, &reloaded, &error)) {
      std::cerr << "zocalorix-sim: " << config_path << ": " << error
                << " (keeping the previous configuration)\n";
      continue;
    }
    zocalorix_sim::ApplySettings(reloaded, &simulator);
    std::cerr << "zocalorix-sim: reloaded " << config_path << ": " << reloaded.cameras.size()
              << " camera(s), fault " << zocalorix_sim::FaultName(reloaded.fault) << "\n"
              << CameraLine(reloaded.cameras);
  }
  simulator.Stop();
  return 0;
}
