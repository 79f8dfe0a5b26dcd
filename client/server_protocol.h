// SPDX-License-Identifier: Apache-2.0
// The thermal server's HTTP protocol: composing and sending one request,
// reading and accepting its reply, the key lookups in reply bodies, the
// camera-list parser. Its traces go through DebugLog (platform/debug_log.h).
//
// Every function here is safe to call from any thread; none keeps state
// between calls. A request uses a connection of its own.
#ifndef ZOCALORIX_CLIENT_SERVER_PROTOCOL_H_
#define ZOCALORIX_CLIENT_SERVER_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/socket_helper.h"
#include "client/thermal_camera.h"
// DebugLog, the trace that every step here writes, for the callers as well.
#include "platform/debug_log.h"

// Where a request goes and with which credentials. `host` is what the
// request names in its Host line and what traces show; `address`, when set,
// is the dotted IPv4 address that the connection is made to (resolved once
// for many requests); empty, `host` is resolved for each request.
// `authorization` is the text sent after "Authorization: Basic " (may be
// empty). `peer`, when set, is `address` and `port` in the runtime's form,
// made once for the connection's requests (WithPeer); each request then
// connects to it without parsing the address again.
struct ServerEndpoint {
  std::string host;
  uint16_t port = 80;
  std::string authorization;
  std::string address{};
  std::shared_ptr<const SocketPeer> peer{};
};

// `server` with its peer made from its address (left without one when the
// address is empty or cannot be made into one: requests then connect by
// text, as before).
ServerEndpoint WithPeer(ServerEndpoint server);

// Resolves `host` to the dotted IPv4 address that a connection's requests
// go to, within CSocketHelper::kResolveTimeoutMs, found or not (a dotted
// address is taken as it stands). False, with a debug trace (site 150) that
// names the host, when it is not known or the resolver does not answer in
// time; `port` only labels that trace.
bool ResolveServerAddress(const std::string& host, uint16_t port, std::string* address);

// The request bytes for `command`: the GET line for "/core.cgi?command=",
// the Host, Connection and Authorization lines, and the blank line.
std::string ComposeRequest(const ServerEndpoint& server, const std::string& command);

// How long one request may take, from the end of name resolution to its
// last byte: connect, send, header block and body block together. A request
// to an endpoint without its address resolves the host first, within
// CSocketHelper::kResolveTimeoutMs more.
constexpr uint32_t kRequestBoundMs = 10000;

// One exchange: connect, send the request, read the header block and the
// body block (each up to its blank line), close. True when the reply was read
// completely and its header says "HTTP/1.0" with code 200; `body` then holds
// the body block. On failure `body` may hold part of the reply. Read and send
// errors go to the debug trace, and so does a request that its bound cut
// short. A reply whose header block was read and refused writes one trace,
// the refusal's (401: site 156, any other: 155), as soon as the header is
// read, and none for its body, however the body's read ends. Bounded in time whatever the peer
// sends or withholds: the request ends within kRequestBoundMs of the resolved connect (and a host
// name that has to be resolved first within kResolveTimeoutMs more).
bool SendServerRequest(const ServerEndpoint& server, const std::string& command, std::string& body);
// The same exchange with the request bytes composed before
// (ComposeRequest), for a caller that sends the same request many times.
bool SendComposedRequest(const ServerEndpoint& server, const std::string& request,
                         std::string& body);

// The status command for one camera: "get_thermal_status&camera_id=" and the
// id. Only what a query cannot carry or what would change its meaning is
// percent-encoded (bytes up to 0x20, 0x7F and from 0x80, and
// " # % & + < > \ ^ ` { | }); every other byte goes as it stands, so a
// server-sent id cannot add query parameters and "cam:1/a@b=c" is unchanged.
std::string ThermalStatusCommand(const std::string& cameraId);

// The integer after the first occurrence of `key` in `text` (white space,
// line ends included, skipped first). False when the key is missing (value
// unchanged) or no integer follows it (value set to 0). A number beyond the
// 32-bit range reads as INT32_MAX or INT32_MIN.
bool FindIntValue(const char* text, const char* key, int32_t* value);

// The white-space-delimited token after the first occurrence of `key`,
// written NUL-terminated into `value` (room for `size` bytes). False when the
// key is missing, no token follows, or the token does not fit.
bool FindStringValue(const char* text, const char* key, char* value, size_t size);

// Rebuilds `cameras` from a camera-list body: cameras 1 to "camera_number="
// that are thermal (value exactly 1) and have both an id and an ip, in
// increasing order. True when the table is not empty afterwards.
bool ParseCameraList(const std::string& body, ThermalCameras& cameras);

#endif  // ZOCALORIX_CLIENT_SERVER_PROTOCOL_H_
