// SPDX-License-Identifier: Apache-2.0
// LoopbackPeer: a scripted TCP server on 127.0.0.1 for tests of clients.
//
// It listens on an ephemeral port and runs a script of steps on every
// connection it accepts (await the request, send bytes whole or in timed
// pieces, pause, hold silently, stream without end, reset), records
// every byte it receives per connection, and closes the connection when the
// script ends (unless a reset step has aborted it already).
//
// Ownership: the peer owns its listening socket, one thread that accepts and
// one thread per connection; the destructor stops every step that waits,
// joins all threads and closes every socket.
//
// Threads: the public operations may be called from any thread. The
// connection records are guarded by an internal mutex; WaitForFinished
// waits on its condition with a bound instead of sleeping.
#ifndef ZOCALORIX_TESTS_SUPPORT_LOOPBACK_PEER_H_
#define ZOCALORIX_TESTS_SUPPORT_LOOPBACK_PEER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer {
 public:
  struct Step {
    enum class Kind { kAwaitRequest, kSend, kPause, kHold, kStream, kReset };
    Kind kind = Kind::kPause;
    std::string bytes;  // kSend: what to send; kStream: the repeated piece
    size_t chunk = 0;   // kSend: bytes per write, 0 for all at once
    int delayMs = 0;    // kSend: pause between pieces; kPause: its length
  };
  using Script = std::vector<Step>;

  // Reads until the client's bytes of this step contain "\r\n\r\n", or the
  // client closes.
  static Step AwaitRequest();
  // Sends `bytes`, in pieces of `chunk` bytes with `delayMs` between them
  // when chunk is not 0.
  static Step Send(std::string bytes, size_t chunk = 0, int delayMs = 0);
  static Step Pause(int ms);
  // Stays silent, still recording what the client sends, until the client
  // closes or the peer stops.
  static Step Hold();
  // Sends `piece` over and over until the client goes away or the peer stops.
  static Step Stream(std::string piece);
  // Aborts the connection: the client sees a reset.
  static Step Reset();

  // Every connection runs `script`.
  explicit LoopbackPeer(Script script);
  // Connection i runs scripts[i], the last script serving every later one.
  explicit LoopbackPeer(std::vector<Script> scripts);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // False when the port could not be opened (then port() is 0).
  bool ok() const { return listenFd_ >= 0; }
  uint16_t port() const { return port_; }

  size_t ConnectionCount() const;
  // The bytes received on connection `index` so far (empty if none).
  std::string Received(size_t index) const;
  // Whether the client closed connection `index` (seen as end of stream).
  bool ClientClosed(size_t index) const;
  // Waits until at least `connections` connections were accepted. False on
  // time-out.
  bool WaitForConnections(size_t connections, std::chrono::milliseconds timeout) const;
  // Waits until at least `connections` connections were accepted and each
  // has ended its script and closed its socket. False on time-out.
  bool WaitForFinished(size_t connections, std::chrono::milliseconds timeout) const;

 private:
  struct Connection {
    std::string received;
    bool clientClosed = false;
    bool finished = false;
  };

  void AcceptLoop();
  void Serve(int fd, size_t index);
  // Waits for `events` on fd; false when the peer stops or the wait fails.
  bool WaitFor(int fd, short events, int timeoutMs, bool* timedOut) const;
  // Reads once into the record of `index`: false at end of stream or error.
  bool ReadOnce(int fd, size_t index);
  bool SendAll(int fd, const char* data, size_t length) const;
  bool PauseFor(int ms) const;

  std::vector<Script> scripts_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Connection> connections_;  // guarded by mutex_
  std::vector<std::thread> workers_;    // guarded by mutex_
};

// Runs `work` on a thread of its own and waits up to `bound` for it. If it
// has not finished by then, destroys `peer` (so that a client blocked on it
// is released) before joining the thread. True when it finished in time.
bool FinishesWithin(std::chrono::milliseconds bound, std::unique_ptr<LoopbackPeer>& peer,
                    const std::function<void()>& work);

// A port on 127.0.0.1 on which nothing listens: connecting to it is refused.
uint16_t UnusedLoopbackPort();

// The number of file descriptors this process has open.
size_t OpenDescriptorCount();

#endif  // ZOCALORIX_TESTS_SUPPORT_LOOPBACK_PEER_H_
