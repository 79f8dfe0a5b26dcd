// SPDX-License-Identifier: Apache-2.0
// CSocketHelper::ReadUntilLFLF against a loopback peer. One listener on
// 127.0.0.1 and one peer thread serve the whole process. Per input the
// helper connects, the peer writes the payload in pieces whose sizes (and a
// rare short pause, which makes the reader meet its time-out statuses) come
// from the input, then ends its side. The helper then reads block after
// block: each must end at the next blank line ("\n\n", "\r\n\n", "\n\r\n")
// and hold exactly the bytes since the previous one; the tail without a
// blank line comes back with APR_EOF. In the other mode, after the first
// block the rest is drained with plain receives and must be exactly what
// followed the block: nothing beyond a blank line is consumed. A rare mode
// inflates the payload past the block limit, which must be refused.
#include <apr_errno.h>
#include <apr_general.h>
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "client/socket_helper.h"
#include "fuzz_checks.h"

namespace {

constexpr uint32_t kIoTimeoutUs = 1000;
const std::vector<apr_status_t> kRetry{730060, APR_TIMEUP};

// Where the first blank line of `bytes` (from `from` on) ends, or npos.
size_t BlockEnd(const std::string& bytes, size_t from) {
  for (size_t i = from + 1; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i - 1] == '\n') return i + 1;
    if (i >= from + 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n') return i + 1;
  }
  return std::string::npos;
}

// The listener and the peer thread that writes one job at a time.
class Peer {
 public:
  struct Job {
    int fd = -1;
    std::string bytes;
    std::vector<size_t> pieces;     // sizes; the last piece takes the rest
    size_t pauseBefore = SIZE_MAX;  // the piece before which the peer pauses
  };

  Peer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    FUZZ_CHECK(listener_ >= 0 &&
                   bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                   listen(listener_, 16) == 0 &&
                   getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
               "cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
    thread_.detach();  // lives as long as the process
  }

  uint16_t port() const { return port_; }
  int Accept() { return accept(listener_, nullptr, nullptr); }

  void Post(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    pending_ = true;
    done_ = false;
    wake_.notify_all();
  }

  void WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
  }

 private:
  void Serve() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return pending_; });
        pending_ = false;
        job = std::move(job_);
      }
      size_t at = 0;
      for (size_t i = 0; i <= job.pieces.size() && at < job.bytes.size(); ++i) {
        if (i == job.pauseBefore) std::this_thread::sleep_for(std::chrono::microseconds(2500));
        const size_t n = i < job.pieces.size() ? std::min(job.pieces[i], job.bytes.size() - at)
                                               : job.bytes.size() - at;
        // The reader may close early (a refused block): stop quietly then.
        const ssize_t sent = send(job.fd, job.bytes.data() + at, n, MSG_NOSIGNAL);
        if (sent < 0) break;
        at += static_cast<size_t>(sent);
        if (static_cast<size_t>(sent) < n) --i;  // the rest of this piece next
      }
      shutdown(job.fd, SHUT_WR);
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      wake_.notify_all();
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Job job_;
  bool pending_ = false;
  bool done_ = true;
};

Peer& ThePeer() {
  static Peer* peer = new Peer();
  return *peer;
}

void CheckBlocks(CSocketHelper& helper, const std::string& bytes, bool drain) {
  size_t from = 0;
  for (;;) {
    std::string text;
    const apr_status_t status = helper.ReadUntilLFLF(text, kRetry);
    const size_t end = BlockEnd(bytes, from);
    if (end != std::string::npos && end - from > CSocketHelper::kMaxBlockBytes) {
      FUZZ_CHECK(status == CSocketHelper::kBlockTooLong, "an oversized block must be refused");
      FUZZ_CHECK(text.size() <= CSocketHelper::kMaxBlockBytes &&
                     bytes.compare(from, text.size(), text) == 0,
                 "a refused block keeps what was read");
      return;
    }
    if (end == std::string::npos) {
      const size_t tail = bytes.size() - from;
      if (tail > CSocketHelper::kMaxBlockBytes) {
        FUZZ_CHECK(status == CSocketHelper::kBlockTooLong, "an oversized tail must be refused");
        return;
      }
      FUZZ_CHECK(status == APR_EOF,
                 "the tail must end with APR_EOF, got " + std::to_string(status));
      FUZZ_CHECK(text == bytes.substr(from), "the tail must come back whole");
      return;
    }
    FUZZ_CHECK(status == APR_SUCCESS,
               "a complete block must be read, got status " + std::to_string(status));
    FUZZ_CHECK(text == bytes.substr(from, end - from),
               "block '" + FuzzChecks::Escaped(text) + "' expected '" +
                   FuzzChecks::Escaped(bytes.substr(from, end - from)) + "'");
    from = end;
    if (!drain) continue;

    std::string rest;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      char buffer[4096];
      apr_size_t length = sizeof(buffer);
      const apr_status_t got = helper.Receive(buffer, &length);
      rest.append(buffer, length);
      if (got == APR_EOF) break;
      FUZZ_CHECK(got == APR_SUCCESS || got == APR_TIMEUP || got == 730060,
                 "draining failed with " + std::to_string(got));
      FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the peer never ended");
    }
    FUZZ_CHECK(rest == bytes.substr(from), "bytes after the blank line were consumed");
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The runtime stays up for the whole process, as it does in the library
  // (whose first wrapper object starts it), instead of being set up and torn
  // down by every helper.
  apr_initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Peer& peer = ThePeer();
  const bool drain = input.ConsumeBool();
  const bool inflate = input.ConsumeIntegralInRange<int>(0, 15) == 0;
  Peer::Job job;
  job.pieces.resize(input.ConsumeIntegralInRange<size_t>(0, 6));
  for (size_t& piece : job.pieces) piece = input.ConsumeIntegralInRange<size_t>(1, 64);
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
    job.pauseBefore = input.ConsumeIntegralInRange<size_t>(0, job.pieces.size());
  }
  job.bytes = input.ConsumeRemainingBytesAsString();
  if (inflate && !job.bytes.empty()) {
    const std::string unit = job.bytes;
    while (job.bytes.size() <= CSocketHelper::kMaxBlockBytes + 16) job.bytes += unit;
  }
  const std::string bytes = job.bytes;

  CSocketHelper helper;
  FUZZ_CHECK(helper.Connect("127.0.0.1", peer.port(), true, kIoTimeoutUs) == APR_SUCCESS,
             "cannot connect to the loopback peer");
  const int fd = peer.Accept();
  FUZZ_CHECK(fd >= 0, "accept failed");
  job.fd = fd;
  peer.Post(std::move(job));
  CheckBlocks(helper, bytes, drain);
  helper.Close();
  peer.WaitDone();
  close(fd);
  return 0;
}
