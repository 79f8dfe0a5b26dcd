// SPDX-License-Identifier: Apache-2.0
// A Windows host that uses the DLL as a host built with Microsoft's compiler
// would, without the project's header: it loads MetadataModelZoCalorix.dll
// with LoadLibrary, finds the two exports with GetProcAddress and calls
// every operation of the model's virtual table by its slot index (slot 0 the
// deleting destructor, as Microsoft's compiler lays it out). The records are
// raw byte buffers read at the published offsets.
//
// With a thermal server on 127.0.0.1 it runs a model's whole life: identity,
// settings, channels, connect, transactions with and without the alarm
// keyword, the status codes 3601 and 3600, stop, release. The server's port
// and password are read from the files "port" and "password" of the state
// folder that tests/windows/simulator.sh fills.
//
//   slot_host <path of MetadataModelZoCalorix.dll> <state folder>
//
// It also reads the DLL's version resource with GetFileVersionInfoW and
// VerQueryValueW, and, when ZOCALORIX_DEBUG_FILE names a file, checks that
// the models' traces were appended to it, after what it held before, and
// never with the password or its Base64.
//
// Prints one line per check and exits 0 when every check held.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Number of checks that did not hold. A failed check does not end the run: main turns this count
// into the last line and the exit code. Check runs only on the main thread, never inside the
// callbacks, so a plain int is enough.
int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  // Flushed after each line, so that the results so far are still seen if a later call into the
  // DLL crashes the process.
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Slot indices of the host operations in the table of a Windows model.
enum Slot : int {
  // The values count up from 0, so a name's place in the list is its slot: kStart is 1,
  // kGetModelInfo is 3. Moving a line sends the calls to the wrong function.
  kDeletingDestructor = 0,
  kStart,
  kStop,
  kGetModelInfo,
  kGetModelType,
  kGetChannelTypeCount,
  kGetChannelTypeIds,
  kGetChannelTypeInfoCount,
  kGetChannelTypeInfos,
  kGetChannelTypeEntryCount,
  kGetChannelTypeEntries,
  kGetMdsId,
  kSetMdsId,
  kGetUserFlag,
  kConnectServer,
  kDisconnectServer,
  kGetConnectionState,
  kGetChannelCount,
  kGetChannelIndex,
  kGetChannelId,
  kSetChannelId,
  kGetChannelSource,
  kSetChannelSource,
  kGetChannelEnabled,
  kSetChannelEnabled,
  kCheckChannelLimit,
  kAddChannel,
  kRemoveChannel,
  kGetProperties,
  kFreeProperties,
  kGetSourceProperties,
  kFreeSourceProperties,
  kGetPropertyValueCount,
  kGetPropertyValues,
  kSetPropertyValues,
  kGetChannelPropertyCount,
  kGetChannelPropertyValues,
  kSetChannelPropertyValues,
  kGetChannelTypeDetails,
  kFreeChannelTypeDetails,
  kSetDataCallback,
  kSetStatusCallback,
  kGetAuxText1,
  kGetSourceType,
  kGetAuxText2,
  kGetEventCodeCount,
  kGetEventCodes,
  kSetUserFlag,
  kSlotCount
};
// Catches a line added or lost, but not two lines swapped: the total would still be 48.
static_assert(kSlotCount == 48, "the destructor and 47 operations");

// The x64 calling convention is the only one: `this` is the first argument.
template <typename Result, typename... Args>
Result Call(void* model, int slot, Args... args) {
  using Function = Result (*)(void*, Args...);
  // The first pointer in the object is the address of its virtual table.
  void** table = *static_cast<void***>(model);
  // The function's signature is deduced from the arguments of the call, so each caller must pass
  // exactly the width the slot takes. Hence the int32_t{64}, uint64_t{13}, 1u and casts to void*
  // below; another type would still compile.
  return reinterpret_cast<Function>(table[slot])(model, args...);
}

constexpr size_t kModelInfoSize = 937;
constexpr size_t kChannelTypeInfoSize = 396;
// 322 = 65 + 257: a name of up to 64 characters and a value of up to 256, each with its ending
// zero.
constexpr size_t kNameValueSize = 322;
constexpr size_t kPropertyRecordSize = 144;

// Holds nothing but the bytes, so an array of these is the packed block of records the DLL takes:
// element i starts at i * 322.
struct NameValue {
  char bytes[kNameValueSize];
  NameValue(const char* name, const char* value) {
    // strncpy writes no ending zero when the source fills the field. The zeroed bytes 64 and 321
    // end the two texts then, and anything longer is cut off.
    std::memset(bytes, 0, sizeof(bytes));
    std::strncpy(bytes, name, 64);
    std::strncpy(bytes + 65, value, 256);
  }
};

struct Transaction {
  uint64_t mdsId;
  uint64_t channelId;
  std::string text;
};

// What the callbacks saw, in order, from the model's threads.
struct Observed {
  // Guards both vectors: the model's threads append to them while the main thread looks at them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> statuses;
  std::vector<Transaction> transactions;

  // Waits until the predicate holds and returns its last result. After 60 seconds it gives up with
  // false, so a callback that never comes is a failed check and not a hang. The predicate runs
  // with the mutex held, so it must not lock it again.
  template <typename Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before the first sleep, so events that arrived before this call
    // count as well.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(*this); });
  }
};

// The context is the Observed that Connection passed along with the callback.
void OnData(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length, void* context) {
  Observed* seen = static_cast<Observed*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  // Takes exactly `length` bytes into a string of its own, so the text needs no ending zero and
  // stays readable after the callback returns.
  seen->transactions.push_back({mdsId, channelId, std::string(text, length)});
  seen->changed.notify_all();
}

// Keeps the codes in order of arrival; Connection checks them by position, 0 for the connect and 1
// for the disconnect.
void OnStatus(uint64_t /*mdsId*/, int32_t code, void* context) {
  Observed* seen = static_cast<Observed*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->statuses.push_back(code);
  seen->changed.notify_all();
}

// Looks for one transaction of the channel whose keyword is present or absent as asked; others are
// passed over. For channel 12 and false, a transaction with the keyword does not end the search.
// The caller holds the mutex, as WaitFor does for its predicate.
bool HasTransaction(const Observed& seen, uint64_t channel, bool withKeyword) {
  for (const Transaction& t : seen.transactions) {
    const bool keyword = t.text.find("exceed_ulimit=1") != std::string::npos;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (t.channelId == channel && keyword == withKeyword &&
        t.text.rfind("<TRANSACTION_START>", 0) == 0)
      return true;
  }
  return false;
}

// Starts from -1, so a call that writes nothing matches neither 0 (disconnected) nor 1
// (connected). The returned bool can therefore be ignored.
int32_t ConnectionState(void* model) {
  int32_t state = -1;
  Call<bool>(model, kGetConnectionState, &state);
  return state;
}

// Checks what a model reports straight after its creation, so it needs no settings, no channels
// and no start.
void Identity(void* model) {
  char info[kModelInfoSize];
  Check(Call<bool>(model, kGetModelInfo, static_cast<void*>(info)), "GetModelInfo");
  Check(std::strcmp(info, "ID_ZOCALORIX") == 0, "model id ID_ZOCALORIX");
  // The version is the second text of the record, after the 65 bytes of the id. The macro has to
  // be a string literal, as it is joined to the one in the message.
  Check(std::strcmp(info + 65, ZOCALORIX_EXPECTED_VERSION) == 0,
        "version " ZOCALORIX_EXPECTED_VERSION);
  int32_t value = -1;
  Check(Call<bool>(model, kGetModelType, &value), "GetModelType");
  // Set to a wrong answer before the next query, so that a call which returns true without writing
  // cannot pass on an old value.
  value = 0;
  Check(Call<bool>(model, kGetChannelTypeCount, &value) && value == 1, "one channel type");
  char ids[1][65] = {};
  Check(Call<bool>(model, kGetChannelTypeIds, static_cast<void*>(ids), 1u) &&
            std::strcmp(ids[0], "ID_ZOCALORIX_CH") == 0,
        "channel type id ID_ZOCALORIX_CH");
  value = 0;
  Check(Call<bool>(model, kGetChannelTypeInfoCount, &value) && value == 1, "one channel type info");
  char typeInfo[kChannelTypeInfoSize] = {};
  Check(Call<bool>(model, kGetChannelTypeInfos, static_cast<void*>(typeInfo), 1u),
        "GetChannelTypeInfos");
  int32_t maxChannels = 0;
  // Copied out with memcpy, since a char buffer promises no alignment for an int32_t. The field
  // takes bytes 388 to 391 of the 396.
  std::memcpy(&maxChannels, typeInfo + 388, 4);
  Check(std::strcmp(typeInfo, "ID_ZOCALORIX_CH") == 0 && maxChannels == 64,
        "channel type info: id and at most 64 channels");
  value = -1;
  Check(Call<bool>(model, kGetChannelTypeEntryCount, "ID_ZOCALORIX_CH", &value) && value >= 0,
        "GetChannelTypeEntryCount");
  // Zero entries is a valid answer; one row is allocated even then, so that data() points to real
  // memory. Three entries would take 195 bytes.
  std::vector<char> entries(static_cast<size_t>(value > 0 ? value : 1) * 65);
  Check(Call<bool>(model, kGetChannelTypeEntries, "ID_ZOCALORIX_CH",
                   static_cast<void*>(entries.data()), static_cast<uint32_t>(value)),
        "GetChannelTypeEntries");
  Check(Call<bool>(model, kCheckChannelLimit, int32_t{64}, "ID_ZOCALORIX_CH") &&
            !Call<bool>(model, kCheckChannelLimit, int32_t{65}, "ID_ZOCALORIX_CH"),
        "CheckChannelLimit: 64 fit, 65 do not");
  char text[257];
  Check(Call<bool>(model, kGetSourceType, text) && std::strcmp(text, "DORV_POS") == 0,
        "source type DORV_POS");
  Check(Call<bool>(model, kGetAuxText1, text) && text[0] == '\0', "GetAuxText1 empty");
  Check(Call<bool>(model, kGetAuxText2, text) && text[0] == '\0', "GetAuxText2 empty");
  value = 0;
  Check(Call<bool>(model, kGetEventCodeCount, "ID_ZOCALORIX", &value) && value == 2,
        "two event codes for ID_ZOCALORIX");
  int32_t codes[2] = {};
  Check(Call<bool>(model, kGetEventCodes, "ID_ZOCALORIX", codes, 2u) && codes[0] == 3600 &&
            codes[1] == 3601,
        "event codes 3600, 3601");

  // The DLL supplies this array and sets the pointer and the count.
  void* details = nullptr;
  uint32_t detailCount = 0;
  Check(Call<bool>(model, kGetChannelTypeDetails, &details, &detailCount) && detailCount == 1 &&
            details != nullptr,
        "GetChannelTypeDetails: one set");
  if (details != nullptr) {
    // One 104-byte record: the two values at 68 and 72.
    int32_t first = -1, second = 0;
    std::memcpy(&first, static_cast<char*>(details) + 68, 4);
    std::memcpy(&second, static_cast<char*>(details) + 72, 4);
    Check(std::strcmp(static_cast<char*>(details), "ID_ZOCALORIX_CH") == 0 && first == 0 &&
              second == 10,
          "detail set of ID_ZOCALORIX_CH with 0 and 10");
  }
  // What the DLL handed out goes back through the DLL's own call, with its count. The pointer is
  // passed by address because the call has to reset it to null.
  Check(Call<bool>(model, kFreeChannelTypeDetails, &details, detailCount) && details == nullptr,
        "FreeChannelTypeDetails");
}

// Reads up to the first CR or LF, so either style of line end is left out. A missing file gives an
// empty string, which main reports as a failed check.
std::string FirstLine(const std::string& path) {
  std::string line;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n' && c != '\r') line += static_cast<char>(c);
    std::fclose(file);
  }
  return line;
}

// The system time now as the trace file writes it, "YYYY-MM-DDTHH:MM:SS.mmmZ",
// which sorts as the times do.
std::string UtcText() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

// True when every line of `traces` after `earlier` begins with a UTC time
// between `from` and `to` and a blank, then the tag.
bool TimedTraceLines(const std::string& traces, const std::string& earlier, const std::string& from,
                     const std::string& to) {
  if (traces.compare(0, earlier.size(), earlier) != 0 || traces.size() == earlier.size()) {
    return false;
  }
  size_t begin = earlier.size();
  while (begin < traces.size()) {
    size_t end = traces.find('\n', begin);
    if (end == std::string::npos) return false;  // every trace ends its line
    const std::string line = traces.substr(begin, end - begin);
    begin = end + 1;
    const std::string time = line.substr(0, from.size());
    if (time.size() != from.size() || time < from || time > to ||
        line.compare(from.size(), 14, " [ZO_CALORIX](") != 0) {
      std::printf("     untimed or out of time (%s to %s): %s\n", from.c_str(), to.c_str(),
                  line.c_str());
      return false;
    }
  }
  return true;
}

// Binary mode keeps the bytes as they are on disk, so main can compare the start of the file with
// what it wrote. A missing file reads as empty.
std::string WholeFile(const std::string& path) {
  std::string content;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, n);
    std::fclose(file);
  }
  return content;
}

// Turns each three bytes into four digits and fills a short last group with '='. "adm" becomes
// "YWRt"; a lone "a" becomes 0x610000, whose digits 24 and 16 give "YQ==".
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Each byte goes through unsigned char: a negative char would widen to ones in the upper bits,
    // and or-ing those in would spoil the digits of the bytes before it.
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// One string of the resource's U.S. English, Unicode table.
std::wstring VersionString(const std::vector<unsigned char>& block, const wchar_t* name) {
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  // A string that is not there comes back empty and so fails the comparisons. Refusing length 0
  // also keeps `length - 1` from wrapping round.
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"";
  // The length counts characters with the ending zero, which is dropped. The value points into the
  // block, so it is copied.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

// Takes the path from the loaded module itself, so the resource examined is that of the very file
// whose exports are called.
void VersionResource(HMODULE library) {
  wchar_t path[MAX_PATH];
  const DWORD pathLength = GetModuleFileNameW(library, path, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = pathLength > 0 ? GetFileVersionInfoSizeW(path, &ignored) : 0;
  std::vector<unsigned char> block(size);
  Check(size > 0 && GetFileVersionInfoW(path, 0, size, block.data()),
        "GetFileVersionInfoW: the DLL has a version resource");
  // Without a block there is nothing to query; the check above has already counted the failure.
  if (block.empty()) return;
  void* fixed = nullptr;
  UINT fixedLength = 0;
  unsigned parts[4] = {};
  std::sscanf(ZOCALORIX_EXPECTED_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2],
              &parts[3]);
  const DWORD ms = (parts[0] << 16) | parts[1];
  const DWORD ls = (parts[2] << 16) | parts[3];
  // The path "\\" asks for the fixed block. Its length is tested before any field of it is read.
  bool fixedOk = VerQueryValueW(block.data(), L"\\", &fixed, &fixedLength) &&
                 fixedLength >= sizeof(VS_FIXEDFILEINFO);
  if (fixedOk) {
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    fixedOk = info->dwSignature == 0xFEEF04BD && info->dwFileVersionMS == ms &&
              info->dwFileVersionLS == ls && info->dwProductVersionMS == ms &&
              info->dwProductVersionLS == ls;
  }
  Check(fixedOk, "VerQueryValueW: fixed file and product version " ZOCALORIX_EXPECTED_VERSION);
  // Widens character by character, which is right for plain ASCII such as a version number.
  const std::wstring expected(ZOCALORIX_EXPECTED_VERSION,
                              ZOCALORIX_EXPECTED_VERSION + std::strlen(ZOCALORIX_EXPECTED_VERSION));
  Check(VersionString(block, L"FileVersion") == expected &&
            VersionString(block, L"ProductVersion") == expected,
        "VerQueryValueW: FileVersion and ProductVersion " ZOCALORIX_EXPECTED_VERSION);
  Check(VersionString(block, L"OriginalFilename") == L"MetadataModelZoCalorix.dll" &&
            VersionString(block, L"ProductName") == L"MetadataModelZoCalorix" &&
            !VersionString(block, L"FileDescription").empty() &&
            VersionString(block, L"LegalCopyright").find(L"Apache-2.0") != std::wstring::npos,
        "VerQueryValueW: OriginalFilename, ProductName, FileDescription, LegalCopyright");
}

// Runs before Connection, so that the address, port and credentials are in place when the model
// connects.
void Settings(void* model, const std::string& port, const std::string& password) {
  void* records = nullptr;
  int32_t count = 0;
  Check(Call<bool>(model, kGetProperties, &records, &count) && count >= 4 && records != nullptr,
        "GetProperties: the server page");
  bool sawServerIp = false;
  for (int32_t i = 0; records != nullptr && i < count; ++i) {
    // Records lie back to back: record 2 starts at byte 288.
    const char* name = static_cast<char*>(records) + static_cast<size_t>(i) * kPropertyRecordSize;
    if (std::strcmp(name, "ModelZoCalorixServerIP") == 0) sawServerIp = true;
  }
  Check(sawServerIp, "record ModelZoCalorixServerIP at offset 0 of a 144-byte record");
  Check(Call<bool>(model, kFreeProperties, &records, static_cast<uint32_t>(count)),
        "FreeProperties");

  // The same pattern as above: the DLL fills in pointer and count, and gets both back to free
  // them.
  void* groups = nullptr;
  count = 0;
  Check(Call<bool>(model, kGetSourceProperties, &groups, &count) && count == 1,
        "GetSourceProperties: one source");
  if (groups != nullptr && count == 1) {
    // One 88-byte group: the record count at 80.
    uint32_t records_in_group = 0;
    std::memcpy(&records_in_group, static_cast<char*>(groups) + 80, 4);
    Check(std::strcmp(static_cast<char*>(groups), "ID_ZOCALORIX_CH") == 0 && records_in_group >= 4,
          "source group ID_ZOCALORIX_CH with the channel page");
  }
  Check(Call<bool>(model, kFreeSourceProperties, &groups, static_cast<uint32_t>(count)),
        "FreeSourceProperties");

  count = 0;
  Check(Call<bool>(model, kGetPropertyValueCount, &count) && count >= 4, "GetPropertyValueCount");
  // GetPropertyValues is given no capacity, so the buffer must be sized from the count just read:
  // four pairs need 1288 bytes.
  std::vector<char> values(static_cast<size_t>(count) * kNameValueSize);
  Check(Call<bool>(model, kGetPropertyValues, static_cast<void*>(values.data())),
        "GetPropertyValues");
  // The constructor copies the texts into the records, so the array holds no pointers to port or
  // password.
  const NameValue server[] = {{"ModelZoCalorixServerIP", "127.0.0.1"},
                              {"ModelZoCalorixServerPort", port.c_str()},
                              {"ModelZoCalorixServerUsername", "admin"},
                              {"ModelZoCalorixServerPassword", password.c_str()}};
  Check(Call<bool>(model, kSetPropertyValues, static_cast<const void*>(server), 4u),
        "SetPropertyValues: server address, port and credentials");
}

// Leaves channels 11 and 12 under the root, each bound to its own camera, which Connection relies
// on. The third channel exists only to be renamed from 99 to 13, disabled and removed.
void Channels(void* model) {
  const uint64_t root = 0x5000;
  // Connection expects this id in every transaction it receives.
  Check(Call<bool>(model, kSetMdsId, root), "SetMdsId");
  uint64_t id = 0;
  Check(Call<bool>(model, kGetMdsId, &id) && id == root, "GetMdsId");
  Check(Call<bool>(model, kSetUserFlag, uint8_t{7}), "SetUserFlag");
  uint8_t flag = 0;
  Check(Call<bool>(model, kGetUserFlag, &flag) && flag == 7, "GetUserFlag");

  // Indices follow the order of adding: 11 is 0, 12 is 1 and 99 is 2. The lookups below depend on
  // it.
  for (uint64_t channel : {uint64_t{11}, uint64_t{12}, uint64_t{99}}) {
    Check(Call<bool>(model, kAddChannel, root, channel, "ID_ZOCALORIX_CH"),
          "AddChannel " + std::to_string(channel));
  }
  int32_t count = 0;
  Check(Call<bool>(model, kGetChannelCount, root, &count) && count == 3, "three channels");
  int32_t index = -1;
  Check(Call<bool>(model, kGetChannelIndex, root, uint64_t{12}, &index) && index == 1,
        "GetChannelIndex");
  uint64_t channelId = 0;
  Check(Call<bool>(model, kGetChannelId, root, 2u, &channelId) && channelId == 99, "GetChannelId");
  // Renames the channel at index 2. The calls that follow use 13, so they also show that the new
  // id is found.
  Check(Call<bool>(model, kSetChannelId, root, 2u, uint64_t{13}), "SetChannelId");
  char source[65] = {};
  Check(Call<bool>(model, kGetChannelSource, uint64_t{13}, source) &&
            std::strcmp(source, "ID_ZOCALORIX_CH") == 0,
        "GetChannelSource");
  Check(Call<bool>(model, kSetChannelSource, uint64_t{13}, "ID_ZOCALORIX_CH"), "SetChannelSource");
  // Starts from 0, so the 1 expected of a new channel must come from the model.
  uint8_t enabled = 0;
  Check(Call<bool>(model, kGetChannelEnabled, uint64_t{13}, &enabled) && enabled == 1,
        "GetChannelEnabled");
  Check(Call<bool>(model, kSetChannelEnabled, uint64_t{13}, uint8_t{0}), "SetChannelEnabled");
  Check(Call<bool>(model, kRemoveChannel, root, uint64_t{13}), "RemoveChannel");
  Check(Call<bool>(model, kGetChannelCount, root, &count) && count == 2, "two channels left");

  // Channel 11 watches the hot camera, channel 12 the normal one.
  const NameValue hot[] = {{"ModelZoCalorixCameraIP", "127.0.0.21"}};
  const NameValue normal[] = {{"ModelZoCalorixCameraIP", "127.0.0.22"}};
  Check(
      Call<bool>(model, kSetChannelPropertyValues, uint64_t{11}, static_cast<const void*>(hot), 1u),
      "SetChannelPropertyValues 11");
  Check(Call<bool>(model, kSetChannelPropertyValues, uint64_t{12}, static_cast<const void*>(normal),
                   1u),
        "SetChannelPropertyValues 12");
  count = 0;
  Check(Call<bool>(model, kGetChannelPropertyCount, uint64_t{11}, &count) && count >= 1,
        "GetChannelPropertyCount");
  std::vector<char> values(static_cast<size_t>(count) * kNameValueSize);
  Check(Call<bool>(model, kGetChannelPropertyValues, uint64_t{11},
                   static_cast<void*>(values.data()), static_cast<uint32_t>(count)),
        "GetChannelPropertyValues");
  // The pair is searched for by name, so the order in which the model lists its values does not
  // matter.
  bool boundToHot = false;
  for (int32_t i = 0; i < count; ++i) {
    const char* pair = values.data() + static_cast<size_t>(i) * kNameValueSize;
    if (std::strcmp(pair, "ModelZoCalorixCameraIP") == 0) {
      boundToHot = std::strcmp(pair + 65, "127.0.0.21") == 0;
    }
  }
  Check(boundToHot, "channel 11 bound to 127.0.0.21");
}

// The callbacks are set before Start and ConnectServer, so the first status cannot slip by unseen.
// The model keeps the address of `seen`, which therefore has to live until the model is released.
void Connection(void* model, Observed& seen) {
  Check(Call<bool>(model, kSetDataCallback, &OnData, static_cast<void*>(&seen)), "SetDataCallback");
  Check(Call<bool>(model, kSetStatusCallback, &OnStatus, static_cast<void*>(&seen)),
        "SetStatusCallback");
  Check(ConnectionState(model) == 0, "disconnected before start");
  Check(Call<bool>(model, kStart), "Start");
  Check(Call<bool>(model, kConnectServer, true), "ConnectServer(wait)");
  Check(ConnectionState(model) == 1, "connected");
  // The index is read only once WaitFor has found an entry. The first code must be 3601; a later
  // one would not do.
  Check(seen.WaitFor([](Observed& s) { return !s.statuses.empty(); }) && seen.statuses[0] == 3601,
        "status 3601");
  // Transactions pile up in the list, so the two conditions may be met by different callbacks, in
  // either order.
  Check(seen.WaitFor([](Observed& s) {
    return HasTransaction(s, 11, true) && HasTransaction(s, 12, false);
  }),
        "transactions: channel 11 with exceed_ulimit=1, channel 12 without");
  {
    // Still connected here, so the model's threads may be appending while the list is walked.
    std::lock_guard<std::mutex> lock(seen.mutex);
    // Starts false for an empty list, which the loop alone would let through.
    bool rootId = !seen.transactions.empty();
    for (const Transaction& t : seen.transactions) rootId = rootId && t.mdsId == 0x5000;
    Check(rootId, "transactions carry the MdsId");
  }
  Check(Call<bool>(model, kDisconnectServer, true), "DisconnectServer(wait)");
  // The second code must be 3600, so a further status in between would fail the check.
  Check(
      seen.WaitFor([](Observed& s) { return s.statuses.size() >= 2; }) && seen.statuses[1] == 3600,
      "status 3600");
  Check(ConnectionState(model) == 0, "disconnected");
  Check(Call<bool>(model, kStop), "Stop");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: slot_host <MetadataModelZoCalorix.dll> <state folder>\n");
    return 2;
  }
  const std::string port = FirstLine(std::string(argv[2]) + "/port");
  const std::string password = FirstLine(std::string(argv[2]) + "/password");
  Check(!port.empty() && !password.empty(),
        "server port and password from " + std::string(argv[2]));
  // What the trace file held before: the library must append after it.
  const char* traceFile = std::getenv("ZOCALORIX_DEBUG_FILE");
  const std::string earlier = "an earlier line\n";
  if (traceFile != nullptr) {
    FILE* file = std::fopen(traceFile, "wb");
    Check(file != nullptr && std::fputs(earlier.c_str(), file) >= 0 && std::fclose(file) == 0,
          std::string("trace file ") + traceFile + " prepared");
  }
  const std::string from = UtcText();
  HMODULE library = LoadLibraryA(argv[1]);
  Check(library != nullptr, "LoadLibrary");
  if (library == nullptr) return 1;
  VersionResource(library);
  using Create = void* (*)();
  using Release = bool (*)(void*);
  // Through void*: FARPROC's own signature says nothing of the export's.
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(library, "CreatePluginModel")));
  auto release = reinterpret_cast<Release>(
      reinterpret_cast<void*>(GetProcAddress(library, "ReleasePluginModel")));
  Check(create != nullptr && release != nullptr, "GetProcAddress of both exports");
  if (create == nullptr || release == nullptr) return 1;

  void* model = create();
  Check(model != nullptr, "CreatePluginModel");
  Observed seen;
  if (model != nullptr) {
    Identity(model);
    Settings(model, port, password);
    Channels(model);
    Connection(model, seen);
    Check(release(model), "ReleasePluginModel");
  }
  Check(!release(nullptr), "ReleasePluginModel(null) refused");

  // A host's `delete model` is a call of slot 0 with flags 1.
  void* second = create();
  Check(second != nullptr && Call<void*>(second, kDeletingDestructor, 1u) == second,
        "deleting destructor in slot 0 returns the model's address");

  FreeLibrary(library);
  if (traceFile != nullptr) {
    const std::string traces = WholeFile(traceFile);
    Check(TimedTraceLines(traces, earlier, from, UtcText()),
          "the models' traces appended to the trace file, each line after its UTC time");
    Check(traces.find(password) == std::string::npos &&
              traces.find(Base64("admin:" + password)) == std::string::npos,
          "the trace file holds neither the password nor its Base64");
  }
  std::printf("%s: %d failed\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
