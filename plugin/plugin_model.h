// The host interface of the ZoCalorix metadata-model plug-in.
//
// This header is self-contained: a host includes it, loads
// libMetadataModelZoCalorix.so, looks up the two exported functions and
// drives the model only through IPluginModel2. Everything in it is a frozen
// binary interface: the order of the virtual operations, the argument widths,
// the records' sizes and field offsets (checked below at compile time) and
// the two callback signatures.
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
// host gives them back through the matching Free operation.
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
// call.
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
#define ZOCALORIX_DESTRUCTOR_SLOTS 2
class IPluginModel1 {
 public:
  virtual ~IPluginModel1() {}
#endif

  // Lifecycle and identity.
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool GetModelInfo(ModelInfo* out) = 0;
  virtual bool GetModelType(int32_t* out) = 0;
  virtual bool GetChannelTypeCount(int32_t* out) = 0;
  virtual bool GetChannelTypeIds(char (*out)[65], uint32_t count) = 0;
  virtual bool GetChannelTypeInfoCount(int32_t* out) = 0;
  virtual bool GetChannelTypeInfos(ChannelTypeInfo* out, uint32_t count) = 0;
  virtual bool GetChannelTypeEntryCount(const char* typeId, int32_t* out) = 0;
  virtual bool GetChannelTypeEntries(const char* typeId, char (*out)[65], uint32_t count) = 0;
  virtual bool GetMdsId(uint64_t* out) = 0;
  virtual bool SetMdsId(uint64_t id) = 0;
  virtual bool GetUserFlag(uint8_t* out) = 0;

  // Connection.
  virtual bool ConnectServer(bool wait) = 0;
  virtual bool DisconnectServer(bool wait) = 0;
  virtual bool GetConnectionState(int32_t* out) = 0;

  // Channels.
  virtual bool GetChannelCount(uint64_t parentId, int32_t* out) = 0;
  virtual bool GetChannelIndex(uint64_t parentId, uint64_t channelId, int32_t* outIndex) = 0;
  virtual bool GetChannelId(uint64_t parentId, uint32_t index, uint64_t* outId) = 0;
  virtual bool SetChannelId(uint64_t parentId, uint32_t index, uint64_t newId) = 0;
  virtual bool GetChannelSource(uint64_t channelId, char* out /* [65] */) = 0;
  virtual bool SetChannelSource(uint64_t channelId, const char* source) = 0;
  virtual bool GetChannelEnabled(uint64_t channelId, uint8_t* out) = 0;
  virtual bool SetChannelEnabled(uint64_t channelId, uint8_t enabled) = 0;
  virtual bool CheckChannelLimit(int32_t count, const char* typeId) = 0;
  virtual bool AddChannel(uint64_t parentId, uint64_t channelId, const char* source) = 0;
  virtual bool RemoveChannel(uint64_t parentId, uint64_t channelId) = 0;

  // Settings.
  virtual bool GetProperties(PropertyRecord** out, int32_t* outCount) = 0;
  virtual bool FreeProperties(PropertyRecord** records, uint32_t count) = 0;
  virtual bool GetSourceProperties(SourcePropertyGroup** out, int32_t* outCount) = 0;
  virtual bool FreeSourceProperties(SourcePropertyGroup** groups, uint32_t count) = 0;
  virtual bool GetPropertyValueCount(int32_t* out) = 0;
  virtual bool GetPropertyValues(NameValue* out) = 0;
  virtual bool SetPropertyValues(const NameValue* in, uint32_t count) = 0;
  virtual bool GetChannelPropertyCount(uint64_t channelId, int32_t* out) = 0;
  virtual bool GetChannelPropertyValues(uint64_t channelId, NameValue* out, uint32_t count) = 0;
  virtual bool SetChannelPropertyValues(uint64_t channelId, const NameValue* in,
                                        uint32_t count) = 0;
  virtual bool GetChannelTypeDetails(ChannelTypeDetails** out, uint32_t* outCount) = 0;
  virtual bool FreeChannelTypeDetails(ChannelTypeDetails** details, uint32_t count) = 0;

  // Callbacks and texts.
  virtual bool SetDataCallback(DataCallback callback, void* context) = 0;
  virtual bool SetStatusCallback(StatusCallback callback, void* context) = 0;
  virtual bool GetAuxText1(char* out /* [257] */) = 0;
  virtual bool GetSourceType(char* out /* [257] */) = 0;
};

class IPluginModel2 : public IPluginModel1 {
 public:
  virtual bool GetAuxText2(char* out /* [257] */) = 0;
  virtual bool GetEventCodeCount(const char* typeId, int32_t* out) = 0;
  virtual bool GetEventCodes(const char* typeId, int32_t* out, uint32_t count) = 0;
  virtual bool SetUserFlag(uint8_t value) = 0;
};

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

extern "C" {
// Makes a new, independent model; null if it cannot be allocated.
ZOCALORIX_EXPORT IPluginModel2* CreatePluginModel();
// Destroys a model made by CreatePluginModel. False for null. A model that is
// still started is stopped first.
ZOCALORIX_EXPORT bool ReleasePluginModel(IPluginModel2* model);
}

typedef IPluginModel2* (*CreatePluginModelFunction)();
typedef bool (*ReleasePluginModelFunction)(IPluginModel2* model);

#endif  // ZOCALORIX_PLUGIN_MODEL_H_
