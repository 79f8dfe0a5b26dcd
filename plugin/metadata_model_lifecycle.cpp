// SPDX-License-Identifier: Apache-2.0
// Start, stop, the connection requests, the worker body, DeliverText and the
// release of a model.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/debug_log.h"
#include "platform/platform.h"
#include "plugin/boundary_guard.h"
#include "plugin/metadata_model_base.h"
#include "zocalorix/trace_sites.h"

namespace {
constexpr char kConnectionLostMarker[] = "##CONNECTION_LOST##";
constexpr int64_t kPollMs = 50;
}  // namespace

bool CMetadataModelBase1::Start() {
  return BoundaryGuard::Run("Start", false, [this] {
    if (started_) return true;
    if (!OnStart()) return false;
    if (!SysUtils::AprThreadWorker::Start()) return false;
    started_ = true;
    return true;
  });
}

bool CMetadataModelBase1::Stop() {
  return BoundaryGuard::Run("Stop", false, [this] {
    if (!started_) return true;
    // From inside a callback the worker would have to wait for itself.
    if (OnModelThread()) {
      BoundaryGuard::TraceRefusal("Stop", "call from a callback");
      return false;
    }
    // From here on a loss of the connection under way cannot arm
    // reconnection, connected or not, and a retry of the worker's that has
    // not begun is gone.
    SetAutoReconnect(false);
    if (connectionState_.load() != kDisconnected) DisconnectServer(true);
    // A connect of the host's posted after that look at the state, or one
    // the worker took just before it, is still carried out; the worker's
    // last step (EndConnection) disconnects again, so that nothing of the
    // connection outlives the stop. A worker that is no longer running (an
    // earlier Stop ended it and then OnStop refused) needs no stop command;
    // only the join and OnStop remain, so that the host's repeated Stop can
    // succeed.
    if (IsRunning() && !SendCommand(0, nullptr)) return false;
    if (!Join()) return false;
    // Automatic reconnection ends with the stop; a connection begun by a
    // connect queued before the stop may have armed it again.
    SetAutoReconnect(false);
    if (!OnStop()) return false;
    started_ = false;
    return true;
  });
}

bool CMetadataModelBase1::ConnectServer(bool wait) {
  return BoundaryGuard::Run("ConnectServer", false, [&] {
    const bool result = PostRequest(CMetadataMessage::kConnect, wait, kConnected);
    SetAutoReconnect(true);
    return result;
  });
}

bool CMetadataModelBase1::DisconnectServer(bool wait) {
  return BoundaryGuard::Run("DisconnectServer", false, [&] {
    // A refused disconnect changes nothing: had it disarmed reconnection,
    // the loss of the connection it left up would be refused as made
    // before a disconnect that never comes, and the host would not learn of
    // it.
    if (wait && WaitingRequestRefused()) return false;
    SetAutoReconnect(false);
    return PostRequest(CMetadataMessage::kDisconnect, wait, kDisconnected);
  });
}

bool CMetadataModelBase1::WaitingRequestRefused() const {
  // Only a running worker answers a waiting request: without one the wait
  // would never end, and neither would it on a thread the worker itself
  // waits for (the caller then is inside a callback).
  if (!IsRunning()) return true;
  if (OnModelThread()) {
    BoundaryGuard::TraceRefusal("waiting request", "call from a callback");
    return true;
  }
  return false;
}

bool CMetadataModelBase1::PostRequest(int32_t kind, bool wait, int32_t wantedState) {
  if (!wait) {
    {
      SysUtils::ScopedLock guard(&queueLock_);
      messages_.Post(kind, 0, nullptr);
    }
    workerWake_.Signal();
    return true;
  }
  if (WaitingRequestRefused()) return false;
  auto completion = std::make_unique<SysUtils::AprCond>(false);
  {
    SysUtils::ScopedLock guard(&queueLock_);
    messages_.Post(kind, 0, completion.get());
  }
  workerWake_.Signal();
  // Wait for the worker's signal; should the worker end before it takes the
  // request, withdraw the request so that nothing refers to the event.
  while (!completion->TimedWait(kPollMs)) {
    if (IsRunning()) continue;
    SysUtils::ScopedLock guard(&queueLock_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
      if (it->GetCompletion() == completion.get()) {
        messages_.erase(it);
        return false;
      }
    }
    // Taken by the worker, which completes what it takes before it ends.
  }
  return connectionState_.load() == wantedState;
}

bool CMetadataModelBase1::OnModelThread() const {
  if (IsCurrentThread()) return true;
  for (const SysUtils::AprThread* thread : modelThreads_) {
    if (thread->IsCurrentThread()) return true;
  }
  return false;
}

void CMetadataModelBase1::RegisterModelThread(const SysUtils::AprThread* thread) {
  modelThreads_.push_back(thread);
}

bool CMetadataModelBase1::GetConnectionState(int32_t* out) {
  if (out == nullptr) return false;
  *out = connectionState_.load();
  return true;
}

void CMetadataModelBase1::SetAutoReconnect(bool enable) {
  size_t dropped = 0;
  {
    SysUtils::ScopedLock guard(&queueLock_);
    if (enable) {
      reconnectStamp_ = SysUtils::TickCountMs();
    } else {
      // Every request posted so far was asked for before this disarm; a
      // connection that one of them begins cannot arm reconnection again.
      disarmedAfter_ = messages_.LastNumber();
      // A retry of the worker's own that has not begun would undo the
      // disconnect or stop: it goes. The host's own connects stay, in order.
      dropped = messages_.DropRetries();
    }
    autoReconnect_ = enable;
  }
  if (dropped != 0) {
    DebugLog(TraceSites::kRetryDroppedSite,
             "reconnection: a retry not yet begun dropped at a disconnect or stop of the host\n");
  }
  workerWake_.Signal();
}

bool CMetadataModelBase1::ReportConnectionLost() {
  bool armed = false;
  {
    SysUtils::ScopedLock guard(&queueLock_);
    // Only a connection asked for after the host's last disconnect or stop
    // may arm reconnection. One asked for before it (a connect of the host
    // still queued then, or a retry already under way) has the host's
    // disconnect queued or done, which ends it; a second disconnect could
    // only end a connection that the host made since.
    if (connectionRequest_ > disarmedAfter_) {
      messages_.Post(CMetadataMessage::kDisconnect, 0, nullptr);
      reconnectStamp_ = SysUtils::TickCountMs();
      autoReconnect_ = true;
      armed = true;
    }
  }
  if (!armed) {
    DebugLog(TraceSites::kRearmRefusedSite,
             "connection lost: reconnection after a disconnect or stop of the host refused, "
             "the connection was asked for before it\n");
    return false;
  }
  workerWake_.Signal();
  return true;
}

int64_t CMetadataModelBase1::RetryIfDue() {
  SysUtils::ScopedLock guard(&queueLock_);
  if (!autoReconnect_ || connectionState_.load() != kDisconnected) return -1;
  const int64_t now = SysUtils::TickCountMs();
  const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(reconnectStamp_);
  if (elapsed > kReconnectDelayMs) {
    // As ConnectServer(false), but under the same hold of the lock as the
    // look at the arm: a host's disconnect comes wholly before (no retry)
    // or wholly after (it drops the retry, or, once the retry has begun,
    // its request follows the connect and ends it).
    messages_.Post(CMetadataMessage::kConnect, 0, nullptr, CMetadataMessage::Origin::kRetry);
    reconnectStamp_ = now;
    // The connect just posted is taken in the next pass, and the check
    // follows it.
    return 0;
  }
  // Wake just after the reconnection time.
  return static_cast<int64_t>(kReconnectDelayMs - elapsed) + 1;
}

void CMetadataModelBase1::OnCommandPosted() { workerWake_.Signal(); }

void CMetadataModelBase1::Work() {
  for (;;) {
    int32_t command = 0;
    if (PeekCommand(&command)) {
      if (command == 0) break;
      ReplyCommand(-1);
    }

    CMetadataMessage message;
    int32_t before = kDisconnected;
    bool haveMessage = false;
    // The number of the connection this pass begins, taken with the request,
    // and the number of the request that begins it: a disconnect that the
    // host asks for from now on cannot withdraw it (it is under way), and
    // ends it after it.
    uint64_t connection = 0;
    {
      SysUtils::ScopedLock guard(&queueLock_);
      before = connectionState_.load();
      haveMessage = messages_.TakeFirst(message);
      if (haveMessage && message.GetKind() == CMetadataMessage::kConnect &&
          before == kDisconnected) {
        connection = ++connectionId_;
        connectionRequest_ = message.GetNumber();
      }
    }

    if (haveMessage) {
      HandleRequest(message, connection);
      message.Complete();
    }

    const int32_t after = connectionState_.load();
    if (before == kDisconnected && after == kConnected) {
      CallStatusCallback(kStatusConnected, connection);
    } else if (before == kConnected && after == kDisconnected) {
      CallStatusCallback(kStatusDisconnected);
    }

    const int64_t dueMs = RetryIfDue();

    bool queued = false;
    {
      SysUtils::ScopedLock guard(&queueLock_);
      queued = !messages_.empty();
    }
    if (queued) {
      Platform::Sleep(kWorkerPassMs);
    } else if (dueMs < 0) {
      // Nothing to do until a request, a command or a change of the arm,
      // each of which signals: an idle model costs no wake-ups at all.
      workerWake_.Wait();
    } else {
      workerWake_.TimedWait(dueMs);
    }
  }
  EndConnection();
  ReplyCommand(0);
}

void CMetadataModelBase1::HandleRequest(const CMetadataMessage& message, uint64_t connection) {
  switch (message.GetKind()) {
    case CMetadataMessage::kConnect:
      if (connection != 0) {
        // The polling thread that OnConnect starts may deliver before the
        // 3601 of this pass: its data calls wait for it.
        connectionGate_.Close(connection);
        connectionState_.store(kConnecting);
        const bool connected =
            BoundaryGuard::Run("OnConnect", false, [this] { return OnConnect(); });
        connectionState_.store(connected ? kConnected : kDisconnected);
        if (!connected) connectionGate_.Open(connection);
      }
      break;
    case CMetadataMessage::kDisconnect:
      if (connectionState_.load() != kDisconnected) {
        BoundaryGuard::Run("OnDisconnect", false, [this] { return OnDisconnect(); });
        connectionState_.store(kDisconnected);
      }
      break;
    default:
      break;
  }
}

void CMetadataModelBase1::EndConnection() {
  const int32_t before = connectionState_.load();
  if (before != kDisconnected) {
    BoundaryGuard::Run("OnDisconnect", false, [this] { return OnDisconnect(); });
    connectionState_.store(kDisconnected);
  }
  // Taken after OnDisconnect, which has ended the receiver: a loss that it
  // reported on its way out is answered here too. A request posted from now
  // on waits for the worker of the next Start.
  {
    SysUtils::ScopedLock guard(&queueLock_);
    for (CMetadataMessage& message : messages_) message.Complete();
    messages_.clear();
  }
  if (before == kConnected) CallStatusCallback(kStatusDisconnected);
}

void DeliverText(const char* text, uint32_t length, CMetadataModelBase1* model) {
  if (model == nullptr || text == nullptr) return;
  if (std::strcmp(text, kConnectionLostMarker) == 0) {
    model->ReportConnectionLost();
    return;
  }
  // The receiver's thread goes on polling whatever the model does with the
  // text.
  BoundaryGuard::Try("OnReceiveData", [&] { model->OnReceiveData(text, length); });
}

void* CMetadataModelBase1::DestroyModel(unsigned int flags) {
  void* const address = this;
  if ((flags & 1u) != 0) {
    delete this;
  } else {
    this->~CMetadataModelBase1();
  }
  return address;
}

bool ReleaseModel(IPluginModel2* model) {
  // Every model of this library is a CMetadataModelBase1; the interface
  // itself has no destructor that could be called portably.
  CMetadataModelBase1* base = dynamic_cast<CMetadataModelBase1*>(model);
  if (base == nullptr) return false;
  // A model's own thread (inside a callback) cannot destroy the model it
  // runs on.
  if (base->OnModelThread()) {
    BoundaryGuard::TraceRefusal("ReleasePluginModel", "call from a callback");
    return false;
  }
  // A started model still has threads that run on it: stop it first, so
  // that none of them outlives the object.
  if (base->IsStarted()) base->Stop();
  // Destroying the object under a worker that still runs would leave it
  // running on freed memory; a model kept is the lesser fault.
  if (base->IsRunning()) {
    BoundaryGuard::TraceRefusal("ReleasePluginModel", "model whose worker could not be ended");
    return false;
  }
  base->DestroyModel(1);
  return true;
}
