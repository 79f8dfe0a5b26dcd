// SPDX-License-Identifier: Apache-2.0
// What a host of the ZoCalorix plug-in needs to know and cannot guess from
// the interface in plugin_model.h: the names and value forms of the
// settings, the values of the connection state, the transaction text, the
// meaning of the event codes and a few rules of the model's operations.
//
// Self-contained and header-only: constants and documentation, nothing to
// link. Nothing here changes the binary interface.
#ifndef ZOCALORIX_SETTINGS_H_
#define ZOCALORIX_SETTINGS_H_

#include <stdint.h>

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------

// The model id (ModelInfo::modelId) and its version.
static const char kZoCalorixModelId[] = "ID_ZOCALORIX";
static const char kZoCalorixModelVersion[] = "2.0.0.4";
// The one channel type, which is also the source to give AddChannel and the
// source under which GetSourceProperties lists the channel settings.
static const char kZoCalorixChannelSource[] = "ID_ZOCALORIX_CH";
// At most this many channels of that type (CheckChannelLimit).
enum : int32_t { kZoCalorixMaxChannels = 64 };

// ---------------------------------------------------------------------------
// Server settings (SetPropertyValues / GetPropertyValues)
// ---------------------------------------------------------------------------
//
// Values travel as text in NameValue records. SetPropertyValues merges: the
// settings named in the call are checked and set one by one, the others keep
// their values. A value that fails its check is refused (the call returns
// false) and the setting keeps its previous value. The values take effect at
// the next connect, never on a running connection.

// Host name or dotted IPv4 address, at most 64 bytes, without port or scheme.
static const char kZoCalorixServerIp[] = "ModelZoCalorixServerIP";
static const char kZoCalorixDefaultServerIp[] = "127.0.0.1";
// Decimal port number.
static const char kZoCalorixServerPort[] = "ModelZoCalorixServerPort";
enum : int32_t {
  kZoCalorixMinServerPort = 80,  // lower ports are refused
  kZoCalorixMaxServerPort = 65535,
  kZoCalorixDefaultServerPort = 80,
};
// User name for HTTP Basic authentication, at most 64 bytes. Empty sends an
// empty credential (and the password is then not used).
static const char kZoCalorixServerUsername[] = "ModelZoCalorixServerUsername";
static const char kZoCalorixDefaultServerUsername[] = "admin";
// Password, at most 64 bytes; empty by default. Its descriptor is marked as
// a password (LineEditInfo::password 1). The library never writes it, nor
// the credential made of it, to any output.
static const char kZoCalorixServerPassword[] = "ModelZoCalorixServerPassword";
enum : uint32_t { kZoCalorixMaxServerTextLength = 64 };

// ---------------------------------------------------------------------------
// Channel settings (SetChannelPropertyValues / GetChannelPropertyValues)
// ---------------------------------------------------------------------------
//
// A channel added with the source kZoCalorixChannelSource starts with the
// four settings below at their defaults. SetChannelPropertyValues replaces
// ALL of a channel's values with the ones in the call: a setting left out of
// the call is gone from the channel afterwards (the model then uses its
// fallback for it), so a host that changes one setting sends all four. A
// value that fails its check is replaced by the default and the call returns
// false.

// The camera address as the server's camera list gives it. Binds the
// channel to that camera; empty (the default) binds it to none. At most
// 255 bytes.
static const char kZoCalorixCameraIp[] = "ModelZoCalorixCameraIP";
// Upper limit, a decimal number in the channel's scale; a reading at or
// above it carries the keyword. Read whatever locale the host has set, with
// a point as the decimal separator, or with a comma in the form: optional
// blanks, optional sign, digits, a comma, digits ("37,5" is 37.5; whatever
// follows is ignored). Any other text is read as atof reads it in the C
// locale ("abc" is 0.0, so every reading carries the keyword). The stored
// text stays as given; the transaction writes the number ("ulimit=37.5").
// zocalorix/limit_text.h reads a limit text as the model does. At most 255
// bytes.
static const char kZoCalorixUpperLimit[] = "ModelZoCalorixTemperatureUpperLimit";
static const char kZoCalorixDefaultUpperLimit[] = "37.5";
// The limit is not converted with the scale: a Fahrenheit channel needs a
// Fahrenheit limit. This one matches the Celsius default.
static const char kZoCalorixFahrenheitUpperLimit[] = "99.5";
// The alarm line of a reading at or above the limit. At most 32 bytes.
static const char kZoCalorixKeyword[] = "ModelZoCalorixExceedUpperLimitKeyword";
static const char kZoCalorixDefaultKeyword[] = "exceed_ulimit=1";
// The scale of the channel's readings and limit: one of the two values below
// (the item values, not the shown "Celsius" / "Fahrenheit").
static const char kZoCalorixScale[] = "ModelZoCalorixTemperatureScale";
static const char kZoCalorixCelsius[] = "ModelZoCalorixCelsius";
static const char kZoCalorixFahrenheit[] = "ModelZoCalorixFahrenheit";
enum : uint32_t {
  kZoCalorixMaxChannelTextLength = 255,
  kZoCalorixMaxKeywordLength = 32,
};

// ---------------------------------------------------------------------------
// Connection state (GetConnectionState)
// ---------------------------------------------------------------------------

enum ZoCalorixConnectionState : int32_t {
  kZoCalorixDisconnected = 0,
  kZoCalorixConnected = 1,
  kZoCalorixConnecting = 2,  // a connect is under way on the model's thread
};

// ---------------------------------------------------------------------------
// Event codes (GetEventCodes)
// ---------------------------------------------------------------------------
//
// "ID_ZOCALORIX" declares 3600 and 3601, the codes of the status callback:
// 3600 (kStatusDisconnected) when a connection is lost or ended, 3601
// (kStatusConnected) when one is made; after a loss the model reconnects by
// itself and reports 3601 again. "ID_ZOCALORIX_CH" declares 3902 and 3903,
// which the model never reports: a host may list them but will not see them.
enum : int32_t {
  kZoCalorixChannelEvent1 = 3902,
  kZoCalorixChannelEvent2 = 3903,
};

// ---------------------------------------------------------------------------
// Transactions (the data callback)
// ---------------------------------------------------------------------------
//
// One call per reading and bound, enabled channel: the model's MdsId, the
// channel's id, the text and its length without the terminating NUL. The
// text is valid only during the call. Lines end in CR LF, the last included:
//   <TRANSACTION_START>
//   cam_ip=<the camera address>
//   max=<highest temperature, one decimal, in the channel's scale>
//   ulimit=<the channel's limit, one decimal>
//   <the keyword>            only when max >= ulimit (empty keyword: empty line)
//   <TRANSACTION_END>
// Numbers are written with a point and no grouping, whatever locale the host
// has set. For example, 38.24 degrees on a Celsius channel with the defaults:
//   "<TRANSACTION_START>\r\ncam_ip=10.0.0.7\r\nmax=38.2\r\nulimit=37.5\r\n"
//   "exceed_ulimit=1\r\n<TRANSACTION_END>\r\n"
static const char kZoCalorixTransactionStart[] = "<TRANSACTION_START>";
static const char kZoCalorixTransactionEnd[] = "<TRANSACTION_END>";

// ---------------------------------------------------------------------------
// Rules a host cannot see in the signatures
// ---------------------------------------------------------------------------
//
// - A data callback registered with a null context receives nothing: the
//   model drops every transaction. Register a non-null context.
// - SetChannelPropertyValues replaces all of a channel's values;
//   SetPropertyValues merges (see above).
// - Two kinds of console line always go to the process's standard output,
//   whatever the host does: the runtime's ("APR Application Instance
//   initiating ...", "... init done ...", "... fini done ...") and the
//   channel registry's ("[MDS Channel]:[<parent>] CID: [<id>] Size:[<n>]",
//   "[MDS Channel] CID: [<id>] already exists").
//   A host that uses its standard output for data moves it elsewhere first.
//   The developer traces ("[ZO_CALORIX](<thread>):<site> ...") go to the debug
//   output channel only: on Linux to standard error with ZOCALORIX_DEBUG=1,
//   or appended to the file that ZOCALORIX_DEBUG_FILE names.

#endif  // ZOCALORIX_SETTINGS_H_
