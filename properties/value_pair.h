// SPDX-License-Identifier: Apache-2.0
// A setting as it travels inside the library: first is the property's key
// name, second its value as text.
#ifndef ZOCALORIX_PROPERTIES_VALUE_PAIR_H_
#define ZOCALORIX_PROPERTIES_VALUE_PAIR_H_

#include <string>
#include <utility>
#include <vector>

using ValuePair = std::pair<std::string, std::string>;
using ValuePairs = std::vector<ValuePair>;

#endif  // ZOCALORIX_PROPERTIES_VALUE_PAIR_H_
