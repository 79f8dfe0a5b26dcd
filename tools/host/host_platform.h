// SPDX-License-Identifier: Apache-2.0
// The reference host's own platform layer: the few system services in which
// Linux and Windows differ, so that every other file of the host is one
// source for both. host_platform_posix.cpp has the Linux side (dlopen,
// /proc/self/exe, descriptors, the installed chart library),
// host_platform_windows.cpp the Windows side (LoadLibrary, GetModuleFileName,
// the C run-time's descriptors, Winsock, the chart library built into the
// program).
// The stop signals are signal_watcher.cpp on Linux and a console-control
// handler in signal_watcher_windows.cpp.
//
// Texts, paths and names are UTF-8 throughout the host. On Windows the
// functions below convert them to and from UTF-16 for the system's wide
// calls, so that any folder or file name works whatever the ANSI code page.
//
// Stateless; every function is safe to call from any thread unless it says
// otherwise.
#ifndef ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_
#define ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zocalorix_host {

// --- the command line and the console -----------------------------------------
// The program's arguments, argv[0] first, in UTF-8: Linux: argv as it is;
// Windows: the process's UTF-16 command line split by CommandLineToArgvW
// (the C run-time's argv went through the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Makes what std::cout and std::cerr are given (UTF-8) legible on a console:
// Windows writes it as UTF-16 text to a console, whatever its code page,
// and the bytes unchanged to a file or pipe; Linux changes nothing. Call it
// once, on the main thread, before anything is printed.
void PrepareConsoleOutput();
// A path for the standard library's files and std::filesystem (Windows:
// made from UTF-16).
std::filesystem::path FilePath(const std::string& path);

#ifdef _WIN32
// Windows' text for an error code (GetLastError, WSAGetLastError) in UTF-8,
// line end included; empty when the system has none.
std::string SystemErrorText(unsigned long code);
#endif

// --- the plug-in library --------------------------------------------------
// Loads a shared library (Windows: a relative path is taken from the working
// folder, not searched for). Null with the system's reason in `error`.
void* OpenSharedLibrary(const std::string& path, std::string* error);
// One export of it; null with the system's reason in `error`.
void* FindLibraryExport(void* library, const char* name, std::string* error);
void CloseSharedLibrary(void* library);

// The folder of the running executable, empty when it cannot be told.
std::string ExecutableDirectory();
// The default library. Linux: the plug-in's file name beside the executable,
// then the plug-in installed with the host under `installedDir` relative to
// the executable's folder; empty when neither exists. Windows: the file name
// beside the executable, whether or not it exists (the program looks
// nowhere else); empty only when the executable's folder cannot be told.
std::string LibraryBesideExecutable(const char* fileName, const char* installedDir);

// --- process and files ----------------------------------------------------
// A peer that closes a socket, or a reader that closes stdout, must not end
// the host (Linux: SIGPIPE ignored; Windows has no such signal).
void IgnoreBrokenPipe();
// The value of an environment variable of this process; false when it is
// not set.
bool ReadProcessEnvironment(const std::string& name, std::string* value);
// Sets an environment variable of this process, seen by the library too.
bool SetProcessEnvironment(const std::string& name, const std::string& value);
// Makes an empty file that only this user may read, in the temporary
// folder, whose name begins with `prefix`; empty when none could be made.
std::string MakePrivateTempFile(const char* prefix);
void RemoveFile(const std::string& path);
// A stream that appends to `path` (made if missing) byte for byte, not
// inherited by child processes; null with errno set.
std::FILE* OpenAppendingFile(const std::string& path);

// True when what is written to `fd` may carry UTF-8 beyond ASCII (the
// degree sign) and shows it right: Linux: always; Windows: when `fd` is a
// console, which the host writes in UTF-16 (legible in any code page), never
// for a file or pipe, whose reader's code page is not known.
bool OutputShowsUtf8(int fd);

// --- the library's traces (library_traces) ---------------------------------
// True when the library, given no ZOCALORIX_DEBUG_FILE, writes its traces
// to the system's debug output: Linux: standard error, when ZOCALORIX_DEBUG
// is set; Windows: OutputDebugStringA, always.
bool LibraryTracesGoToSystemOutput();
// Writes one trace (without its line end) there, as the library would.
void WriteSystemTraceOutput(const std::string& line);

// --- descriptors (host_output, library_traces) -----------------------------
// Opens `path` for reading in binary, not inherited by child processes, and
// sharing it with a writer that appends to it meanwhile; -1 on failure.
int OpenReadDescriptor(const std::string& path);
// A copy of descriptor `fd` that child processes do not inherit; -1 on
// failure.
int DuplicateDescriptor(int fd);
// Points descriptor `to` at what `from` refers to.
bool RedirectDescriptor(int from, int to);
void CloseDescriptor(int fd);
// Writes up to `size` bytes; the count written, or -1 (with errno EINTR
// when a signal interrupted it). Windows: to a console, the bytes are taken
// as UTF-8 text and written as UTF-16.
long WriteDescriptor(int fd, const char* data, size_t size);
// Reads up to `size` bytes from the current position; the count read (0 at
// the end), or -1 (with errno EINTR when a signal interrupted it).
long ReadDescriptor(int fd, char* data, size_t size);

// --- the live view ----------------------------------------------------------
// The chart library (dygraphs): from the system's installed files on Linux,
// built into the program on Windows. False with a message.
bool LoadChartLibrary(std::string* script, std::string* style, std::string* error);
// Options for the live view's listening socket, given as the socket's
// number: an exclusive bind, so that no other program can take over the
// address while the view listens (Windows: SO_EXCLUSIVEADDRUSE).
void SetListenSocketOptions(uintptr_t socket);
// Before a bind and listen: forgets the reason of an earlier socket failure.
void ClearSocketError();
// The reason of the calling thread's last failed socket call, empty when none
// failed since ClearSocketError(); `addressInUse` tells that the address was
// taken.
std::string LastSocketError(bool* addressInUse);

// --- the live view's connections --------------------------------------------
// Sockets are given as their numbers. The calls below never block and never
// raise a signal; one interrupted by a signal is resumed.
//
// Readies an accepted socket for them: Windows, whose Winsock has no
// per-call flag, puts it in non-blocking mode; Linux passes MSG_DONTWAIT
// with each call and changes nothing here.
void PrepareConnectionSocket(uintptr_t socket);
// Waits at most `timeoutMs` until the socket can be read (data, or the
// peer's close) or, with `forWriting`, written; >0 ready, 0 timed out, <0
// failed.
int WaitForSocket(uintptr_t socket, bool forWriting, int64_t timeoutMs);
// What has arrived, without waiting: the count, 0 when the peer closed, -1
// on failure or when nothing is there.
long ReceiveNow(uintptr_t socket, char* data, size_t size);
// Sends what the socket takes without waiting: the count, or -1, with
// `wouldBlock` telling that it had no room (any other failure is final).
long SendNow(uintptr_t socket, const char* data, size_t size, bool* wouldBlock);
// The bytes written to the socket that the peer has not acknowledged yet
// (Linux: SIOCOUTQ). False where the platform cannot tell cheaply (Windows).
bool UnacknowledgedBytes(uintptr_t socket, uint64_t* out);
// Ends both directions: later reads and writes fail, and on Linux a thread
// that waits on the socket wakes at once.
void ShutdownSocket(uintptr_t socket);
void CloseSocket(uintptr_t socket);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_
