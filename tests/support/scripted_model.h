// SPDX-License-Identifier: Apache-2.0
// A concrete metadata model for tests of the model base.
//
// ScriptedModel derives from InertModel, whose Init hooks do nothing (so the
// identity tables stay empty unless a test's subclass fills them). OnStart,
// OnStop, OnConnect and OnDisconnect return scripted results and record each
// call in a ScriptLog; OnReceiveData records the text and length.
// A registered status recorder puts every status callback into the same log.
//
// Ownership: the log is shared (std::shared_ptr), so a test can still read
// it after the model is destroyed, e.g. after a release through the library.
//
// Threads: hooks run on the model's worker thread (connect, disconnect),
// the caller's thread (start, stop) or a receiver's thread (data). The log
// is guarded by its own mutex; tests wait on it with a bound
// (ScriptLog::WaitForCount) instead of sleeping.
//
// Destruction: a model that is still started when it is destroyed records
// that (startedAtDestruction) and stops itself, so that a failing test does
// not leave a worker running on a destroyed object.
#ifndef ZOCALORIX_TESTS_SUPPORT_SCRIPTED_MODEL_H_
#define ZOCALORIX_TESTS_SUPPORT_SCRIPTED_MODEL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/inert_model.h"

enum class Hook { kStart, kStop, kConnect, kDisconnect, kStatus, kData };

// One observation of the model.
struct ScriptEvent {
  Hook hook = Hook::kStart;
  int64_t tickMs = 0;       // SysUtils::TickCountMs() at the call
  uint32_t threadId = 0;    // Platform::GetCurrentThreadId() of the caller
  int32_t stateDuring = 0;  // the connection state seen inside the hook
  uint64_t mdsId = 0;       // kStatus: the callback's MdsId
  int32_t code = 0;         // kStatus: the event code
  std::string text;         // kData: the text
  uint32_t length = 0;      // kData: the length passed with it
};

class ScriptLog {
 public:
  void Record(ScriptEvent event);

  std::vector<ScriptEvent> Events() const;
  std::vector<ScriptEvent> Of(Hook hook) const;
  int Count(Hook hook) const;
  // The codes of all status callbacks so far, in order.
  std::vector<int32_t> StatusCodes() const;
  // The hooks of all events so far, in order.
  std::vector<Hook> Order() const;

  // Waits until at least `count` events of `hook` were recorded; false if
  // that did not happen within `timeout`.
  bool WaitForCount(Hook hook, int count, std::chrono::milliseconds timeout) const;

  // Set by the model's destructor.
  std::atomic<bool> startedAtDestruction{false};
  std::atomic<bool> workerRunningAtDestruction{false};
  std::atomic<bool> destroyed{false};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ScriptEvent> events_;  // guarded by mutex_
};

class ScriptedModel : public InertModel {
 public:
  explicit ScriptedModel(std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>());
  ~ScriptedModel() override;

  const std::shared_ptr<ScriptLog>& Log() const { return log_; }

  // Results of the following hook calls (all true by default).
  void SetStartResult(bool result) { startResult_.store(result); }
  void SetStopResult(bool result) { stopResult_.store(result); }
  void SetConnectResult(bool result) { connectResult_.store(result); }

  // While held, OnConnect waits (at most 60 s) until ReleaseConnect().
  void HoldConnect();
  void ReleaseConnect();

  // Registers a status callback that records each call into the log, and
  // returns that log.
  ScriptLog& RecordStatus();
  static void StatusRecorder(uint64_t mdsId, int32_t code, void* context);

  bool OnStart() override;
  bool OnStop() override;
  bool OnConnect() override;
  bool OnDisconnect() override;
  void OnReceiveData(const char* text, uint32_t length) override;

 private:
  void RecordHook(Hook hook);

  std::shared_ptr<ScriptLog> log_;
  std::atomic<bool> startResult_{true};
  std::atomic<bool> stopResult_{true};
  std::atomic<bool> connectResult_{true};

  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool holdConnect_ = false;  // guarded by holdMutex_
};

#endif  // ZOCALORIX_TESTS_SUPPORT_SCRIPTED_MODEL_H_
