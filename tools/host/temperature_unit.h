// SPDX-License-Identifier: Apache-2.0
// A channel's scale and limit as the host's lines show them: the unit by
// name for the JSON lines and the CSV file ("celsius", "fahrenheit"), by its
// sign for a person ("°C", "°F"), and the limit as it was set beside the
// number the model compares with.
//
// The sign is UTF-8 where the host's standard output takes it: always on
// Linux; on Windows when it is a console, which the host writes in UTF-16,
// legible whatever the console's code page. A file or pipe on Windows has
// no code page the host can know: there the sign is "degC" / "degF", which
// every code page shows.
// Plain functions and a value type; no state, no locking.
#ifndef ZOCALORIX_TOOLS_HOST_TEMPERATURE_UNIT_H_
#define ZOCALORIX_TOOLS_HOST_TEMPERATURE_UNIT_H_

#include <string>
#include <utility>
#include <vector>

namespace zocalorix_host {

// What the model holds for one channel, read from its values (name, value).
struct ChannelScale {
  bool fahrenheit = false;  // the scale value is not kZoCalorixCelsius
  std::string limitText;    // the upper limit as it was set, e.g. "36.44", "37,5"
  double limit = 0;         // limitText as the model reads it
};

// From the channel's values; a value left out counts as the model's default
// (Celsius, 37.5).
ChannelScale ReadChannelScale(const std::vector<std::pair<std::string, std::string>>& values);

// "celsius" or "fahrenheit".
const char* UnitName(bool fahrenheit);

// "°C" or "°F", or "degC" or "degF" where the output cannot show the degree
// sign (see above).
std::string UnitSign(bool fahrenheit);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_TEMPERATURE_UNIT_H_
