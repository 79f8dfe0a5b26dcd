// SPDX-License-Identifier: Apache-2.0
#include "bench/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Runs a child program with its standard output on a pipe, reads its port from the first line, and
// ends it again. The fields describe one current child: Spawn sets pid_ and output_, WaitForPort
// sets port_, and Stop resets all three, so the same object can be started again.
extern char** environ;

namespace bench {

SimProcess::~SimProcess() { Stop(); }

std::string SimProcess::ProgramPath() {
  if (const char* path = std::getenv("ZOCALORIX_SIM")) return path;
  return ZOCALORIX_SIM_PATH;
}

bool SimProcess::Spawn(int cameras, const std::vector<std::string>& extraArgs) {
  Stop();
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 copy on standard output lacks
  // the flag and survives.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;

  const std::string program = ProgramPath();
  std::vector<std::string> args = {program, "--port", "0", "--cameras", std::to_string(cameras)};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // These pointers stay valid because args no longer grows.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // Its notes on standard error ("every request is accepted") are noise here.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, a child that died silently would never give end of file,
  // and WaitForPort would block forever.
  close(pipeFds[1]);
  if (result != 0) {
    close(pipeFds[0]);
    return false;
  }
  pid_ = pid;
  output_ = pipeFds[0];
  return true;
}

uint16_t SimProcess::WaitForPort() {
  if (output_ < 0) return 0;
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = read(output_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // The size test caps a line without a newline at 65 characters.
    if (got <= 0 || c == '\n' || line.size() > 64) break;
    line += c;
  }
  unsigned port = 0;
  // "port 8080" gives 8080, "port 70000" gives 0. A 0 leaves pid_ and output_ set, so Stop must
  // still end the child.
  if (std::sscanf(line.c_str(), "port %u", &port) != 1 || port == 0 || port > 65535) return 0;
  port_ = static_cast<uint16_t>(port);
  return port_;
}

uint16_t SimProcess::Start(int cameras, const std::vector<std::string>& extraArgs) {
  return Spawn(cameras, extraArgs) ? WaitForPort() : 0;
}

void SimProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  port_ = 0;
}

}  // namespace bench
