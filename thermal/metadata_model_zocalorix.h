// SPDX-License-Identifier: Apache-2.0
// The ZoCalorix thermal model: the one concrete metadata model of the
// plug-in. It fills the base's identity tables and settings pages, connects
// to the thermal server through its receiver, and turns the receiver's
// status texts into alarm transactions for the host's channels.
//
// Threads and locks: the Init hooks run in the constructor, before any
// thread of the model exists. OnConnect and OnDisconnect run on the base's
// worker thread; OnReceiveData on the receiver's thread. The base's model
// lock guards the channels and descriptors that they read. The server
// fields are written only by the constructor and by OnConnect (worker
// thread), before the receiver starts.
//
// Ownership: the model owns its receiver. The destructor stops and joins the
// receiver's thread in its own body, before any member is released: the
// polling thread reads the model's members (its alarm keyword, through
// OnReceiveData) until it has ended.
#ifndef ZOCALORIX_THERMAL_METADATA_MODEL_ZOCALORIX_H_
#define ZOCALORIX_THERMAL_METADATA_MODEL_ZOCALORIX_H_

#include <cstdint>
#include <string>

#include "client/zocalorix_receiver.h"
#include "plugin/metadata_model_base.h"

class CMetadataModelZoCalorix : public CMetadataModelBase1 {
 public:
  CMetadataModelZoCalorix();
  ~CMetadataModelZoCalorix() override;

  bool InitModelInfo() override;
  bool InitModelType() override;
  bool InitChannelTypeIds() override;
  bool InitChannelTypeInfos() override;
  bool InitProperties() override;
  bool InitSourceType() override;
  bool OnStart() override;
  bool OnStop() override;
  bool OnConnect() override;
  bool OnDisconnect() override;
  bool InitChannelTypeDetails() override;
  bool InitEventCodes() override;
  void OnReceiveData(const char* text, uint32_t length) override;

  // Lines 2 to 5 of one channel's transaction for a status text: camera
  // address, highest temperature in the channel's scale, upper limit, and the
  // keyword when the temperature reaches the limit. Caller holds the model
  // lock.
  std::string FormatTransactionBody(const ValuePairs& pairs, const std::string& text);

  // Copies the four server settings from the model's descriptors into the
  // server fields. False when a server key names a descriptor of the wrong
  // kind. Caller holds the model lock.
  bool ApplyServerSettings();

  // The server settings that the next StartPolling receives.
  const std::string& ServerHost() const { return serverHost_; }
  uint16_t ServerPort() const { return serverPort_; }
  const std::string& UserName() const { return userName_; }
  const std::string& Password() const { return password_; }

 private:
  CZoCalorixReceiver receiver_;
  std::string serverHost_ = "127.0.0.1";
  uint16_t serverPort_ = 80;
  std::string userName_ = "admin";
  std::string password_;
  // The keyword of a channel without a keyword pair of its own.
  std::string alarmKeyword_ = "exceed_ulimit=1";

 public:
  // A channel's limit text as `atof` reads it and as "ulimit=" writes it,
  // for the last text met: the limits hardly ever change, so each is read
  // and formatted once, not for every reading.
  struct LimitCache {
    bool set = false;
    std::string source;
    double value = 0.0;
    std::string formatted;
  };

 private:
  LimitCache limitCache_ ZC_GUARDED_BY(modelLock_);
};

// The value of `key` in a CR LF-separated text: from right after the first
// occurrence of the key up to the next CR LF (or the end). False, `out`
// unchanged, when the key is missing.
bool GetLineValue(const std::string& text, const std::string& key, std::string& out);

#endif  // ZOCALORIX_THERMAL_METADATA_MODEL_ZOCALORIX_H_
