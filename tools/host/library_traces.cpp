// SPDX-License-Identifier: Apache-2.0
#include "library_traces.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace zocalorix_host {
namespace {

constexpr char kFileVariable[] = "ZOCALORIX_DEBUG_FILE";
constexpr char kStderrVariable[] = "ZOCALORIX_DEBUG";
constexpr char kTag[] = "[ZO_CALORIX](";
constexpr char kHeldBackEnd[] = " identical traces held back)";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

LibraryTraces::LibraryTraces() {
  userPath_ = Variable(kFileVariable);
  userStderr_ = userPath_.empty() && !Variable(kStderrVariable).empty();
  const std::string directory = Variable("TMPDIR");
  std::string pattern = (directory.empty() ? std::string("/tmp") : directory) + "/zocalorix-XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  path_ = pattern;
  fd_ = fd;
  setenv(kFileVariable, path_.c_str(), 1);
}

LibraryTraces::~LibraryTraces() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
  if (userFile_ != nullptr) std::fclose(userFile_);
}

std::vector<std::string> LibraryTraces::ReadNew() {
  std::vector<std::string> lines;
  if (fd_ < 0) return lines;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    partial_.append(buffer, static_cast<size_t>(got));
  }
  size_t begin = 0;
  for (size_t end = partial_.find('\n'); end != std::string::npos;
       end = partial_.find('\n', begin)) {
    std::string line = partial_.substr(begin, end - begin);
    begin = end + 1;
    PassOn(line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  partial_.erase(0, begin);
  return lines;
}

void LibraryTraces::PassOn(const std::string& line) {
  if (userStderr_) {
    std::cerr << line << '\n' << std::flush;
    return;
  }
  if (userPath_.empty() || userFileFailed_) return;
  if (userFile_ == nullptr) {
    userFile_ = std::fopen(userPath_.c_str(), "ae");
    if (userFile_ == nullptr) {
      userFileFailed_ = true;
      std::cerr << "zocalorix-host: cannot append the library's traces to " << userPath_ << ": "
                << std::strerror(errno) << "\n";
      return;
    }
  }
  std::fputs(line.c_str(), userFile_);
  std::fputc('\n', userFile_);
  std::fflush(userFile_);
}

bool ParseLibraryTrace(const std::string& line, LibraryTrace* out) {
  // "[ZO_CALORIX](00027559):0170 message"
  if (line.compare(0, sizeof(kTag) - 1, kTag) != 0) return false;
  const size_t close = line.find("):", sizeof(kTag) - 1);
  if (close == std::string::npos) return false;
  const size_t siteBegin = close + 2;
  const size_t blank = line.find(' ', siteBegin);
  const std::string site =
      line.substr(siteBegin, blank == std::string::npos ? std::string::npos : blank - siteBegin);
  if (!AllDigits(site) || site.size() > 6) return false;
  LibraryTrace trace;
  trace.site = std::stoi(site);
  trace.message = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  const std::string& message = trace.message;
  const size_t endLength = sizeof(kHeldBackEnd) - 1;
  if (message.size() > endLength &&
      message.compare(message.size() - endLength, endLength, kHeldBackEnd) == 0) {
    const size_t open = message.rfind(" (", message.size() - endLength);
    const std::string count = open == std::string::npos
                                  ? std::string()
                                  : message.substr(open + 2, message.size() - endLength - open - 2);
    if (AllDigits(count) && count.size() < 20) {
      trace.heldBack = std::stoull(count);
      trace.message.erase(open);
    }
  }
  *out = trace;
  return true;
}

}  // namespace zocalorix_host
