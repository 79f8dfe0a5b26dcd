// SPDX-License-Identifier: Apache-2.0
// Sole owner of one file descriptor: closes it on destruction or Reset().
// Not thread-safe; each owner keeps its UniqueFd to itself.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_UNIQUE_FD_H_
#define ZOCALORIX_TOOLS_SIMULATOR_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace zocalorix_sim {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes the held descriptor (if any) and takes `fd`.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_UNIQUE_FD_H_
