// SPDX-License-Identifier: Apache-2.0
// The live view's own page, script and style (tools/host/web/), built into
// the program so that it serves them wherever it runs. The chart library is
// not among them: it is read from the system's installed files.
#ifndef ZOCALORIX_TOOLS_HOST_WEB_ASSETS_H_
#define ZOCALORIX_TOOLS_HOST_WEB_ASSETS_H_

namespace zocalorix_host {

extern const char kWebIndexHtml[];
extern const char kWebViewScript[];
extern const char kWebViewStyle[];

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_WEB_ASSETS_H_
