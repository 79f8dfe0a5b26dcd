// SPDX-License-Identifier: Apache-2.0
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <utility>

namespace {

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackPeer::Step LoopbackPeer::AwaitRequest() {
  Step step;
  step.kind = Step::Kind::kAwaitRequest;
  return step;
}

LoopbackPeer::Step LoopbackPeer::Send(std::string bytes, size_t chunk, int delayMs) {
  Step step;
  step.kind = Step::Kind::kSend;
  step.bytes = std::move(bytes);
  step.chunk = chunk;
  step.delayMs = delayMs;
  return step;
}

LoopbackPeer::Step LoopbackPeer::Pause(int ms) {
  Step step;
  step.kind = Step::Kind::kPause;
  step.delayMs = ms;
  return step;
}

LoopbackPeer::Step LoopbackPeer::Hold() {
  Step step;
  step.kind = Step::Kind::kHold;
  return step;
}

LoopbackPeer::Step LoopbackPeer::Stream(std::string piece) {
  Step step;
  step.kind = Step::Kind::kStream;
  step.bytes = std::move(piece);
  return step;
}

LoopbackPeer::Step LoopbackPeer::Reset() {
  Step step;
  step.kind = Step::Kind::kReset;
  return step;
}

LoopbackPeer::LoopbackPeer(Script script) : LoopbackPeer(std::vector<Script>{std::move(script)}) {}

LoopbackPeer::LoopbackPeer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  // Serve picks a script with scripts_.size() - 1, which would wrap around for an empty vector.
  // The script added here has no steps, so its connections are closed right after they are
  // accepted.
  if (scripts_.empty()) scripts_.emplace_back();
  // The pipe must exist before any thread starts, since every wait polls its read end. An early
  // return here or below leaves listenFd_ at -1, which is what ok() reports.
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  // Binding to port 0 lets the kernel choose a free port; getsockname then reads the choice back
  // into the same structure.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  // Set only once every call has succeeded, and before the thread starts, because AcceptLoop reads
  // listenFd_ without a lock.
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread(&LoopbackPeer::AcceptLoop, this);
}

LoopbackPeer::~LoopbackPeer() {
  if (stopPipe_[1] >= 0) {
    const char stop = 's';
    // Nothing reads this byte back, so the pipe stays readable and one write stops every thread,
    // including one that begins its wait later.
    while (write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
  }
  // The acceptor goes first: once it is joined nothing can add to workers_, so the swap below
  // takes the complete list.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Each worker locks mutex_ to mark its connection finished, so joining while holding it would
    // deadlock. The threads are moved out and joined unlocked.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  // Descriptors are closed only after all the joins, because the threads poll them until they end.
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : stopPipe_) {
    if (fd >= 0) close(fd);
  }
}

size_t LoopbackPeer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return connections_.size();
}

std::string LoopbackPeer::Received(size_t index) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return index < connections_.size() ? connections_[index].received : std::string();
}

bool LoopbackPeer::ClientClosed(size_t index) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return index < connections_.size() && connections_[index].clientClosed;
}

bool LoopbackPeer::WaitForConnections(size_t connections, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= connections; });
}

bool LoopbackPeer::WaitForFinished(size_t connections, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Once enough connections exist, all of them must be finished, not just the first ones: asking
    // for 1 when 2 were accepted waits for both. Asking for 0 before any connection succeeds at
    // once.
    if (connections_.size() < connections) return false;
    for (const Connection& connection : connections_) {
      if (!connection.finished) return false;
    }
    return true;
  });
}

bool LoopbackPeer::WaitFor(int fd, short events, int timeoutMs, bool* timedOut) const {
  if (timedOut != nullptr) *timedOut = false;
  for (;;) {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, events, 0}};
    // A negative fd leaves only the stop pipe in the set, which makes the call a sleep that the
    // destructor can cut short. A timeoutMs of -1 waits without limit.
    const int ready = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // Stopping wins even if fd is ready too. Errors and hang-ups on fd count as ready, so the
    // caller's next recv or send discovers them.
    if (ready < 0 || fds[0].revents != 0) return false;
    if (ready == 0) {
      if (timedOut != nullptr) *timedOut = true;
      return false;
    }
    return true;
  }
}

// Here the time-out is the success: true means the full pause elapsed, false that the peer is
// stopping or the poll failed.
bool LoopbackPeer::PauseFor(int ms) const {
  bool timedOut = false;
  WaitFor(-1, 0, ms, &timedOut);
  return timedOut;
}

bool LoopbackPeer::ReadOnce(int fd, size_t index) {
  char buffer[4096];
  ssize_t got;
  do {
    got = recv(fd, buffer, sizeof(buffer), 0);
  } while (got < 0 && errno == EINTR);
  // The lock is taken after recv, so a slow client does not block tests that query the records.
  std::lock_guard<std::mutex> guard(mutex_);
  if (got > 0) {
    connections_[index].received.append(buffer, static_cast<size_t>(got));
    return true;
  }
  // Only an orderly end of stream marks the client as closed; a receive error, such as a reset,
  // returns false and leaves the flag alone.
  if (got == 0) connections_[index].clientClosed = true;
  return false;
}

bool LoopbackPeer::SendAll(int fd, const char* data, size_t length) const {
  while (length > 0) {
    if (!WaitFor(fd, POLLOUT, -1, nullptr)) return false;
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test process. MSG_DONTWAIT keeps the thread from blocking inside send, where the stop pipe
    // could not wake it.
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    // A send may take only part of the data: if 4 of 10 bytes went out, the next round offers the
    // remaining 6.
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

void LoopbackPeer::AcceptLoop() {
  for (;;) {
    if (!WaitFor(listenFd_, POLLIN, -1, nullptr)) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The lock covers both the new record and the thread start, so the worker cannot touch its
    // record, nor the destructor see the list, halfway through. The index is the order of
    // acceptance.
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t index = connections_.size();
    connections_.emplace_back();
    workers_.emplace_back(&LoopbackPeer::Serve, this, fd, index);
    changed_.notify_all();
  }
}

void LoopbackPeer::Serve(int fd, size_t index) {
  // With two scripts, connections 0 and 1 run their own, and connection 5 runs script min(5, 1) =
  // 1.
  const Script& script = scripts_[std::min(index, scripts_.size() - 1)];
  bool open = true;
  for (const Step& step : script) {
    if (!open) break;
    switch (step.kind) {
      case Step::Kind::kAwaitRequest: {
        // Bytes recorded before this step do not count, so a second await on the same connection
        // is not satisfied by the first request's blank line. Each search restarts here, which
        // also finds a terminator split across two reads.
        size_t start;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          start = connections_[index].received.size();
        }
        for (;;) {
          {
            std::lock_guard<std::mutex> guard(mutex_);
            if (connections_[index].received.find("\r\n\r\n", start) != std::string::npos) break;
          }
          if (!WaitFor(fd, POLLIN, -1, nullptr) || !ReadOnce(fd, index)) {
            open = false;
            break;
          }
        }
        break;
      }
      case Step::Kind::kSend: {
        // With 10 bytes and a chunk of 4 the loop sends 4, 4 and 2, pausing before the second and
        // third pieces only. A chunk of 0 gives one piece of the full size, and empty bytes send
        // nothing.
        const size_t piece = step.chunk == 0 ? step.bytes.size() : step.chunk;
        for (size_t at = 0; open && at < step.bytes.size(); at += piece) {
          if (at > 0 && step.delayMs > 0 && !PauseFor(step.delayMs)) open = false;
          if (open) {
            open = SendAll(fd, step.bytes.data() + at, std::min(piece, step.bytes.size() - at));
          }
        }
        break;
      }
      case Step::Kind::kPause:
        open = PauseFor(step.delayMs);
        break;
      case Step::Kind::kHold:
        // ReadOnce does the recording; the loop ends at end of stream, on an error or when the
        // peer stops. Steps after a hold are therefore not run.
        while (WaitFor(fd, POLLIN, -1, nullptr) && ReadOnce(fd, index)) {
        }
        open = false;
        break;
      case Step::Kind::kStream:
        while (open) open = SendAll(fd, step.bytes.data(), step.bytes.size());
        break;
      case Step::Kind::kReset: {
        const linger abort{1, 0};
        // A zero linger makes the close below send a reset.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        open = false;
        break;
      }
    }
  }
  // The socket is closed before the record is marked, so a test released by WaitForFinished knows
  // the descriptor is already gone.
  close(fd);
  std::lock_guard<std::mutex> guard(mutex_);
  connections_[index].finished = true;
  changed_.notify_all();
}

bool FinishesWithin(std::chrono::milliseconds bound, std::unique_ptr<LoopbackPeer>& peer,
                    const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    work();
    done.set_value();
  });
  const bool inTime = finished.wait_for(bound) == std::future_status::ready;
  // Destroying the peer closes its connections, which is what lets a client blocked on one of them
  // return. Without it the join below could wait forever.
  if (!inTime) peer.reset();
  // The thread refers to this function's locals and to the caller's work, so it must end before
  // returning, even when the bound was missed.
  runner.join();
  return inTime;
}

uint16_t UnusedLoopbackPort() {
  // A port that was just bound and released, without ever listening.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  // If either call fails the port stays 0, the same result as when no socket could be created.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

size_t OpenDescriptorCount() {
  // The directory stream holds a descriptor of its own, which is listed too. It adds the same one
  // to every call, so it cancels out when two counts are compared.
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}
