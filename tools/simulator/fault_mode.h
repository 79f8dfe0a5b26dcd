// SPDX-License-Identifier: Apache-2.0
// The ways the stand-in thermal server can misbehave on purpose.
//
// A fault is chosen per camera (it then applies to that camera's status
// requests) or for the whole server (it then applies to every request and
// overrides the cameras' own faults). Each mode is documented with the exact
// bytes or socket behaviour it produces, because tests assert on them.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_FAULT_MODE_H_
#define ZOCALORIX_TOOLS_SIMULATOR_FAULT_MODE_H_

#include <optional>
#include <string>
#include <vector>

namespace zocalorix_sim {

enum class Fault {
  // Correct replies.
  kNone,
  // Whole server: the listening socket is closed (the port stays reserved),
  // so connect() is refused. Per camera: the connection is closed without a
  // byte once the request has been read.
  kRefuse,
  // The request is read and never answered; the connection stays open until
  // the client closes it or the simulator stops.
  kNeverAnswer,
  // The correct reply, one byte per slow delay (see SetSlowDelay).
  kSlow,
  // The first half of the correct reply's header block, then a close.
  kCloseInHeader,
  // The header block and the first half of the body lines (no blank line),
  // then a close.
  kCloseInBody,
  // The request is read, then the connection is reset (SO_LINGER 0): the
  // client's next receive fails with ECONNRESET.
  kReset,
  // The correct reply with the status line "HTTP/1.1 200 OK".
  kHttp11,
  // "HTTP/1.0 401 Unauthorized" whatever the credentials.
  kUnauthorized,
  // A 200 reply whose body holds none of the command's keys (only the line
  // "note=keys_omitted"), so the framing is still correct.
  kMissingKeys,
  // A 200 reply whose first value (max_temperature in a status reply, each
  // camera's id in a camera list) is a token of kLongTokenLength characters.
  kLongToken,
  // The correct reply without the blank line that ends its body, then a
  // close.
  kUnterminatedClose,
  // The correct header block and body lines, then filler lines
  // ("stream=...\r\n") without end: the blank line never comes.
  kUnterminatedStream,
  // Pseudo-random bytes (any value), then a close.
  kGarbage,
  // The bytes given with SetRawReply, unchanged, then a close.
  kRawReply,
  // Whole server: the port listens but never accepts, and its accept queue
  // is kept full, so a connect() is never answered (its SYN goes unanswered
  // until the client gives up). Per camera: as kNeverAnswer.
  kUnansweredConnect,
};

constexpr size_t kLongTokenLength = 10000;

// The name used by flags and the configuration file: "none", "refuse",
// "never-answer", "slow", "close-in-header", "close-in-body", "reset",
// "http11", "unauthorized", "missing-keys", "long-token",
// "unterminated-close", "unterminated-stream", "garbage", "raw",
// "unanswered-connect".
std::string FaultName(Fault fault);
// The fault of a name above; nullopt for any other text.
std::optional<Fault> ParseFault(const std::string& name);
// Every name above, in declaration order, separated by ", ": what a refusal
// of an unknown name lists.
std::string FaultNames();
// Every fault, in declaration order.
const std::vector<Fault>& AllFaults();

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_FAULT_MODE_H_
