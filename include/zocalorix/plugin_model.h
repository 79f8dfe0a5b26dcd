// SPDX-License-Identifier: Apache-2.0
// The host interface of the ZoCalorix metadata-model plug-in.
//
// This header is self-contained: a host includes it, loads
// libMetadataModelZoCalorix.so (MetadataModelZoCalorix.dll on Windows),
// looks up the two exported functions and drives the model only through
// IPluginModel2. Installed, the header is <zocalorix/plugin_model.h> and the
// plug-in lies in <libdir>/zocalorix/; pkg-config's variable `plugin` of
// zocalorix-plugin and CMake's ZoCalorixPlugin_PLUGIN give its full path.
// Everything in this header is a frozen binary interface: the order of the
// virtual operations, the argument widths, the records' sizes and field
// offsets (checked below at compile time) and the two callback signatures.
//
// Calling order that the model requires:
//   1. CreatePluginModel().
//   2. Configuration, in any order: SetMdsId (before any channel operation),
//      SetDataCallback, SetStatusCallback, SetPropertyValues, AddChannel and
//      the other channel operations, and any reading operation.
//   3. Start().
//   4. ConnectServer(). From then on the model reconnects by itself after a
//      loss until DisconnectServer() or Stop().
//   5. Stop(), which disconnects first if needed.
//   6. ReleasePluginModel().
// Channel and property operations stay allowed while the model runs.
//
// Conventions: every operation returns true for success and never throws;
// one that runs out of memory answers false. Ids are unsigned 64-bit. A null
// text parameter (a type id, a channel source) is refused with false and
// changes nothing; an empty text is a text like any other. Fixed text fields
// are NUL-terminated; longer texts are cut to the field's size minus one.
// Arrays that the library hands out through a pointer (GetProperties,
// GetSourceProperties, GetChannelTypeDetails) belong to the library until the
// host gives them back through the matching Free operation, with the count
// it was handed, once; a Free of anything else answers false and releases
// nothing. Arrays still out when the model is released go with it.
//
// Callbacks are called on the library's own threads (status: the worker;
// data: the receiver), with no lock of the model held but the one of their
// own kind: each kind has its own, so a slow callback of one kind never
// delays the other. SetDataCallback and SetStatusCallback called from a host
// thread wait for a call of their own kind in progress: once they return,
// the old callback has returned and its context may be freed. So a host must
// not hold, while it calls a Set, a lock that its callback of that kind
// takes. Called from inside a callback, a Set only replaces the registration
// and waits for nothing. Texts passed to callbacks are valid only during the
// call. The library's threads round to nearest whatever the floating-point
// rounding mode of the host thread that started the model, so transactions
// never depend on it; a callback that changes the mode of the thread it runs
// on finds it set back once it returns.
//
// Order within one connection: its 3601 call begins before its first data
// call (a transaction waits for that beginning, never for the 3601 call to
// return, so a slow status callback does not hold transactions back), and
// its 3600 call comes after its last data call has returned. A connection
// that fails before its 3601 delivers nothing.
//
// A server that stops answering ends its connection with 3600 within 30 s
// of its last answer (a reading or its camera list), whatever the number
// of cameras, when its requests end at their 5 s connect or read bound (it
// accepts and stays silent, or completes no handshake); within 35 s when
// each request runs to its 10 s bound (it trickles). The time that the
// host's own callbacks take is not counted. Failing cameras alone end no
// connection while the server still answers its camera list.
//
// Once Stop (or ReleasePluginModel) has returned true, the model is
// disconnected, polls no more, has reported 3600 after any 3601, and calls
// no callback any more.
#ifndef ZOCALORIX_PLUGIN_MODEL_H_
#define ZOCALORIX_PLUGIN_MODEL_H_

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZOCALORIX_EXPORT __attribute__((visibility("default")))
#else
#define ZOCALORIX_EXPORT
#endif

// ---------------------------------------------------------------------------
// Host records
// ---------------------------------------------------------------------------

// Identity of a model, copied whole by GetModelInfo.
struct ModelInfo {
  char modelId[65];
  char version[33];
  char name[65];
  char description[257];
  char furtherNames[4][65];
  char furtherDescription[257];
};

// One channel-type description (GetChannelTypeInfos).
struct ChannelTypeInfo {
  char typeId[65];
  char name[65];
  char description[257];
  int32_t maxChannels;  // the count that CheckChannelLimit compares with
  int32_t secondValue;
};

// A first item of a channel-type detail set.
struct ChannelTypeDetailItem1 {
  int32_t value1;
  int32_t value2;
  char text1[65];
  char text2[65];
};

// A second item of a channel-type detail set.
struct ChannelTypeDetailItem2 {
  char text1[65];
  char text2[65];
  char text3[65];
  int32_t value;
};

// One channel-type detail set (GetChannelTypeDetails); owns its item arrays.
struct ChannelTypeDetails {
  char typeId[65];
  int32_t firstValue;
  int32_t secondValue;
  uint32_t firstItemCount;
  ChannelTypeDetailItem1* firstItems;  // null when there are none
  uint32_t secondItemCount;
  ChannelTypeDetailItem2* secondItems;  // null when there are none
};

// One property value as text.
struct NameValue {
  char name[65];
  char value[257];
};

// Property kinds of PropertyRecord::kind.
enum PropertyKind : int32_t {
  kPropertyCheckBox = 0,
  kPropertyLineEdit = 1,
  kPropertyComboBox = 2,
  kPropertySlider = 3,
  kPropertyRadio = 4,
  kPropertySpinBox = 5,
  kPropertyTextEdit = 6,
};

// Payload of a line edit (kind 1).
struct LineEditInfo {
  uint32_t maxLength;
  int32_t hostOption;
  char text[257];
  int32_t digitsOnly;
  int32_t password;
};

// One item of a combo box or radio group.
struct ChoiceItem {
  char text[257];  // the text shown for the item
  char value[65];  // the item's value
};

// Payload of a combo box or radio group (kinds 2 and 4).
struct ChoiceInfo {
  char selection[257];  // empty when the selection names no item
  ChoiceItem* items;    // `count` items; a valid array also when count is 0
  uint32_t count;
};

// Payload of a slider (kind 3).
struct SliderInfo {
  int64_t value;
  int64_t maximum;
  int64_t minimum;
  int64_t step;
  int64_t pageStep;
};

// Payload of a spin box (kind 5).
struct SpinBoxInfo {
  int64_t value;
  int64_t maximum;
  int64_t minimum;
  int64_t step;
};

// Payload of a multi-line text (kind 6).
struct TextEditInfo {
  uint32_t maxLength;
  char text[257];
};

// The description of one setting. `payload` points to the kind's block
// (check box: one byte, 0 or 1), owned by the record.
struct PropertyRecord {
  char name[65];
  char caption[65];
  uint8_t hostFlag;
  int32_t kind;
  void* payload;
};

// The property templates of one channel source.
struct SourcePropertyGroup {
  char source[65];
  PropertyRecord* records;
  uint32_t count;
};

#define ZOCALORIX_CHECK_LAYOUT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "::" #field " offset")

static_assert(sizeof(ModelInfo) == 937, "ModelInfo size");
ZOCALORIX_CHECK_LAYOUT(ModelInfo, modelId, 0);
ZOCALORIX_CHECK_LAYOUT(ModelInfo, version, 65);
ZOCALORIX_CHECK_LAYOUT(ModelInfo, name, 98);
ZOCALORIX_CHECK_LAYOUT(ModelInfo, description, 163);
ZOCALORIX_CHECK_LAYOUT(ModelInfo, furtherNames, 420);
ZOCALORIX_CHECK_LAYOUT(ModelInfo, furtherDescription, 680);

static_assert(sizeof(ChannelTypeInfo) == 396, "ChannelTypeInfo size");
ZOCALORIX_CHECK_LAYOUT(ChannelTypeInfo, typeId, 0);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeInfo, name, 65);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeInfo, description, 130);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeInfo, maxChannels, 388);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeInfo, secondValue, 392);

static_assert(sizeof(ChannelTypeDetailItem1) == 140, "ChannelTypeDetailItem1 size");
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem1, value1, 0);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem1, value2, 4);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem1, text1, 8);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem1, text2, 73);

static_assert(sizeof(ChannelTypeDetailItem2) == 200, "ChannelTypeDetailItem2 size");
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem2, text1, 0);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem2, text2, 65);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem2, text3, 130);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetailItem2, value, 196);

static_assert(sizeof(ChannelTypeDetails) == 104, "ChannelTypeDetails size");
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, typeId, 0);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, firstValue, 68);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, secondValue, 72);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, firstItemCount, 76);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, firstItems, 80);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, secondItemCount, 88);
ZOCALORIX_CHECK_LAYOUT(ChannelTypeDetails, secondItems, 96);

static_assert(sizeof(NameValue) == 322, "NameValue size");
ZOCALORIX_CHECK_LAYOUT(NameValue, name, 0);
ZOCALORIX_CHECK_LAYOUT(NameValue, value, 65);

static_assert(sizeof(LineEditInfo) == 276, "LineEditInfo size");
ZOCALORIX_CHECK_LAYOUT(LineEditInfo, maxLength, 0);
ZOCALORIX_CHECK_LAYOUT(LineEditInfo, hostOption, 4);
ZOCALORIX_CHECK_LAYOUT(LineEditInfo, text, 8);
ZOCALORIX_CHECK_LAYOUT(LineEditInfo, digitsOnly, 268);
ZOCALORIX_CHECK_LAYOUT(LineEditInfo, password, 272);

static_assert(sizeof(ChoiceItem) == 322, "ChoiceItem size");
ZOCALORIX_CHECK_LAYOUT(ChoiceItem, text, 0);
ZOCALORIX_CHECK_LAYOUT(ChoiceItem, value, 257);

static_assert(sizeof(ChoiceInfo) == 280, "ChoiceInfo size");
ZOCALORIX_CHECK_LAYOUT(ChoiceInfo, selection, 0);
ZOCALORIX_CHECK_LAYOUT(ChoiceInfo, items, 264);
ZOCALORIX_CHECK_LAYOUT(ChoiceInfo, count, 272);

static_assert(sizeof(SliderInfo) == 40, "SliderInfo size");
ZOCALORIX_CHECK_LAYOUT(SliderInfo, value, 0);
ZOCALORIX_CHECK_LAYOUT(SliderInfo, maximum, 8);
ZOCALORIX_CHECK_LAYOUT(SliderInfo, minimum, 16);
ZOCALORIX_CHECK_LAYOUT(SliderInfo, step, 24);
ZOCALORIX_CHECK_LAYOUT(SliderInfo, pageStep, 32);

static_assert(sizeof(SpinBoxInfo) == 32, "SpinBoxInfo size");
ZOCALORIX_CHECK_LAYOUT(SpinBoxInfo, value, 0);
ZOCALORIX_CHECK_LAYOUT(SpinBoxInfo, maximum, 8);
ZOCALORIX_CHECK_LAYOUT(SpinBoxInfo, minimum, 16);
ZOCALORIX_CHECK_LAYOUT(SpinBoxInfo, step, 24);

static_assert(sizeof(TextEditInfo) == 264, "TextEditInfo size");
ZOCALORIX_CHECK_LAYOUT(TextEditInfo, maxLength, 0);
ZOCALORIX_CHECK_LAYOUT(TextEditInfo, text, 4);

static_assert(sizeof(PropertyRecord) == 144, "PropertyRecord size");
ZOCALORIX_CHECK_LAYOUT(PropertyRecord, name, 0);
ZOCALORIX_CHECK_LAYOUT(PropertyRecord, caption, 65);
ZOCALORIX_CHECK_LAYOUT(PropertyRecord, hostFlag, 130);
ZOCALORIX_CHECK_LAYOUT(PropertyRecord, kind, 132);
ZOCALORIX_CHECK_LAYOUT(PropertyRecord, payload, 136);

static_assert(sizeof(SourcePropertyGroup) == 88, "SourcePropertyGroup size");
ZOCALORIX_CHECK_LAYOUT(SourcePropertyGroup, source, 0);
ZOCALORIX_CHECK_LAYOUT(SourcePropertyGroup, records, 72);
ZOCALORIX_CHECK_LAYOUT(SourcePropertyGroup, count, 80);

static_assert(sizeof(bool) == 1, "bool crosses the boundary as one byte");

#undef ZOCALORIX_CHECK_LAYOUT

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

// One transaction for one channel. `length` counts the bytes of `text`
// without its terminating NUL.
typedef void (*DataCallback)(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length,
                             void* context);

// A change of the connection state: 3601 connected, 3600 disconnected.
typedef void (*StatusCallback)(uint64_t mdsId, int32_t eventCode, void* context);

// Status event codes.
enum : int32_t {
  kStatusDisconnected = 3600,
  kStatusConnected = 3601,
};

// ---------------------------------------------------------------------------
// The model interface
// ---------------------------------------------------------------------------

// Each operation's contract stands above it, in these words:
//  - "No lock": reads tables that are written only while the model is made;
//    never blocks.
//  - "Model lock": takes the model lock, which other calls and the model's
//    own threads hold only briefly and never while they wait for a thread;
//    it does not wait for the worker.
//  - "Waits": waits for the model's worker thread, and through it for the
//    polling thread, as the operation says.
// A callback runs on one of the model's threads and may call every operation
// except Start and Stop. Stop, the waiting forms of ConnectServer and
// DisconnectServer, and ReleasePluginModel answer false there at once rather
// than wait for the thread they run on.
//
// The destructor's place at the head of the virtual table. Compilers for
// Linux (Itanium ABI) give a virtual destructor two slots, 0 and 1 (the
// complete and the deleting form); Microsoft's compiler gives it one, the
// deleting destructor, which takes flags (bit 0: also free the memory) and
// returns the object's address. GCC for Windows follows the Itanium rule, so
// on Windows the interface declares that one slot itself and no virtual
// destructor, and the table matches what a host built with Microsoft's
// compiler expects. A host's own header (Microsoft's compiler, or clang in
// its ABI) declares the ordinary virtual destructor.
#if defined(_WIN32) && !defined(_MSC_VER)
#define ZOCALORIX_DESTRUCTOR_SLOTS 1
class IPluginModel1 {
 public:
  // Slot 0: destroys the model and, if bit 0 of flags is set, frees it.
  // Returns the address the model had.
  virtual void* DestroyModel(unsigned int flags) = 0;

 protected:
  // Only DestroyModel (ReleasePluginModel) destroys a model.
  ~IPluginModel1() {}

 public:
#else
// Microsoft's compiler gives the virtual destructor below its one slot.
#if defined(_MSC_VER)
#define ZOCALORIX_DESTRUCTOR_SLOTS 1
#else
#define ZOCALORIX_DESTRUCTOR_SLOTS 2
#endif
class IPluginModel1 {
 public:
  virtual ~IPluginModel1() {}
#endif

  // Lifecycle and identity.
  // Starts the worker thread (after the model's OnStart); true at once if
  // already started. False if the thread cannot be created. Does not connect.
  // Not from a callback.
  virtual bool Start() = 0;
  // Disconnects if connected, then ends and joins the worker, dropping a
  // connect still queued; disarms automatic reconnection. Waits (for the
  // request under way, at most about 12 s, then the worker); true if not
  // started. False, still started, if the worker could not be ended: call
  // again. Not from a callback.
  virtual bool Stop() = 0;
  // Copies the 937-byte identity record. No lock. False for null.
  virtual bool GetModelInfo(ModelInfo* out) = 0;
  // The model type (1 for this model). No lock. False for null.
  virtual bool GetModelType(int32_t* out) = 0;
  // The number of channel-type ids. No lock. False for null.
  virtual bool GetChannelTypeCount(int32_t* out) = 0;
  // Copies the first `count` ids; false if there are fewer (what exists is
  // copied), and for a null `out` unless `count` is 0. No lock.
  virtual bool GetChannelTypeIds(char (*out)[65], uint32_t count) = 0;
  // The number of channel-type descriptions. No lock. False for null.
  virtual bool GetChannelTypeInfoCount(int32_t* out) = 0;
  // Copies the first `count` descriptions; false as GetChannelTypeIds. No lock.
  virtual bool GetChannelTypeInfos(ChannelTypeInfo* out, uint32_t count) = 0;
  // Writes 0, then the entry count of the description with this id (exact,
  // case-sensitive); true also for an unknown id. False for null. No lock.
  virtual bool GetChannelTypeEntryCount(const char* typeId, int32_t* out) = 0;
  // Copies the first `count` entry names of that description; false for an
  // unknown id or fewer entries. No lock.
  virtual bool GetChannelTypeEntries(const char* typeId, char (*out)[65], uint32_t count) = 0;
  // The id set by SetMdsId (0 at first). No lock. False for null.
  virtual bool GetMdsId(uint64_t* out) = 0;
  // Sets the id of the channel tree's root and the first argument of both
  // callbacks; set it before any channel operation. Model lock. Always true.
  virtual bool SetMdsId(uint64_t id) = 0;
  // The byte set by SetUserFlag (0 at first). No lock. False for null.
  virtual bool GetUserFlag(uint8_t* out) = 0;

  // Connection.
  // Asks the worker to connect and arms automatic reconnection. Without
  // `wait`: queued (handled once started), true. With `wait`: waits for the
  // worker's connect, which includes resolving the server's name (at most
  // 5 s) and the first exchange with the server; true if connected. False if
  // not started or from a callback.
  virtual bool ConnectServer(bool wait) = 0;
  // Disarms automatic reconnection and asks the worker to disconnect, which
  // ends the polling thread. `wait` as for ConnectServer: true if disconnected.
  // The model stays disconnected until the next ConnectServer: a loss that
  // the polling thread reports on its way out does not arm reconnection, a
  // reconnection attempt still queued is dropped, and one under way is
  // ended by this request like a connect of the host's.
  virtual bool DisconnectServer(bool wait) = 0;
  // 0 disconnected, 1 connected, 2 connecting. No lock. False for null.
  virtual bool GetConnectionState(int32_t* out) = 0;

  // Channels.
  // The number of channels directly under `parentId` (the MdsId or any
  // channel); for an unknown parent false with 0. False for null. Model lock.
  virtual bool GetChannelCount(uint64_t parentId, int32_t* out) = 0;
  // The position of `channelId` directly under `parentId`; false if the parent
  // is unknown or the channel is not directly under it. Model lock.
  virtual bool GetChannelIndex(uint64_t parentId, uint64_t channelId, int32_t* outIndex) = 0;
  // The id of the channel at `index` under `parentId`; false for an unknown
  // parent or an index past the end. Model lock.
  virtual bool GetChannelId(uint64_t parentId, uint32_t index, uint64_t* outId) = 0;
  // Gives the channel at `index` under `parentId` a new id, not checked
  // against the others; false as GetChannelId. Model lock.
  virtual bool SetChannelId(uint64_t parentId, uint32_t index, uint64_t newId) = 0;
  // Copies the source (channel type) of the channel, found anywhere in the
  // tree; false for an unknown channel or null. Model lock.
  virtual bool GetChannelSource(uint64_t channelId, char* out /* [65] */) = 0;
  // Replaces the channel's source; an empty text keeps the old one (still
  // true). Its values stay. False for an unknown channel or null. Model lock.
  virtual bool SetChannelSource(uint64_t channelId, const char* source) = 0;
  // The channel's enabled byte (1 when added); false for an unknown channel
  // or null. Model lock. Disabled channels receive no transactions.
  virtual bool GetChannelEnabled(uint64_t channelId, uint8_t* out) = 0;
  // Sets the channel's enabled byte; false for an unknown channel. Model lock.
  virtual bool SetChannelEnabled(uint64_t channelId, uint8_t enabled) = 0;
  // Whether `count` (as unsigned: negative is refused) is within the maximum
  // of that channel type; an unknown type allows 0. False for null. No lock.
  virtual bool CheckChannelLimit(int32_t count, const char* typeId) = 0;
  // Appends an enabled channel under `parentId` with one value per template of
  // its source (their current values); true without change if the id is there
  // already. False for an unknown parent or a null source. Model lock.
  // CheckChannelLimit is the host's to call.
  virtual bool AddChannel(uint64_t parentId, uint64_t channelId, const char* source) = 0;
  // Removes the channel (with its children) from directly under `parentId`;
  // false if it is not there. Model lock.
  virtual bool RemoveChannel(uint64_t parentId, uint64_t channelId) = 0;

  // Settings.
  // Allocates one record per model setting (server page); give it back with
  // FreeProperties. False for null or if memory runs out. Model lock.
  virtual bool GetProperties(PropertyRecord** out, int32_t* outCount) = 0;
  // Releases what GetProperties handed out (same pointer and count) and
  // nulls `*records`; true also for a null `*records` with count 0. False,
  // releasing nothing, for an array not handed out or already given back,
  // for another count, and for null `records`. Model lock.
  virtual bool FreeProperties(PropertyRecord** records, uint32_t count) = 0;
  // Allocates one group per channel source with its templates; give it back
  // with FreeSourceProperties. False for null or if memory runs out. Model
  // lock.
  virtual bool GetSourceProperties(SourcePropertyGroup** out, int32_t* outCount) = 0;
  // Releases what GetSourceProperties handed out (same pointer and count) and
  // nulls `*groups`; refuses as FreeProperties does. Model lock.
  virtual bool FreeSourceProperties(SourcePropertyGroup** groups, uint32_t count) = 0;
  // The number of model settings. Model lock. False for null.
  virtual bool GetPropertyValueCount(int32_t* out) = 0;
  // Writes every model setting's name and value; `out` holds
  // GetPropertyValueCount records (null is refused while there are any).
  // Model lock.
  virtual bool GetPropertyValues(NameValue* out) = 0;
  // Checks and stores each value in the model setting of its name; unknown
  // names are ignored. False if a value was refused (the others are stored).
  // Server settings take effect at the next connect. Model lock.
  virtual bool SetPropertyValues(const NameValue* in, uint32_t count) = 0;
  // The number of values of the channel directly under the root; true also
  // when there is none (then `*out` is not written). Model lock.
  virtual bool GetChannelPropertyCount(uint64_t channelId, int32_t* out) = 0;
  // Copies the first `count` values of that root-level channel; false if
  // there is no such channel or it has fewer values. Model lock.
  virtual bool GetChannelPropertyValues(uint64_t channelId, NameValue* out, uint32_t count) = 0;
  // Replaces the root-level channel's values with `in`, each checked against
  // its source's template: a refused value is replaced by the template's and
  // the result is false. True without change if there is no such channel.
  // False, changing nothing, for a null `in` with a count or a count above
  // 65,536. Model lock.
  virtual bool SetChannelPropertyValues(uint64_t channelId, const NameValue* in,
                                        uint32_t count) = 0;
  // Allocates the channel-type detail sets; give them back with
  // FreeChannelTypeDetails. False (null, count 0) if there are none. Model
  // lock.
  virtual bool GetChannelTypeDetails(ChannelTypeDetails** out, uint32_t* outCount) = 0;
  // Releases what GetChannelTypeDetails handed out (same pointer and count)
  // and nulls `*details`; refuses as FreeProperties does. Model lock.
  virtual bool FreeChannelTypeDetails(ChannelTypeDetails** details, uint32_t count) = 0;

  // Callbacks and texts.
  // Replaces the data callback (null clears it); it is called only with a
  // non-null context. From a host thread it waits for a data callback in
  // progress to return, so that afterwards the old context is no longer used;
  // from inside a callback it only replaces the registration. Always true.
  virtual bool SetDataCallback(DataCallback callback, void* context) = 0;
  // Replaces the status callback (null clears it); the context may be null.
  // Waits as SetDataCallback does, for a status callback in progress. Always
  // true.
  virtual bool SetStatusCallback(StatusCallback callback, void* context) = 0;
  // Copies the first auxiliary text (empty in this model). No lock. False for
  // null.
  virtual bool GetAuxText1(char* out /* [257] */) = 0;
  // Copies the source type, "DORV_POS". No lock. False for null.
  virtual bool GetSourceType(char* out /* [257] */) = 0;
};

class IPluginModel2 : public IPluginModel1 {
 public:
  // Copies the second auxiliary text (empty). No lock. False for null.
  virtual bool GetAuxText2(char* out /* [257] */) = 0;
  // Writes 0, then the number of event codes declared for the type id; false
  // for an id without codes, and for null. No lock.
  virtual bool GetEventCodeCount(const char* typeId, int32_t* out) = 0;
  // Copies the first `count` codes of that type id; false for an id without
  // codes or fewer codes. No lock.
  virtual bool GetEventCodes(const char* typeId, int32_t* out, uint32_t count) = 0;
  // Stores a byte for the host; the model never reads it. No lock. Always
  // true.
  virtual bool SetUserFlag(uint8_t value) = 0;
};

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

extern "C" {
// Makes a new, independent model; null if it cannot be allocated.
ZOCALORIX_EXPORT IPluginModel2* CreatePluginModel();
// Destroys a model made by CreatePluginModel. False for null, for an object
// the library did not make, and from a callback. A model that is still
// started is stopped first (Waits, as Stop); if it cannot be stopped the
// model is kept and the answer is false.
ZOCALORIX_EXPORT bool ReleasePluginModel(IPluginModel2* model);
}

typedef IPluginModel2* (*CreatePluginModelFunction)();
typedef bool (*ReleasePluginModelFunction)(IPluginModel2* model);

#endif  // ZOCALORIX_PLUGIN_MODEL_H_
