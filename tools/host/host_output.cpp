// SPDX-License-Identifier: Apache-2.0
#include "host_output.h"

#include <cerrno>
#include <cstdio>

#include "host_platform.h"

namespace zocalorix_host {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

int outputFd = kStandardOutput;

}  // namespace

bool ClaimStandardOutput() {
  std::fflush(stdout);
  int saved = DuplicateDescriptor(kStandardOutput);
  if (saved < 0) return false;
  if (!RedirectDescriptor(kStandardError, kStandardOutput)) {
    CloseDescriptor(saved);
    return false;
  }
  outputFd = saved;
  // The library's lines now share stderr with the host's messages: keep them
  // in order with those.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

void WriteOut(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    long written = WriteDescriptor(outputFd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed reader: nothing more can be shown
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

bool OutputTakesUtf8() { return OutputShowsUtf8(outputFd); }

}  // namespace zocalorix_host
