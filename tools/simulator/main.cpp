// zocalorix-sim: the stand-in ZoCalorix thermal server as a program.
//
// Serves on 127.0.0.1 until SIGINT or SIGTERM (or --duration), and re-reads
// its configuration file whenever the file changes. Its first line on
// standard output is always "port <N>\n", with the port it listens on;
// diagnostics go to standard error.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "tools/simulator/simulator_config.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using zocalorix_sim::FileConfig;
using zocalorix_sim::ServerSettings;

constexpr char kPasswordVariable[] = "ZOCALORIX_SIM_PASSWORD";
constexpr auto kConfigPoll = std::chrono::milliseconds(500);

constexpr char kFooter[] = R"help(Output:
  The first line on standard output is "port <N>" (then a line feed), N being
  the port it listens on (the one chosen when --port is 0). Diagnostics and
  configuration reloads are reported on standard error.

Protocol (127.0.0.1 only; one request per connection, closed after the reply):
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
  file's "raw_reply" text, then close).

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

bool LoadFile(const std::string& path, FileConfig* config, std::string* error) {
  std::string text;
  if (!zocalorix_sim::ReadTextFile(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  return zocalorix_sim::ParseFileConfig(text, config, error);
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
  app.add_option("--port", port, "TCP port; 0 picks a free one (printed as \"port <N>\")")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--bind", bind, "listening address; only 127.0.0.1 is accepted")
      ->check(CLI::IsMember({"127.0.0.1"}))
      ->capture_default_str();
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
  CLI11_PARSE(app, argc, argv);

  std::string error;
  const auto profile = zocalorix_sim::ParseProfile(profile_text, &error);
  if (!profile) {
    std::cerr << "zocalorix-sim: --profile: " << error << "\n";
    return 2;
  }
  const auto fault = zocalorix_sim::ParseFault(fault_text);
  if (!fault) {
    std::cerr << "zocalorix-sim: --fault: unknown fault '" << fault_text << "'\n";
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
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  zocalorix_sim::ThermalSimulator simulator;
  zocalorix_sim::ApplySettings(settings, &simulator);
  if (!simulator.Start(static_cast<uint16_t>(port))) {
    std::cerr << "zocalorix-sim: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(simulator.Port()));
  std::fflush(stdout);
  std::cerr << "zocalorix-sim: serving " << settings.cameras.size()
            << " camera(s) on 127.0.0.1:" << simulator.Port() << "\n";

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
    const auto now = Clock::now();
    if (duration > 0 && now >= deadline) break;
    if (now < next_poll) continue;
    next_poll = now + kConfigPoll;
    if (config_path.empty()) continue;
    const auto current = zocalorix_sim::StampOf(config_path);
    if (current == stamp) continue;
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
              << " camera(s), fault " << zocalorix_sim::FaultName(reloaded.fault) << "\n";
  }
  simulator.Stop();
  return 0;
}
