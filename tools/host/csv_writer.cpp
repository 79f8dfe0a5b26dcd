// SPDX-License-Identifier: Apache-2.0
#include "csv_writer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "host_platform.h"
#include "web_state.h"
#include "zocalorix/plugin_model.h"

namespace zocalorix_host {
namespace {

// UTC with milliseconds; `separator` goes between the date and the time,
// `zone` after the time.
std::string FormatUtc(std::chrono::system_clock::time_point when, char separator,
                      const char* zone) {
  // Whole milliseconds are taken once and split, so the seconds and the fraction always agree:
  // 1500 gives second 1 and "500". Finer digits are cut off, not rounded.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%d", &parts);
  char time[32];
  std::strftime(time, sizeof(time), "%H:%M:%S", &parts);
  char text[80];
  // The fraction is padded to three digits, so 7 ms reads ".007" and not ".7", which would be 700
  // ms.
  std::snprintf(text, sizeof(text), "%s%c%s.%03d%s", date, separator, time,
                static_cast<int>(millis % 1000), zone);
  return text;
}

}  // namespace

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string UtcTime(std::chrono::system_clock::time_point when) {
  return FormatUtc(when, 'T', "Z");
}

std::string SpreadsheetTime(std::chrono::system_clock::time_point when) {
  // "2026-12-24,14:03:07.250", then the milliseconds in a field of their own.
  std::string text = FormatUtc(when, ',', "");
  // The only point in the text is the one before the milliseconds, since the date and time use
  // dashes and colons.
  text[text.rfind('.')] = ',';
  return text;
}

bool CsvWriter::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_.open(FilePath(path), std::ios::binary | std::ios::trunc);
  if (!file_) {
    *error = "cannot write the CSV file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Thirteen columns. SpreadsheetTime fills the first three, so the text each caller hands to Row
  // must hold exactly ten fields, empty ones included.
  file_ << "date_utc,time_utc,ms,event,code,channel,camera,reading,limit,alarm,unit,class,reason\n"
        << std::flush;
  return true;
}

void CsvWriter::SetUnit(uint64_t channelId, const std::string& unit) { units_[channelId] = unit; }

void CsvWriter::Write(const HostEvent& event, const TransactionView& view) {
  // Looked up with find, so that a channel without a unit gets an empty field and no entry in the
  // map.
  const auto unit = units_.find(event.channelId);
  Row(event.when, "reading,," + std::to_string(event.channelId) + ',' +
                      CsvField(view.camIp.value_or("")) + ',' +
                      CsvField(view.maxText.value_or("")) + ',' +
                      CsvField(view.ulimitText.value_or("")) + ',' + (view.alarm() ? "1" : "0") +
                      ',' + (unit == units_.end() ? std::string() : CsvField(unit->second)) + ",,");
}

void CsvWriter::WriteStatus(const HostEvent& event) {
  // Only a 3600 depends on stopping_, so Stopping() has to be called before that event is written
  // for the row to say "stopped".
  const char* kind = event.code == kStatusConnected      ? "connected"
                     : event.code != kStatusDisconnected ? "status"
                     : stopping_                         ? "stopped"
                                                         : "lost";
  Row(event.when, std::string(kind) + ',' + std::to_string(event.code) + ",,,,,,,,");
}

void CsvWriter::WriteNotConnected(std::chrono::system_clock::time_point when,
                                  const std::string& fault, const std::string& reason) {
  // Eight commas leave code to unit empty and put the fault under `class`.
  Row(when, "not connected,,,,,,,," + CsvField(fault) + ',' + CsvField(reason));
}

void CsvWriter::Row(std::chrono::system_clock::time_point when, const std::string& fields) {
  // Without an open file, rows are dropped silently, so callers need not check.
  if (!file_.is_open()) return;
  file_ << SpreadsheetTime(when) << ',' << fields << '\n' << std::flush;
  // Nothing clears the stream's error state, so after a failure later rows are lost too; failed_
  // keeps the message to one.
  if (!file_ && !failed_) {
    failed_ = true;
    std::cerr << "zocalorix-host: writing the CSV file " << path_
              << " failed: " << std::strerror(errno) << "\n";
  }
}

}  // namespace zocalorix_host
