// SPDX-License-Identifier: Apache-2.0
#include "bench/floor_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "bench/process_probe.h"

namespace bench {
namespace {

// Closes the socket on every way out of a request.
class Fd {
 public:
  // Takes ownership of the descriptor. A negative one, from a failed socket call, is held but not
  // closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WaitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  // A result of 1 means that the descriptor is ready or has an error or hang-up to report, so the
  // caller's next call finds out which. A time-out after 5 s gives 0 and a failure -1, and both
  // count as false.
  return poll(&ready, 1, 5000) == 1;
}

bool Connect(int fd, uint16_t port, bool bounded) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bounded) {
    const int flags = fcntl(fd, F_GETFL);
    // The socket stays non-blocking after the connect, so later reads have to wait with poll
    // first.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
  if (!bounded || errno != EINPROGRESS || !WaitFor(fd, POLLOUT)) return false;
  // Writability says only that the attempt has ended. SO_ERROR holds its outcome, 0 for a
  // connection made.
  int error = 0;
  socklen_t length = sizeof(error);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Appends one block, through its blank line and not a byte beyond.
bool ReadBlock(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    // Peeking leaves the bytes queued, so the end of the block can be found before anything is
    // consumed.
    const ssize_t seen = recv(fd, buffer, sizeof(buffer), MSG_PEEK | MSG_DONTWAIT);
    if (seen == 0) return false;
    if (seen < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (!WaitFor(fd, POLLIN)) return false;
      continue;
    }
    size_t take = static_cast<size_t>(seen);
    bool complete = false;
    for (size_t i = 0; i < static_cast<size_t>(seen); ++i) {
      text += buffer[i];
      const size_t n = text.size();
      // Looks at the end of the collected text, not of the buffer, so a blank line split between
      // two peeks is still found. For "a\r\n\r\nb" the match comes at i = 4, take becomes 5 and
      // the b stays queued.
      if (n >= 2 && text[n - 1] == '\n' &&
          (text[n - 2] == '\n' || (n >= 3 && text[n - 2] == '\r' && text[n - 3] == '\n'))) {
        take = i + 1;
        complete = true;
        break;
      }
    }
    // Removes from the queue the bytes already copied into text; what it writes to buffer is not
    // used.
    if (read(fd, buffer, take) != static_cast<ssize_t>(take)) return false;
    if (complete) return true;
  }
}

}  // namespace

bool FloorRequest(uint16_t port, const std::string& request, std::string& reply) {
  return FloorRequestWith(port, request, reply, kPlain);
}

bool FloorRequestWith(uint16_t port, const std::string& request, std::string& reply,
                      unsigned steps) {
  reply.clear();
  Fd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (socket.get() < 0) return false;
  if ((steps & kBoundedWaits) != 0) {
    const timeval bound{5, 0};
    // Set before the connect because on Linux SO_SNDTIMEO bounds connect as well as writes.
    if (setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound)) != 0 ||
        setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) != 0) {
      return false;
    }
  }
  if (!Connect(socket.get(), port, (steps & kBoundedConnect) != 0)) return false;
  if (write(socket.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  if ((steps & kPeekBlocks) != 0) {
    // For an HTTP reply the first block is the header and the second the body up to its blank
    // line. The server's close is not awaited.
    if (!ReadBlock(socket.get(), reply) || !ReadBlock(socket.get(), reply)) return false;
  } else {
    char buffer[4096];
    for (;;) {
      // Without this wait, the non-blocking socket would return EAGAIN at once and the loop would
      // spin.
      if ((steps & kBoundedConnect) != 0 && !WaitFor(socket.get(), POLLIN)) return false;
      const ssize_t got = read(socket.get(), buffer, sizeof(buffer));
      if (got > 0) {
        reply.append(buffer, static_cast<size_t>(got));
      } else if (got == 0) {
        break;
      } else if ((steps & kBoundedWaits) != 0 && errno == EAGAIN) {
        return false;  // no byte for the read bound
      } else if (errno != EINTR && errno != EAGAIN) {
        return false;
      }
    }
  }
  if ((steps & kShutdownFirst) != 0) shutdown(socket.get(), SHUT_RDWR);
  return !reply.empty();
}

// The thread starts inside the initializer list and uses the other members at once. thread_ must
// stay the last member declared, so that the rest are constructed before Run begins.
PacedFloor::PacedFloor(uint16_t port, std::vector<std::string> requests, int pauseMs,
                       unsigned steps, int startDelayMs)
    : port_(port),
      texts_(std::move(requests)),
      pauseMs_(pauseMs),
      steps_(steps),
      startDelayMs_(startDelayMs),
      thread_([this] { Run(); }) {}

PacedFloor::~PacedFloor() { Stop(); }

int PacedFloor::ThreadId() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return tid_ != 0; });
  return tid_;
}

void PacedFloor::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // A second call, such as the destructor's after an explicit Stop, finds the thread already
  // joined and skips this.
  if (thread_.joinable()) thread_.join();
}

void PacedFloor::Run() {
  // A name of its own, so that a profile of a scale run tells the floor's
  // threads from the library's.
  pthread_setname_np(pthread_self(), "paced-floor");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tid_ = bench::ThreadId();
  }
  changed_.notify_all();
  if (startDelayMs_ > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True means that stop_ was set during the delay; a delay that runs out gives false and
    // polling begins.
    if (changed_.wait_for(lock, std::chrono::milliseconds(startDelayMs_),
                          [this] { return stop_; })) {
      return;
    }
  }
  std::string reply;
  for (;;) {
    // stop_ is not looked at between requests, so Stop can wait for the rest of the cycle.
    for (const std::string& text : texts_) {
      if (FloorRequestWith(port_, text, reply, steps_)) {
        requests_.fetch_add(1);
      } else {
        failures_.fetch_add(1);
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The pause counts from the end of the cycle: with pauseMs 1000 and requests taking 40 ms in
    // all, cycles begin about 1040 ms apart. Stop's notification cuts it short.
    if (changed_.wait_for(lock, std::chrono::milliseconds(pauseMs_), [this] { return stop_; })) {
      return;
    }
  }
}

}  // namespace bench
