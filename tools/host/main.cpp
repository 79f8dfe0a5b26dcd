// SPDX-License-Identifier: Apache-2.0
// zocalorix-host: a reference host for the ZoCalorix metadata-model plug-in.
// It loads the library with dlopen and drives it only through the public
// interface, as a video-management host built elsewhere would.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "check_command.h"
#include "flag_check.h"
#include "host_output.h"
#include "host_platform.h"
#include "inspect_command.h"
#include "plugin_library.h"
#include "run_command.h"
#include "zocalorix/settings.h"

namespace {

using namespace zocalorix_host;

// --duration: a positive number of seconds that the clock can hold.
CLI::Validator PositiveSeconds() {
  return CLI::Validator([](std::string& text) { return CheckDurationText(text); }, "SECONDS");
}

// --port: a number in the range the library accepts.
CLI::Validator PortNumber() {
  return CLI::Validator(
      [](std::string& text) {
        return CheckPortText(text, static_cast<int>(kZoCalorixMinServerPort),
                             static_cast<int>(kZoCalorixMaxServerPort));
      },
      "PORT");
}

// The server, credential and channel flags that run and check share.
void AddServerFlags(CLI::App* command, RunOptions* options) {
  command->add_option("--library", options->library, "Path of the plug-in library")
      ->capture_default_str();
  command
      ->add_option("--server", options->server,
                   "Thermal server address or host name alone (no port, no scheme)")
      ->required();
  command
      ->add_option("--port", options->port,
                   "Thermal server HTTP port, 80 to 65535 (the range the library accepts)")
      ->required()
      ->check(PortNumber());
  command->add_option("--user", options->user, "Thermal server user name")->required();
  CLI::Option* passwordEnv = command->add_option(
      "--password-env", options->passwordEnv, "Read the password from this environment variable");
  CLI::Option* passwordFile =
      command->add_option("--password-file", options->passwordFile,
                          "Read the password from this file (one trailing newline is dropped)");
  passwordEnv->excludes(passwordFile);
  command
      ->add_option("--channel", options->channels,
                   "ID,CAMERA_IP[,LIMIT[,SCALE[,KEYWORD]]]; SCALE is celsius or fahrenheit (a "
                   "Fahrenheit channel without LIMIT gets 99.5); repeatable")
      ->take_all();
  command->add_option("--mds-id", options->mdsId, "The model's id (decimal or 0x hex)")
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 from here on: Windows' own argv would hold a folder named
  // "Prüf" or "测试" in the ANSI code page, or as question marks.
  PrepareConsoleOutput();
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  const char* const* const utf8Argv = pointers.data();

  CLI::App app{"Reference host for the ZoCalorix metadata-model plug-in", "zocalorix-host"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("zocalorix-host ") + ZOCALORIX_VERSION);

  const std::string defaultLibrary = DefaultLibraryPath();

  InspectOptions inspect;
  inspect.library = defaultLibrary;
  CLI::App* inspectCommand =
      app.add_subcommand("inspect", "Print the model's identity, channel types and settings");
  inspectCommand->add_option("--library", inspect.library, "Path of the plug-in library")
      ->capture_default_str();
  inspectCommand->add_flag("--json", inspect.json, "Print one JSON document");

  RunOptions run;
  run.library = defaultLibrary;
  CLI::App* runCommand = app.add_subcommand(
      "run", "Connect a model to a thermal server and print its events and transactions");
  AddServerFlags(runCommand, &run);
  runCommand
      ->add_option("--duration", run.duration,
                   "Stop after this many seconds (default: at a signal)")
      ->check(PositiveSeconds());
  runCommand->add_flag("--json", run.json, "Print one JSON object per line");
  // The address is checked when the view opens, with a message of its own.
  CLI::Option* web = runCommand->add_option(
      "--web", run.web,
      "Serve a live view on [ADDRESS:]PORT (127.0.0.1 unless given; 0: any free port)");
  runCommand
      ->add_option("--web-allow-host", run.webHosts,
                   "A further name or address by which browsers reach the live view (it "
                   "answers only localhost, 127.0.0.1, [::1] and the --web address); repeatable")
      ->needs(web);
  runCommand->add_option(
      "--csv", run.csv,
      "Write every transaction, connection event and report of why the model is not "
      "connected as a CSV row to FILE");

  CheckOptions check;
  check.server.library = defaultLibrary;
  CLI::App* checkCommand = app.add_subcommand(
      "check",
      "Commission a server: reachable, credentials accepted, its cameras, and for each channel "
      "its camera and first reading; one verdict line, within 25 s");
  AddServerFlags(checkCommand, &check.server);
  inspectCommand->footer(kInspectExitCodeHelp);
  runCommand->footer(kRunExitCodeHelp);
  checkCommand->footer(kCheckExitCodeHelp);
  app.footer(kExitCodeHelp);

  // A first word that is no flag and no subcommand is named for what it is;
  // an unknown flag of a subcommand is named before any "is required".
  if (argc > 1 && arguments[1][0] != '-') {
    const std::string& word = arguments[1];
    CLI::App* command = word == "inspect" ? inspectCommand
                        : word == "run"   ? runCommand
                        : word == "check" ? checkCommand
                                          : nullptr;
    if (command == nullptr) {
      std::cerr << "zocalorix-host: unknown subcommand '" << word
                << "' (the subcommands are inspect, run and check; see --help)\n";
      return kExitUsage;
    }
    std::string error;
    if (!CheckFlagWords(std::vector<std::string>(arguments.begin() + 2, arguments.end()),
                        zocalorix_tools::KnownFlags(command), &error)) {
      std::cerr << "zocalorix-host " << word << ": " << error << "\n";
      return kExitUsage;
    }
  }

  try {
    app.parse(argc, utf8Argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  ClaimStandardOutput();
  // Nothing the library or the standard library throws may end the host
  // without a message.
  try {
    if (app.got_subcommand(inspectCommand)) return RunInspect(inspect);
    if (app.got_subcommand(checkCommand)) return RunCheck(check);
    return RunRun(run);
  } catch (const std::exception& e) {
    std::cerr << "zocalorix-host: " << e.what() << "\n";
    return kExitFailure;
  }
}
