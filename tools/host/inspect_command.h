// SPDX-License-Identifier: Apache-2.0
// The `inspect` command: everything a host can learn of a model before it
// runs it.
//
// DescribeModel reads the identity, channel types, channel-type details,
// event codes and both settings pages through the model interface into one
// JSON document, giving back every array the library hands out through its
// matching Free operation. The readable output is rendered from that same
// document, so both forms always show the same content. A password line
// edit's text, and the current value of such a setting, are never copied
// into the document: "(hidden)" stands in their place.
//
// Operations the interface promises to succeed but that fail, and counts that
// no sound library reports, are listed under "problems" instead of being
// trusted; the command then exits non-zero. Single-threaded.
#ifndef ZOCALORIX_TOOLS_HOST_INSPECT_COMMAND_H_
#define ZOCALORIX_TOOLS_HOST_INSPECT_COMMAND_H_

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "zocalorix/plugin_model.h"

namespace zocalorix_host {

// What stands in for a password wherever one would be shown.
extern const char kHiddenValue[];

nlohmann::ordered_json DescribeModel(IPluginModel2* model);
void RenderDescription(const nlohmann::ordered_json& description, std::ostream& out);

struct InspectOptions {
  std::string library;
  bool json = false;
};

// Runs the command; returns the process exit code.
int RunInspect(const InspectOptions& options);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_INSPECT_COMMAND_H_
