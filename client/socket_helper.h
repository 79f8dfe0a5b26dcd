// SPDX-License-Identifier: Apache-2.0
// CSocketHelper: the small blocking TCP client through which one request to
// the thermal server is made: connect to one host and port, send, receive,
// read a block up to its blank line, close.
//
// Ownership: the object owns a runtime pool without a parent, made by the
// constructor and destroyed by the destructor; the socket and an address
// that Connect resolves live in it (a SocketPeer keeps its own). The pool
// draws from an allocator that the helper holds alone for its life, taken
// from those kept for its peer or for the process and given back
// afterwards, so a request reuses the memory of an earlier one and neither
// pool nor allocator is shared with a helper on another thread. The
// constructor takes one reference on the portable runtime (apr_initialize)
// and the destructor gives it back (apr_terminate), both under a process-wide
// lock, because the runtime's own reference count is not safe against
// concurrent updates; that lock covers the count alone. A helper made for a
// SocketPeer shares the peer's reference instead.
//
// Threads: an object is used by one thread at a time; objects on different
// threads share nothing but the runtime and the SocketPeer they connect to.
//
// Statuses are the runtime's status numbers: 0 is success, every failure of
// the runtime is handed back unchanged. The object writes no messages.
//
// Portability: every socket operation goes through the runtime's own calls
// (a block read is apr_poll for readability, then apr_socket_recv; waits
// are the socket's time-out), except the two the runtime
// cannot bound on every system, which go through the platform layer
// (platform/network.h): resolving a name (the system resolver retries for
// half a minute and more) and, on Windows, waiting for a connect (Winsock's
// send time-out, which the runtime relies on, does not cover connect()). On
// Linux the socket stays blocking, its connect is bounded by the send
// time-out (SO_SNDTIMEO, set on the runtime's descriptor); afterwards its
// sends and receives are bounded by SO_SNDTIMEO and SO_RCVTIMEO at the I/O
// time-out, a block read waits in its receive (in a poll when less of its
// bound is left than the I/O time-out), and a Receive blocks for at most
// the receive time-out. The time-outs a caller sees are the same on both
// systems.
//
// Time: a name resolves within kResolveTimeoutMs, found or not; a dotted
// IPv4 address never reaches the resolver. Besides the per-call time-outs,
// an exchange bound set with SetExchangeBound caps the whole exchange that
// the next Connect opens: the connect, every send and every block read end
// by that time, however the peer paces its bytes.
//
// States: closed (no socket: after construction, a failed Connect, Close) and
// open (after a successful Connect). Send, Receive and ReadUntilLFLF need the
// open state; in the closed state they return kInvalidParameter.
#ifndef ZOCALORIX_CLIENT_SOCKET_HELPER_H_
#define ZOCALORIX_CLIENT_SOCKET_HELPER_H_

#include <apr_network_io.h>
#include <apr_pools.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSocketHelper;

// The runtime's form of one IPv4 address and port, made once and connected
// to by many helpers: a connection's requests then skip the address parse
// (apr_sockaddr_info_get) that a Connect by host text makes each time.
//
// Ownership: the object owns a pool without a parent on an allocator of its
// own, in which the address lives, and holds a reference on the runtime for
// its life. The address never changes once made: helpers on any number of
// threads may connect to it at once (a connect only reads it); the spare
// allocator is taken and given back with atomic exchanges.
class SocketPeer {
 public:
  // The peer for dotted IPv4 `address` and `port`; null when `address` is
  // not a dotted IPv4 address or the runtime cannot hold it.
  static std::shared_ptr<const SocketPeer> Make(const std::string& address, uint16_t port);

  ~SocketPeer();
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

 private:
  friend class CSocketHelper;
  SocketPeer();

  apr_allocator_t* allocator_ = nullptr;
  apr_pool_t* pool_ = nullptr;
  apr_sockaddr_t* address_ = nullptr;
  // An allocator kept for the next helper made for this peer, which takes
  // it instead of one of the process's kept allocators: the requests of one
  // connection follow one another, so each finds the memory of the last and
  // touches nothing that other connections share.
  mutable std::atomic<apr_allocator_t*> spare_{nullptr};
};

class CSocketHelper {
 public:
  // The system's invalid-parameter error number, returned for calls that
  // lack a socket, a buffer or a length.
  static constexpr apr_status_t kInvalidParameter = 87;
  // How long Connect waits for the peer to accept, whatever the I/O time-out.
  static constexpr apr_interval_time_t kConnectTimeoutUs = 5000000;
  // How long ReadUntilLFLF goes on retrying while no byte arrives.
  static constexpr int64_t kReadIdleLimitMs = 5000;
  // The largest block ReadUntilLFLF accepts, blank line included: room for a
  // camera list of many thousand cameras. A peer that streams without end is
  // stopped by the exchange bound, or by this limit, whichever comes first.
  static constexpr size_t kMaxBlockBytes = 1024 * 1024;
  // The status of a block that grows past kMaxBlockBytes.
  static constexpr apr_status_t kBlockTooLong = APR_ENOSPC;
  // How long resolving a host name may take, found or not.
  static constexpr uint32_t kResolveTimeoutMs = 5000;
  // The statuses of a name that did not resolve: not known (or without an
  // IPv4 address), no answer within kResolveTimeoutMs, too many earlier
  // resolutions still waiting in the system, or no request could be made.
  static constexpr apr_status_t kNameNotFound = APR_OS_START_USERERR + 1;
  static constexpr apr_status_t kNameTimedOut = APR_OS_START_USERERR + 2;
  static constexpr apr_status_t kResolverBusy = APR_OS_START_USERERR + 3;
  static constexpr apr_status_t kResolveFailed = APR_OS_START_USERERR + 4;
  // True for the four statuses above.
  static bool IsResolveStatus(apr_status_t status);

  // Resolves `host` (a name or a dotted IPv4 address) to a dotted IPv4
  // address within kResolveTimeoutMs. A dotted address is given back as it
  // stands. 0, or one of the four resolve statuses. Needs no object: callers
  // resolve once and connect many times to the address.
  static apr_status_t ResolveIPv4(const std::string& host, std::string* address);

  CSocketHelper();
  // A helper for connections to `peer`: the reference on the runtime that
  // `peer` holds covers this helper as well, so it takes none of its own
  // (and no process-wide lock). `peer` must outlive the helper.
  explicit CSocketHelper(const SocketPeer& peer);
  virtual ~CSocketHelper();
  CSocketHelper(const CSocketHelper&) = delete;
  CSocketHelper& operator=(const CSocketHelper&) = delete;

  // Caps the exchange that the next Connect opens: from the moment its host
  // name has been resolved, the connect, every Send and every ReadUntilLFLF
  // end within `boundMs` (ReadUntilLFLF and Connect then give APR_TIMEUP;
  // callers that repeat Send look at RemainingMs). Resolving a name comes
  // before the bound, itself bounded by kResolveTimeoutMs. 0 (the initial
  // value) sets no bound beyond the per-call ones.
  void SetExchangeBound(uint32_t boundMs) { exchangeBoundMs_ = boundMs; }
  // Milliseconds left of the exchange bound (may be 0 or less once it has
  // run out); INT64_MAX without a bound or before Connect.
  int64_t RemainingMs() const;

  // Opens an IPv4 TCP connection to `host` (name or dotted address) and
  // `port`. A name is resolved first (ResolveIPv4; its failure is one of the
  // resolve statuses). The connection attempt is bounded by
  // kConnectTimeoutUs and by the exchange bound (a silent host ends it with
  // APR_TIMEUP), on every system; afterwards
  // every send and receive waits at most `timeoutUs` microseconds. An open
  // connection is closed first. On failure no socket is left open and the
  // failing step's status is returned. Only stream connections are made:
  // `stream` false returns APR_ENOTIMPL.
  apr_status_t Connect(const std::string& host, uint16_t port, bool stream, uint32_t timeoutUs);
  // The same connection to an address made before (no parse, no resolver);
  // `peer` need only outlive the call.
  apr_status_t Connect(const SocketPeer& peer, uint32_t timeoutUs);

  // One send of `*length` bytes of `data`; `*length` becomes the number sent.
  apr_status_t Send(const char* data, apr_size_t* length);

  // One receive into `buffer` with room for `*length` bytes; `*length`
  // becomes the number received. A peer that has closed gives APR_EOF.
  // kInvalidParameter without an open socket, a buffer, a length or room.
  apr_status_t Receive(char* buffer, apr_size_t* length);

  // Appends bytes to `text` until text ends with a blank line ("\n\n",
  // "\r\n\n" or "\n\r\n"), then returns 0. Hands out no byte beyond that
  // blank line: later bytes are left for the next ReadUntilLFLF or Receive.
  // Bytes that arrived behind the blank line are taken from the socket in
  // the same receive (one system call for a reply's header and body); the
  // helper holds them and hands them out before any byte of the socket, so
  // callers see the bytes in the order they came. Statuses in
  // `retryStatuses` are retried without being returned, but only while bytes
  // keep coming: no byte for kReadIdleLimitMs, or the end of the exchange
  // bound, ends the read with APR_TIMEUP. A block that reaches kMaxBlockBytes without its blank
  // line ends with kBlockTooLong. Every other failure (APR_EOF when the peer closes) is returned;
  // text keeps everything read so far.
  apr_status_t ReadUntilLFLF(std::string& text, const std::vector<apr_status_t>& retryStatuses);

  // Shuts an open connection down in both directions and closes it; does
  // nothing when closed.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;

  // One receive of up to `*length` bytes, waiting as Receive does, but
  // never longer than `maxWaitMs`; the wait comes before the receive.
  apr_status_t ReceiveWithin(char* buffer, apr_size_t* length, int64_t maxWaitMs);
  // `status` of a send or receive, with a blocking socket's time-out
  // (EAGAIN) as APR_TIMEUP, the status of the runtime's own time-out.
  apr_status_t AsRuntimeStatus(apr_status_t status) const;
  // Waits up to `waitUs` for the socket to be readable (bytes, the peer's
  // end or an error); APR_TIMEUP when nothing came.
  apr_status_t WaitReadable(apr_interval_time_t waitUs);
  // Connect's steps after the socket exists: peerAddress_ is set by
  // `resolve` (a status), then the bounded connect.
  template <typename Resolve>
  apr_status_t ConnectWith(uint32_t timeoutUs, Resolve resolve);
  // Milliseconds of the exchange bound left at `now`.
  int64_t RemainingMsAt(Clock::time_point now) const;
#if defined(__linux__)
  // The connect of socket_ to peerAddress_ within kConnectTimeoutUs and the
  // exchange bound (`boundMs` of it left at `from`), on a blocking socket;
  // then sends and receives wait at most `timeoutUs`. APR_TIMEUP when the
  // bound runs out.
  apr_status_t ConnectBlocking(uint32_t timeoutUs, int64_t boundMs, Clock::time_point from);
  // Sets the socket's SO_SNDTIMEO or SO_RCVTIMEO.
  static bool SetSocketTimeout(int fd, int option, int64_t timeoutUs);
  static constexpr bool kAlwaysRuntimeTimeout = false;
#else
  // Connects socket_ to peerAddress_ without blocking and waits at most
  // `boundMs` for the peer to accept (APR_TIMEUP after that): Winsock's send
  // time-out does not bound connect(). Leaves the socket non-blocking (time-out 0).
  apr_status_t ConnectWithin(int64_t boundMs);
  static constexpr bool kAlwaysRuntimeTimeout = true;
#endif

  friend class SocketPeer;
  // The runtime reference of this helper (see Ownership), and of a peer.
  static void TakeRuntimeReference();
  static void GiveBackRuntimeReference();
  // Makes pool_ on an allocator of its own (pool_ stays null when either
  // cannot be made); DestroyPool gives both back.
  void CreatePool();
  void DestroyPool();

  // Resolves `host` into peerAddress_ (no resolver call for a dotted one).
  apr_status_t ResolvePeer(const std::string& host, uint16_t port);

  apr_allocator_t* allocator_ = nullptr;  // pool_'s, held by this helper alone
  apr_pool_t* pool_ = nullptr;
  apr_socket_t* socket_ = nullptr;
  apr_sockaddr_t* peerAddress_ = nullptr;
  // What the last receive of ReadUntilLFLF took from the socket; the bytes
  // from takenAt_ to takenEnd_, behind the block it returned, are handed out
  // before any byte of the socket.
  char received_[4096];
  size_t takenAt_ = 0;
  size_t takenEnd_ = 0;
  // The peer this helper was made for (its runtime reference and its spare
  // allocator serve this helper); null: the helper holds its own reference.
  const SocketPeer* const madeFor_ = nullptr;
  uint32_t exchangeBoundMs_ = 0;
  // The I/O time-out that Connect was given, and whether the runtime's
  // time-out (a non-blocking socket with its waits) is in force for it;
  // otherwise the socket blocks, its send and receive time-outs set to the
  // I/O time-out (Linux).
  uint32_t ioTimeoutUs_ = 0;
  bool runtimeTimeout_ = kAlwaysRuntimeTimeout;
  // When the exchange bound runs out; set by Connect once the name is
  // resolved (only while exchangeBoundMs_ is not 0).
  bool haveDeadline_ = false;
  Clock::time_point deadline_;
};

#endif  // ZOCALORIX_CLIENT_SOCKET_HELPER_H_
