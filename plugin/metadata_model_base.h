// SPDX-License-Identifier: Apache-2.0
// The common base of metadata models: everything the host reads and writes
// through IPluginModel2, the model's worker thread, and the connection state
// machine that runs on it.
//
// Threads and locks:
//  - Host threads call the interface operations.
//  - The worker thread (Work) takes connect and disconnect requests from
//    `messages_` one per pass, runs OnConnect/OnDisconnect, keeps
//    `connectionState_`, reports 3601/3600 to the status callback and, while
//    automatic reconnection is armed, retries a failed connection about every
//    ten seconds.
//  - The concrete model's receiver thread calls DeliverText.
//  - `modelLock_` (re-entrant) guards the channel tree, the property
//    descriptors, the source templates and the channel-type detail sets;
//    every operation on them holds it throughout.
//  - `queueLock_` guards `messages_`. A thread holding `modelLock_` may take
//    `queueLock_`, never the reverse; hooks never run under `queueLock_`.
//  - `registrationLock_` guards the two callback registrations; it is held
//    only to read or replace them, never during a call.
//  - Each kind of callback has its own call lock (`dataCallLock_`,
//    `statusCallLock_`), held during each call of that kind and by no other
//    operation, so that a slow status callback never delays a transaction
//    nor the reverse. A Set from a host thread replaces the registration,
//    then takes and releases the call lock of its kind: once it returns, the
//    old callback has returned. A Set from one of the model's threads (from
//    inside a callback) only replaces the registration: waiting there could
//    wait for a callback of the other kind that waits for this one.
//  - A callback leaves the rounding mode of the thread it runs on as it
//    found it (round-to-nearest on the model's threads): the mode is set
//    back when it returns.
//  - Automatic reconnection (armed flag and stamp), the number of the last
//    connection begun, the number of the request that began it and the
//    queue's last number at the last disarm are guarded by `queueLock_`, so
//    that a check and the arming, posting or dropping that depends on it are
//    one step against the host's requests: the worker's retry is posted only
//    while armed, a disarm drops the retries not yet begun, and a loss arms
//    reconnection only for a connection whose request was posted after the
//    host's last disconnect or stop. So once the host's disconnect has been
//    handled (or its stop has returned), no connection begins until the
//    host's next connect.
//  - Order of the callbacks of one connection: its 3601 call begins before
//    its first data call (`connectionGate_` holds the data calls back, outside
//    the data call lock), and its 3600 call comes after its last data call
//    has returned (the receiver is joined before the state becomes 0).
//  - Stop (and ReleaseModel) return true only when the model is
//    disconnected, its receiver has stopped, 3600 has followed any 3601, and
//    no callback runs or will run: the worker ends every life by
//    disconnecting and by answering what is still queued (EndConnection).
//  - No exception leaves an interface operation or a body of the model's
//    threads (plugin/boundary_guard.h): an operation that meets one answers
//    false.
//  - The descriptor tables filled by the Init hooks are written only during
//    construction and read without a lock afterwards.
//
// Ownership: the model owns its descriptors (deleted with the model), its
// channels and its queue. Arrays handed to the host are recorded with their
// counts (`handedOut_`): a Free releases only an array handed out, with its
// count, once; the arrays still out are released with the model.
#ifndef ZOCALORIX_PLUGIN_METADATA_MODEL_BASE_H_
#define ZOCALORIX_PLUGIN_METADATA_MODEL_BASE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/connection_gate.h"
#include "plugin/handed_out_arrays.h"
#include "plugin/metadata_channel.h"
#include "plugin/metadata_message.h"
#include "properties/value_pair.h"
#include "sysutils/threads.h"
#include "zocalorix/plugin_model.h"

class CMetadataProperty;

class CMetadataModelBase1 : public IPluginModel2, public SysUtils::AprThreadWorker {
 public:
  enum ConnectionState : int32_t { kDisconnected = 0, kConnected = 1, kConnecting = 2 };

  // Milliseconds after which a disconnected model with automatic
  // reconnection armed posts a new connect request.
  static constexpr uint64_t kReconnectDelayMs = 10000;
  // The worker's pause between two passes while requests are queued: it
  // handles at most one request per pass.
  static constexpr uint32_t kWorkerPassMs = 100;
  // With nothing queued the worker sleeps until a request, a command, a
  // change of the reconnection arm or the next reconnection time: an idle
  // model has no wake-ups of its own. Whatever changes what the worker would
  // do signals workerWake_.

  CMetadataModelBase1();
  // The host stops the model before releasing it (ReleasePluginModel does
  // so); the destructor only joins a worker that has already been told to
  // stop.
  ~CMetadataModelBase1() override;

  // Destroys the model (virtually, so the whole concrete model) and, if bit 0
  // of flags is set, frees it; returns the address the model had. On Windows
  // this is the interface's slot 0, the deleting destructor a host built with
  // Microsoft's compiler calls; elsewhere it is an ordinary member.
  void* DestroyModel(unsigned int flags);

  // The most values one SetChannelPropertyValues call may carry: a larger
  // count is refused before any record is read.
  static constexpr uint32_t kMaxChannelValues = 65536;

  // --- IPluginModel1 -------------------------------------------------------
  bool Start() override;
  bool Stop() override;
  bool GetModelInfo(ModelInfo* out) override;
  bool GetModelType(int32_t* out) override;
  bool GetChannelTypeCount(int32_t* out) override;
  bool GetChannelTypeIds(char (*out)[65], uint32_t count) override;
  bool GetChannelTypeInfoCount(int32_t* out) override;
  bool GetChannelTypeInfos(ChannelTypeInfo* out, uint32_t count) override;
  bool GetChannelTypeEntryCount(const char* typeId, int32_t* out) override;
  bool GetChannelTypeEntries(const char* typeId, char (*out)[65], uint32_t count) override;
  bool GetMdsId(uint64_t* out) override;
  bool SetMdsId(uint64_t id) override;
  bool GetUserFlag(uint8_t* out) override;
  bool ConnectServer(bool wait) override;
  bool DisconnectServer(bool wait) override;
  bool GetConnectionState(int32_t* out) override;
  bool GetChannelCount(uint64_t parentId, int32_t* out) override;
  bool GetChannelIndex(uint64_t parentId, uint64_t channelId, int32_t* outIndex) override;
  bool GetChannelId(uint64_t parentId, uint32_t index, uint64_t* outId) override;
  bool SetChannelId(uint64_t parentId, uint32_t index, uint64_t newId) override;
  bool GetChannelSource(uint64_t channelId, char* out) override;
  bool SetChannelSource(uint64_t channelId, const char* source) override;
  bool GetChannelEnabled(uint64_t channelId, uint8_t* out) override;
  bool SetChannelEnabled(uint64_t channelId, uint8_t enabled) override;
  bool CheckChannelLimit(int32_t count, const char* typeId) override;
  bool AddChannel(uint64_t parentId, uint64_t channelId, const char* source) override;
  bool RemoveChannel(uint64_t parentId, uint64_t channelId) override;
  bool GetProperties(PropertyRecord** out, int32_t* outCount) override;
  bool FreeProperties(PropertyRecord** records, uint32_t count) override;
  bool GetSourceProperties(SourcePropertyGroup** out, int32_t* outCount) override;
  bool FreeSourceProperties(SourcePropertyGroup** groups, uint32_t count) override;
  bool GetPropertyValueCount(int32_t* out) override;
  bool GetPropertyValues(NameValue* out) override;
  bool SetPropertyValues(const NameValue* in, uint32_t count) override;
  bool GetChannelPropertyCount(uint64_t channelId, int32_t* out) override;
  bool GetChannelPropertyValues(uint64_t channelId, NameValue* out, uint32_t count) override;
  bool SetChannelPropertyValues(uint64_t channelId, const NameValue* in, uint32_t count) override;
  bool GetChannelTypeDetails(ChannelTypeDetails** out, uint32_t* outCount) override;
  bool FreeChannelTypeDetails(ChannelTypeDetails** details, uint32_t count) override;
  bool SetDataCallback(DataCallback callback, void* context) override;
  bool SetStatusCallback(StatusCallback callback, void* context) override;
  bool GetAuxText1(char* out) override;
  bool GetSourceType(char* out) override;

  // --- IPluginModel2 -------------------------------------------------------
  bool GetAuxText2(char* out) override;
  bool GetEventCodeCount(const char* typeId, int32_t* out) override;
  bool GetEventCodes(const char* typeId, int32_t* out, uint32_t count) override;
  bool SetUserFlag(uint8_t value) override;

  // --- The base's own operations, not called by the host -------------------
  // Arms (recording the time) or disarms automatic reconnection. A disarm
  // also drops the retries the worker posted that have not begun (traced),
  // and keeps a loss of any connection asked for before it (the one under
  // way, one that ended, one that a connect still queued will begin) from
  // arming it again.
  virtual void SetAutoReconnect(bool enable);
  // Checks values against the model properties of the same names without
  // storing them; the AND of the checks (true for an empty list).
  virtual bool ApplyPropertyValues(ValuePairs pairs);
  // Checks a channel's values against its source's templates; a rejected
  // value is replaced by the template's current value. The AND of the checks.
  virtual bool ApplyChannelPropertyValues(const std::string& source, ValuePairs& pairs);

  // --- Hooks of the concrete model -----------------------------------------
  virtual bool InitModelInfo() = 0;
  virtual bool InitModelType() = 0;
  virtual bool InitChannelTypeIds() = 0;
  virtual bool InitChannelTypeInfos() = 0;
  virtual bool InitProperties() = 0;
  virtual bool InitSourceType() = 0;
  virtual bool OnStart() = 0;
  virtual bool OnStop() = 0;
  virtual bool OnConnect() = 0;
  virtual bool OnDisconnect() = 0;
  virtual bool InitChannelTypeDetails() = 0;
  virtual bool InitEventCodes() = 0;
  virtual void OnReceiveData(const char* text, uint32_t length) = 0;

  // A receiver's report that the server is lost: posts a disconnect and
  // arms automatic reconnection, in one step under the queue lock, but only
  // if the request that began the current connection was posted after the
  // host's last disconnect or stop; otherwise it does nothing (traced) and
  // returns false. Never waits.
  bool ReportConnectionLost();
  // Ends at once every data call that waits for its connection's 3601 (they
  // are dropped) until the next connection begins. Called when the polling
  // thread is told to stop.
  void AbandonDataWaits() { connectionGate_.Abandon(); }

  // The model's host id, readable from any thread.
  uint64_t MdsId() const { return mdsId_.load(); }
  int32_t ConnectionStateNow() const { return connectionState_.load(); }
  bool IsStarted() const { return started_; }
  // Whether the caller runs on one of the model's own threads (the worker, or
  // a thread registered by the concrete model), e.g. inside a callback. Such
  // a caller cannot wait for the model's threads: they would wait for it.
  bool OnModelThread() const;

 protected:
  // One channel-type description, as the Init hooks append them.
  struct ChannelTypeDescription {
    std::string typeId;
    std::string name;
    std::string description;
    int32_t maxChannels = 0;
    int32_t secondValue = 0;
    std::vector<std::string> entries;
  };
  struct DetailItem1 {
    int32_t value1 = 0;
    int32_t value2 = 0;
    std::string text1;
    std::string text2;
  };
  struct DetailItem2 {
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t value = 0;
  };
  struct ChannelTypeDetailSet {
    std::string typeId;
    int32_t firstValue = 0;
    int32_t secondValue = 0;
    std::vector<DetailItem1> firstItems;
    std::vector<DetailItem2> secondItems;
  };
  struct EventCodeSet {
    std::string typeId;
    std::vector<int32_t> codes;
  };
  using PropertyList = std::vector<std::unique_ptr<CMetadataProperty>>;

  // The worker body.
  void Work() override;
  void OnCommandPosted() override;

  // Whether a data callback with a non-null context is registered.
  bool HasDataCallback();
  // Calls the registered data callback (if it and its context are set) with
  // the model's MdsId, `channelId` and `text`, under the data call lock. Must
  // be called with no model lock held. A SetDataCallback from a host thread
  // waits for a call in progress, so that the host may free the old context
  // once it has returned. An exception thrown by the callback is caught.
  // While a connection has not yet begun its 3601 call, the call first waits
  // for it (before it takes the data call lock); a wait ended by
  // AbandonDataWaits drops the call.
  void CallDataCallback(uint64_t channelId, const std::string& text);

  // Calls the registered status callback, if any, with the model's MdsId and
  // `code`, under the status call lock, with the same guarantees. With
  // `connection` not 0 (a 3601), the data calls of that connection may go
  // from the moment this call begins, whether or not a callback is set.
  void CallStatusCallback(int32_t code, uint64_t connection = 0);

  // Registers a thread of the concrete model (its receiver), so that calls
  // from it that would wait for the model's own threads are refused.
  // Constructor only.
  void RegisterModelThread(const SysUtils::AprThread* thread);

  // Lookups in the identity tables by whole, case-sensitive type id; null
  // when the table has no such id (or `typeId` is null).
  const ChannelTypeDescription* FindChannelType(const char* typeId) const;
  const EventCodeSet* FindEventCodes(const char* typeId) const;

  // Channel tree helpers; the caller holds modelLock_.
  // The list of children of `parentId` (the root list when it equals the
  // MdsId), or null when no such parent exists.
  std::vector<CMetadataChannel>* FindChannelList(uint64_t parentId) ZC_REQUIRES(modelLock_);
  // Depth-first search, parent before children; null when not found.
  CMetadataChannel* FindChannel(uint64_t channelId) ZC_REQUIRES(modelLock_);
  // The template list of `source`, created empty when the map has none.
  PropertyList& SourceTemplates(const std::string& source) ZC_REQUIRES(modelLock_);

  // Identity tables, filled by the Init hooks during construction only.
  ModelInfo modelInfo_{};
  int32_t modelType_ = 0;
  std::vector<std::string> channelTypeIds_;
  std::vector<ChannelTypeDescription> channelTypeInfos_;
  std::string auxText1_;

  SysUtils::CriticalSection modelLock_;
  std::vector<CMetadataChannel> channels_ ZC_GUARDED_BY(modelLock_);
  PropertyList properties_ ZC_GUARDED_BY(modelLock_);
  std::map<std::string, PropertyList> sourceProperties_ ZC_GUARDED_BY(modelLock_);
  std::vector<ChannelTypeDetailSet> channelTypeDetails_ ZC_GUARDED_BY(modelLock_);

  std::string sourceType_;
  std::string auxText2_;
  std::vector<EventCodeSet> eventCodes_;

 private:
  bool PostRequest(int32_t kind, bool wait, int32_t wantedState);
  // True (traced when it comes from a callback) when a waiting request would
  // never be answered: no worker runs, or the caller is one of the model's
  // threads.
  bool WaitingRequestRefused() const;
  // AddChannel once its source text is known to be readable.
  bool AddChannelLocked(uint64_t parentId, uint64_t channelId, const char* source);
  // The worker's handling of one request; hooks that throw count as failed.
  // `connection` is the number of the connection a connect request begins
  // (0 for any other request).
  void HandleRequest(const CMetadataMessage& message, uint64_t connection);
  // The worker's reconnection check: posts a connect and re-arms when armed,
  // disconnected and the delay has passed, in one step. Returns how long the
  // worker may wait for the next check, or -1 when no check is due (not
  // armed, or not disconnected).
  int64_t RetryIfDue() ZC_EXCLUDES(queueLock_);
  // The worker's last step: disconnects a connected model, answers every
  // request still queued (a waiting poster sees the state it finds) and
  // reports 3600 if the model was connected.
  void EndConnection();
  // Waits until no call holding `callLock` is in progress, unless the caller
  // runs on one of the model's threads.
  void WaitForCallsOf(SysUtils::CriticalSection& callLock);

  std::vector<const SysUtils::AprThread*> modelThreads_;  // written by constructors only
  std::atomic<uint64_t> mdsId_{0};
  std::atomic<int32_t> connectionState_{kDisconnected};

  SysUtils::CriticalSection registrationLock_;
  DataCallback dataCallback_ ZC_GUARDED_BY(registrationLock_) = nullptr;
  void* dataContext_ ZC_GUARDED_BY(registrationLock_) = nullptr;
  // Whether both are set; written with them, read without the lock by the
  // look that spares a text's parse when no one would receive it.
  std::atomic<bool> dataRegistered_{false};
  StatusCallback statusCallback_ ZC_GUARDED_BY(registrationLock_) = nullptr;
  void* statusContext_ ZC_GUARDED_BY(registrationLock_) = nullptr;
  SysUtils::CriticalSection dataCallLock_;
  SysUtils::CriticalSection statusCallLock_;

  SysUtils::CriticalSection queueLock_;
  CMetadataMessageQueue messages_ ZC_GUARDED_BY(queueLock_);
  // Wakes an idle worker: signalled by every posted request, command and
  // change of the automatic reconnection.
  SysUtils::AprCond workerWake_{false};

  // The number of the last connection the worker began (0: none yet).
  uint64_t connectionId_ ZC_GUARDED_BY(queueLock_) = 0;
  // The queue's number of the connect request that began that connection.
  uint64_t connectionRequest_ ZC_GUARDED_BY(queueLock_) = 0;
  // The queue's last number when automatic reconnection was last disarmed
  // (by the host's disconnect or stop): a loss may arm it only for a
  // connection whose request has a higher number, i.e. was posted after.
  uint64_t disarmedAfter_ ZC_GUARDED_BY(queueLock_) = 0;
  bool autoReconnect_ ZC_GUARDED_BY(queueLock_) = false;
  int64_t reconnectStamp_ ZC_GUARDED_BY(queueLock_) = 0;
  ConnectionGate connectionGate_;
  bool started_ = false;  // used by Start and Stop only
  std::atomic<uint8_t> userFlag_{0};
  HandedOutArrays handedOut_ ZC_GUARDED_BY(modelLock_);
};

// Hands one text from a receiver to `model`: the whole text
// "##CONNECTION_LOST##" is a loss (ReportConnectionLost): the model
// disconnects and arms its automatic reconnection unless the host has
// disconnected or stopped since the connection began; any other text goes to
// OnReceiveData unchanged, and an
// exception out of it ends there, traced. A null model does nothing. Never
// blocks on the model's worker.
void DeliverText(const char* text, uint32_t length, CMetadataModelBase1* model);

// Destroys a model made by this library; false for null or for any other
// object. A model that is still started is stopped first (disconnecting it if
// connected and ending its worker), so that no thread of the model outlives
// the object; false, and the model is kept, when its worker could not be
// ended.
bool ReleaseModel(IPluginModel2* model);

#endif  // ZOCALORIX_PLUGIN_METADATA_MODEL_BASE_H_
