// CSocketHelper: the small blocking TCP client through which one request to
// the thermal server is made: connect to one host and port, send, receive,
// read a block up to its blank line, close.
//
// Ownership: the object owns a top-level runtime pool, made by the
// constructor and destroyed by the destructor (it draws from one allocator
// that all helpers share, guarded by its own mutex); the socket and the resolved
// address live in it. The constructor takes one reference on the portable
// runtime (apr_initialize) and the destructor gives it back (apr_terminate),
// both under a process-wide lock, because the runtime's own reference count is
// not safe against concurrent updates.
//
// Threads: an object is used by one thread at a time; objects on different
// threads share nothing but the runtime.
//
// Statuses are the runtime's status numbers: 0 is success, every failure of
// the runtime is handed back unchanged. The object writes no messages.
//
// States: closed (no socket: after construction, a failed Connect, Close) and
// open (after a successful Connect). Send, Receive and ReadUntilLFLF need the
// open state; in the closed state they return kInvalidParameter.
#ifndef ZOCALORIX_CLIENT_SOCKET_HELPER_H_
#define ZOCALORIX_CLIENT_SOCKET_HELPER_H_

#include <apr_network_io.h>
#include <apr_pools.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSocketHelper {
 public:
  // The system's invalid-parameter error number, returned for calls that
  // lack a socket, a buffer or a length.
  static constexpr apr_status_t kInvalidParameter = 87;
  // How long Connect waits for the peer to accept, whatever the I/O time-out.
  static constexpr apr_interval_time_t kConnectTimeoutUs = 5000000;
  // How long ReadUntilLFLF goes on retrying while no byte arrives.
  static constexpr int64_t kReadIdleLimitMs = 5000;
  // The largest block ReadUntilLFLF accepts, blank line included.
  static constexpr size_t kMaxBlockBytes = 64 * 1024;
  // The status of a block that grows past kMaxBlockBytes.
  static constexpr apr_status_t kBlockTooLong = APR_ENOSPC;

  CSocketHelper();
  virtual ~CSocketHelper();
  CSocketHelper(const CSocketHelper&) = delete;
  CSocketHelper& operator=(const CSocketHelper&) = delete;

  // Opens an IPv4 TCP connection to `host` (name or dotted address) and
  // `port`. The connection attempt is bounded by kConnectTimeoutUs (a silent
  // host ends it with APR_TIMEUP); afterwards every send and receive waits at
  // most `timeoutUs` microseconds. An open connection is closed first. On
  // failure no socket is left open and the failing step's status is
  // returned. Only stream connections are made: `stream` false returns
  // APR_ENOTIMPL.
  apr_status_t Connect(const std::string& host, uint16_t port, bool stream, uint32_t timeoutUs);

  // One send of `*length` bytes of `data`; `*length` becomes the number sent.
  apr_status_t Send(const char* data, apr_size_t* length);

  // One receive into `buffer` with room for `*length` bytes; `*length`
  // becomes the number received. A peer that has closed gives APR_EOF.
  // kInvalidParameter without an open socket, a buffer, a length or room.
  apr_status_t Receive(char* buffer, apr_size_t* length);

  // Appends bytes to `text` until text ends with a blank line ("\n\n",
  // "\r\n\n" or "\n\r\n"), then returns 0. Never consumes a byte beyond that
  // blank line: later bytes stay in the socket for the next read. Statuses in
  // `retryStatuses` are retried without being returned, but only while bytes
  // keep coming: no byte for kReadIdleLimitMs ends the read with APR_TIMEUP.
  // A block that reaches kMaxBlockBytes without its blank line ends with
  // kBlockTooLong. Every other failure (APR_EOF when the peer closes) is
  // returned; text keeps everything read so far.
  apr_status_t ReadUntilLFLF(std::string& text, const std::vector<apr_status_t>& retryStatuses);

  // Shuts an open connection down in both directions and closes it; does
  // nothing when closed.
  void Close();

 private:
  // Looks at up to `*length` bytes that have arrived without consuming them,
  // waiting as a receive does, but never longer than `maxWaitMs`.
  apr_status_t Peek(char* buffer, apr_size_t* length, int64_t maxWaitMs);

  apr_pool_t* pool_ = nullptr;
  apr_socket_t* socket_ = nullptr;
  apr_sockaddr_t* peerAddress_ = nullptr;
  // Bytes that a look-ahead of ReadUntilLFLF saw beyond the block it
  // returned: they are the head of the socket's receive queue until the next
  // Receive or Close. Never consumed by the look-ahead itself.
  std::string pending_;
};

#endif  // ZOCALORIX_CLIENT_SOCKET_HELPER_H_
