// SPDX-License-Identifier: Apache-2.0
// The Windows branch of the network services: getaddrinfo on a thread of
// its own that pins this module until it ends, waited for with a time-out,
// and select for a connect under way (Winsock's send time-out does not
// bound connect).
// winsock2.h before windows.h, which would pull in the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <memory>

#include "platform/network.h"
#include "platform/system_network.h"

namespace Platform {
namespace {

// Resolution threads alive now, the abandoned ones among them.
std::atomic<int> gResolvingThreads{0};

// What a resolution thread and its caller share. The caller may stop
// waiting; whichever of the two lets go last frees it.
struct Resolution {
  explicit Resolution(const std::string& host) : name(host) {}
  ~Resolution() {
    if (done != nullptr) CloseHandle(done);
  }
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;

  const std::string name;
  HANDLE done = nullptr;  // set once the fields below are written
  ResolveOutcome outcome = ResolveOutcome::kFailed;
  std::string address;
};

ResolveOutcome Resolve(Resolution& resolution) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return ResolveOutcome::kFailed;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int error = getaddrinfo(resolution.name.c_str(), nullptr, &hints, &result);
  ResolveOutcome outcome = ResolveOutcome::kNotFound;
  if (error == WSATRY_AGAIN) outcome = ResolveOutcome::kTimedOut;
  if (error == WSA_NOT_ENOUGH_MEMORY) outcome = ResolveOutcome::kFailed;
  for (const addrinfo* entry = error == 0 ? result : nullptr; entry != nullptr;
       entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    try {
      resolution.address = text;
      outcome = ResolveOutcome::kFound;
    } catch (...) {
      outcome = ResolveOutcome::kFailed;
    }
    break;
  }
  if (result != nullptr) freeaddrinfo(result);
  WSACleanup();
  return outcome;
}

DWORD WINAPI ResolutionThread(void* argument) {
  HMODULE module = nullptr;
  {
    // The caller's share was handed over with the thread; this one's share
    // goes before the module is let go.
    std::unique_ptr<std::shared_ptr<Resolution>> share(
        static_cast<std::shared_ptr<Resolution>*>(argument));
    Resolution& resolution = **share;
    resolution.outcome = Resolve(resolution);
    SetEvent(resolution.done);
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ResolutionThread), &module);
  }
  --gResolvingThreads;
  // Drops the reference taken when the thread was made; the module may go
  // away with it, so nothing of ours runs after this call.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

ResolveOutcome SystemResolveIPv4(const std::string& host, uint32_t timeoutMs,
                                 std::string* address) {
  if (gResolvingThreads.load() >= kMaxAbandonedResolutions) return ResolveOutcome::kBusy;

  std::shared_ptr<Resolution> resolution;
  std::unique_ptr<std::shared_ptr<Resolution>> share;
  try {
    resolution = std::make_shared<Resolution>(host);
    share = std::make_unique<std::shared_ptr<Resolution>>(resolution);
  } catch (...) {
    return ResolveOutcome::kFailed;
  }
  resolution->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (resolution->done == nullptr) return ResolveOutcome::kFailed;
  // The thread holds a reference on this module while it runs, so a host
  // that unloads the library meanwhile does not unmap the code it runs.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ResolutionThread), &module)) {
    return ResolveOutcome::kFailed;
  }
  ++gResolvingThreads;
  HANDLE thread = CreateThread(nullptr, 0, &ResolutionThread, share.get(), 0, nullptr);
  if (thread == nullptr) {
    --gResolvingThreads;
    FreeLibrary(module);
    return ResolveOutcome::kFailed;
  }
  static_cast<void>(share.release());  // the thread's now
  CloseHandle(thread);
  if (WaitForSingleObject(resolution->done, timeoutMs) != WAIT_OBJECT_0) {
    return ResolveOutcome::kTimedOut;
  }
  if (resolution->outcome == ResolveOutcome::kFound) *address = resolution->address;
  return resolution->outcome;
}

int WaitForConnect(intptr_t socket, uint32_t timeoutMs) {
  const SOCKET native = static_cast<SOCKET>(socket);
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(native, &writable);
  FD_SET(native, &failed);
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  // The first argument is ignored by Winsock.
  const int ready = select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return WSAGetLastError();
  if (ready == 0) return -1;
  if (!FD_ISSET(native, &failed)) return 0;
  int error = 0;
  int length = sizeof(error);
  if (getsockopt(native, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return WSAGetLastError();
  }
  return error != 0 ? error : WSAECONNREFUSED;
}

}  // namespace Platform
