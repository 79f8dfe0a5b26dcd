// SPDX-License-Identifier: Apache-2.0
// The Windows side of the host's platform layer.
#include <windows.h>
#include <winsock2.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <streambuf>

#include "chart_library.h"
#include "host_platform.h"

namespace zocalorix_host {
namespace {

// UTF-8 to UTF-16 and back: the host's texts are UTF-8, the system's wide
// calls take and give UTF-16 whatever the ANSI code page. A byte that is not
// UTF-8 (or a lone surrogate) becomes U+FFFD.
std::wstring Widen(const char* text, size_t size) {
  const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
  if (count == 0) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, count, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, count, &wide[0], length);
  return wide;
}

std::wstring Widen(const std::string& text) { return Widen(text.data(), text.size()); }

std::string Narrow(const wchar_t* text, size_t size) {
  const int count = static_cast<int>(std::min<size_t>(size, INT_MAX));
  if (count == 0) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, count, &narrow[0], length, nullptr, nullptr);
  return narrow;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// The system's message for `code`, without its line end, and the code.
std::string SystemMessage(DWORD code) {
  std::string message = SystemErrorText(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return (message.empty() ? "error" : message) + " (" + std::to_string(code) + ")";
}

// True when `handle` is a console, whose code page may lack characters that
// UTF-8 carries.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// The length of the part of `text` that ends with a whole UTF-8 sequence:
// a character split between two writes waits for its other bytes.
size_t WholeSequences(const std::string& text) {
  size_t start = text.size();
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return text.size();
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < need ? start - 1 : text.size();
}

// Writes UTF-8 text to descriptor `fd`: to a console as UTF-16 through
// WriteConsoleW, legible whatever its code page; elsewhere (a file, a pipe)
// the UTF-8 bytes as they are. The count of bytes taken, or -1.
long WriteText(int fd, const char* data, size_t size) {
  const unsigned chunk = size > 0x10000000u ? 0x10000000u : static_cast<unsigned>(size);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!IsConsole(handle)) return _write(fd, data, chunk);
  const std::wstring wide = Widen(data, chunk);
  size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 0x4000));
    if (!WriteConsoleW(handle, wide.data() + done, part, &written, nullptr) || written == 0) {
      errno = EIO;
      return -1;
    }
    done += written;
  }
  return static_cast<long>(chunk);
}

// A stream buffer that passes what std::cout or std::cerr is given to
// WriteText, whole characters at a time. Installed only over a console.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    pending_.append(data, static_cast<size_t>(size));
    return size;
  }
  int sync() override {
    const size_t whole = WholeSequences(pending_);
    size_t done = 0;
    while (done < whole) {
      const long written = WriteText(fd_, pending_.data() + done, whole - done);
      if (written <= 0) break;  // a closed console: nothing more can be shown
      done += static_cast<size_t>(written);
    }
    pending_.erase(0, whole);
    return 0;
  }

 private:
  const int fd_;
  std::string pending_;
};

// Puts a ConsoleBuffer under `stream` for as long as it lives, when `fd` is
// a console; gives the stream its own buffer back, flushed, at the end, so
// that the run-time's last flush at exit finds a live one.
class ConsoleStream {
 public:
  ConsoleStream(std::ostream& stream, int fd) : stream_(stream), buffer_(fd) {
    if (IsConsole(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) {
      stream_.flush();
      previous_ = stream_.rdbuf(&buffer_);
    }
  }
  ~ConsoleStream() {
    if (previous_ == nullptr) return;
    stream_.flush();
    stream_.rdbuf(previous_);
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

 private:
  std::ostream& stream_;
  ConsoleBuffer buffer_;
  std::streambuf* previous_ = nullptr;
};

}  // namespace

std::string SystemErrorText(unsigned long code) {
  // Wide: the ANSI form is in the code page, and a German system's messages
  // have umlauts.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? Narrow(text, length) : "";
  if (text != nullptr) LocalFree(text);
  return message;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The C run-time's argv went through the ANSI code page, which has no
  // "测" and may lack even "ü"; the command line itself is UTF-16.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return arguments;
}

void PrepareConsoleOutput() {
  // Alive until the static objects go at exit.
  static ConsoleStream output(std::cout, 1);
  static ConsoleStream errors(std::cerr, 2);
}

std::filesystem::path FilePath(const std::string& path) {
  return std::filesystem::path(Widen(path));
}

void* OpenSharedLibrary(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "no library path";
    return nullptr;
  }
  // A relative path names a file of the working folder: LoadLibrary would
  // search its own folders for it, the program's first.
  const std::wstring given = Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  }
  if (length == 0 || length >= full.size()) {
    *error = SystemMessage(GetLastError());
    return nullptr;
  }
  full.resize(length);
  HMODULE module = LoadLibraryW(full.c_str());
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
  // Long paths too: the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = 0;
  while (true) {
    length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) break;
    if (buffer.size() >= 0x8000) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(length);
  const size_t separator = buffer.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string() : Narrow(buffer.substr(0, separator));
}

std::string LibraryBesideExecutable(const char* fileName, const char* /*installedDir*/) {
  // The zip puts the DLL beside the program, and the program looks nowhere
  // else: the path is given even when no file is there, so that the message
  // of a failed load names where it was looked for.
  const std::string directory = ExecutableDirectory();
  return directory.empty() ? std::string() : directory + "\\" + fileName;
}

void IgnoreBrokenPipe() {
  // Windows raises no signal for a closed socket or pipe: the write fails.
}

bool ReadProcessEnvironment(const std::string& name, std::string* value) {
  // The process's block, in UTF-16: the C run-time's narrow copy holds the
  // value in the ANSI code page.
  const std::wstring wideName = Widen(name);
  std::wstring buffer(64, L'\0');
  while (true) {
    // An empty value is told from a missing one by the error alone.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    const bool fits = length < buffer.size();
    buffer.resize(length);  // the value's length, or the size it needs with its null
    if (fits) break;
  }
  *value = Narrow(buffer);
  return true;
}

bool SetProcessEnvironment(const std::string& name, const std::string& value) {
  // The C run-time's copy and the process's block alike, in UTF-16: the DLL
  // reads the latter with the wide call.
  return _wputenv_s(Widen(name).c_str(), Widen(value).c_str()) == 0;
}

std::string MakePrivateTempFile(const char* prefix) {
  // The user's own temporary folder, which only that user may read (its
  // name is the user's, and may be any text).
  wchar_t directory[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return std::string();
  if (GetTempFileNameW(directory, Widen(prefix).c_str(), 0, path) == 0) return std::string();
  return Narrow(path, wcslen(path));
}

void RemoveFile(const std::string& path) { DeleteFileW(Widen(path).c_str()); }

std::FILE* OpenAppendingFile(const std::string& path) {
  // Binary, so that a line keeps the line end it came with; N: not inherited.
  return _wfopen(Widen(path).c_str(), L"abN");
}

bool OutputShowsUtf8(int fd) { return IsConsole(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

bool LibraryTracesGoToSystemOutput() { return true; }

void WriteSystemTraceOutput(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

int OpenReadDescriptor(const std::string& path) {
  // Shared for writing: the library appends while the host reads.
  return _wsopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO);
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

long WriteDescriptor(int fd, const char* data, size_t size) { return WriteText(fd, data, size); }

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
