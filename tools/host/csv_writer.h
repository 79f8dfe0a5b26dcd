// SPDX-License-Identifier: Apache-2.0
// --csv FILE: every transaction as one CSV row, for plotting elsewhere.
//
// The file starts with the header "time,channel,camera,reading,limit,alarm";
// each row holds the time the callback handed the transaction over (UTC,
// ISO 8601 with milliseconds), the channel id, the camera address, the
// reading and the limit as the transaction wrote them, and 1 or 0 for the
// alarm keyword. A transaction of another shape gets a row with the fields
// that could be read. Texts are quoted as RFC 4180 asks when they hold a
// comma, a quote or a line break. Each row is flushed at once, so that the
// file can be followed while the run lasts.
//
// Used by the host's main thread alone; the writer owns its file.
#ifndef ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_
#define ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_

#include <fstream>
#include <string>

#include "event_queue.h"
#include "transaction_view.h"

namespace zocalorix_host {

class CsvWriter {
 public:
  // Creates or truncates the file and writes the header. False with a message.
  bool Open(const std::string& path, std::string* error);

  // The first failed write is reported on stderr; the run goes on.
  void Write(const HostEvent& event, const TransactionView& view);

 private:
  std::string path_;
  std::ofstream file_;
  bool failed_ = false;
};

// `text` as one CSV field.
std::string CsvField(const std::string& text);

// UTC, ISO 8601 with milliseconds: "2026-12-24T14:03:07.250Z".
std::string UtcTime(std::chrono::system_clock::time_point when);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_CSV_WRITER_H_
