// SPDX-License-Identifier: Apache-2.0
// The Windows side of the host's platform layer.
#include <windows.h>
#include <winsock2.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "chart_library.h"
#include "host_platform.h"

namespace zocalorix_host {
namespace {

// The system's message for `code`, without its line end, and the code.
std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return (message.empty() ? "error" : message) + " (" + std::to_string(code) + ")";
}

}  // namespace

void* OpenSharedLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = SystemMessage(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindLibraryExport(void* library, const char* name, std::string* error) {
  // Through void*: FARPROC's own signature says nothing of the export's.
  void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  if (symbol == nullptr)
    *error = std::string(name) + " not found: " + SystemMessage(GetLastError());
  return symbol;
}

void CloseSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string ExecutableDirectory() {
  char buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  if (length == 0 || length >= sizeof(buffer)) return std::string();
  const std::string path(buffer, length);
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool IsReadableFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string LibraryBesideExecutable(const char* fileName, const char* /*installedDir*/) {
  // The zip puts the DLL beside the program; nothing is installed elsewhere.
  const std::string directory = ExecutableDirectory();
  if (directory.empty()) return std::string();
  const std::string beside = directory + "\\" + fileName;
  return IsReadableFile(beside) ? beside : std::string();
}

void IgnoreBrokenPipe() {
  // Windows raises no signal for a closed socket or pipe: the write fails.
}

bool SetProcessEnvironment(const std::string& name, const std::string& value) {
  // The C run-time's copy and the process's block alike: the DLL reads the
  // latter.
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

std::string MakePrivateTempFile(const char* prefix) {
  // The user's own temporary folder, which only that user may read.
  char directory[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof(directory), directory);
  if (length == 0 || length > MAX_PATH) return std::string();
  if (GetTempFileNameA(directory, prefix, 0, path) == 0) return std::string();
  return path;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

std::FILE* OpenAppendingFile(const std::string& path) {
  // Binary, so that a line keeps the line end it came with; N: not inherited.
  return std::fopen(path.c_str(), "abN");
}

bool OutputShowsUtf8(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 &&
         GetConsoleOutputCP() == CP_UTF8;
}

bool LibraryTracesGoToSystemOutput() { return true; }

void WriteSystemTraceOutput(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

int OpenReadDescriptor(const std::string& path) {
  // Shared for writing: the library appends while the host reads.
  return _sopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO);
}

int DuplicateDescriptor(int fd) {
  // In binary mode: the host's lines end in LF as on Linux, for the tools
  // that read them, rather than the C run-time's CR LF.
  const int copy = _dup(fd);
  if (copy >= 0) _setmode(copy, _O_BINARY);
  return copy;
}

bool RedirectDescriptor(int from, int to) { return _dup2(from, to) == 0; }

void CloseDescriptor(int fd) { _close(fd); }

long WriteDescriptor(int fd, const char* data, size_t size) {
  const unsigned chunk = size > 0x10000000u ? 0x10000000u : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}

long ReadDescriptor(int fd, char* data, size_t size) {
  // ReadFile on the descriptor's handle: once the C run-time's _read has met
  // the end of a file it answers 0 until a seek, and this file grows while
  // it is read.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (handle == INVALID_HANDLE_VALUE || !ReadFile(handle, data, chunk, &got, nullptr)) {
    errno = EIO;  // never EINTR: nothing here is interrupted
    return -1;
  }
  return static_cast<long>(got);
}

bool LoadChartLibrary(std::string* script, std::string* style, std::string* /*error*/) {
  script->assign(reinterpret_cast<const char*>(kChartScript), kChartScriptSize);
  style->assign(reinterpret_cast<const char*>(kChartStyle), kChartStyleSize);
  return true;
}

void SetListenSocketOptions(uintptr_t socket) {
  // Exclusive: no other socket may bind the address, not even one that asks
  // for SO_REUSEADDR (which on Windows would let it take the port over).
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof(yes));
}

void ClearSocketError() { WSASetLastError(0); }

std::string LastSocketError(bool* addressInUse) {
  const int reason = WSAGetLastError();
  *addressInUse = reason == WSAEADDRINUSE;
  return reason != 0 ? SystemMessage(static_cast<DWORD>(reason)) : std::string();
}

void PrepareConnectionSocket(uintptr_t socket) {
  u_long yes = 1;
  ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &yes);
}

int WaitForSocket(uintptr_t socket, bool forWriting, int64_t timeoutMs) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = forWriting ? POLLWRNORM : POLLRDNORM;
  return WSAPoll(&entry, 1, static_cast<INT>(std::clamp<int64_t>(timeoutMs, 0, INT_MAX)));
}

long ReceiveNow(uintptr_t socket, char* data, size_t size) {
  const int received =
      recv(static_cast<SOCKET>(socket), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return received == SOCKET_ERROR ? -1 : received;
}

long SendNow(uintptr_t socket, const char* data, size_t size, bool* wouldBlock) {
  const int sent =
      send(static_cast<SOCKET>(socket), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  *wouldBlock = sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
  return sent == SOCKET_ERROR ? -1 : sent;
}

bool UnacknowledgedBytes(uintptr_t /*socket*/, uint64_t* /*out*/) {
  // Winsock tells no count of the bytes that a socket's send buffer still
  // holds; the caller judges progress by whether its writes drain.
  return false;
}

void ShutdownSocket(uintptr_t socket) { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(uintptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace zocalorix_host
