// SPDX-License-Identifier: Apache-2.0
#include "client/socket_helper.h"

#include <apr_general.h>
#include <apr_poll.h>
#include <apr_portable.h>
#include <apr_thread_mutex.h>

#if defined(__linux__)
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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

// Allocators kept for the pools of the requests to come. A request takes
// one for itself and gives it back when its pool is gone, so the memory its
// pool used stays with the allocator for the next request instead of going
// back to the system, and no request waits for another: each allocator has one
// user at a time and needs no mutex. The slots are plain atomics, so taking
// and giving back lock nothing, and they outlive every static destructor: a
// thread still in a request at process exit can give its allocator back.
constexpr int kKeptAllocators = 256;
constexpr apr_size_t kKeptBytesPerAllocator = 32 * 1024;
std::atomic<apr_allocator_t*> gKeptAllocators[kKeptAllocators];

// Releases the kept allocators when the library is unloaded or the process
// ends, unless a helper is still alive then (it may be using one of them).
class KeptAllocatorRelease {
 public:
  KeptAllocatorRelease() = default;
  ~KeptAllocatorRelease() {
    SysUtils::ScopedLock guard(&RuntimeCountLock());
    if (gLiveHelpers != 0) return;
    for (std::atomic<apr_allocator_t*>& slot : gKeptAllocators) {
      if (apr_allocator_t* allocator = slot.exchange(nullptr)) apr_allocator_destroy(allocator);
    }
  }
  KeptAllocatorRelease(const KeptAllocatorRelease&) = delete;
  KeptAllocatorRelease& operator=(const KeptAllocatorRelease&) = delete;
};

// A kept allocator, or a new one; null when none can be made.
apr_allocator_t* TakeAllocator() {
  // Made after RuntimeCountLock (the constructor takes that first), so it is
  // destroyed before the lock it uses.
  static KeptAllocatorRelease release;
  for (std::atomic<apr_allocator_t*>& slot : gKeptAllocators) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    if (apr_allocator_t* allocator = slot.exchange(nullptr, std::memory_order_acquire)) {
      return allocator;
    }
  }
  apr_allocator_t* allocator = nullptr;
  if (apr_allocator_create(&allocator) != APR_SUCCESS) return nullptr;
  apr_allocator_max_free_set(allocator, kKeptBytesPerAllocator);
  return allocator;
}

// Keeps `allocator` (no pool draws from it any more) for a later request, or
// destroys it when every slot is taken.
void GiveBackAllocator(apr_allocator_t* allocator) {
  if (allocator == nullptr) return;
  for (std::atomic<apr_allocator_t*>& slot : gKeptAllocators) {
    apr_allocator_t* empty = nullptr;
    if (slot.compare_exchange_strong(empty, allocator, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  apr_allocator_destroy(allocator);
}

int64_t MsBetween(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

std::shared_ptr<const SocketPeer> SocketPeer::Make(const std::string& address, uint16_t port) {
  try {
    if (!Platform::IsDottedIPv4(address)) return nullptr;
    std::shared_ptr<SocketPeer> peer(new SocketPeer());
    peer->allocator_ = TakeAllocator();
    if (peer->allocator_ == nullptr ||
        apr_pool_create_unmanaged_ex(&peer->pool_, nullptr, peer->allocator_) != APR_SUCCESS) {
      peer->pool_ = nullptr;
      return nullptr;
    }
    // A dotted address: the runtime reads it without asking the resolver.
    if (apr_sockaddr_info_get(&peer->address_, address.c_str(), APR_INET, port, 0, peer->pool_) !=
        APR_SUCCESS) {
      return nullptr;
    }
    return peer;
  } catch (...) {
    return nullptr;
  }
}

SocketPeer::SocketPeer() { CSocketHelper::TakeRuntimeReference(); }

SocketPeer::~SocketPeer() {
  // No helper made for this peer is left (they may not outlive it).
  GiveBackAllocator(spare_.exchange(nullptr));
  if (pool_ != nullptr) apr_pool_destroy(pool_);
  GiveBackAllocator(allocator_);
  CSocketHelper::GiveBackRuntimeReference();
}

CSocketHelper::CSocketHelper() {
  TakeRuntimeReference();
  CreatePool();
}

CSocketHelper::CSocketHelper(const SocketPeer& peer) : madeFor_(&peer) { CreatePool(); }

CSocketHelper::~CSocketHelper() {
  Close();
  DestroyPool();
  if (madeFor_ == nullptr) GiveBackRuntimeReference();
}

void CSocketHelper::TakeRuntimeReference() {
  SysUtils::ScopedLock guard(&RuntimeCountLock());
  apr_initialize();
  ++gLiveHelpers;
}

void CSocketHelper::GiveBackRuntimeReference() {
  SysUtils::ScopedLock guard(&RuntimeCountLock());
  --gLiveHelpers;
  apr_terminate();
}

void CSocketHelper::CreatePool() {
  // The runtime is up while this helper holds its reference. A pool without
  // a parent is linked into no other pool, so making and destroying it
  // touches nothing that other threads share.
  if (madeFor_ != nullptr) allocator_ = madeFor_->spare_.exchange(nullptr);
  if (allocator_ == nullptr) allocator_ = TakeAllocator();
  if (allocator_ == nullptr) return;
  if (apr_pool_create_unmanaged_ex(&pool_, nullptr, allocator_) != APR_SUCCESS) {
    pool_ = nullptr;
    GiveBackAllocator(allocator_);
    allocator_ = nullptr;
  }
}

void CSocketHelper::DestroyPool() {
  if (pool_ != nullptr) {
    apr_pool_destroy(pool_);
    pool_ = nullptr;
  }
  apr_allocator_t* empty = nullptr;
  if (madeFor_ == nullptr || allocator_ == nullptr ||
      !madeFor_->spare_.compare_exchange_strong(empty, allocator_)) {
    GiveBackAllocator(allocator_);
  }
  allocator_ = nullptr;
}

apr_status_t CSocketHelper::Connect(const std::string& host, uint16_t port, bool stream,
                                    uint32_t timeoutUs) {
  if (!stream) return APR_ENOTIMPL;
  return ConnectWith(timeoutUs, [&] { return ResolvePeer(host, port); });
}

apr_status_t CSocketHelper::Connect(const SocketPeer& peer, uint32_t timeoutUs) {
  const apr_status_t status = ConnectWith(timeoutUs, [&] {
    // The runtime's connect copies what it needs of the address and changes
    // nothing in it.
    peerAddress_ = peer.address_;
    return peerAddress_ != nullptr ? APR_SUCCESS : APR_EINVAL;
  });
  // The address belongs to the peer, which may go once this call returns.
  peerAddress_ = nullptr;
  return status;
}

template <typename Resolve>
apr_status_t CSocketHelper::ConnectWith(uint32_t timeoutUs, Resolve resolve) {
  Close();
  if (pool_ == nullptr) return APR_ENOPOOL;

  apr_status_t status = apr_socket_create(&socket_, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_);
  const bool created = status == APR_SUCCESS;
  if (status == APR_SUCCESS) status = resolve();
  // The exchange bound starts once the name is known; the one clock reading
  // serves the connect's own bound as well.
  const Clock::time_point now = Clock::now();
  haveDeadline_ = exchangeBoundMs_ != 0;
  if (haveDeadline_) deadline_ = now + std::chrono::milliseconds(exchangeBoundMs_);
  ioTimeoutUs_ = timeoutUs;
  const int64_t boundMs = std::min<int64_t>(RemainingMsAt(now), kConnectTimeoutUs / 1000);
#if defined(__linux__)
  // Linux bounds a blocking connect by the send time-out (ConnectBlocking).
  if (status == APR_SUCCESS) status = ConnectBlocking(timeoutUs, boundMs, now);
#else
  if (status == APR_SUCCESS) status = ConnectWithin(boundMs);
  // Sends and receives from now on wait as the caller asked.
  if (status == APR_SUCCESS) status = apr_socket_timeout_set(socket_, timeoutUs);
#endif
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

#if !defined(__linux__)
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
#endif

#if defined(__linux__)
apr_status_t CSocketHelper::ConnectBlocking(uint32_t timeoutUs, int64_t boundMs,
                                            Clock::time_point from) {
  // Linux bounds a blocking connect by the socket's send time-out, so the
  // bound costs no more than the send and receive time-outs that the I/O
  // needs anyway, instead of the runtime's switch to non-blocking mode (two
  // fcntl), its poll and its look at the socket's error; the socket stays
  // blocking. When the I/O time-out is the shorter wait, the send time-out
  // is set to it at once and bounds the connect's first part: a peer that
  // accepts within it (one on the same network does) leaves a socket whose
  // time-outs are already the ones its I/O needs, and the waits of the block
  // reads are their receives (ReceiveWithin). A connect still under way
  // then is waited for in the runtime's way for the rest of the bound.
  if (boundMs <= 0) return APR_TIMEUP;
  apr_os_sock_t fd = -1;
  apr_status_t status = apr_os_sock_get(&fd, socket_);
  if (status != APR_SUCCESS) return status;
  const bool ioTimeoutFirst = timeoutUs != 0 && timeoutUs <= boundMs * 1000;
  if (!SetSocketTimeout(fd, SO_SNDTIMEO, ioTimeoutFirst ? timeoutUs : boundMs * 1000) ||
      (ioTimeoutFirst && !SetSocketTimeout(fd, SO_RCVTIMEO, timeoutUs))) {
    return APR_FROM_OS_ERROR(errno);
  }
  status = apr_socket_connect(socket_, peerAddress_);
  if (APR_STATUS_IS_EINPROGRESS(status) || status == APR_FROM_OS_ERROR(EALREADY)) {
    // EINPROGRESS: the send time-out ran out. EALREADY: a signal cut the wait
    // short and the runtime's retry found the connect still under way; the
    // rest of the bound is waited for in the runtime's way.
    const int64_t leftMs = boundMs - MsBetween(from, Clock::now());
    if (leftMs <= 0) return APR_TIMEUP;
    status = apr_socket_timeout_set(socket_, leftMs * 1000);
    if (status == APR_SUCCESS) status = apr_socket_connect(socket_, peerAddress_);
    if (status == APR_SUCCESS) status = apr_socket_timeout_set(socket_, timeoutUs);
    runtimeTimeout_ = status == APR_SUCCESS;
    return status;
  }
  if (status != APR_SUCCESS) return status;
  if (timeoutUs == 0) {
    // No wait at all: only a non-blocking socket gives that.
    status = apr_socket_timeout_set(socket_, 0);
    runtimeTimeout_ = status == APR_SUCCESS;
    return status;
  }
  if (ioTimeoutFirst) return APR_SUCCESS;
  // A block read then waits in its receive alone, as the floor of a
  // blocking client does, whenever the I/O time-out is the shorter wait.
  const bool set =
      SetSocketTimeout(fd, SO_SNDTIMEO, timeoutUs) && SetSocketTimeout(fd, SO_RCVTIMEO, timeoutUs);
  return set ? APR_SUCCESS : APR_FROM_OS_ERROR(errno);
}

bool CSocketHelper::SetSocketTimeout(int fd, int option, int64_t timeoutUs) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(timeoutUs % 1000000);
  return setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout)) == 0;
}
#endif

apr_status_t CSocketHelper::Send(const char* data, apr_size_t* length) {
  if (socket_ == nullptr || data == nullptr || length == nullptr) return kInvalidParameter;
  return AsRuntimeStatus(apr_socket_send(socket_, data, length));
}

apr_status_t CSocketHelper::AsRuntimeStatus(apr_status_t status) const {
  // A blocking socket reports its send or receive time-out as EAGAIN; the
  // runtime's own time-out says APR_TIMEUP, and so does this helper in
  // either mode.
  return !runtimeTimeout_ && APR_STATUS_IS_EAGAIN(status) ? APR_TIMEUP : status;
}

apr_status_t CSocketHelper::Receive(char* buffer, apr_size_t* length) {
  // A receive with no room would read nothing and be taken for the peer's
  // end of stream, so it is refused like a missing buffer.
  if (socket_ == nullptr || buffer == nullptr || length == nullptr || *length == 0) {
    return kInvalidParameter;
  }
  // Bytes that a block read took from the socket ahead come first.
  if (takenAt_ < takenEnd_) {
    *length = std::min<apr_size_t>(*length, takenEnd_ - takenAt_);
    std::memcpy(buffer, received_ + takenAt_, *length);
    takenAt_ += *length;
    return APR_SUCCESS;
  }
  // A blocking socket's receive waits at most its receive time-out, the I/O
  // time-out (ConnectBlocking).
  return AsRuntimeStatus(apr_socket_recv(socket_, buffer, length));
}

int64_t CSocketHelper::RemainingMs() const {
  if (!haveDeadline_) return std::numeric_limits<int64_t>::max();
  return RemainingMsAt(Clock::now());
}

int64_t CSocketHelper::RemainingMsAt(Clock::time_point now) const {
  if (!haveDeadline_) return std::numeric_limits<int64_t>::max();
  return MsBetween(now, deadline_);
}

apr_status_t CSocketHelper::WaitReadable(apr_interval_time_t waitUs) {
  apr_pollfd_t entry{};
  entry.p = pool_;
  entry.desc_type = APR_POLL_SOCKET;
  entry.reqevents = APR_POLLIN;
  entry.desc.s = socket_;
  for (;;) {
    apr_int32_t ready = 0;
    const apr_status_t status = apr_poll(&entry, 1, &ready, waitUs);
    if (!APR_STATUS_IS_EINTR(status)) return status;
  }
}

apr_status_t CSocketHelper::ReceiveWithin(char* buffer, apr_size_t* length, int64_t maxWaitMs) {
  const apr_interval_time_t capUs = std::max<int64_t>(maxWaitMs, 1) * 1000;
  if (!runtimeTimeout_) {
#if defined(__linux__)
    if (ioTimeoutUs_ <= capUs) {
      // A blocking socket whose receive time-out is the I/O time-out: the
      // receive is the wait.
      return AsRuntimeStatus(apr_socket_recv(socket_, buffer, length));
    }
#endif
    // A longer I/O time-out than the wait that is left: the wait is the poll
    // alone, and the receive after it takes what the poll saw (bytes, the
    // peer's end or an error) at once.
    const apr_status_t status = WaitReadable(std::min<apr_interval_time_t>(ioTimeoutUs_, capUs));
    if (status != APR_SUCCESS) return status;
    return apr_socket_recv(socket_, buffer, length);
  }
  // The receive waits as one with the socket's time-out would, and reports
  // its expiry with the same status; a shorter wait that is left is put in
  // force for this call alone.
  apr_interval_time_t timeoutUs = -1;
  apr_socket_timeout_get(socket_, &timeoutUs);
  const bool capped = timeoutUs < 0 || timeoutUs > capUs;
  // A reply is hardly ever there the moment the request has gone out, so the
  // wait comes first: a receive that found nothing would cost a second one.
  if (timeoutUs != 0) {
    const apr_status_t status = WaitReadable(capped ? capUs : timeoutUs);
    if (status != APR_SUCCESS) return status;
  }
  if (capped) {
    const apr_status_t status = apr_socket_timeout_set(socket_, capUs);
    if (status != APR_SUCCESS) return status;
  }
  const apr_status_t status = apr_socket_recv(socket_, buffer, length);
  if (capped) apr_socket_timeout_set(socket_, timeoutUs);
  return status;
}

namespace {

// Where the block that `text` ends with (its last two bytes `beforeLast`,
// `last`) ends in `bytes`: the count of bytes through its blank line, or 0
// when the blank line is not among them.
size_t BlockEnd(const char* bytes, size_t count, char beforeLast, char last) {
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '\n' && (last == '\n' || (last == '\r' && beforeLast == '\n'))) return i + 1;
    beforeLast = last;
    last = c;
  }
  return 0;
}

}  // namespace

apr_status_t CSocketHelper::ReadUntilLFLF(std::string& text,
                                          const std::vector<apr_status_t>& retryStatuses) {
  if (socket_ == nullptr) return kInvalidParameter;
  const size_t blockStart = text.size();
  // The clock is read only before a wait: the first one, and one after bytes
  // arrived, at once, so that reading serves as the arrival's time too. A
  // block that the bytes taken ahead complete costs no reading at all.
  bool arrived = true;
  Clock::time_point lastArrival;
  for (;;) {
    const size_t blockLength = text.size() - blockStart;
    if (blockLength >= kMaxBlockBytes) return kBlockTooLong;
    // The blank line is searched across what text already ends with and
    // what has arrived, so a block end split between two arrivals is found.
    const char last = text.size() >= 1 ? text[text.size() - 1] : '\0';
    const char beforeLast = text.size() >= 2 ? text[text.size() - 2] : '\0';

    if (takenAt_ < takenEnd_) {
      // Taken from the socket by the last receive: no system call.
      const size_t room = kMaxBlockBytes - blockLength;
      const size_t seen = std::min(takenEnd_ - takenAt_, room);
      const char* bytes = received_ + takenAt_;
      const size_t end = BlockEnd(bytes, seen, beforeLast, last);
      const size_t use = end != 0 ? end : seen;
      text.append(bytes, use);
      takenAt_ += use;
      if (end != 0) return APR_SUCCESS;
      continue;
    }

    const Clock::time_point now = Clock::now();
    if (arrived) lastArrival = now;
    arrived = false;
    const int64_t waitLeftMs =
        std::min(kReadIdleLimitMs - MsBetween(lastArrival, now), RemainingMsAt(now));
    if (waitLeftMs <= 0) return APR_TIMEUP;

    // Whatever has arrived is taken in one receive, at most up to the block
    // limit; what lies beyond the blank line is held for the next read.
    apr_size_t got = std::min(sizeof(received_), kMaxBlockBytes - blockLength);
    const apr_status_t status = ReceiveWithin(received_, &got, waitLeftMs);
    if (IsRetryStatus(status, retryStatuses)) continue;
    if (status != APR_SUCCESS) return status;
    arrived = true;
    takenAt_ = 0;
    takenEnd_ = got;
  }
}

void CSocketHelper::Close() {
  takenAt_ = takenEnd_ = 0;
  runtimeTimeout_ = kAlwaysRuntimeTimeout;
  if (socket_ == nullptr) return;
  apr_socket_shutdown(socket_, APR_SHUTDOWN_READWRITE);
  apr_socket_close(socket_);
  socket_ = nullptr;
}
