// SPDX-License-Identifier: Apache-2.0
// A host compiled as Microsoft's compiler would compile it: clang in the
// MSVC ABI (--target=x86_64-pc-windows-msvc), freestanding, with no C or C++
// run-time at all; its only import library is kernel32's, made by
// llvm-dlltool from msvc_host_kernel32.def.
//
// It declares the interface as a host's own header would, with an ordinary
// virtual destructor, so the compiler lays the table out by Microsoft's rule
// (slot 0 the deleting destructor) and every call below goes through that
// layout: Start, a few reads, a connect to the stand-in thermal server,
// disconnect, Stop, and `delete model`, which calls slot 0 with flags 1.
//
// The state folder of tests/windows/simulator.sh comes in the environment
// variable ZOCALORIX_SIM_STATE. Exit code 0 when every check held.

typedef unsigned char uint8_t;
typedef int int32_t;
typedef unsigned int uint32_t;
// long has only 32 bits on 64-bit Windows, so the 64-bit types need long long.
typedef unsigned long long uint64_t;
// Must be the compiler's own size type, or the declarations of memset, memcpy and the sized
// operator delete below would not match the built-in ones.
typedef unsigned long long size_t;

// ---- kernel32 ---------------------------------------------------------------
extern "C" {
// With no system header the imports are declared by hand. The C linkage keeps their names plain,
// as the import library lists them.
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) void* __stdcall CreateFileA(const char* name, uint32_t access, uint32_t share,
                                                  void* security, uint32_t disposition,
                                                  uint32_t flags, void* templateFile);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* data, uint32_t size, uint32_t* read,
                                             void* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) uint32_t
    __stdcall GetEnvironmentVariableA(const char* name, char* buffer, uint32_t size);
__declspec(dllimport) void __stdcall Sleep(uint32_t milliseconds);
// Marked as not returning because HostMain has no caller to return to.
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);

// What the compiler may call for copies and zeroing.
void* memset(void* target, int value, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(target);
  while (count-- > 0) *p++ = static_cast<unsigned char>(value);
  return target;
}
// Copies upward byte by byte, so the two ranges must not overlap.
void* memcpy(void* target, const void* source, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(target);
  const unsigned char* q = static_cast<const unsigned char*>(source);
  while (count-- > 0) *p++ = *q++;
  return target;
}
}

// The host never allocates or frees a model itself: the DLL's deleting
// destructor frees it. These exist only because a virtual destructor makes
// the compiler name them.
void operator delete(void*) noexcept {}
// The sized form, which a compiler may choose from C++14 on when it knows the size of the object.
void operator delete(void*, size_t) noexcept {}

namespace {

int Length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Stops at the first difference or at the end of a, then compares the characters reached: for "ab"
// and "abc" these are the null and 'c', so the result is false. A shorter b ends the loop as a
// difference.
bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

void Write(const char* text) {
  uint32_t written = 0;
  // -11 asks for the standard output. The count of written bytes needs a place to go, because
  // WriteFile allows a null there only for overlapped writes.
  WriteFile(GetStdHandle(static_cast<uint32_t>(-11)), text, static_cast<uint32_t>(Length(text)),
            &written, nullptr);
}

// Counts failed checks over the whole run; Run turns it into the exit code.
int failures = 0;

// Records a failure and carries on, so one run reports as many results as it can. Where later
// steps need a pointer, Run itself returns early.
void Check(bool ok, const char* what) {
  Write(ok ? "ok   " : "FAIL ");
  Write(what);
  Write("\n");
  if (!ok) ++failures;
}

// Appends the first line of folder\name to out (capacity bytes).
bool ReadFirstLine(const char* folder, const char* name, char* out, int capacity) {
  // The folder takes at most 400 characters, the slash one more, and the name stops at index 500,
  // so the closing null fits in the 512 bytes. Longer input is cut.
  char path[512];
  int n = 0;
  for (const char* p = folder; *p != '\0' && n < 400; ++p) path[n++] = *p;
  path[n++] = '/';
  for (const char* p = name; *p != '\0' && n < 500; ++p) path[n++] = *p;
  path[n] = '\0';
  void* file = CreateFileA(path, 0x80000000u /* GENERIC_READ */, 1, nullptr, 3 /* OPEN_EXISTING */,
                           0, nullptr);
  // CreateFileA reports failure with the handle value -1, not with null.
  if (file == reinterpret_cast<void*>(-1)) return false;
  uint32_t got = 0;
  // One byte is held back for the null: a 16-byte buffer takes at most 15 bytes of the file.
  const int ok = ReadFile(file, out, static_cast<uint32_t>(capacity - 1), &got, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  out[got] = '\0';
  // Each line break becomes a null, so the first one ends the string: "8080\r\n" reads as "8080".
  // What follows stays in the buffer but is out of reach for string functions.
  for (uint32_t i = 0; i < got; ++i) {
    if (out[i] == '\n' || out[i] == '\r') out[i] = '\0';
  }
  // An empty first line counts as a failure, so a caller never goes on with an empty port or
  // password.
  return out[0] != '\0';
}

// Passed to the DLL as a raw array, so the layout has to agree on both sides. Character arrays
// need no padding, which makes 65 + 257 = 322 bytes; each field includes its closing null.
struct NameValue {
  char name[65];
  char value[257];
};
static_assert(sizeof(NameValue) == 322, "NameValue");

// Cuts the text at capacity - 1 and fills the rest with nulls. The field is thus always
// terminated, and no leftover stack bytes are handed to the model.
void SetText(char* field, int capacity, const char* text) {
  int i = 0;
  for (; text[i] != '\0' && i < capacity - 1; ++i) field[i] = text[i];
  for (; i < capacity; ++i) field[i] = '\0';
}

}  // namespace

// ---- the interface, as a host's own header declares it ----------------------
typedef void (*DataCallback)(uint64_t, uint64_t, const char*, uint32_t, void*);
typedef void (*StatusCallback)(uint64_t, int32_t, void*);

// The order of declaration is the contract: the compiler turns each call into a slot number.
// Adding, removing or moving a function shifts all that follow, and a call would then reach
// another operation without an error at build or link time.
class IPluginModel1 {
 public:
  // Stands first to take slot 0, which puts Start in slot 1. In Microsoft's layout a virtual
  // destructor fills one slot, while the Itanium layout gives it two.
  virtual ~IPluginModel1() {}
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  // The result is an untyped pointer, so the caller alone must see to a large enough buffer.
  virtual bool GetModelInfo(void* out) = 0;
  virtual bool GetModelType(int32_t* out) = 0;
  virtual bool GetChannelTypeCount(int32_t* out) = 0;
  // Points to an array of 65-character fields, so the second id starts 65 bytes after the first.
  virtual bool GetChannelTypeIds(char (*out)[65], uint32_t count) = 0;
  virtual bool GetChannelTypeInfoCount(int32_t* out) = 0;
  virtual bool GetChannelTypeInfos(void* out, uint32_t count) = 0;
  virtual bool GetChannelTypeEntryCount(const char* typeId, int32_t* out) = 0;
  virtual bool GetChannelTypeEntries(const char* typeId, char (*out)[65], uint32_t count) = 0;
  virtual bool GetMdsId(uint64_t* out) = 0;
  virtual bool SetMdsId(uint64_t id) = 0;
  virtual bool GetUserFlag(uint8_t* out) = 0;
  virtual bool ConnectServer(bool wait) = 0;
  virtual bool DisconnectServer(bool wait) = 0;
  virtual bool GetConnectionState(int32_t* out) = 0;
  virtual bool GetChannelCount(uint64_t parentId, int32_t* out) = 0;
  virtual bool GetChannelIndex(uint64_t parentId, uint64_t channelId, int32_t* outIndex) = 0;
  virtual bool GetChannelId(uint64_t parentId, uint32_t index, uint64_t* outId) = 0;
  virtual bool SetChannelId(uint64_t parentId, uint32_t index, uint64_t newId) = 0;
  virtual bool GetChannelSource(uint64_t channelId, char* out) = 0;
  virtual bool SetChannelSource(uint64_t channelId, const char* source) = 0;
  virtual bool GetChannelEnabled(uint64_t channelId, uint8_t* out) = 0;
  virtual bool SetChannelEnabled(uint64_t channelId, uint8_t enabled) = 0;
  virtual bool CheckChannelLimit(int32_t count, const char* typeId) = 0;
  virtual bool AddChannel(uint64_t parentId, uint64_t channelId, const char* source) = 0;
  virtual bool RemoveChannel(uint64_t parentId, uint64_t channelId) = 0;
  // Run calls none of the four functions for property pages. They are declared to keep the later
  // slots in place, and untyped pointers are enough for that.
  virtual bool GetProperties(void** out, int32_t* outCount) = 0;
  virtual bool FreeProperties(void** records, uint32_t count) = 0;
  virtual bool GetSourceProperties(void** out, int32_t* outCount) = 0;
  virtual bool FreeSourceProperties(void** groups, uint32_t count) = 0;
  virtual bool GetPropertyValueCount(int32_t* out) = 0;
  virtual bool GetPropertyValues(NameValue* out) = 0;
  virtual bool SetPropertyValues(const NameValue* in, uint32_t count) = 0;
  virtual bool GetChannelPropertyCount(uint64_t channelId, int32_t* out) = 0;
  virtual bool GetChannelPropertyValues(uint64_t channelId, NameValue* out, uint32_t count) = 0;
  virtual bool SetChannelPropertyValues(uint64_t channelId, const NameValue* in,
                                        uint32_t count) = 0;
  virtual bool GetChannelTypeDetails(void** out, uint32_t* outCount) = 0;
  virtual bool FreeChannelTypeDetails(void** details, uint32_t count) = 0;
  virtual bool SetDataCallback(DataCallback callback, void* context) = 0;
  virtual bool SetStatusCallback(StatusCallback callback, void* context) = 0;
  virtual bool GetAuxText1(char* out) = 0;
  virtual bool GetSourceType(char* out) = 0;
};

// Single inheritance appends these four to the base table. The base fills slots 0 to 43, so
// SetUserFlag sits in slot 47, the last one.
class IPluginModel2 : public IPluginModel1 {
 public:
  virtual bool GetAuxText2(char* out) = 0;
  virtual bool GetEventCodeCount(const char* typeId, int32_t* out) = 0;
  virtual bool GetEventCodes(const char* typeId, int32_t* out, uint32_t count) = 0;
  virtual bool SetUserFlag(uint8_t value) = 0;
};

namespace {

// Written by callbacks while Run polls them; volatile makes each look in WaitUntil read memory
// again instead of a value kept in a register.
volatile int32_t lastStatus = 0;
volatile int32_t transactions = 0;

void OnStatus(uint64_t, int32_t code, void*) { lastStatus = code; }
void OnData(uint64_t, uint64_t, const char*, uint32_t, void*) { transactions = transactions + 1; }

// Waits up to a minute for a condition that the model's threads make true.
template <typename Condition>
bool WaitUntil(Condition done) {
  // 6000 rounds of 10 ms make the minute. The condition is tried before the first sleep, so one
  // that already holds costs no wait.
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  // One more look, for a change during the last sleep.
  return done();
}

int Run() {
  char state[400];
  // The call returns 0 when the variable is missing and the needed size when the buffer is too
  // small, so both ends are checked.
  const uint32_t stateLength = GetEnvironmentVariableA("ZOCALORIX_SIM_STATE", state, sizeof(state));
  Check(stateLength > 0 && stateLength < sizeof(state),
        "ZOCALORIX_SIM_STATE names the state folder");
  char port[16], password[128];
  const bool haveServer = stateLength > 0 && ReadFirstLine(state, "port", port, sizeof(port)) &&
                          ReadFirstLine(state, "password", password, sizeof(password));
  // Counts as a failure but doesn't end the run: the server settings are then left out further
  // down.
  Check(haveServer, "server port and password");

  void* library = LoadLibraryA("MetadataModelZoCalorix.dll");
  Check(library != nullptr, "LoadLibraryA");
  // From here to the creation of the model, each missing pointer ends the run at once, since the
  // next step would call through it.
  if (library == nullptr) return 1;
  using Create = IPluginModel2* (*)();
  using Release = bool (*)(IPluginModel2*);
  Create create = reinterpret_cast<Create>(GetProcAddress(library, "CreatePluginModel"));
  Release release = reinterpret_cast<Release>(GetProcAddress(library, "ReleasePluginModel"));
  Check(create != nullptr && release != nullptr, "GetProcAddress of both exports");
  if (create == nullptr || release == nullptr) return 1;

  IPluginModel2* model = create();
  Check(model != nullptr, "CreatePluginModel");
  if (model == nullptr) return 1;

  // Read as raw bytes instead of a struct: the id starts at offset 0 and the version at offset 65.
  char info[937];
  // The version macro must expand to a string literal, because the label joins it to the text
  // before it.
  Check(model->GetModelInfo(info) && Same(info, "ID_ZOCALORIX") &&
            Same(info + 65, ZOCALORIX_EXPECTED_VERSION),
        "GetModelInfo: ID_ZOCALORIX " ZOCALORIX_EXPECTED_VERSION);
  char text[257];
  Check(model->GetSourceType(text) && Same(text, "DORV_POS"), "GetSourceType: DORV_POS");
  int32_t count = 0;
  Check(model->GetEventCodeCount("ID_ZOCALORIX", &count) && count == 2, "GetEventCodeCount: 2");
  Check(model->CheckChannelLimit(64, "ID_ZOCALORIX_CH") &&
            !model->CheckChannelLimit(65, "ID_ZOCALORIX_CH"),
        "CheckChannelLimit: 64 fit, 65 do not");
  // Writes through slot 47 and reads back through slot 13, far apart in the table. If the two
  // sides disagreed on the number of slots between them, the 9 would not come back.
  Check(model->SetUserFlag(9), "SetUserFlag (the last operation of the table)");
  uint8_t flag = 0;
  Check(model->GetUserFlag(&flag) && flag == 9, "GetUserFlag");

  Check(model->SetMdsId(0x77), "SetMdsId");
  // The parent is the id set just before, which makes this a root channel; only those receive
  // transactions.
  Check(model->AddChannel(0x77, 1, "ID_ZOCALORIX_CH"), "AddChannel");
  NameValue camera;
  SetText(camera.name, 65, "ModelZoCalorixCameraIP");
  SetText(camera.value, 257, "127.0.0.21");
  // This single pair replaces the channel's template values, so the limit, keyword and scale fall
  // back on the model's defaults.
  Check(model->SetChannelPropertyValues(1, &camera, 1), "SetChannelPropertyValues");
  Check(model->SetStatusCallback(&OnStatus, nullptr), "SetStatusCallback");
  // OnData ignores its context, but the model drops transactions when the context is null, so the
  // address of a local that lasts as long as Run is passed.
  Check(model->SetDataCallback(&OnData, &camera), "SetDataCallback");
  if (haveServer) {
    NameValue server[4];
    SetText(server[0].name, 65, "ModelZoCalorixServerIP");
    SetText(server[0].value, 257, "127.0.0.1");
    SetText(server[1].name, 65, "ModelZoCalorixServerPort");
    // The port stays text from the file to the model; no number is parsed here.
    SetText(server[1].value, 257, port);
    SetText(server[2].name, 65, "ModelZoCalorixServerUsername");
    SetText(server[2].value, 257, "admin");
    SetText(server[3].name, 65, "ModelZoCalorixServerPassword");
    SetText(server[3].value, 257, password);
    Check(model->SetPropertyValues(server, 4), "SetPropertyValues: the server");
  }

  // The callbacks and settings are in place before the model starts, so the first status and the
  // first transaction can't be missed.
  Check(model->Start(), "Start");
  Check(model->ConnectServer(true), "ConnectServer(wait)");
  int32_t connection = -1;
  Check(model->GetConnectionState(&connection) && connection == 1, "connected");
  // The status comes through the callback and may lag behind ConnectServer's return, hence the
  // wait.
  Check(WaitUntil([] { return lastStatus == 3601; }), "status 3601");
  Check(WaitUntil([] { return transactions > 0; }), "a transaction");
  Check(model->DisconnectServer(true), "DisconnectServer(wait)");
  // lastStatus keeps only the latest code, so this waits until 3601 has been overwritten.
  Check(WaitUntil([] { return lastStatus == 3600; }), "status 3600");
  // Has to come before the delete: a started model is stopped before it is destroyed.
  Check(model->Stop(), "Stop");

  // The deleting destructor, through the table Microsoft's rule lays out.
  delete model;
  // Reaching this line is the check itself; a wrong slot or a bad free would most likely have
  // ended the process earlier.
  Check(true, "delete model (slot 0, flags 1) returned");

  // Only null is passed, because the model has already been destroyed through its destructor and a
  // release would free it a second time.
  Check(!release(nullptr), "ReleasePluginModel(null) refused");
  Write(failures == 0 ? "passed\n" : "FAILED\n");
  return failures == 0 ? 0 : 1;
}

}  // namespace

// The entry point of a program without a run-time: nothing would turn a return value into an exit
// code, so it goes to ExitProcess. C linkage gives the linker a plain name.
extern "C" void HostMain() { ExitProcess(static_cast<uint32_t>(Run())); }
