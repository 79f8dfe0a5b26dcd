// SPDX-License-Identifier: Apache-2.0
#include "csv_writer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace zocalorix_host {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string UtcTime(std::chrono::system_clock::time_point when) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char date[32];
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &parts);
  char text[48];
  std::snprintf(text, sizeof(text), "%s.%03dZ", date, static_cast<int>(millis % 1000));
  return text;
}

bool CsvWriter::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_.open(path, std::ios::binary | std::ios::trunc);
  if (!file_) {
    *error = "cannot write the CSV file " + path + ": " + std::strerror(errno);
    return false;
  }
  file_ << "time,channel,camera,reading,limit,alarm\n" << std::flush;
  return true;
}

void CsvWriter::Write(const HostEvent& event, const TransactionView& view) {
  if (!file_.is_open()) return;
  file_ << UtcTime(event.when) << ',' << event.channelId << ',' << CsvField(view.camIp.value_or(""))
        << ',' << CsvField(view.maxText.value_or("")) << ','
        << CsvField(view.ulimitText.value_or("")) << ',' << (view.alarm() ? 1 : 0) << '\n'
        << std::flush;
  if (!file_ && !failed_) {
    failed_ = true;
    std::cerr << "zocalorix-host: writing the CSV file " << path_
              << " failed: " << std::strerror(errno) << "\n";
  }
}

}  // namespace zocalorix_host
