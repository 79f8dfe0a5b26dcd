// SPDX-License-Identifier: Apache-2.0
// The reference host's own platform layer: the few system services in which
// Linux and Windows differ, so that every other file of the host is one
// source for both. host_platform_posix.cpp has the Linux side (dlopen,
// /proc/self/exe, descriptors, the installed chart library),
// host_platform_windows.cpp the Windows side (LoadLibrary, GetModuleFileName,
// the C run-time's descriptors, the chart library built into the program).
// The stop signals are signal_watcher.cpp on Linux and a console-control
// handler in signal_watcher_windows.cpp.
//
// Stateless; every function is safe to call from any thread unless it says
// otherwise.
#ifndef ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_
#define ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_

#include <cstddef>
#include <cstdint>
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

// --- descriptors (host_output) --------------------------------------------
// A copy of descriptor `fd` that child processes do not inherit; -1 on
// failure.
int DuplicateDescriptor(int fd);
// Points descriptor `to` at what `from` refers to.
bool RedirectDescriptor(int from, int to);
void CloseDescriptor(int fd);
// Writes up to `size` bytes; the count written, or -1 (with errno EINTR
// when a signal interrupted it).
long WriteDescriptor(int fd, const char* data, size_t size);

// --- the live view ----------------------------------------------------------
// The chart library (dygraphs): from the system's installed files on Linux,
// built into the program on Windows. False with a message.
bool LoadChartLibrary(std::string* script, std::string* style, std::string* error);
// Options for the live view's listening socket, given as the socket's
// number: an exclusive bind, so that no other program can take over the
// address while the view listens (Windows: SO_EXCLUSIVEADDRUSE).
void SetListenSocketOptions(uintptr_t socket);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_HOST_PLATFORM_H_
