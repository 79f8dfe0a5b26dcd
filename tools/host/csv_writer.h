// SPDX-License-Identifier: Apache-2.0
// --csv FILE: every transaction and every connection event as one CSV row,
// for a spreadsheet or plotting elsewhere.
//
// The file starts with the header
// "time_utc,channel,camera,reading,limit,alarm,unit,connection". A
// transaction's row holds the time the callback handed it over, the channel
// id, the camera address, the reading and the limit as the transaction wrote
// them, 1 or 0 for the alarm keyword, the channel's unit ("celsius" or
// "fahrenheit") and an empty connection field. A status event's row holds
// its time and, in the connection field, its code and state ("3600
// disconnected", "3601 connected", another code as "N unknown"); the other fields are
// empty. A
// transaction of another shape gets a row with the fields that could be
// read.
//
// Times are UTC as "2026-12-24 14:03:07.250", a form that spreadsheets read
// as a date and time (with a "T" and a "Z" they read it as text). Texts are
// quoted as RFC 4180 asks when they hold a comma, a quote or a line break.
// Each row is flushed at once, so that the file can be followed while the
// run lasts.
//
// Used by the host's main thread alone; the writer owns its file.
#ifndef ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_
#define ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "event_queue.h"
#include "transaction_view.h"

namespace zocalorix_host {

class CsvWriter {
 public:
  // Creates or truncates the file and writes the header. False with a message.
  bool Open(const std::string& path, std::string* error);

  // The unit of a channel's readings: "celsius" or "fahrenheit".
  void SetUnit(uint64_t channelId, const std::string& unit);

  // A transaction's row. The first failed write is reported on stderr; the
  // run goes on.
  void Write(const HostEvent& event, const TransactionView& view);

  // A status event's row.
  void WriteStatus(const HostEvent& event);

 private:
  void Row(const std::string& row);

  std::string path_;
  std::ofstream file_;
  bool failed_ = false;
  std::map<uint64_t, std::string> units_;
};

// `text` as one CSV field.
std::string CsvField(const std::string& text);

// UTC, ISO 8601 with milliseconds: "2026-12-24T14:03:07.250Z".
std::string UtcTime(std::chrono::system_clock::time_point when);

// UTC with milliseconds as spreadsheets read a date and time:
// "2026-12-24 14:03:07.250".
std::string SpreadsheetTime(std::chrono::system_clock::time_point when);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_
