// SPDX-License-Identifier: Apache-2.0
// ThermalRig: one thermal model set up as a host would use it, for the load
// harnesses: a data callback that forwards every transaction to a handler,
// one root channel per camera (channel i bound to 10.0.0.i, Celsius, the
// default limit), and the server port of a simulator.
//
// Ownership: the rig owns its model; destroying the rig stops the model
// first. The handler runs on the model's receiver thread, one transaction at
// a time, without any lock of the model; it must be thread-safe against
// whatever else reads the state it writes. Rig operations are for one owner
// thread.
#ifndef ZOCALORIX_BENCH_THERMAL_RIG_H_
#define ZOCALORIX_BENCH_THERMAL_RIG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CMetadataModelZoCalorix;
class IPluginModel2;

namespace bench {

// Adds root channel `channelId` under `mdsId`, bound to `cameraIp` with the
// rig's other values (limit 37.5, keyword "exceed_ulimit=1", Celsius), all
// four in one call. False when the model refuses the channel or a value.
bool BindChannel(IPluginModel2* model, uint64_t mdsId, uint64_t channelId,
                 const std::string& cameraIp);

class ThermalRig {
 public:
  using Handler = std::function<void(uint64_t channelId, const char* text, uint32_t length)>;

  ThermalRig(uint64_t mdsId, Handler handler);
  ~ThermalRig();
  ThermalRig(const ThermalRig&) = delete;
  ThermalRig& operator=(const ThermalRig&) = delete;

  // Adds channels 1..`cameras`, channel i bound to the simulator's camera i
  // (address 10.0.0.i). False when the model refuses a channel.
  bool BindCameras(int cameras);
  // Points the model at 127.0.0.1:`port` and starts it (its worker runs,
  // nothing is sent yet). True on success.
  bool Start(uint16_t port);
  // Connects a started model, waiting for the connect to finish. True when
  // the model is connected (polling).
  bool Connect();
  // Start then Connect.
  bool Connect(uint16_t port) { return Start(port) && Connect(); }
  // The host's stop: disconnects (joining the polling thread) and stops the
  // worker. True on success; does nothing the second time.
  bool Stop();

  // Address of the simulator's quick-setup camera `number`.
  static std::string CameraIp(int number);

 private:
  static void OnData(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length,
                     void* context);

  uint64_t mdsId_;
  Handler handler_;
  std::unique_ptr<CMetadataModelZoCalorix> model_;
  bool started_ = false;
};

}  // namespace bench

#endif  // ZOCALORIX_BENCH_THERMAL_RIG_H_
