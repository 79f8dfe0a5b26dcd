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
// Stateless; every function is safe to call from any thread unless it says
// otherwise.
#ifndef ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_
#define ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zocalorix_host {

// --- the plug-in library --------------------------------------------------
// Loads a shared library. Null with the system's reason in `error`.
void* OpenSharedLibrary(const std::string& path, std::string* error);
// One export of it; null with the system's reason in `error`.
void* FindLibraryExport(void* library, const char* name, std::string* error);
void CloseSharedLibrary(void* library);

// The folder of the running executable, empty when it cannot be told.
std::string ExecutableDirectory();
// True when `path` names a file this process may read.
bool IsReadableFile(const std::string& path);
// The default library: the plug-in's file name beside the executable, then
// (Linux) the plug-in installed with the host under `installedDir` relative
// to the executable's folder; empty when neither exists.
std::string LibraryBesideExecutable(const char* fileName, const char* installedDir);

// --- process and files ----------------------------------------------------
// A peer that closes a socket, or a reader that closes stdout, must not end
// the host (Linux: SIGPIPE ignored; Windows has no such signal).
void IgnoreBrokenPipe();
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
// console whose output code page is UTF-8 (65001), never for a file or pipe,
// whose reader's code page is not known.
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
// when a signal interrupted it).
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
