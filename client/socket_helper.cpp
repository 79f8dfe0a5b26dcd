// SPDX-License-Identifier: Apache-2.0
#include "client/socket_helper.h"

#include <apr_general.h>
#include <apr_portable.h>
#include <apr_thread_mutex.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/network.h"
#include "sysutils/threads.h"

namespace {

// The runtime counts apr_initialize/apr_terminate with a plain integer;
// helpers are made and destroyed on many threads at once, so every update of
// that count from here is serialised.
SysUtils::CriticalSection& RuntimeCountLock() {
  static SysUtils::CriticalSection lock;
  return lock;
}

// Helpers alive now, guarded by RuntimeCountLock.
int gLiveHelpers = 0;

bool IsRetryStatus(apr_status_t status, const std::vector<apr_status_t>& retryStatuses) {
  return status != APR_SUCCESS &&
         std::find(retryStatuses.begin(), retryStatuses.end(), status) != retryStatuses.end();
}

// One allocator, shared by the pools of every helper and guarded by its own
// mutex: a fresh top-level allocator per request would map and unmap its
// memory every time. A pool that draws from it does not own it, so
// destroying the pool hands the memory back here for the next request. It is
// made once and never destroyed: a per-thread allocator released by a
// thread_local destructor hangs the thread's exit in the statically linked
// Windows run-time, and Stop waits for that exit.
class SharedAllocator {
 public:
  SharedAllocator() {
    if (apr_allocator_create(&allocator_) != APR_SUCCESS) {
      allocator_ = nullptr;
      return;
    }
    apr_allocator_max_free_set(allocator_, kKeptBytes);
    // Unmanaged: apr_terminate, when the last helper ends, must not take it.
    apr_pool_t* owner = nullptr;
    if (apr_pool_create_unmanaged_ex(&owner, nullptr, allocator_) == APR_SUCCESS) {
      apr_allocator_owner_set(allocator_, owner);
      owner_ = owner;
      apr_thread_mutex_t* mutex = nullptr;
      if (apr_thread_mutex_create(&mutex, APR_THREAD_MUTEX_DEFAULT, owner) == APR_SUCCESS) {
        apr_allocator_mutex_set(allocator_, mutex);
        return;
      }
    }
    allocator_ = nullptr;  // without its mutex it must not be shared
  }
  // Runs when the library is unloaded or the process ends. The memory goes
  // back only if no helper draws from it any more: a thread still in a
  // request at process exit keeps it.
  ~SharedAllocator() {
    SysUtils::ScopedLock guard(&RuntimeCountLock());
    if (owner_ != nullptr && gLiveHelpers == 0) apr_pool_destroy(owner_);
  }
  SharedAllocator(const SharedAllocator&) = delete;
  SharedAllocator& operator=(const SharedAllocator&) = delete;

  apr_allocator_t* Get() const { return allocator_; }

 private:
  static constexpr apr_size_t kKeptBytes = 64 * 1024;
  apr_allocator_t* allocator_ = nullptr;
  apr_pool_t* owner_ = nullptr;  // owns allocator_ and its mutex
};

apr_allocator_t* SharedPoolAllocator() {
  static SharedAllocator allocator;
  return allocator.Get();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CSocketHelper::CSocketHelper() {
  SysUtils::ScopedLock guard(&RuntimeCountLock());
  apr_initialize();
  ++gLiveHelpers;
  apr_pool_create_ex(&pool_, nullptr, nullptr, SharedPoolAllocator());
}

CSocketHelper::~CSocketHelper() {
  Close();
  SysUtils::ScopedLock guard(&RuntimeCountLock());
  if (pool_ != nullptr) {
    apr_pool_destroy(pool_);
    pool_ = nullptr;
  }
  --gLiveHelpers;
  apr_terminate();
}

apr_status_t CSocketHelper::Connect(const std::string& host, uint16_t port, bool stream,
                                    uint32_t timeoutUs) {
  if (!stream) return APR_ENOTIMPL;
  Close();
  if (pool_ == nullptr) return APR_ENOPOOL;

  apr_status_t status = apr_socket_create(&socket_, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_);
  const bool created = status == APR_SUCCESS;
  if (status == APR_SUCCESS) status = ResolvePeer(host, port);
  // The exchange bound starts once the name is known.
  haveDeadline_ = exchangeBoundMs_ != 0;
  if (haveDeadline_) deadline_ = Clock::now() + std::chrono::milliseconds(exchangeBoundMs_);
  if (status == APR_SUCCESS) {
    status = ConnectWithin(std::min<int64_t>(RemainingMs(), kConnectTimeoutUs / 1000));
  }
  // Sends and receives from now on wait as the caller asked.
  if (status == APR_SUCCESS) status = apr_socket_timeout_set(socket_, timeoutUs);
  if (status != APR_SUCCESS) {
    if (created) apr_socket_close(socket_);
    socket_ = nullptr;
    peerAddress_ = nullptr;
  }
  return status;
}

bool CSocketHelper::IsResolveStatus(apr_status_t status) {
  return status >= kNameNotFound && status <= kResolveFailed;
}

apr_status_t CSocketHelper::ResolveIPv4(const std::string& host, std::string* address) {
  switch (Platform::ResolveIPv4(host, kResolveTimeoutMs, address)) {
    case Platform::ResolveOutcome::kFound:
      return APR_SUCCESS;
    case Platform::ResolveOutcome::kNotFound:
      return kNameNotFound;
    case Platform::ResolveOutcome::kTimedOut:
      return kNameTimedOut;
    case Platform::ResolveOutcome::kBusy:
      return kResolverBusy;
    case Platform::ResolveOutcome::kFailed:
      break;
  }
  return kResolveFailed;
}

apr_status_t CSocketHelper::ResolvePeer(const std::string& host, uint16_t port) {
  std::string address;
  const apr_status_t status = ResolveIPv4(host, &address);
  if (status != APR_SUCCESS) return status;
  // A dotted address: the runtime reads it without asking the resolver.
  return apr_sockaddr_info_get(&peerAddress_, address.c_str(), APR_INET, port, 0, pool_);
}

apr_status_t CSocketHelper::ConnectWithin(int64_t boundMs) {
  if (boundMs <= 0) return APR_TIMEUP;
  // Without blocking, and the wait is ours: the runtime's own wait is not
  // bounded on every system (on Windows it blocks in connect() for the
  // system's connect time-out, whatever the socket's time-out).
  apr_status_t status = apr_socket_timeout_set(socket_, 0);
  if (status == APR_SUCCESS) status = apr_socket_connect(socket_, peerAddress_);
  if (!APR_STATUS_IS_EINPROGRESS(status) && !APR_STATUS_IS_EAGAIN(status)) return status;
  apr_os_sock_t native;
  status = apr_os_sock_get(&native, socket_);
  if (status != APR_SUCCESS) return status;
  const int error =
      Platform::WaitForConnect(static_cast<intptr_t>(native), static_cast<uint32_t>(boundMs));
  if (error < 0) return APR_TIMEUP;
  return error == 0 ? APR_SUCCESS : APR_FROM_OS_ERROR(error);
}

apr_status_t CSocketHelper::Send(const char* data, apr_size_t* length) {
  if (socket_ == nullptr || data == nullptr || length == nullptr) return kInvalidParameter;
  return apr_socket_send(socket_, data, length);
}

apr_status_t CSocketHelper::Receive(char* buffer, apr_size_t* length) {
  // A receive with no room would read nothing and be taken for the peer's
  // end of stream, so it is refused like a missing buffer.
  if (socket_ == nullptr || buffer == nullptr || length == nullptr || *length == 0) {
    return kInvalidParameter;
  }
  // Bytes taken here are no longer where a pending look-ahead saw them.
  pending_.clear();
  return apr_socket_recv(socket_, buffer, length);
}

int64_t CSocketHelper::RemainingMs() const {
  if (!haveDeadline_) return std::numeric_limits<int64_t>::max();
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
}

apr_status_t CSocketHelper::Peek(char* buffer, apr_size_t* length, int64_t maxWaitMs) {
  // The look-ahead waits as a receive with the socket's time-out would, and
  // reports its expiry with the same status; a shorter wait that is left is
  // put in force for this call alone.
  apr_interval_time_t timeoutUs = -1;
  apr_socket_timeout_get(socket_, &timeoutUs);
  const apr_interval_time_t capUs = std::max<int64_t>(maxWaitMs, 1) * 1000;
  const bool capped = timeoutUs < 0 || timeoutUs > capUs;
  if (capped) {
    const apr_status_t status = apr_socket_timeout_set(socket_, capUs);
    if (status != APR_SUCCESS) return status;
  }
  // The sender's address is not needed (the socket is connected); the
  // runtime fills it only when the system reports one.
  apr_sockaddr_t from{};
  const apr_status_t status = apr_socket_recvfrom(&from, socket_, MSG_PEEK, buffer, length);
  if (capped) apr_socket_timeout_set(socket_, timeoutUs);
  return status;
}

apr_status_t CSocketHelper::ReadUntilLFLF(std::string& text,
                                          const std::vector<apr_status_t>& retryStatuses) {
  if (socket_ == nullptr) return kInvalidParameter;
  const size_t blockStart = text.size();
  int64_t lastArrival = NowMs();
  char buffer[4096];
  for (;;) {
    const size_t blockLength = text.size() - blockStart;
    if (blockLength >= kMaxBlockBytes) return kBlockTooLong;
    const int64_t waitLeftMs = std::min(kReadIdleLimitMs - (NowMs() - lastArrival), RemainingMs());
    if (waitLeftMs <= 0) return APR_TIMEUP;

    apr_size_t peeked = std::min(sizeof(buffer), kMaxBlockBytes - blockLength);
    apr_status_t status = APR_SUCCESS;
    if (!pending_.empty()) {
      // What the last read saw beyond its block is still at the head of the
      // socket's queue: look at it without another system call.
      peeked = std::min<apr_size_t>(peeked, pending_.size());
      pending_.copy(buffer, peeked);
    } else {
      status = Peek(buffer, &peeked, waitLeftMs);
      if (IsRetryStatus(status, retryStatuses)) continue;
      if (status != APR_SUCCESS) return status;
    }
    lastArrival = NowMs();

    // The blank line is searched across what text already ends with and
    // what has arrived, so a block end split between two arrivals is found.
    char last = text.size() >= 1 ? text[text.size() - 1] : '\0';
    char beforeLast = text.size() >= 2 ? text[text.size() - 2] : '\0';
    apr_size_t take = peeked;
    bool complete = false;
    for (apr_size_t i = 0; i < peeked; ++i) {
      const char c = buffer[i];
      if (c == '\n' && (last == '\n' || (last == '\r' && beforeLast == '\n'))) {
        take = i + 1;
        complete = true;
        break;
      }
      beforeLast = last;
      last = c;
    }

    // Consume exactly the bytes that belong to the block; they have arrived
    // already, so the receive does not wait.
    apr_size_t consumed = 0;
    while (consumed < take) {
      apr_size_t length = take - consumed;
      status = Receive(buffer + consumed, &length);
      consumed += length;
      if (status == APR_SUCCESS) continue;
      if (!IsRetryStatus(status, retryStatuses) || NowMs() - lastArrival >= kReadIdleLimitMs ||
          RemainingMs() <= 0) {
        text.append(buffer, consumed);
        return IsRetryStatus(status, retryStatuses) ? APR_TIMEUP : status;
      }
    }
    text.append(buffer, consumed);
    if (complete) {
      // The bytes after the block end stay unread in the socket; remember
      // that they are there for the next block.
      pending_.assign(buffer + take, peeked - take);
      return APR_SUCCESS;
    }
  }
}

void CSocketHelper::Close() {
  pending_.clear();
  if (socket_ == nullptr) return;
  apr_socket_shutdown(socket_, APR_SHUTDOWN_READWRITE);
  apr_socket_close(socket_);
  socket_ = nullptr;
}
