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

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/network.h"
#include "platform/resolution_slots.h"
#include "platform/system_network.h"

namespace Platform {
namespace {

// What a resolution thread and its caller share. The caller may stop
// waiting; whichever of the two lets go last frees it. Each holds a slot
// of ProcessResolutionSlots: the caller gives it back when it has its
// answer, the thread when it ends after its caller gave up.
struct Resolution {
  explicit Resolution(const std::string& host) : name(host) {}
  ~Resolution() {
    if (done != nullptr) CloseHandle(done);
  }
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;

  const std::string name;
  HANDLE done = nullptr;  // set once `finished` is
  std::mutex mutex;
  bool finished = false;   // guarded by mutex, like the fields below
  bool abandoned = false;  // its caller gave up; the thread gives back the slot
  ResolveOutcome outcome = ResolveOutcome::kFailed;
  std::string address;
};

ResolveOutcome Resolve(const std::string& name, std::string* address) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return ResolveOutcome::kFailed;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &result);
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
      *address = text;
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
    std::string address;
    const ResolveOutcome outcome = Resolve(resolution.name, &address);
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> guard(resolution.mutex);
      resolution.outcome = outcome;
      resolution.address.swap(address);
      resolution.finished = true;
      abandoned = resolution.abandoned;
    }
    SetEvent(resolution.done);
    if (abandoned) ProcessResolutionSlots().AbandonedEnded();
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ResolutionThread), &module);
  }
  // Drops the reference taken when the thread was made; the module may go
  // away with it, so nothing of ours runs after this call.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

ResolveOutcome SystemResolveIPv4(const std::string& host, uint32_t timeoutMs,
                                 std::string* address) {
  using Clock = CResolutionSlots::Clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CResolutionSlots& slots = ProcessResolutionSlots();
  // Nothing to reclaim: an abandoned resolution's thread gives back its slot.
  if (!slots.Take(deadline, nullptr)) return ResolveOutcome::kBusy;
  CResolutionSlots::Slot slot(slots);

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
  HANDLE thread = CreateThread(nullptr, 0, &ResolutionThread, share.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return ResolveOutcome::kFailed;
  }
  static_cast<void>(share.release());  // the thread's now
  CloseHandle(thread);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  WaitForSingleObject(resolution->done, left > 0 ? static_cast<DWORD>(left) : 0);
  std::lock_guard<std::mutex> guard(resolution->mutex);
  if (!resolution->finished) {
    slot.Abandon();
    resolution->abandoned = true;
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
