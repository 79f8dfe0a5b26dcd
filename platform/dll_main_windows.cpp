// The DLL's entry point.
//
// Loading the library does nothing beyond the start of the run-time: the
// portable runtime starts with the first model and ends when the DLL is
// unloaded (SysUtils::AprRoot).
//
// DisableThreadLibraryCalls is deliberately not called. The DLL links its
// run-time statically (winpthreads, libgcc's emulated thread-local storage,
// libstdc++), and those free per-thread data (thread_local objects with
// destructors, pthread keys, the thread records that winpthreads makes for
// threads it did not start) from the DLL's thread-detach notification, which
// reaches them as TLS callbacks. Disabling the notifications would leak that
// data for every host thread and every thread the library starts through the
// portable runtime; the notifications cost a call per thread start and end.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
