// SPDX-License-Identifier: Apache-2.0
#include "tools/simulator/thermal_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "tools/simulator/http_exchange.h"
#include "tools/simulator/unique_fd.h"

namespace zocalorix_sim {
namespace {

using Clock = std::chrono::steady_clock;

// epoll tags; connections use ids from kFirstConnectionId on.
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kListenTag = 1;
constexpr uint64_t kFirstConnectionId = 16;
// Descriptors left to the rest of the process below its limit when the
// connection cap is set: the simulator's own, a log file, the embedding
// program's.
constexpr rlim_t kReservedDescriptors = 32;
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr size_t kRecentRequests = 64;
constexpr size_t kGarbageBytes = 2048;
constexpr size_t kEndlessBytesPerWake = 256 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(1000);

bool ValidCamera(const CameraConfig& camera) { return camera.number >= 1 && !camera.id.empty(); }

// What a timer does when it is due; the connection timers carry the
// connection's id.
enum class TimerKind { kRetryListen, kResumeAccept, kSlowByte, kDrainEnd, kIdle };
using Timers = std::multiset<std::tuple<Clock::time_point, TimerKind, uint64_t>>;

// `wanted` connections, or fewer when the descriptor limit leaves room for
// fewer; at least one.
size_t ConnectionCap(size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room =
      limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
  return std::max<size_t>(1, std::min<size_t>(wanted, static_cast<size_t>(room)));
}

// A TCP socket bound to 127.0.0.1:port with SO_REUSEPORT, so that the port
// holder and the listener can share the port (and reuse it while old
// connections linger in TIME_WAIT). The holder goes without SO_REUSEADDR:
// that keeps a plain SO_REUSEADDR bind (PortIsFree, other programs) out
// while nothing listens. Invalid on failure.
UniqueFd BindLoopback(in_addr_t host, uint16_t port, bool reuse_address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  const int one = 1;
  if (reuse_address) ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = host;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fd.Reset();
  }
  return fd;
}

// True when no socket holds 127.0.0.1:port but connections in TIME_WAIT: a
// bind without SO_REUSEPORT conflicts with every live user of the port,
// another simulator included.
bool PortIsFree(in_addr_t host, uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = host;
  return ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

struct CameraEntry {
  CameraEntry(const CameraConfig& camera, Clock::time_point now)
      : config(camera), state(camera.profile, now) {}
  CameraConfig config;
  ProfileState state;
};

// What the serving thread does with a connection once its request is read.
struct Plan {
  enum class Action { kSend, kClose, kReset, kHold };
  Action action = Action::kSend;
  std::string bytes;
  bool slow = false;
  bool endless = false;  // keep sending filler after `bytes`
};

struct Connection {
  // kDraining: the reply is out and our side shut down; input is read and
  // dropped until the client closes, so that its unread bytes cannot turn
  // our close into a reset that destroys the reply.
  enum class State { kReading, kWriting, kHolding, kDraining };
  uint64_t id = 0;
  UniqueFd fd;
  State state = State::kReading;
  std::string input;
  std::string output;
  size_t sent = 0;
  bool slow = false;
  bool endless = false;
  bool reply_counted = false;
  bool oversized = false;                      // the client sent more than a request may hold
  bool watch_input = true;                     // false once the client has half-closed
  uint32_t events = 0;                         // what epoll watches now
  std::string peer;                            // "address:port" of the client
  Clock::time_point last_input;                // accepted, or the last bytes of the request came
  std::chrono::milliseconds idle_time;         // silence allowed while reading the request
  std::optional<Timers::iterator> idle_timer;  // pending while reading the request
};

std::string PeerName(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The request log's line for one request: UTC time, peer, the request line
// (never the header fields, so never the credentials; bytes that are not
// printable shown as '?', cut to 200 characters), what was answered, and
// whether the credentials matched.
std::string RequestLogLine(const std::string& head, const std::string& peer, const Plan& plan,
                           Fault fault, const char* credentials) {
  std::string line;
  for (const char c : head) {
    if (c == '\r' || c == '\n' || line.size() >= 200) break;
    line += (c >= 0x20 && c < 0x7f && c != '"') ? c : '?';
  }
  std::string answered;
  switch (plan.action) {
    case Plan::Action::kClose:
      answered = "closed";
      break;
    case Plan::Action::kReset:
      answered = "reset";
      break;
    case Plan::Action::kHold:
      answered = "held";
      break;
    case Plan::Action::kSend:
      answered = plan.bytes.size() >= 12 && plan.bytes.compare(0, 7, "HTTP/1.") == 0
                     ? plan.bytes.substr(9, 3)
                     : "unframed";
      break;
  }
  if (fault != Fault::kNone) answered += " fault=" + FaultName(fault);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char stamp[40];
  const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03dZ", static_cast<int>(millis));
  return std::string(stamp) + " " + peer + " \"" + line + "\" " + answered + " credentials " +
         credentials + "\n";
}

}  // namespace

class ThermalSimulator::Impl {
 public:
  // The wake-up eventfd lives as long as the object, so that Wake() from any
  // thread never races with Stop() closing it.
  Impl() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Impl() { Stop(); }

  bool Start(uint16_t port) {
    std::lock_guard<std::mutex> start_guard(start_mutex_);
    start_error_ = 0;
    const auto fail = [this](int error_number) {
      start_error_ = error_number != 0 ? error_number : EIO;
      return false;
    };
    if (thread_.joinable()) return fail(EALREADY);
    if (port != 0 && !PortIsFree(bind_address_, port)) return fail(EADDRINUSE);
    UniqueFd holder = BindLoopback(bind_address_, port, false);
    if (!holder.Valid()) return fail(errno);
    const uint16_t bound = BoundPort(holder.Get());
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (bound == 0 || !epoll.Valid() || !wake_.Valid()) return fail(errno);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, wake_.Get(), &event) != 0) return fail(errno);
    uint64_t stale = 0;
    [[maybe_unused]] const auto drained = ::read(wake_.Get(), &stale, sizeof stale);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      port_ = bound;
      connection_cap_ = ConnectionCap(max_connections_);
    }
    holder_ = std::move(holder);
    epoll_ = std::move(epoll);
    stop_.store(false);
    if (!ApplyListening()) {
      const int error_number = errno;
      CloseEverything();
      return fail(error_number);
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      running_ = true;
    }
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  void Stop() {
    std::lock_guard<std::mutex> start_guard(start_mutex_);
    if (!thread_.joinable()) return;
    stop_.store(true);
    Wake();
    thread_.join();
    CloseEverything();
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    stats_.connections_open = 0;
    changed_.notify_all();
  }

  bool IsRunning() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return running_;
  }

  int StartError() {
    std::lock_guard<std::mutex> start_guard(start_mutex_);
    return start_error_;
  }

  void SetIdleTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> guard(mutex_);
    idle_timeout_ = std::max(timeout, std::chrono::milliseconds(1));
  }

  void SetMaxConnections(size_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    max_connections_ = std::max<size_t>(count, 1);
  }

  uint16_t Port() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return port_;
  }

  void SetCredentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(mutex_);
    check_auth_ = true;
    expected_credentials_ = user.empty() ? std::string() : Base64Encode(user + ":" + password);
  }

  void DisableAuthCheck() {
    std::lock_guard<std::mutex> guard(mutex_);
    check_auth_ = false;
    expected_credentials_.clear();
  }

  bool AddCamera(const CameraConfig& camera) {
    if (!ValidCamera(camera)) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& entry : cameras_) {
      if (entry.config.number == camera.number || entry.config.id == camera.id) return false;
    }
    cameras_.emplace_back(camera, Clock::now());
    SortCameras();
    return true;
  }

  bool RemoveCamera(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found =
        std::find_if(cameras_.begin(), cameras_.end(),
                     [&](const CameraEntry& entry) { return entry.config.id == id; });
    if (found == cameras_.end()) return false;
    cameras_.erase(found);
    return true;
  }

  bool ReplaceCameras(const std::vector<CameraConfig>& cameras) {
    std::set<int> numbers;
    std::set<std::string> ids;
    for (const auto& camera : cameras) {
      if (!ValidCamera(camera) || !numbers.insert(camera.number).second ||
          !ids.insert(camera.id).second) {
        return false;
      }
    }
    const auto now = Clock::now();
    std::vector<CameraEntry> entries;
    entries.reserve(cameras.size());
    for (const auto& camera : cameras) entries.emplace_back(camera, now);
    std::lock_guard<std::mutex> guard(mutex_);
    cameras_ = std::move(entries);
    SortCameras();
    return true;
  }

  std::vector<CameraConfig> Cameras() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<CameraConfig> cameras;
    for (const auto& entry : cameras_) cameras.push_back(entry.config);
    return cameras;
  }

  template <typename Change>
  bool ChangeCamera(const std::string& id, Change change) {
    std::lock_guard<std::mutex> guard(mutex_);
    CameraEntry* entry = FindCamera(id);
    if (entry == nullptr) return false;
    change(*entry);
    return true;
  }

  void SetServerFault(Fault fault) {
    std::unique_lock<std::mutex> lock(mutex_);
    server_fault_ = fault;
    const uint64_t generation = ++listen_generation_;
    if (!running_) return;
    lock.unlock();
    Wake();
    lock.lock();
    changed_.wait_for(lock, std::chrono::seconds(5),
                      [&] { return !running_ || applied_generation_ >= generation; });
  }

  Fault ServerFault() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return server_fault_;
  }

  void SetSlowDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(mutex_);
    slow_delay_ = std::max(delay, std::chrono::milliseconds(1));
  }

  void SetRawReply(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    raw_reply_ = bytes;
  }

  void SetRequestLog(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    request_log_ = std::move(sink);
  }

  bool SetBindAddress(const std::string& address) {
    std::lock_guard<std::mutex> start_guard(start_mutex_);
    in_addr parsed{};
    if (thread_.joinable() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    bind_address_ = parsed.s_addr;
    return true;
  }

  SimulatorStats Stats() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stats_;
  }

  void ResetStats() {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t open = stats_.connections_open;
    stats_ = SimulatorStats();
    stats_.connections_open = open;
    recent_.clear();
    changed_.notify_all();
  }

  std::vector<std::string> RecentRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::vector<std::string>(recent_.begin(), recent_.end());
  }

  bool WaitUntil(const std::function<bool(const SimulatorStats&)>& done,
                 std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(stats_); });
  }

 private:
  void SortCameras() {
    std::sort(cameras_.begin(), cameras_.end(), [](const CameraEntry& a, const CameraEntry& b) {
      return a.config.number < b.config.number;
    });
  }

  CameraEntry* FindCamera(const std::string& id) {
    for (auto& entry : cameras_) {
      if (entry.config.id == id) return &entry;
    }
    return nullptr;
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.Get(), &one, sizeof one);
  }

  void CloseEverything() {
    connections_.clear();
    timers_.clear();
    listener_.Reset();
    holder_.Reset();
    epoll_.Reset();
    accept_paused_ = false;
  }

  // Brings the listening socket in line with the server fault: closed while
  // the whole server refuses, open otherwise, and clogged while connects go
  // unanswered. False when it should listen and cannot (it is retried on the
  // next wake-up).
  bool ApplyListening() {
    uint64_t generation = 0;
    Fault fault = Fault::kNone;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      generation = listen_generation_;
      fault = server_fault_;
    }
    const bool refuse = fault == Fault::kRefuse;
    const bool clog = fault == Fault::kUnansweredConnect;
    bool ok = true;
    if (refuse && listener_.Valid()) {
      ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
      listener_.Reset();
      clogged_ = false;
    } else if (!refuse && !listener_.Valid()) {
      UniqueFd listener = BindLoopback(bind_address_, port_, true);
      ok = listener.Valid() && ::listen(listener.Get(), SOMAXCONN) == 0;
      if (ok) {
        listener_ = std::move(listener);
        clogged_ = false;
        if (!accept_paused_) WatchListener();
      }
    }
    if (ok && listener_.Valid() && clog != clogged_) ok = clog ? Clog() : Unclog();
    std::lock_guard<std::mutex> guard(mutex_);
    if (ok) applied_generation_ = generation;
    changed_.notify_all();
    return ok;
  }

  // Stops accepting and fills the accept queue: the listener's backlog drops
  // to its minimum and one connection of our own takes the place left. The
  // kernel then drops every further SYN. Our end of that connection is
  // closed at once; the queued connection stays queued all the same, so the
  // fault holds no descriptor of its own.
  // A failure leaves the listener accepting and watched as before.
  bool Clog() {
    const auto fail = [this] {
      Unclog();
      return false;
    };
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
    if (::listen(listener_.Get(), 0) != 0) return fail();
    UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!filler.Valid()) return fail();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr =
        bind_address_ == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : bind_address_;
    if (::connect(filler.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      return fail();
    }
    // Until the kernel has queued it (for a listener, tcpi_unacked is the
    // length of its accept queue).
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(listener_.Get(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
          info.tcpi_unacked >= 1) {
        clogged_ = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fail();
  }

  // Accepts again; the stale queued connection is accepted and ends as a
  // client gone before its request.
  bool Unclog() {
    if (::listen(listener_.Get(), SOMAXCONN) != 0) return false;
    clogged_ = false;
    if (!accept_paused_) WatchListener();
    return true;
  }

  void WatchListener() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenTag;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &event);
  }

  void Loop() {
    epoll_event events[128];
    while (!stop_.load()) {
      int timeout_ms = -1;
      if (!timers_.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::get<0>(*timers_.begin()) - Clock::now());
        timeout_ms = static_cast<int>(std::max<int64_t>(0, wait.count() + 1));
      }
      const int count = ::epoll_wait(epoll_.Get(), events, 128, timeout_ms);
      if (count < 0 && errno != EINTR) break;
      for (int i = 0; i < count && !stop_.load(); ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kWakeTag) {
          uint64_t value = 0;
          [[maybe_unused]] const auto got = ::read(wake_.Get(), &value, sizeof value);
          if (!ApplyListening()) {
            Schedule(Clock::now() + std::chrono::milliseconds(100), TimerKind::kRetryListen);
          }
        } else if (tag == kListenTag) {
          AcceptAll();
        } else {
          OnConnectionEvent(tag, events[i].events);
        }
      }
      RunDueTimers();
    }
  }

  Timers::iterator Schedule(Clock::time_point when, TimerKind kind, uint64_t id = 0) {
    return timers_.emplace(when, kind, id);
  }

  // So that the timers hold no entry per connection gone or past its
  // request.
  void CancelIdleTimer(Connection& connection) {
    if (!connection.idle_timer) return;
    timers_.erase(*connection.idle_timer);
    connection.idle_timer.reset();
  }

  void RunDueTimers() {
    const auto now = Clock::now();
    while (!timers_.empty() && std::get<0>(*timers_.begin()) <= now) {
      const TimerKind kind = std::get<1>(*timers_.begin());
      const uint64_t id = std::get<2>(*timers_.begin());
      timers_.erase(timers_.begin());
      if (kind == TimerKind::kRetryListen) {
        if (!ApplyListening()) Schedule(now + std::chrono::milliseconds(100), kind);
        continue;
      }
      if (kind == TimerKind::kResumeAccept) {
        accept_paused_ = false;
        if (listener_.Valid() && !clogged_) WatchListener();
        continue;
      }
      const auto found = connections_.find(id);
      if (found == connections_.end()) continue;
      Connection& connection = *found->second;
      if (kind == TimerKind::kDrainEnd) {
        Close(id);  // the client keeps sending: give up on a clean end
      } else if (kind == TimerKind::kSlowByte) {
        SendSlowByte(connection);
      } else {
        // One idle timer per connection: moved on while bytes keep coming.
        connection.idle_timer.reset();
        const auto due = connection.last_input + connection.idle_time;
        if (due > now) {
          connection.idle_timer = Schedule(due, TimerKind::kIdle, id);
        } else {
          // Counted before the close, so that a client that sees its
          // connection end also finds it counted.
          {
            std::lock_guard<std::mutex> guard(mutex_);
            ++stats_.idle_closed;
            changed_.notify_all();
          }
          Close(id);
        }
      }
    }
  }

  // Stops watching the listener for a moment: new connections wait in its
  // queue.
  void PauseAccepting() {
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, listener_.Get(), nullptr);
    accept_paused_ = true;
    Schedule(Clock::now() + std::chrono::milliseconds(100), TimerKind::kResumeAccept);
  }

  // The connection that has been silent the longest while reading its
  // request; null when every connection is past its request.
  Connection* Idlest() {
    Connection* idlest = nullptr;
    for (const auto& entry : connections_) {
      Connection& connection = *entry.second;
      if (connection.state != Connection::State::kReading) continue;
      if (idlest == nullptr || connection.last_input < idlest->last_input) idlest = &connection;
    }
    return idlest;
  }

  // Counted before the close, as an idle close is.
  void Evict(Connection& connection) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++stats_.evicted;
      changed_.notify_all();
    }
    Close(connection.id);
  }

  void AcceptAll() {
    uint64_t accepted = 0;
    size_t cap = 0;
    std::chrono::milliseconds idle_time{0};
    {
      std::lock_guard<std::mutex> guard(mutex_);
      cap = connection_cap_;
      idle_time = idle_timeout_;
    }
    while (listener_.Valid()) {
      // At the cap, a new connection takes the place of the idlest one; when
      // every connection is busy, the new ones wait in the listen queue.
      if (connections_.size() >= cap && Idlest() == nullptr) {
        PauseAccepting();
        break;
      }
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const int fd = ::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&from), &from_length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors below the cap (the rest of the process holds
          // them): make room as at the cap, or stop watching the listener
          // for a moment instead of spinning on it.
          if (Connection* idlest = Idlest()) {
            Evict(*idlest);
            continue;
          }
          PauseAccepting();
        }
        break;
      }
      if (connections_.size() >= cap) Evict(*Idlest());
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto connection = std::make_unique<Connection>();
      connection->id = next_connection_id_++;
      connection->fd.Reset(fd);
      connection->peer = PeerName(from);
      connection->events = EPOLLIN | EPOLLRDHUP;
      connection->last_input = Clock::now();
      connection->idle_time = idle_time;
      epoll_event event{};
      event.events = connection->events;
      event.data.u64 = connection->id;
      if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) continue;
      connection->idle_timer =
          Schedule(connection->last_input + idle_time, TimerKind::kIdle, connection->id);
      connections_.emplace(connection->id, std::move(connection));
      ++accepted;
    }
    if (accepted > 0) {
      std::lock_guard<std::mutex> guard(mutex_);
      stats_.connections_accepted += accepted;
      stats_.connections_open = connections_.size();
      changed_.notify_all();
    }
  }

  void OnConnectionEvent(uint64_t id, uint32_t events) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      if (!ReadInput(connection)) return;  // closed
    }
    if ((events & EPOLLOUT) && connection.state == Connection::State::kWriting &&
        !connection.slow) {
      WriteOutput(connection);
    }
  }

  // Reads what has arrived and answers a request once it is complete.
  // False when the connection was closed.
  bool ReadInput(Connection& connection) {
    char buffer[16384];
    bool peer_closed = false;
    while (true) {
      const ssize_t got = ::recv(connection.fd.Get(), buffer, sizeof buffer, 0);
      if (got > 0) {
        if (connection.state == Connection::State::kReading && !connection.oversized) {
          connection.last_input = Clock::now();
          connection.input.append(buffer, static_cast<size_t>(got));
          connection.oversized =
              connection.input.size() > kMaxRequestBytes && FindHeaderEnd(connection.input) == 0;
        }
        continue;  // bytes after the request are read and dropped
      }
      if (got == 0) {
        peer_closed = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Close(connection.id);  // reset or failed
      return false;
    }
    if (connection.state == Connection::State::kReading) {
      const size_t end = FindHeaderEnd(connection.input);
      if (end == 0 && !connection.oversized) {
        if (peer_closed) Close(connection.id);  // gone before its request was complete
        return !peer_closed;
      }
      Plan plan;
      if (end == 0) {
        plan.bytes = ErrorReply(400).Bytes();
        std::lock_guard<std::mutex> guard(mutex_);
        ++stats_.bad_requests;
        changed_.notify_all();
      } else {
        plan = Answer(connection.input.substr(0, end), connection.peer);
      }
      connection.input.clear();
      connection.input.shrink_to_fit();
      CancelIdleTimer(connection);
      if (!Execute(connection, std::move(plan))) return false;
    }
    if (peer_closed) {
      if (connection.state == Connection::State::kHolding ||
          connection.state == Connection::State::kDraining) {
        Close(connection.id);  // nobody is waiting for the answer any more
        return false;
      }
      // Half-closed by the client: finish the reply, but stop watching input,
      // which would now report end-of-file without pause.
      connection.watch_input = false;
      Watch(connection, connection.events & ~static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP));
    }
    return true;
  }

  // Decides the reply to one complete request from `peer`, counts it and
  // writes its line to the request log, outside the lock.
  Plan Answer(const std::string& head, const std::string& peer) {
    const char* credentials = "";
    Fault fault = Fault::kNone;
    Plan plan = Decide(head, &credentials, &fault);
    std::function<void(const std::string&)> sink;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sink = request_log_;
    }
    if (sink) sink(RequestLogLine(head, peer, plan, fault, credentials));
    return plan;
  }

  // Decides the reply to one complete request, under the lock, and counts it.
  // `*credentials` tells whether the request's credentials matched; `*fault`
  // is the fault that bent the reply.
  Plan Decide(const std::string& head, const char** credentials, Fault* applied) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stats_.requests;
    stats_.last_request = head;
    recent_.push_back(head);
    if (recent_.size() > kRecentRequests) recent_.pop_front();
    changed_.notify_all();

    HttpRequest request;
    const bool parsed = ParseRequest(head, &request);
    const std::string* command = parsed ? request.Param("command") : nullptr;
    const bool at_core = parsed && request.path == "/core.cgi";
    const bool list = at_core && command != nullptr && *command == "get_camera_list";
    const bool status = at_core && command != nullptr && *command == "get_thermal_status";
    const std::string* camera_id = status ? request.Param("camera_id") : nullptr;
    CameraEntry* camera = camera_id != nullptr ? FindCamera(*camera_id) : nullptr;
    if (list) ++stats_.camera_list_requests;
    if (status) ++stats_.status_requests;
    if (camera != nullptr) ++stats_.status_requests_by_camera[camera->config.id];

    Fault fault = server_fault_;
    if (fault == Fault::kNone && camera != nullptr) fault = camera->config.fault;
    *applied = fault;
    const bool authorized =
        !check_auth_ || (request.has_authorization && request.scheme == "Basic" &&
                         request.credentials == expected_credentials_);
    *credentials = !check_auth_ ? "not checked" : authorized ? "matched" : "refused";
    Plan plan;
    switch (fault) {
      case Fault::kRefuse:
        plan.action = Plan::Action::kClose;
        return plan;
      case Fault::kReset:
        plan.action = Plan::Action::kReset;
        return plan;
      case Fault::kNeverAnswer:
      case Fault::kUnansweredConnect:
        plan.action = Plan::Action::kHold;
        return plan;
      case Fault::kGarbage:
        plan.bytes = GarbageBytes(kGarbageBytes, static_cast<uint32_t>(stats_.requests));
        return plan;
      case Fault::kRawReply:
        plan.bytes = raw_reply_;
        return plan;
      default:
        break;
    }

    Reply reply;
    if (!parsed) {
      reply = ErrorReply(400);
    } else if (!authorized || fault == Fault::kUnauthorized) {
      reply = ErrorReply(401);
      if (!authorized) ++stats_.unauthorized;
    } else if (!at_core) {
      reply = ErrorReply(404);
    } else if (request.method != "GET" || !(list || status) || (status && camera_id == nullptr)) {
      reply = ErrorReply(400);
    } else if (status && camera == nullptr) {
      reply = ErrorReply(404);
    } else if (list) {
      std::vector<CameraConfig> cameras;
      for (const auto& entry : cameras_) cameras.push_back(entry.config);
      reply = OkReply(CameraListLines(std::move(cameras), fault == Fault::kLongToken));
    } else {
      const Reading& reading = camera->config.reading;
      const double max = camera->state.Next(reading.max_temperature, Clock::now());
      reply = OkReply(StatusLines(
          max, reading,
          fault == Fault::kLongToken ? std::string(kLongTokenLength, '9') : std::string()));
    }
    if (reply.head.rfind("HTTP/1.0 200", 0) != 0 && reply.head.rfind("HTTP/1.0 401", 0) != 0) {
      ++stats_.bad_requests;
    }
    const bool ok = reply.head.rfind("HTTP/1.0 200", 0) == 0;
    if (ok && fault == Fault::kMissingKeys) reply.lines = kKeysOmittedLine;

    switch (fault) {
      case Fault::kSlow:
        plan.bytes = reply.Bytes();
        plan.slow = true;
        break;
      case Fault::kCloseInHeader:
        plan.bytes = reply.head.substr(0, reply.head.size() / 2);
        break;
      case Fault::kCloseInBody:
        plan.bytes = reply.head + reply.lines.substr(0, reply.lines.size() / 2);
        break;
      case Fault::kHttp11:
        plan.bytes = reply.Bytes();
        plan.bytes.replace(0, 8, "HTTP/1.1");
        break;
      case Fault::kUnterminatedClose:
        plan.bytes = reply.head + reply.lines;
        break;
      case Fault::kUnterminatedStream:
        plan.bytes = reply.head + reply.lines;
        plan.endless = true;
        break;
      default:
        plan.bytes = reply.Bytes();
        break;
    }
    return plan;
  }

  // Carries out `plan`. False when the connection is gone.
  bool Execute(Connection& connection, Plan plan) {
    switch (plan.action) {
      case Plan::Action::kClose:
        Close(connection.id);
        return false;
      case Plan::Action::kReset:
        Reset(connection);
        return false;
      case Plan::Action::kHold:
        connection.state = Connection::State::kHolding;
        return true;
      case Plan::Action::kSend:
        break;
    }
    connection.state = Connection::State::kWriting;
    connection.output = std::move(plan.bytes);
    connection.sent = 0;
    connection.endless = plan.endless;
    connection.slow = plan.slow;
    if (connection.slow) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        delay = slow_delay_;
      }
      slow_delay_of_[connection.id] = delay;
      return SendSlowByte(connection);
    }
    return WriteOutput(connection);
  }

  // Sends what is left of the output, as much as the socket takes. False
  // when the connection is gone.
  bool WriteOutput(Connection& connection) {
    size_t budget = kEndlessBytesPerWake;
    while (true) {
      if (connection.sent == connection.output.size()) {
        if (!connection.endless) return Finish(connection);
        if (budget == 0) break;  // let the others have a turn
        connection.output = StreamFiller();
        connection.sent = 0;
        budget = budget > connection.output.size() ? budget - connection.output.size() : 0;
      }
      const ssize_t sent = ::send(connection.fd.Get(), connection.output.data() + connection.sent,
                                  connection.output.size() - connection.sent, MSG_NOSIGNAL);
      if (sent > 0) {
        connection.sent += static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Close(connection.id);
      return false;
    }
    Watch(connection, (connection.watch_input ? EPOLLIN | EPOLLRDHUP : 0u) | EPOLLOUT);
    return true;
  }

  // Sends the next byte of a slow reply and schedules the one after.
  bool SendSlowByte(Connection& connection) {
    if (connection.sent < connection.output.size()) {
      const ssize_t sent =
          ::send(connection.fd.Get(), connection.output.data() + connection.sent, 1, MSG_NOSIGNAL);
      if (sent == 1) {
        ++connection.sent;
      } else if (!(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
        Close(connection.id);
        return false;
      }
    }
    if (connection.sent == connection.output.size()) return Finish(connection);
    Schedule(Clock::now() + slow_delay_of_[connection.id], TimerKind::kSlowByte, connection.id);
    return true;
  }

  // The whole reply is handed to the socket: close, or (after an oversized
  // request) shut down our side and drain. False when the connection is gone.
  bool Finish(Connection& connection) {
    CountReply(connection);
    if (!connection.oversized || !connection.watch_input) {
      Close(connection.id);
      return false;
    }
    ::shutdown(connection.fd.Get(), SHUT_WR);
    connection.state = Connection::State::kDraining;
    Watch(connection, EPOLLIN | EPOLLRDHUP);
    Schedule(Clock::now() + kDrainTime, TimerKind::kDrainEnd, connection.id);
    return true;
  }

  void CountReply(Connection& connection) {
    if (connection.reply_counted) return;
    connection.reply_counted = true;
    std::lock_guard<std::mutex> guard(mutex_);
    ++stats_.replies_sent;
    changed_.notify_all();
  }

  void Watch(Connection& connection, uint32_t events) {
    if (connection.events == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = connection.id;
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, connection.fd.Get(), &event) == 0) {
      connection.events = events;
    }
  }

  // Aborts the connection: SO_LINGER 0 turns the close into a reset.
  void Reset(Connection& connection) {
    const linger abort_on_close{1, 0};
    ::setsockopt(connection.fd.Get(), SOL_SOCKET, SO_LINGER, &abort_on_close,
                 sizeof abort_on_close);
    Close(connection.id);
  }

  // Closes the connection (what was sent is still delivered, then FIN).
  void Close(uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, found->second->fd.Get(), nullptr);
    CancelIdleTimer(*found->second);
    connections_.erase(found);
    slow_delay_of_.erase(id);
    std::lock_guard<std::mutex> guard(mutex_);
    stats_.connections_open = connections_.size();
    changed_.notify_all();
  }

  // Serialises Start() and Stop().
  std::mutex start_mutex_;
  std::thread thread_;
  int start_error_ = 0;  // guarded by start_mutex_
  std::atomic<bool> stop_{false};
  const UniqueFd wake_;

  // Serving-thread state: touched only by the serving thread while it runs,
  // and by Start()/Stop() while it does not.
  UniqueFd holder_;    // keeps the port while nothing listens
  UniqueFd listener_;  // invalid while the whole server refuses
  UniqueFd epoll_;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::unordered_map<uint64_t, std::chrono::milliseconds> slow_delay_of_;
  Timers timers_;
  uint64_t next_connection_id_ = kFirstConnectionId;
  bool accept_paused_ = false;
  bool clogged_ = false;  // the listener takes no connection (kUnansweredConnect)
  uint16_t port_ = 0;     // written by Start() before the thread starts
  in_addr_t bind_address_ = htonl(INADDR_LOOPBACK);  // written before Start() only

  // Guarded by mutex_; changed_ is notified whenever stats_ or the applied
  // listening state changes.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool running_ = false;
  bool check_auth_ = false;
  std::string expected_credentials_;
  std::vector<CameraEntry> cameras_;
  Fault server_fault_ = Fault::kNone;
  uint64_t listen_generation_ = 0;
  uint64_t applied_generation_ = 0;
  std::chrono::milliseconds slow_delay_{10};
  std::chrono::milliseconds idle_timeout_ = kDefaultIdleTimeout;
  size_t max_connections_ = kDefaultMaxConnections;
  size_t connection_cap_ = kDefaultMaxConnections;  // set by Start()
  std::string raw_reply_;
  std::function<void(const std::string&)> request_log_;
  SimulatorStats stats_;
  std::deque<std::string> recent_;
};

ThermalSimulator::ThermalSimulator() : impl_(std::make_unique<Impl>()) {}
ThermalSimulator::~ThermalSimulator() = default;

bool ThermalSimulator::Start(uint16_t port) { return impl_->Start(port); }
void ThermalSimulator::Stop() { impl_->Stop(); }
bool ThermalSimulator::IsRunning() const { return impl_->IsRunning(); }
int ThermalSimulator::StartError() const { return impl_->StartError(); }
uint16_t ThermalSimulator::Port() const { return impl_->Port(); }

void ThermalSimulator::SetCredentials(const std::string& user, const std::string& password) {
  impl_->SetCredentials(user, password);
}
void ThermalSimulator::DisableAuthCheck() { impl_->DisableAuthCheck(); }

bool ThermalSimulator::AddCamera(const CameraConfig& camera) { return impl_->AddCamera(camera); }
bool ThermalSimulator::RemoveCamera(const std::string& id) { return impl_->RemoveCamera(id); }
bool ThermalSimulator::ReplaceCameras(const std::vector<CameraConfig>& cameras) {
  return impl_->ReplaceCameras(cameras);
}
std::vector<CameraConfig> ThermalSimulator::Cameras() const { return impl_->Cameras(); }

bool ThermalSimulator::SetReading(const std::string& id, const Reading& reading) {
  return impl_->ChangeCamera(id, [&](CameraEntry& entry) { entry.config.reading = reading; });
}

bool ThermalSimulator::SetProfile(const std::string& id, const Profile& profile) {
  return impl_->ChangeCamera(id, [&](CameraEntry& entry) {
    entry.config.profile = profile;
    entry.state = ProfileState(profile, Clock::now());
  });
}

bool ThermalSimulator::SetCameraFault(const std::string& id, Fault fault) {
  return impl_->ChangeCamera(id, [&](CameraEntry& entry) { entry.config.fault = fault; });
}

void ThermalSimulator::SetServerFault(Fault fault) { impl_->SetServerFault(fault); }
Fault ThermalSimulator::ServerFault() const { return impl_->ServerFault(); }
void ThermalSimulator::SetSlowDelay(std::chrono::milliseconds delay) { impl_->SetSlowDelay(delay); }
void ThermalSimulator::SetRawReply(const std::string& bytes) { impl_->SetRawReply(bytes); }
void ThermalSimulator::SetRequestLog(std::function<void(const std::string& line)> sink) {
  impl_->SetRequestLog(std::move(sink));
}
void ThermalSimulator::SetIdleTimeout(std::chrono::milliseconds timeout) {
  impl_->SetIdleTimeout(timeout);
}
void ThermalSimulator::SetMaxConnections(size_t count) { impl_->SetMaxConnections(count); }
bool ThermalSimulator::SetBindAddress(const std::string& address) {
  return impl_->SetBindAddress(address);
}

SimulatorStats ThermalSimulator::Stats() const { return impl_->Stats(); }
void ThermalSimulator::ResetStats() { impl_->ResetStats(); }
std::string ThermalSimulator::LastRequest() const { return impl_->Stats().last_request; }
std::vector<std::string> ThermalSimulator::RecentRequests() const {
  return impl_->RecentRequests();
}

uint64_t ThermalSimulator::StatusRequests(const std::string& id) const {
  const SimulatorStats stats = impl_->Stats();
  const auto found = stats.status_requests_by_camera.find(id);
  return found == stats.status_requests_by_camera.end() ? 0 : found->second;
}

bool ThermalSimulator::WaitUntil(const std::function<bool(const SimulatorStats&)>& done,
                                 std::chrono::milliseconds timeout) const {
  return impl_->WaitUntil(done, timeout);
}

bool ThermalSimulator::WaitForRequests(uint64_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil([&](const SimulatorStats& stats) { return stats.requests >= count; }, timeout);
}

bool ThermalSimulator::WaitForCameraListRequests(uint64_t count,
                                                 std::chrono::milliseconds timeout) const {
  return WaitUntil([&](const SimulatorStats& stats) { return stats.camera_list_requests >= count; },
                   timeout);
}

bool ThermalSimulator::WaitForStatusRequests(const std::string& id, uint64_t count,
                                             std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [&](const SimulatorStats& stats) {
        const auto found = stats.status_requests_by_camera.find(id);
        return found != stats.status_requests_by_camera.end() && found->second >= count;
      },
      timeout);
}

bool ThermalSimulator::WaitForOpenConnections(uint64_t count,
                                              std::chrono::milliseconds timeout) const {
  return WaitUntil([&](const SimulatorStats& stats) { return stats.connections_open == count; },
                   timeout);
}

}  // namespace zocalorix_sim
