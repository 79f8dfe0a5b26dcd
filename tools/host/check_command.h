// SPDX-License-Identifier: Apache-2.0
// The `check` command: commissioning a site in one command.
//
// Given the server, port, user, password and optionally channels (the flags
// of `run`), it reports within 25 s whether the server is reached, whether
// it accepts the credentials, the cameras it lists (number, id, ip, thermal
// or not), and for each channel whether its camera address is on the list
// and its first reading with the transaction it produced. It ends with one
// verdict line and exits 0 only when everything given works; otherwise with
// the exit code of the first class of failure (see ExitCode).
//
// Reasons come two ways: the tool's own probe of the server (server_probe.h)
// and the library's debug traces, which the tool has the library write to a
// private file (ZOCALORIX_DEBUG_FILE) and prints afterwards. The library is
// driven only through the public interface, as `run` does.
//
// Threads: the main thread drives everything; a watchdog thread ends the
// process with a verdict should the 25 s pass; the library's threads only
// queue events (EventQueue). The password is never printed.
#ifndef ZOCALORIX_TOOLS_HOST_CHECK_COMMAND_H_
#define ZOCALORIX_TOOLS_HOST_CHECK_COMMAND_H_

#include "run_command.h"

namespace zocalorix_host {

struct CheckOptions {
  RunOptions server;  // --duration and --json play no part
};

// Runs the command; returns the process exit code.
int RunCheck(const CheckOptions& options);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_CHECK_COMMAND_H_
