/*
 * Each service first turns the runtime socket into its kernel descriptor and then works on that
 * directly with recv, poll or setsockopt. A socket that yields no descriptor ends in APR_EBADF
 * before any of these calls, and their failures come back as runtime statuses made from errno.
 */
#include <apr_portable.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "platform/socket_io.h"

namespace Platform {

namespace {

apr_status_t Descriptor(apr_socket_t* socket, apr_os_sock_t* fd) {
  if (socket == nullptr || apr_os_sock_get(fd, socket) != APR_SUCCESS || *fd < 0) {
    return APR_EBADF;
  }
  return APR_SUCCESS;
}

}  // namespace

apr_status_t PeekSocket(apr_socket_t* socket, char* buffer, apr_size_t* length) {
  const apr_size_t room = *length;
  *length = 0;
  apr_os_sock_t fd = -1;
  if (const apr_status_t status = Descriptor(socket, &fd)) return status;
  for (;;) {
    // MSG_DONTWAIT makes this one call non-blocking, so the socket's own mode need not be switched
    // and restored.
    const ssize_t got = recv(fd, buffer, room, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) {
      *length = static_cast<apr_size_t>(got);
      return APR_SUCCESS;
    }
    if (got == 0) return APR_EOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return APR_EAGAIN;
    return APR_FROM_OS_ERROR(errno);
  }
}

apr_status_t WaitSocketReadable(apr_socket_t* socket, int64_t waitMs) {
  apr_os_sock_t fd = -1;
  if (const apr_status_t status = Descriptor(socket, &fd)) return status;
  pollfd readable{fd, POLLIN, 0};
  // The clamp keeps a negative wait from becoming poll's endless one, and a huge one from
  // overflowing int: -5 polls with 0 and returns at once.
  const int ready = poll(&readable, 1, static_cast<int>(std::clamp<int64_t>(waitMs, 0, INT32_MAX)));
  if (ready > 0) return APR_SUCCESS;
  if (ready == 0) return APR_TIMEUP;
  // An interrupted wait counts as a wake-up: the caller looks again.
  return errno == EINTR ? APR_SUCCESS : APR_FROM_OS_ERROR(errno);
}

apr_status_t SetSocketSendTimeout(apr_socket_t* socket, apr_interval_time_t timeoutUs) {
  apr_os_sock_t fd = -1;
  if (const apr_status_t status = Descriptor(socket, &fd)) return status;
  // tv_usec must stay below one million, so 2500000 becomes 2 s and 500000 us. Zero in both fields
  // means no time-out to the kernel.
  timeval limit{static_cast<time_t>(timeoutUs / 1000000),
                static_cast<suseconds_t>(timeoutUs % 1000000)};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) {
    return APR_FROM_OS_ERROR(errno);
  }
  return APR_SUCCESS;
}

}  // namespace Platform
