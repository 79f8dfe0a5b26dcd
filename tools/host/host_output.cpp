// SPDX-License-Identifier: Apache-2.0
#include "host_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zocalorix_host {
namespace {

int outputFd = STDOUT_FILENO;

}  // namespace

bool ClaimStandardOutput() {
  std::fflush(stdout);
  int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return false;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(saved);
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
    ssize_t written = write(outputFd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed reader: nothing more can be shown
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace zocalorix_host
