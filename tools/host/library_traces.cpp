// SPDX-License-Identifier: Apache-2.0
#include "library_traces.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host_platform.h"

namespace zocalorix_host {
namespace {

// Catches the library's trace lines in a private temporary file, returns them to the host and
// relays them to where the user wanted them. The constructor saves the user's own setting, then
// points the environment variable at the private file. ReadNew() drains that file, cuts the bytes
// into lines and hands each to PassOn(). ParseLibraryTrace() keeps no state and splits one line
// into time, site, message and held-back count; like PassOn(), it uses TraceTimeLength() to find
// where the tag starts.
constexpr char kFileVariable[] = "ZOCALORIX_DEBUG_FILE";
constexpr char kTag[] = "[ZO_CALORIX](";
constexpr char kHeldBackEnd[] = " identical traces held back)";

std::string Variable(const char* name) {
  std::string value;
  ReadProcessEnvironment(name, &value);
  return value;
}

bool AllDigits(const std::string& text) {
  // The loop would accept an empty text, and the std::stoi and std::stoull calls that rely on this
  // check throw on one.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "2027-01-04T05:31:02.123Z ": 'd' a digit, every other character itself.
constexpr char kTimeForm[] = "dddd-dd-ddTdd:dd:dd.dddZ ";

}  // namespace

size_t TraceTimeLength(const std::string& line) {
  const size_t length = sizeof(kTimeForm) - 1;
  if (line.size() < length) return 0;
  for (size_t i = 0; i < length; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    // Only the shape is checked: "2027-99-99T99:99:99.999Z " passes too.
    if (kTimeForm[i] == 'd' ? !digit : line[i] != kTimeForm[i]) return 0;
  }
  return length;
}

LibraryTraces::LibraryTraces() {
  // Must be read before the variable is overwritten below; afterwards it would name the private
  // file, and PassOn() would append each line to the file it came from.
  userPath_ = Variable(kFileVariable);
  userSystem_ = userPath_.empty() && LibraryTracesGoToSystemOutput();
  path_ = MakePrivateTempFile("zocalorix");
  if (path_.empty()) return;
  fd_ = OpenReadDescriptor(path_);
  if (fd_ < 0) {
    RemoveFile(path_);
    path_.clear();
    return;
  }
  // Done last, once the file can be read: otherwise the traces would go where nothing relays them.
  SetProcessEnvironment(kFileVariable, path_);
}

LibraryTraces::~LibraryTraces() {
  if (fd_ >= 0) CloseDescriptor(fd_);
  if (!path_.empty()) RemoveFile(path_);
  if (userFile_ != nullptr) std::fclose(userFile_);
}

std::vector<std::string> LibraryTraces::ReadNew() {
  std::vector<std::string> lines;
  if (fd_ < 0) return lines;
  char buffer[4096];
  while (true) {
    const long got = ReadDescriptor(fd_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    partial_.append(buffer, static_cast<size_t>(got));
  }
  size_t begin = 0;
  for (size_t end = partial_.find('\n'); end != std::string::npos;
       end = partial_.find('\n', begin)) {
    std::string line = partial_.substr(begin, end - begin);
    begin = end + 1;
    // Relayed before the tidying below, so the user's copy keeps carriage returns and empty lines
    // that the returned list drops.
    PassOn(line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  // Keeps the unfinished rest: after "a\nb\nc", begin is 4 and "c" stays.
  partial_.erase(0, begin);
  return lines;
}

void LibraryTraces::PassOn(const std::string& line) {
  if (userSystem_) {
    // As the library writes there: the tag first (a viewer of the debug
    // output adds a time of its own).
    WriteSystemTraceOutput(line.substr(TraceTimeLength(line)));
    return;
  }
  if (userPath_.empty() || userFileFailed_) return;
  if (userFile_ == nullptr) {
    userFile_ = OpenAppendingFile(userPath_);
    if (userFile_ == nullptr) {
      // Without this flag every further line would retry the open and repeat the message.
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

bool ParseLibraryTrace(const std::string& timedLine, LibraryTrace* out) {
  // "2027-01-04T05:31:02.123Z [ZO_CALORIX](00027559):0170 message", the
  // time only in the library's file.
  const size_t timeLength = TraceTimeLength(timedLine);
  const std::string line = timedLine.substr(timeLength);
  if (line.compare(0, sizeof(kTag) - 1, kTag) != 0) return false;
  const size_t close = line.find("):", sizeof(kTag) - 1);
  if (close == std::string::npos) return false;
  const size_t siteBegin = close + 2;
  const size_t blank = line.find(' ', siteBegin);
  const std::string site =
      line.substr(siteBegin, blank == std::string::npos ? std::string::npos : blank - siteBegin);
  // Six digits at most keep std::stoi within the range of int.
  if (!AllDigits(site) || site.size() > 6) return false;
  LibraryTrace trace;
  if (timeLength > 0) trace.time = timedLine.substr(0, timeLength - 1);
  trace.site = std::stoi(site);
  trace.message = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  const std::string& message = trace.message;
  const size_t endLength = sizeof(kHeldBackEnd) - 1;
  if (message.size() > endLength &&
      message.compare(message.size() - endLength, endLength, kHeldBackEnd) == 0) {
    // Searched from the back, so earlier parentheses stay in the message: "slow read (12 identical
    // traces held back)" gives open 9, count "12" and the message "slow read".
    const size_t open = message.rfind(" (", message.size() - endLength);
    const std::string count = open == std::string::npos
                                  ? std::string()
                                  : message.substr(open + 2, message.size() - endLength - open - 2);
    // Up to 19 digits fit in 64 bits; any other count is left in the message as text.
    if (AllDigits(count) && count.size() < 20) {
      trace.heldBack = std::stoull(count);
      trace.message.erase(open);
    }
  }
  *out = trace;
  return true;
}

}  // namespace zocalorix_host
