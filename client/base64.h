// SPDX-License-Identifier: Apache-2.0
// Base64 (RFC 4648, section 4: standard alphabet, "=" padding, one line).
#ifndef ZOCALORIX_CLIENT_BASE64_H_
#define ZOCALORIX_CLIENT_BASE64_H_

#include <cstdint>
#include <string>

// Encodes `bytes`, each taken as an unsigned value 0 to 255.
std::string Base64Encode(const std::string& bytes);

#endif  // ZOCALORIX_CLIENT_BASE64_H_
