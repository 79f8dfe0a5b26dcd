// SPDX-License-Identifier: Apache-2.0
// The Linux branch of the network services: glibc's asynchronous resolver
// (getaddrinfo_a), whose request is looked at every 2 ms up to the time-out
// (gai_error). gai_suspend is not used: when its time-out ends just as
// glibc's thread finishes the request, glibc can leave the waiter's entry,
// which lives on the waiter's stack, linked to the request, and its thread
// later walks that entry.
// ThreadSanitizer cannot follow the threads that glibc starts for
// getaddrinfo_a itself (it crashes in their first allocation), so a build
// under it resolves on threads of its own instead (ZOCALORIX_RESOLVER_THREADS);
// the library shipped uses getaddrinfo_a.
#if defined(__SANITIZE_THREAD__)
#define ZOCALORIX_RESOLVER_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOCALORIX_RESOLVER_THREADS 1
#endif
#endif
#ifndef ZOCALORIX_RESOLVER_THREADS
#define ZOCALORIX_RESOLVER_THREADS 0
#endif

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/network.h"
#include "platform/resolution_slots.h"
#include "platform/system_network.h"

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

ResolveOutcome OutcomeOf(int error, const addrinfo* result, std::string* address) {
  if (error == EAI_AGAIN) return ResolveOutcome::kTimedOut;  // the resolver's own time-out
  if (error == EAI_MEMORY || error == EAI_SYSTEM) return ResolveOutcome::kFailed;
  if (error != 0) return ResolveOutcome::kNotFound;
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    *address = text;
    return ResolveOutcome::kFound;
  }
  return ResolveOutcome::kNotFound;
}

#if !ZOCALORIX_RESOLVER_THREADS

// How often a resolution looks whether its answer has come.
constexpr std::chrono::milliseconds kResolvePollInterval{2};

// One request handed to glibc. Everything glibc's resolver threads read or
// write (the name, the hints, the control block and its result) lives here,
// on the heap, so that it stays valid for as long as they may use it,
// whatever becomes of the caller.
struct Request {
  explicit Request(const std::string& host) : name(host) {
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    control.ar_name = name.c_str();
    control.ar_request = &hints;
  }
  ~Request() {
    if (control.ar_result != nullptr) freeaddrinfo(control.ar_result);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string name;
  addrinfo hints{};
  gaicb control{};
  Request* next = nullptr;  // in AbandonedRequests' list
};

// The requests whose callers stopped waiting and that glibc could not
// cancel, because one of its threads already works on them: kept, untouched,
// until glibc reports them done, and freed by a later resolution, each giving
// back its slot (CResolutionSlots). They form a list through the requests
// themselves, so keeping one allocates nothing. Never destroyed (see
// Abandoned): at unload or exit the ones still running are left to glibc on
// purpose, and the leak check is told so.
class AbandonedRequests {
 public:
  // Frees the requests that glibc has finished.
  void ReclaimFinished() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (Request** link = &head_; *link != nullptr;) {
      Request* request = *link;
      if (gai_error(&request->control) != EAI_INPROGRESS) {
        *link = request->next;
        std::unique_ptr<Request> finished(request);
        ProcessResolutionSlots().AbandonedEnded();
      } else {
        link = &request->next;
      }
    }
  }

  // Keeps `request`, whose slot its caller has given up (Abandon).
  void Keep(std::unique_ptr<Request> request) {
    std::lock_guard<std::mutex> guard(mutex_);
#if defined(__SANITIZE_ADDRESS__)
    // Reachable only from this library's memory, which an unload takes away
    // while glibc may still write to the request.
    __lsan_ignore_object(request.get());
#endif
    request->next = head_;
    head_ = request.release();
  }

 private:
  std::mutex mutex_;
  Request* head_ = nullptr;  // owned; guarded by mutex_
};

AbandonedRequests& Abandoned() {
  // Constructed in static storage and never destroyed: a destructor at
  // unload would free requests that glibc's threads still write to.
  alignas(AbandonedRequests) static unsigned char storage[sizeof(AbandonedRequests)];
  static AbandonedRequests* const requests = ::new (storage) AbandonedRequests();
  return *requests;
}

}  // namespace

ResolveOutcome SystemResolveIPv4(const std::string& host, uint32_t timeoutMs,
                                 std::string* address) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CResolutionSlots& slots = ProcessResolutionSlots();
  if (!slots.Take(deadline, [] { Abandoned().ReclaimFinished(); })) return ResolveOutcome::kBusy;
  CResolutionSlots::Slot slot(slots);

  std::unique_ptr<Request> request;
  try {
    request = std::make_unique<Request>(host);
  } catch (...) {
    return ResolveOutcome::kFailed;
  }
  gaicb* list[1] = {&request->control};
  // No notification: nothing of ours runs when glibc is done.
  sigevent event{};
  event.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, &event) != 0) return ResolveOutcome::kFailed;

  for (;;) {
    const int error = gai_error(&request->control);
    if (error != EAI_INPROGRESS) {
      // glibc's thread stores the result before the status that says done.
      std::atomic_thread_fence(std::memory_order_acquire);
      return OutcomeOf(error, request->control.ar_result, address);
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kResolvePollInterval));
  }
  switch (gai_cancel(&request->control)) {
    case EAI_CANCELED:
      return ResolveOutcome::kTimedOut;  // glibc has let go of it
    case EAI_ALLDONE:
      return OutcomeOf(gai_error(&request->control), request->control.ar_result, address);
    default:
      // One of glibc's threads works on it: its memory must outlive that,
      // and it keeps its slot until then.
      slot.Abandon();
      Abandoned().Keep(std::move(request));
      return ResolveOutcome::kTimedOut;
  }
}

#else  // ZOCALORIX_RESOLVER_THREADS

// One lookup on a thread of ours, shared by that thread and its caller.
struct Lookup {
  explicit Lookup(const std::string& host) : name(host) {}
  const std::string name;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;       // guarded by mutex, like the fields below
  bool abandoned = false;  // its caller gave up; the thread gives back the slot
  ResolveOutcome outcome = ResolveOutcome::kFailed;
  std::string address;
};

// The lookup threads run this library's code, so the library is kept
// loaded, once one has been made, until the process ends.
void KeepThisLibraryLoaded() {
  static const bool kept = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&KeepThisLibraryLoaded), &info) != 0 &&
           info.dli_fname != nullptr && dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD) != nullptr;
  }();
  static_cast<void>(kept);
}

}  // namespace

ResolveOutcome SystemResolveIPv4(const std::string& host, uint32_t timeoutMs,
                                 std::string* address) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CResolutionSlots& slots = ProcessResolutionSlots();
  // Nothing to reclaim: an abandoned lookup's thread gives back its slot.
  if (!slots.Take(deadline, nullptr)) return ResolveOutcome::kBusy;
  CResolutionSlots::Slot slot(slots);
  KeepThisLibraryLoaded();
  std::shared_ptr<Lookup> lookup;
  try {
    lookup = std::make_shared<Lookup>(host);
    std::thread([lookup] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* result = nullptr;
      const int error = getaddrinfo(lookup->name.c_str(), nullptr, &hints, &result);
      bool abandoned = false;
      {
        std::lock_guard<std::mutex> guard(lookup->mutex);
        lookup->outcome = OutcomeOf(error, result, &lookup->address);
        lookup->done = true;
        abandoned = lookup->abandoned;
      }
      if (result != nullptr) freeaddrinfo(result);
      lookup->ended.notify_all();
      if (abandoned) ProcessResolutionSlots().AbandonedEnded();
    }).detach();
  } catch (...) {
    return ResolveOutcome::kFailed;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->ended.wait_until(lock, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    slot.Abandon();
    return ResolveOutcome::kTimedOut;
  }
  if (lookup->outcome == ResolveOutcome::kFound) *address = lookup->address;
  return lookup->outcome;
}

#endif  // ZOCALORIX_RESOLVER_THREADS

}  // namespace Platform
