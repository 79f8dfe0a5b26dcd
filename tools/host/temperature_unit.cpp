// SPDX-License-Identifier: Apache-2.0
#include "temperature_unit.h"

#include "host_output.h"
#include "zocalorix/limit_text.h"
#include "zocalorix/settings.h"

namespace zocalorix_host {

// Later pairs overwrite earlier ones, so the last of a repeated name wins. The limit is converted
// after the loop, from the final text.
ChannelScale ReadChannelScale(const std::vector<std::pair<std::string, std::string>>& values) {
  ChannelScale scale;
  scale.limitText = kZoCalorixDefaultUpperLimit;
  for (const auto& [name, value] : values) {
    if (name == kZoCalorixUpperLimit) scale.limitText = value;
    // Any value other than the Celsius one, even an empty one, counts as Fahrenheit.
    if (name == kZoCalorixScale) scale.fahrenheit = value != kZoCalorixCelsius;
  }
  scale.limit = LimitText::Value(scale.limitText.c_str());
  return scale;
}

const char* UnitName(bool fahrenheit) { return fahrenheit ? "fahrenheit" : "celsius"; }

std::string UnitSign(bool fahrenheit) {
  if (!OutputTakesUtf8()) return fahrenheit ? "degF" : "degC";
  return fahrenheit ? "\u00b0F" : "\u00b0C";
}

}  // namespace zocalorix_host
