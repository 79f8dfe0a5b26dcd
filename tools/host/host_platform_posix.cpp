// SPDX-License-Identifier: Apache-2.0
// The Linux side of the host's platform layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host_platform.h"

namespace zocalorix_host {
namespace {

// Wraps Linux calls in functions that hand back a result, and on failure a text in `error`, an
// empty string or errno. Library loading pairs the dl calls with this helper, which turns the
// loader's pending message into text and must therefore run right after the call that failed. The
// socket functions leave their reason in errno, so LastSocketError has to be called before
// anything else can change it. Descriptors, sockets and library handles belong to the caller, who
// gives them back through the matching close function.
std::string LastDlError(const char* fallback) {
  const char* message = dlerror();
  return message != nullptr ? std::string(message) : std::string(fallback);
}

bool ReadFile(const std::string& path, std::string* out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // A read error (a directory, say) ends the copy early; only the target's
  // failbit, set when nothing was copied, reports it. An empty file is
  // refused too.
  std::ostringstream content;
  // Cleared so that a nonzero value below comes from the copy itself; an empty file sets failbit
  // but leaves errno at 0, which selects the "empty file" text.
  errno = 0;
  content << file.rdbuf();
  if (!content) {
    *error = "cannot read " + path + ": " + (errno != 0 ? std::strerror(errno) : "empty file");
    return false;
  }
  *out = content.str();
  return true;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsoleOutput() {
  // A terminal takes the bytes in its own encoding, UTF-8 nowadays.
}

std::filesystem::path FilePath(const std::string& path) { return std::filesystem::path(path); }

void* OpenSharedLibrary(const std::string& path, std::string* error) {
  // Reading the pending message also discards it, so LastDlError cannot report one left by an
  // earlier call.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here instead of at its first use; RTLD_LOCAL keeps
  // the library's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *error = LastDlError("dlopen failed");
  return handle;
}

void* FindLibraryExport(void* library, const char* name, std::string* error) {
  dlerror();
  void* symbol = dlsym(library, name);
  // A symbol that exists with a null value counts as missing too; dlerror then has no message and
  // the fallback text is used.
  if (symbol == nullptr) *error = LastDlError((std::string(name) + " not found").c_str());
  return symbol;
}

void CloseSharedLibrary(void* library) { dlclose(library); }

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  // readlink writes no terminating null, so the length it returned bounds the string.
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {
// True when `path` names a file this process may read.
bool IsReadableFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }
}  // namespace

std::string LibraryBesideExecutable(const char* fileName, const char* installedDir) {
  const std::string directory = ExecutableDirectory();
  if (directory.empty()) return std::string();
  const std::string beside = directory + "/" + fileName;
  if (IsReadableFile(beside)) return beside;
  // An installed host finds the plug-in installed with it, under any prefix.
  const std::string installed = directory + "/" + installedDir + "/" + fileName;
  char resolved[PATH_MAX];
  // realpath folds the joined path: a program in /opt/a/bin with an installedDir of "../lib" gets
  // /opt/a/lib/ plus the file name, provided no symbolic links are involved.
  if (IsReadableFile(installed) && realpath(installed.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return std::string();
}

// Process-wide: a write to a pipe without a reader then fails with EPIPE instead of ending the
// process.
void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

bool ReadProcessEnvironment(const std::string& name, std::string* value) {
  const char* found = std::getenv(name.c_str());
  if (found == nullptr) return false;
  *value = found;
  return true;
}

bool SetProcessEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string MakePrivateTempFile(const char* prefix) {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory != nullptr && directory[0] != '\0' ? directory : "/tmp") + "/" +
      prefix + "-XXXXXX";
  // mkstemp creates the file for this user alone and writes the chosen name over the X's, so
  // `pattern` is the real path afterwards. The file stays after the close, and the caller removes
  // it.
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return std::string();
  close(fd);
  return pattern;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::FILE* OpenAppendingFile(const std::string& path) { return std::fopen(path.c_str(), "ae"); }

bool OutputShowsUtf8(int /*fd*/) { return true; }

bool LibraryTracesGoToSystemOutput() {
  const char* value = std::getenv("ZOCALORIX_DEBUG");
  return value != nullptr && value[0] != '\0';
}

void WriteSystemTraceOutput(const std::string& line) { std::cerr << line << '\n' << std::flush; }

int OpenReadDescriptor(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// The copy gets the lowest free number from 3 up, so it cannot land on a standard stream's
// descriptor even when one of those is closed.
int DuplicateDescriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool RedirectDescriptor(int from, int to) { return dup2(from, to) >= 0; }

void CloseDescriptor(int fd) { close(fd); }

// May take fewer bytes than asked, and an interrupted call returns -1 with EINTR without a retry,
// unlike SendNow; the caller handles both.
long WriteDescriptor(int fd, const char* data, size_t size) {
  return static_cast<long>(write(fd, data, size));
}

long ReadDescriptor(int fd, char* data, size_t size) {
  return static_cast<long>(read(fd, data, size));
}

bool LoadChartLibrary(std::string* script, std::string* style, std::string* error) {
  if (!ReadFile(ZOCALORIX_DYGRAPHS_DIR "/dygraph.min.js", script, error) ||
      !ReadFile(ZOCALORIX_DYGRAPHS_DIR "/dygraph.min.css", style, error)) {
    *error = "the chart library is missing (" + *error + "); install libjs-dygraphs";
    return false;
  }
  return true;
}

void SetListenSocketOptions(uintptr_t socket) {
  // SO_REUSEADDR only: a restarted view may take its port back from
  // connections in TIME_WAIT, but no second listener can share it (no
  // SO_REUSEPORT).
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void ClearSocketError() { errno = 0; }

std::string LastSocketError(bool* addressInUse) {
  // Saved first, because building the text may change errno.
  const int reason = errno;
  *addressInUse = reason == EADDRINUSE;
  return reason != 0 ? std::string(std::strerror(reason)) : std::string();
}

// Nothing to set: ReceiveNow and SendNow ask for non-blocking behaviour on each call with
// MSG_DONTWAIT.
void PrepareConnectionSocket(uintptr_t /*socket*/) {}

int WaitForSocket(uintptr_t socket, bool forWriting, int64_t timeoutMs) {
  pollfd entry{static_cast<int>(socket), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  // A negative timeout would make poll wait forever, so -5 becomes 0; 3000000000 becomes
  // 2147483647 instead of overflowing int.
  const int timeout = static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, INT_MAX));
  int result;
  do {
    result = ::poll(&entry, 1, timeout);
  } while (result < 0 && errno == EINTR);
  // 0 means the time ran out. A positive result can also stand for an error or hang-up, which poll
  // reports unasked, so the next read or write has to tell.
  return result;
}

long ReceiveNow(uintptr_t socket, char* data, size_t size) {
  ssize_t received;
  do {
    // 0 means the peer has finished sending; -1 with EAGAIN means only that nothing has arrived
    // yet.
    received = ::recv(static_cast<int>(socket), data, size, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  return static_cast<long>(received);
}

long SendNow(uintptr_t socket, const char* data, size_t size, bool* wouldBlock) {
  ssize_t sent;
  do {
    sent = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  *wouldBlock = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<long>(sent);
}

bool UnacknowledgedBytes(uintptr_t socket, uint64_t* out) {
  int pending = 0;
  if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &pending) != 0 || pending < 0) return false;
  *out = static_cast<uint64_t>(pending);
  return true;
}

// Ends both directions but keeps the descriptor, so CloseSocket is still needed.
void ShutdownSocket(uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(uintptr_t socket) { ::close(static_cast<int>(socket)); }

}  // namespace zocalorix_host
