#include "bench/floor_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bench/cpu_clock.h"

namespace bench {
namespace {

// Closes the socket on every way out of a request.
class Fd {
 public:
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

}  // namespace

bool FloorRequest(uint16_t port, const std::string& request, std::string& reply) {
  reply.clear();
  Fd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (socket.get() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  if (write(socket.get(), request.data(), request.size()) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(socket.get(), buffer, sizeof(buffer));
    if (got > 0) {
      reply.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      return !reply.empty();
    } else if (errno != EINTR) {
      return false;
    }
  }
}

double FloorCpuPerRequest(uint16_t port, const std::string& request, int count) {
  std::string reply;
  for (int i = 0; i < 20; ++i) {
    if (!FloorRequest(port, request, reply)) return 0;
  }
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < count; ++i) {
    if (!FloorRequest(port, request, reply)) return 0;
  }
  return (ThreadCpuSeconds() - start) / count;
}

}  // namespace bench
