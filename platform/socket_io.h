// The socket services that the portable runtime does not offer: a look at
// received bytes that never blocks, a wait until bytes can be read, and the
// kernel's send time-out. Each works on an open runtime socket of the caller;
// none of them changes the socket's own time-out or blocking mode.
//
// Statuses are the runtime's: APR_SUCCESS, APR_EOF, APR_EAGAIN, APR_TIMEUP,
// or a system error as the runtime reports one (APR_FROM_OS_ERROR).
// Every function is safe to call from any thread on a socket that the calling
// thread uses alone.
#ifndef ZOCALORIX_PLATFORM_SOCKET_IO_H_
#define ZOCALORIX_PLATFORM_SOCKET_IO_H_

#include <apr_network_io.h>

#include <cstdint>

namespace Platform {

// Copies up to *length received bytes into buffer without taking them from
// the socket and without waiting. On APR_SUCCESS *length holds the number
// copied (at least 1); APR_EOF: the peer has closed; APR_EAGAIN: nothing has
// arrived yet. On every other result *length is 0.
apr_status_t PeekSocket(apr_socket_t* socket, char* buffer, apr_size_t* length);

// Waits up to waitMs milliseconds (0: not at all) until the socket has bytes
// to read or the peer has closed it: APR_SUCCESS, or APR_TIMEUP when the time
// ran out.
apr_status_t WaitSocketReadable(apr_socket_t* socket, int64_t waitMs);

// Sets the kernel's send time-out of the socket to timeoutUs microseconds.
apr_status_t SetSocketSendTimeout(apr_socket_t* socket, apr_interval_time_t timeoutUs);

}  // namespace Platform

#endif  // ZOCALORIX_PLATFORM_SOCKET_IO_H_
