// apr.h brings in winsock2.h and ws2tcpip.h in the order they need.
#include <apr_portable.h>

#include <algorithm>

#include "platform/socket_io.h"

namespace Platform {

namespace {

apr_status_t Descriptor(apr_socket_t* socket, apr_os_sock_t* handle) {
  if (socket == nullptr || apr_os_sock_get(handle, socket) != APR_SUCCESS ||
      *handle == INVALID_SOCKET) {
    return APR_EBADF;
  }
  return APR_SUCCESS;
}

// 1: readable or closed, 0: not within waitMs, SOCKET_ERROR: failed.
int PollReadable(SOCKET handle, int64_t waitMs) {
  WSAPOLLFD readable{};
  readable.fd = handle;
  readable.events = POLLRDNORM;
  return WSAPoll(&readable, 1, static_cast<INT>(std::clamp<int64_t>(waitMs, 0, INT32_MAX)));
}

}  // namespace

apr_status_t PeekSocket(apr_socket_t* socket, char* buffer, apr_size_t* length) {
  const apr_size_t room = *length;
  *length = 0;
  apr_os_sock_t handle = INVALID_SOCKET;
  if (const apr_status_t status = Descriptor(socket, &handle)) return status;
  // A Windows socket with a receive time-out stays in blocking mode, and a
  // peeking recv would wait on it: look only once the poll says it will not.
  const int ready = PollReadable(handle, 0);
  if (ready == SOCKET_ERROR) return APR_FROM_OS_ERROR(WSAGetLastError());
  if (ready == 0) return APR_EAGAIN;
  const int got =
      recv(handle, buffer, static_cast<int>(std::min<apr_size_t>(room, INT32_MAX)), MSG_PEEK);
  if (got > 0) {
    *length = static_cast<apr_size_t>(got);
    return APR_SUCCESS;
  }
  if (got == 0) return APR_EOF;
  return APR_FROM_OS_ERROR(WSAGetLastError());
}

apr_status_t WaitSocketReadable(apr_socket_t* socket, int64_t waitMs) {
  apr_os_sock_t handle = INVALID_SOCKET;
  if (const apr_status_t status = Descriptor(socket, &handle)) return status;
  const int ready = PollReadable(handle, waitMs);
  if (ready > 0) return APR_SUCCESS;
  if (ready == 0) return APR_TIMEUP;
  return APR_FROM_OS_ERROR(WSAGetLastError());
}

apr_status_t SetSocketSendTimeout(apr_socket_t* socket, apr_interval_time_t timeoutUs) {
  apr_os_sock_t handle = INVALID_SOCKET;
  if (const apr_status_t status = Descriptor(socket, &handle)) return status;
  const DWORD limitMs = static_cast<DWORD>(std::clamp<apr_interval_time_t>(
      (timeoutUs + 999) / 1000, 0, static_cast<apr_interval_time_t>(UINT32_MAX)));
  if (setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limitMs),
                 sizeof(limitMs)) != 0) {
    return APR_FROM_OS_ERROR(WSAGetLastError());
  }
  return APR_SUCCESS;
}

}  // namespace Platform
