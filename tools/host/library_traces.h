// SPDX-License-Identifier: Apache-2.0
// The library's debug traces, read by the host while the library runs.
//
// The library writes its traces to the file that ZOCALORIX_DEBUG_FILE names
// (read once, at its first trace), else to the system's debug output (Linux:
// standard error when ZOCALORIX_DEBUG is set, else nowhere; Windows:
// OutputDebugStringA). LibraryTraces points ZOCALORIX_DEBUG_FILE at a private
// file of its own (that only the user may read, removed with the object) and
// reads what the library appends to it. In a file, each line of the library
// begins with the UTC time ("2027-01-04T05:31:02.123Z "), then the tag; on
// the system's debug output it begins with the tag. A user who set either
// variable (or, on Windows, watches the debug output) still gets every
// trace: each line read is passed on to the user's file with its time, or to
// the system's debug output without it, as the library would have written it.
//
// Construct it before the library is loaded, and keep it until the library
// is closed. Used by one thread (the host's main thread).
#ifndef ZOCALORIX_TOOLS_HOST_LIBRARY_TRACES_H_
#define ZOCALORIX_TOOLS_HOST_LIBRARY_TRACES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zocalorix_host {

class LibraryTraces {
 public:
  LibraryTraces();
  ~LibraryTraces();
  LibraryTraces(const LibraryTraces&) = delete;
  LibraryTraces& operator=(const LibraryTraces&) = delete;

  // False when the private file could not be made: the user's setting is
  // then left as it was and ReadNew() returns nothing.
  bool active() const { return fd_ >= 0; }

  // The complete lines appended since the last call (without their line
  // ends, with their time), each also passed on to the user's destination. A line the
  // library is still writing is kept for the next call.
  std::vector<std::string> ReadNew();

 private:
  void PassOn(const std::string& line);

  std::string path_;
  int fd_ = -1;
  std::string partial_;
  std::string userPath_;  // the user's ZOCALORIX_DEBUG_FILE, if any
  std::FILE* userFile_ = nullptr;
  bool userFileFailed_ = false;
  bool userSystem_ = false;  // no file of the user's: the system's debug output
};

// One trace: "[ZO_CALORIX](<thread id>):<site> <message>", after the time
// "YYYY-MM-DDTHH:MM:SS.mmmZ " where the line has one.
struct LibraryTrace {
  std::string time;  // "2027-01-04T05:31:02.123Z", empty for a line without
  int site = -1;
  // Without the tag and without the count that the library's limiter adds
  // to a trace that repeats: " (N identical traces held back)".
  std::string message;
  uint64_t heldBack = 0;
};

// False for a line that is not a trace.
bool ParseLibraryTrace(const std::string& line, LibraryTrace* out);

// The length of the time at the start of `line` with its blank (25), or 0
// when the line does not begin with one.
size_t TraceTimeLength(const std::string& line);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_LIBRARY_TRACES_H_
