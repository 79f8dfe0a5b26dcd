// SPDX-License-Identifier: Apache-2.0
// --csv FILE: every transaction, every connection event and every report of
// why the host is not connected as one CSV row, for a spreadsheet or
// plotting elsewhere.
//
// The file starts with the header
// "date_utc,time_utc,ms,event,code,channel,camera,reading,limit,alarm,unit,class,reason".
// Every row begins with the time the host received what it records, UTC, in
// three fields: the date "2027-01-04", the time of day "05:07:06" and the
// milliseconds "721". A spreadsheet in any locale reads the first two as a
// date and a time of day and shows them so, and the milliseconds as a whole
// number; a single field "2027-01-04 05:07:06.721" is text where the decimal
// separator is a comma, and shows as a date alone elsewhere.
//
// `event` says what the row is:
// - "reading": a transaction. `channel`, `camera`, `reading` and `limit` as
//   the transaction wrote them, `alarm` 1 or 0 for the keyword line, `unit`
//   the channel's scale ("celsius" or "fahrenheit"). A transaction of another
//   shape gets the fields that could be read.
// - "connected" (code 3601), "lost" (3600 while the run goes on),
//   "stopped" (3600 after the host began its stop: a signal or the end of
//   --duration), "status" (another code): the status events, with `code`.
// - "not connected": a report of why the model is not connected (a new
//   reason, or the same one again), with its `class` ("unreachable",
//   "credentials refused", "protocol", "no such camera") and `reason`.
// Fields that do not apply to a row are empty. Numbers are written with a
// point, as the transaction writes them. Texts are quoted as RFC 4180 asks
// when they hold a comma, a quote or a line break. Each row is flushed at
// once, so that the file can be followed while the run lasts.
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

  // From now on a 3600 is the end of the host's own stop, not a loss.
  void Stopping() { stopping_ = true; }

  // A transaction's row. The first failed write is reported on stderr; the
  // run goes on.
  void Write(const HostEvent& event, const TransactionView& view);

  // A status event's row.
  void WriteStatus(const HostEvent& event);

  // A "not connected" report's row: its class and reason as the host tells
  // them.
  void WriteNotConnected(std::chrono::system_clock::time_point when, const std::string& fault,
                         const std::string& reason);

 private:
  void Row(std::chrono::system_clock::time_point when, const std::string& fields);

  std::string path_;
  std::ofstream file_;
  bool failed_ = false;
  bool stopping_ = false;
  std::map<uint64_t, std::string> units_;
};

// `text` as one CSV field.
std::string CsvField(const std::string& text);

// UTC, ISO 8601 with milliseconds: "2026-12-24T14:03:07.250Z".
std::string UtcTime(std::chrono::system_clock::time_point when);

// UTC as the CSV's first three fields: "2026-12-24,14:03:07,250".
std::string SpreadsheetTime(std::chrono::system_clock::time_point when);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_
