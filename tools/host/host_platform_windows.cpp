// SPDX-License-Identifier: Apache-2.0
// The Windows side of the host's platform layer.
#include <windows.h>
#include <winsock2.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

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

}  // namespace zocalorix_host
