// SPDX-License-Identifier: Apache-2.0
// Checks of the host's command line as people mistype it, made before the
// flags are parsed, so that the first message names the real mistake: an
// unknown flag (with the closest known one) before any "is required", a
// password on the command line (both in tools/common/flag_words.h), a port
// or a duration that is no number or one the host cannot hold. Plain
// functions, no state.
#ifndef ZOCALORIX_TOOLS_HOST_FLAG_CHECK_H_
#define ZOCALORIX_TOOLS_HOST_FLAG_CHECK_H_

#include <string>
#include <vector>

#include "common/flag_words.h"

namespace zocalorix_host {

// The longest --duration: half of what the host's steady clock can hold, so
// that the end of the run (now plus the duration) cannot overflow it.
double MaxDurationSeconds();

// The unknown-flag and password checks, shared with zocalorix-sim.
using zocalorix_tools::CheckFlagWords;
using zocalorix_tools::ClosestFlag;

// A --port value: a decimal number from `minimum` to `maximum`. "" when it
// is one, else what is wrong with it.
std::string CheckPortText(const std::string& text, int minimum, int maximum);

// A --duration value: a positive number of seconds that the clock can hold.
// "" when it is one, else what is wrong with it.
std::string CheckDurationText(const std::string& text);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_FLAG_CHECK_H_
