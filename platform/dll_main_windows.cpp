// SPDX-License-Identifier: Apache-2.0
// The DLL's entry point.
//
// Loading the library does nothing beyond the start of the run-time: the
// portable runtime starts with the first model and ends when the DLL is
// unloaded (SysUtils::AprRoot).
//
// DisableThreadLibraryCalls is deliberately not called. The DLL links its
// run-time statically (winpthreads, libgcc's emulated thread-local storage,
// libstdc++), and those free per-thread data (thread_local objects with
// destructors, pthread keys, the records winpthreads makes for threads it did
// not start) from the thread-detach notification, which reaches them through
// the DLL's TLS callbacks. Because the DLL therefore has a TLS directory, the
// loader refuses the call anyway (it fails with ERROR_MOD_NOT_FOUND, and the
// notifications keep coming); were it honoured, that data would stay behind
// for every host thread and every thread the library starts.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
