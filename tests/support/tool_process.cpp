// SPDX-License-Identifier: Apache-2.0
#include "support/tool_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

// Runs helper programs with their output captured, and provides loopback ports and temporary files
// for tests. Child forks and executes a program while two reader threads append its stdout and
// stderr to strings under mutex_ and signal changed_, on which the waiting methods sleep. closed_
// counts the pipes that have ended, so 2 means no more output can arrive. TestServer builds on
// Child and learns its port from the program's first line, or uses a RefusingPort when given no
// flags. Call Finish before Stdout or Stderr when the complete text matters.
extern char** environ;

bool Exists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

Child::Child(const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnvironment) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the executed program. The copies dup2 makes
  // do not inherit the flag, so its stdout and stderr stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  for (const std::string& entry : extraEnvironment) environment.push_back(entry);
  // These arrays point into the strings of args and environment, so they are built once
  // environment has stopped growing. Everything is allocated before the fork, because the child of
  // a threaded process may only make async-signal-safe calls until execve.
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; Wait then reports 127. Using _exit skips the exit handlers
    // and buffered output copied from the parent.
    _exit(127);
  }
  // While the parent held a write end, the readers would never see end of file.
  close(out[1]);
  close(err[1]);
  // Each pipe has its own reader, so a program that fills one is not stuck while the other is
  // being read.
  readers_.emplace_back([this, fd = out[0]] { Read(fd, &stdout_); });
  readers_.emplace_back([this, fd = err[0]] { Read(fd, &stderr_); });
}

Child::~Child() {
  // A reader ends only when its pipe's write end is closed, so a program still running is killed
  // before the joins.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(30));
  }
  for (std::thread& reader : readers_) reader.join();
}

bool Child::WaitForOutput(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait also ends when both pipes have closed, so a program that exits early does not cost
  // the full timeout. The second test of done tells a match from such an end.
  return changed_.wait_for(lock, timeout, [&] { return done(stdout_) || closed_ == 2; }) &&
         done(stdout_);
}

bool Child::WaitForError(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(stderr_) || closed_ == 2; }) &&
         done(stderr_);
}

void Child::Signal(int signal) {
  // After the process has been reaped its number may belong to another one, so nothing is sent.
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

int Child::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (exited_) return code_;
  auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    // waitpid has no timeout of its own, so it is polled without blocking every 20 ms until the
    // deadline.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= end) {
      // A late process is killed and reaped, so no zombie remains, and later calls return the
      // stored -1.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exited_ = true;
      code_ = -1;
      return code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  exited_ = true;
  // An exit with status 3 gives 3; death by a signal gives -1, the same as a time-out.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return code_;
}

int Child::Finish(std::chrono::milliseconds timeout) {
  int code = Wait(timeout);
  std::unique_lock<std::mutex> lock(mutex_);
  // The process can be gone while its last output is still in the pipes, so this waits for both
  // readers. The bound covers a descendant that inherited a pipe and keeps it open.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_ == 2; });
  return code;
}

std::string Child::Stdout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::string Child::Stderr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

void Child::Read(int fd, std::string* into) {
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    into->append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are skipped; a line that is not valid JSON makes parse throw, which ends the
    // whole call.
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// The socket is bound but does not listen, so connections are refused. Keeping it open reserves
// the port for the object's lifetime.
RefusingPort::RefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

TestServer::TestServer(const std::string& simulator, const std::vector<std::string>& flags,
                       const std::vector<std::string>& environment) {
  if (flags.empty()) {
    closed_ = std::make_unique<RefusingPort>();
    port_ = std::to_string(closed_->port());
    return;
  }
  std::vector<std::string> args = {simulator, "--port", "0"};
  args.insert(args.end(), flags.begin(), flags.end());
  child_ = std::make_unique<Child>(args, environment);
  // Its first line is "port N".
  if (child_->WaitForOutput(
          [](const std::string& out) { return out.find('\n') != std::string::npos; },
          std::chrono::seconds(60))) {
    const std::string out = child_->Stdout();
    // For "port 8080" and a newline at index 9, the substring starts at 5 and takes 9 - 5 = 4
    // characters, "8080". Any other first line leaves port_ as it was.
    if (out.rfind("port ", 0) == 0) port_ = out.substr(5, out.find('\n') - 5);
  }
}

TestServer::~TestServer() {
  if (!child_) return;
  // SIGTERM gives the server a chance to shut down by itself; Finish kills it if it is still
  // running after 60 seconds.
  child_->Signal(SIGTERM);
  child_->Finish(std::chrono::seconds(60));
}

TempFile::TempFile(const std::string& content) {
  char name[] = "/tmp/zocalorix-host-test-XXXXXX";
  int fd = mkstemp(name);
  // mkstemp writes the chosen name over the X characters, so the array must be writable and is
  // copied only after the call.
  path_ = name;
  if (fd >= 0) {
    ssize_t ignored = write(fd, content.data(), content.size());
    (void)ignored;
    close(fd);
  }
}

TempFile::~TempFile() { unlink(path_.c_str()); }
