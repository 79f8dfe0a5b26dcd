// SPDX-License-Identifier: Apache-2.0
// Checks of the command line as people mistype it, made before the flags are
// parsed, so that the first message names the real mistake: an unknown flag
// (with the closest known one) before any "is required", a password on the
// command line, a port or a duration that is no number or one the host
// cannot hold. Plain functions, no state.
#ifndef ZOCALORIX_TOOLS_HOST_FLAG_CHECK_H_
#define ZOCALORIX_TOOLS_HOST_FLAG_CHECK_H_

#include <string>
#include <vector>

namespace zocalorix_host {

// The longest --duration: half of what the host's steady clock can hold, so
// that the end of the run (now plus the duration) cannot overflow it.
double MaxDurationSeconds();

// The known flag closest to `flag` (both with their dashes) by edit distance,
// or "" when none is close enough to be what was meant.
std::string ClosestFlag(const std::string& flag, const std::vector<std::string>& known);

// Looks at the words of one subcommand's command line (after the
// subcommand's name): false with a message for the first flag that is not in
// `known` ("--name" and "-n" forms) and for --password in any form, which
// would show the password to every user of the machine. Words after "--"
// are not looked at.
bool CheckFlagWords(const std::vector<std::string>& words, const std::vector<std::string>& known,
                    std::string* error);

// A --port value: a decimal number from `minimum` to `maximum`. "" when it
// is one, else what is wrong with it.
std::string CheckPortText(const std::string& text, int minimum, int maximum);

// A --duration value: a positive number of seconds that the clock can hold.
// "" when it is one, else what is wrong with it.
std::string CheckDurationText(const std::string& text);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_FLAG_CHECK_H_
