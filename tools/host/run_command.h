// SPDX-License-Identifier: Apache-2.0
// The `run` command: configures one model, connects it to a thermal server
// and prints every status event and transaction, and why the model is not
// connected while it is not (the library's traces, read through
// LibraryTraces, judged by ConnectionWatch), until a signal or the end of
// --duration, then stops and releases the model.
//
// Threads: the main thread drives the model and alone writes to stdout; the
// library's threads only queue copies of what their callbacks carry (see
// EventQueue); a signal watcher thread turns SIGINT and SIGTERM into a stop
// request on the same queue. The password comes from an environment variable
// or a file and is never printed, nor are messages about it.
//
// The flag checks and the model's configuration are shared with `check`.
#ifndef ZOCALORIX_TOOLS_HOST_RUN_COMMAND_H_
#define ZOCALORIX_TOOLS_HOST_RUN_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zocalorix/plugin_model.h"

namespace zocalorix_host {

// Exit codes of the host (listed in --help; docs/tools.md explains them).
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,         // the library would not load, refused a setting or failed
  kExitUsage = 2,           // a bad flag or flag value, an unknown subcommand
  kExitUnreachable = 3,     // check: server not reached; run: never connected
  kExitCredentials = 4,     // check: the server refused the user name or password
  kExitProtocol = 5,        // check: the server answered in a way the library refuses
  kExitNoSuchCamera = 6,    // check: a channel's camera is not on the server's list
  kExitSecondSignal = 130,  // a second SIGINT or SIGTERM while stopping
};

// The exit codes of each command, and of the program as a whole, for
// --help (the program's list is every code once, by command).
extern const char kInspectExitCodeHelp[];
extern const char kRunExitCodeHelp[];
extern const char kCheckExitCodeHelp[];
extern const char kExitCodeHelp[];

// One --channel ID,CAMERA_IP[,LIMIT[,SCALE[,KEYWORD]]]. An empty field after
// the camera address counts as not given; the keyword is the whole rest of
// the text, commas included. A Fahrenheit channel without a limit gets the
// Fahrenheit default limit (the model's default is a Celsius one).
struct ChannelFlag {
  uint64_t id = 0;
  std::string cameraIp;
  std::optional<std::string> limit;
  std::optional<std::string> scale;  // the item value, e.g. "ModelZoCalorixCelsius"
  std::optional<std::string> keyword;
};

// False with a message in `error` for a malformed flag value. Blanks around
// a field are dropped; `note`, when given, then says so (else it is
// emptied). A camera address with a blank inside is refused.
bool ParseChannelFlag(const std::string& text, ChannelFlag* out, std::string* error,
                      std::string* note = nullptr);

// Decimal or 0x-prefixed hexadecimal, the whole text.
bool ParseId(const std::string& text, uint64_t* out);

// False with a message for a --server that is not an address or host name
// alone (a port, a scheme, a path, credentials or blanks in it).
bool CheckServerFlag(const std::string& server, std::string* error);

struct RunOptions {
  std::string library;
  std::string server;
  int port = 0;
  std::string user;
  std::string passwordEnv;
  std::string passwordFile;
  std::vector<std::string> channels;
  std::string mdsId = "4096";
  double duration = 0;  // seconds; 0 runs until a signal
  bool json = false;
  std::string web;  // --web [ADDRESS:]PORT: serve the live view
  std::string csv;  // --csv FILE: write every transaction as a CSV row
  // --web-allow-host NAME: further names by which browsers reach the view.
  std::vector<std::string> webHosts;
};

// What the flags of `options` say once checked: the model's id, the
// channels and the password. ParseRunFlags returns kExitOk, or kExitUsage
// with a message printed.
struct CheckedFlags {
  uint64_t mdsId = 0;
  std::vector<ChannelFlag> channels;
  std::string password;
};
int ParseRunFlags(const RunOptions& options, CheckedFlags* out);

// Gives a created model its id, the server settings and the channels. The
// callbacks are registered by the caller. False with a message.
bool ConfigureModel(IPluginModel2* model, const RunOptions& options, const CheckedFlags& flags,
                    std::string* error);

// Writes "zocalorix-host: <message>" to stderr and returns `code`.
int Fail(const std::string& message, int code);

// Runs the command; returns the process exit code.
int RunRun(const RunOptions& options);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_RUN_COMMAND_H_
