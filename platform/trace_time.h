// SPDX-License-Identifier: Apache-2.0
// Inside platform/ only: the time at the start of each line of the trace
// file (ZOCALORIX_DEBUG_FILE), so that the traces of a service can be matched
// with the host's log and with an outage. A line there reads
//   "2027-01-04T05:31:02.123Z [ZO_CALORIX](00001234):0151 ..."
// (UTC, to the millisecond, then one blank). What goes to the system's debug
// output (a viewer there adds a time of its own) and to standard error
// carries the text as it is, the tag first.
//
// Each branch of the platform layer gives UtcNow(); the rest is shared.
// Nothing here keeps state: the caller keeps whether its output stands at
// the start of a line, under its own lock.
#ifndef ZOCALORIX_PLATFORM_TRACE_TIME_H_
#define ZOCALORIX_PLATFORM_TRACE_TIME_H_

#include <cstddef>
#include <string>

namespace Platform {

// A moment in UTC, as a calendar gives it.
struct UtcTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0 to 60 (a leap second)
  int millisecond = 0;
};

// The system's wall-clock time now, in UTC: one clock read and a conversion
// without time zone (GetSystemTime; clock_gettime and gmtime_r). Any thread.
UtcTime UtcNow();

// "YYYY-MM-DDTHH:MM:SS.mmmZ " and its length.
constexpr size_t kTraceTimeLength = 25;
std::string FormatTraceTime(const UtcTime& time);

// `text` with the time put at the start of each line that begins in it: at
// the text's start when *atLineStart, and after each line feed that more
// text follows. Sets *atLineStart to whether the text ends a line (so a text
// written in pieces gets one time per line). Throws std::bad_alloc.
std::string StampTraceLines(const char* text, const UtcTime& time, bool* atLineStart);

}  // namespace Platform

#endif  // ZOCALORIX_PLATFORM_TRACE_TIME_H_
