// SPDX-License-Identifier: Apache-2.0
// The host's standard output, kept for the host's own lines.
//
// The library writes console diagnostics to the process's standard output
// (the runtime start and stop lines, the channel registry's lines). Those
// would break the host's output, which tools read as JSON, so
// ClaimStandardOutput() moves the host's standard output to a private
// descriptor and points descriptor 1 at standard error: the library's lines
// still reach a person, on stderr, and stdout carries the host's lines only.
// Call it once, on the main thread, before the library is loaded. WriteOut
// is meant for one thread (the host prints from its main thread only).
#ifndef ZOCALORIX_TOOLS_HOST_HOST_OUTPUT_H_
#define ZOCALORIX_TOOLS_HOST_HOST_OUTPUT_H_

#include <string>

namespace zocalorix_host {

// False if the descriptors could not be arranged; WriteOut then writes to
// descriptor 1 as it is.
bool ClaimStandardOutput();

// Writes all of `text` to the host's standard output at once.
void WriteOut(const std::string& text);

// True when the host's standard output shows UTF-8 beyond ASCII right (see
// OutputShowsUtf8 in host_platform.h).
bool OutputTakesUtf8();

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_HOST_OUTPUT_H_
