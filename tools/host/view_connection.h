// SPDX-License-Identifier: Apache-2.0
// One accepted connection of the live view, as the HTTP library reads and
// writes it. It adds what the library's own per-read and per-write time-outs
// cannot give:
//
// - a request bound: a request (its head, and a body if one is sent) must
//   arrive whole before the deadline BeginRequest() sets, however slowly the
//   client trickles it, else every read fails and RequestTimedOut() is true;
// - a stall bound: the server cannot see whether the client reads, only
//   whether what it wrote drains from the socket. A write (or a wait for
//   room, is_writable) fails once the written bytes have not drained at all
//   for `stallBound` (where the platform can tell how much has drained, see
//   UnacknowledgedBytes), or after waiting `writeTimeout` for room;
// - a head bound: a request's head (its request line and header lines) may
//   bring at most kMaxHeadBytes bytes in at most kMaxHeadLines lines; a read
//   beyond that fails and HeadTooLarge() is true. The HTTP library keeps
//   every header line it reads, so this, and not the request bound's time,
//   is what bounds a connection's memory against a client that floods it.
//   A request carries no body (WebServer refuses one before it is read), so
//   every byte a request reads is its head's;
// - Abort(), which another thread may call to end the connection at once.
//
// Ownership: the connection owns its socket and closes it when destroyed.
// Threads: one worker thread reads and writes; LastProgress() and Abort()
// may be called from any thread while the connection lives (mutex_ keeps
// Abort from touching a closed socket).
//
// Its socket calls are those of the host's platform layer (host_platform.h),
// as are the options that ViewSocketOptions gives the listening socket.
#ifndef ZOCALORIX_TOOLS_HOST_VIEW_CONNECTION_H_
#define ZOCALORIX_TOOLS_HOST_VIEW_CONNECTION_H_

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zocalorix_host {

// The options of the view's listening socket: the address may be reused
// while old connections linger, but a port that another program listens on
// is refused ("address in use"), so no two programs share it.
void ViewSocketOptions(socket_t sock);

class ViewConnection : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // The most a request's head may bring: browsers send a few KiB in some
  // twenty lines.
  static constexpr size_t kMaxHeadBytes = 64 * 1024;
  static constexpr size_t kMaxHeadLines = 100;

  struct Bounds {
    std::chrono::milliseconds readTimeout{5000};   // one read's wait for a byte
    std::chrono::milliseconds writeTimeout{5000};  // one write's wait for room
    std::chrono::milliseconds stallBound{30000};   // writes that do not drain for this long fail
  };

  ViewConnection(socket_t sock, const Bounds& bounds);
  ~ViewConnection() override;

  ViewConnection(const ViewConnection&) = delete;
  ViewConnection& operator=(const ViewConnection&) = delete;

  // Waits at most `timeout` for the client to send the next request (or to
  // close), and gives up early once `stopping()` is true. False if nothing
  // came.
  bool WaitForRequest(std::chrono::milliseconds timeout, const std::function<bool()>& stopping);

  // The request being read must arrive whole before `deadline`; the bound
  // ends with the response's first write. Its head's budget starts afresh.
  void BeginRequest(Clock::time_point deadline);
  bool RequestTimedOut() const { return requestTimedOut_; }
  // The request's head went beyond kMaxHeadBytes or kMaxHeadLines.
  bool HeadTooLarge() const { return headTooLarge_; }

  // The connection ends after the response under way: the request left
  // bytes unread (a body) that must not be taken for the next request.
  void CloseAfterResponse() { closeAfterResponse_ = true; }
  bool closeAfterResponse() const { return closeAfterResponse_; }

  // The last moment the written bytes were seen to drain (or nothing was
  // pending), as of the latest write.
  Clock::time_point LastProgress() const;

  // Ends the connection from any thread: every later read or write fails,
  // and one waiting for the socket returns at once (on Windows, where a
  // shutdown need not wake a wait, a wait for room or for the next request
  // notices it within 500 ms).
  void Abort();

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Samples how much of what was written has drained; with `now`.
  void NoteProgress(Clock::time_point now) const;

  const socket_t sock_;
  const Bounds bounds_;
  std::optional<Clock::time_point> requestDeadline_;  // worker thread only
  mutable bool requestTimedOut_ = false;              // worker thread only
  size_t headBytes_ = 0;                              // of this request; worker thread only
  size_t headLines_ = 0;                              // of this request; worker thread only
  bool headTooLarge_ = false;                         // worker thread only
  bool closeAfterResponse_ = false;                   // worker thread only
  std::array<char, 4096> buffer_{};                   // read-ahead; worker thread only
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
  uint64_t written_ = 0;          // bytes handed to the socket; worker thread only
  mutable uint64_t drained_ = 0;  // of those, acknowledged by the peer; worker thread only
  mutable std::atomic<int64_t> lastProgress_;  // Clock ticks since its epoch
  std::atomic<bool> aborted_{false};
  std::mutex mutex_;
  bool closed_ = false;  // guarded by mutex_: the socket is closed
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_VIEW_CONNECTION_H_
