// SPDX-License-Identifier: Apache-2.0
// SimProcess: the stand-in thermal server (zocalorix-sim) as a child
// process on 127.0.0.1, so that its CPU time is never counted as the
// client's.
//
// Ownership: the object owns the child and the read end of its standard
// output. The destructor (or Stop) ends the child with SIGTERM and reaps it.
// Not thread-safe; one owner.
#ifndef ZOCALORIX_BENCH_SIM_PROCESS_H_
#define ZOCALORIX_BENCH_SIM_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the simulator with `cameras` quick-setup cameras (ids cam1..camN,
  // ips 10.0.0.1..) on a free port, with any `extraArgs`. Returns at once;
  // WaitForPort learns the port. False when the program cannot be started.
  bool Spawn(int cameras, const std::vector<std::string>& extraArgs = {});
  // Reads the "port <N>" line; 0 when the child ended or printed something
  // else. Blocks until the line arrives.
  uint16_t WaitForPort();
  // Convenience: Spawn then WaitForPort.
  uint16_t Start(int cameras, const std::vector<std::string>& extraArgs = {});
  // Ends the child and reaps it; does nothing when none runs.
  void Stop();

  uint16_t Port() const { return port_; }

  // The simulator program this build made.
  static std::string ProgramPath();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  uint16_t port_ = 0;
};

}  // namespace bench

#endif  // ZOCALORIX_BENCH_SIM_PROCESS_H_
