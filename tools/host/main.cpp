// zocalorix-host: a reference host for the ZoCalorix metadata-model plug-in.
// It loads the library with dlopen and drives it only through the public
// interface, as a video-management host built elsewhere would.
#include <CLI/CLI.hpp>
#include <iostream>

#include "host_output.h"
#include "inspect_command.h"
#include "plugin_library.h"
#include "run_command.h"

int main(int argc, char** argv) {
  using namespace zocalorix_host;

  CLI::App app{"Reference host for the ZoCalorix metadata-model plug-in", "zocalorix-host"};
  app.require_subcommand(1);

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
  runCommand->add_option("--library", run.library, "Path of the plug-in library")
      ->capture_default_str();
  runCommand->add_option("--server", run.server, "Thermal server address")->required();
  runCommand->add_option("--port", run.port, "Thermal server HTTP port")
      ->required()
      ->check(CLI::Range(0, 65535));
  runCommand->add_option("--user", run.user, "Thermal server user name")->required();
  CLI::Option* passwordEnv = runCommand->add_option(
      "--password-env", run.passwordEnv, "Read the password from this environment variable");
  CLI::Option* passwordFile =
      runCommand->add_option("--password-file", run.passwordFile,
                             "Read the password from this file (one trailing newline is dropped)");
  passwordEnv->excludes(passwordFile);
  runCommand
      ->add_option("--channel", run.channels,
                   "ID,CAMERA_IP[,LIMIT[,SCALE[,KEYWORD]]]; SCALE is celsius or fahrenheit; "
                   "repeatable")
      ->take_all();
  runCommand->add_option("--mds-id", run.mdsId, "The model's id (decimal or 0x hex)")
      ->capture_default_str();
  runCommand->add_option("--duration", run.duration, "Stop after this many seconds")
      ->check(CLI::PositiveNumber);
  runCommand->add_flag("--json", run.json, "Print one JSON object per line");
  // The address is checked when the view opens, with a message of its own.
  runCommand->add_option(
      "--web", run.web,
      "Serve a live view on [ADDRESS:]PORT (127.0.0.1 unless given; 0: any free port)");
  runCommand->add_option("--csv", run.csv, "Write every transaction as a CSV row to FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  ClaimStandardOutput();
  // Nothing the library or the standard library throws may end the host
  // without a message.
  try {
    if (app.got_subcommand(inspectCommand)) return RunInspect(inspect);
    return RunRun(run);
  } catch (const std::exception& e) {
    std::cerr << "zocalorix-host: " << e.what() << "\n";
    return kExitFailure;
  }
}
