// SPDX-License-Identifier: Apache-2.0
// The simulator's configuration file and the zocalorix-sim program: flags,
// the first output line, credentials from a file or the environment, and
// the reload of a changed configuration.
#include "tools/simulator/simulator_config.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/simulator/http_exchange.h"
#include "tools/simulator/raw_client.h"

namespace zocalorix_sim {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds each ReadUntil call as a whole, however many reads it takes, and is passed to each
// RawExchange.
constexpr milliseconds kWait(10000);

// A scratch directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zocalorix-sim-test-XXXXXX";
    path_ = ::mkdtemp(name) != nullptr ? name : "/tmp";
  }
  ~TempDir() {
    // A name written more than once is listed more than once, and the repeated removal fails
    // without effect. The files have to go first because rmdir removes only an empty directory.
    for (const auto& file : files_) std::remove(file.c_str());
    ::rmdir(path_.c_str());
  }
  // Writes `text` to a fresh file that replaces `name` at once.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string target = path_ + "/" + name;
    const std::string scratch = target + ".new";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. A program watching the target therefore finds the old text or the
    // new, not a part of it.
    std::ofstream(scratch, std::ios::binary) << text;
    std::rename(scratch.c_str(), target.c_str());
    files_.push_back(target);
    return target;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(FileConfigTest, ParsesEveryKey) {
  FileConfig config;
  std::string error;
  ASSERT_TRUE(ParseFileConfig(R"({
      "user": "admin", "password_file": "/p", "auth": true, "fault": "slow",
      "slow_delay_ms": 5, "raw_reply": "x",
      "cameras": [
        {"number": 2, "id": "b", "ip": "10.0.0.2", "is_thermal": 0,
         "max_temperature": 38.5, "min_temperature": 20, "ht_is_alarm": 1,
         "profile": "sequence:1,2", "fault": "reset", "omit": ["ip", "min_temperature"]},
        {"number": 1, "id": "a", "ip": "10.0.0.1", "ht_is_alarm": "auto"}]})",
                              &config, &error))
      << error;
  EXPECT_EQ(config.user, "admin");
  EXPECT_EQ(config.password_file, "/p");
  EXPECT_EQ(config.auth, true);
  EXPECT_EQ(config.fault, Fault::kSlow);
  EXPECT_EQ(config.slow_delay, milliseconds(5));
  EXPECT_EQ(config.raw_reply, "x");
  ASSERT_TRUE(config.cameras.has_value());
  ASSERT_EQ(config.cameras->size(), 2u);
  // Cameras keep the order of the file and are not sorted by number: the first entry is number 2.
  const CameraConfig& b = (*config.cameras)[0];
  EXPECT_EQ(b.number, 2);
  EXPECT_EQ(b.id, "b");
  EXPECT_EQ(b.ip, "10.0.0.2");
  EXPECT_EQ(b.is_thermal, 0);
  EXPECT_EQ(b.reading.max_temperature, 38.5);
  EXPECT_EQ(b.reading.min_temperature, 20.0);
  EXPECT_EQ(b.reading.ht_is_alarm, 1);
  EXPECT_EQ(b.profile.kind, ProfileKind::kSequence);
  // The camera's own fault is stored apart from the file's, which is slow here.
  EXPECT_EQ(b.fault, Fault::kReset);
  EXPECT_TRUE(b.omit_ip);
  EXPECT_TRUE(b.reading.omit_min);
  EXPECT_FALSE(b.reading.omit_max);
  // The word "auto" leaves the optional empty, whereas the 1 of the other camera is stored as a
  // fixed value.
  EXPECT_FALSE((*config.cameras)[1].reading.ht_is_alarm.has_value());

  // Parses into the object filled above, so this also shows that a parse clears what an earlier
  // one left behind.
  ASSERT_TRUE(ParseFileConfig("{}", &config, &error));
  EXPECT_FALSE(config.cameras.has_value()) << "absent keys stay unset";
}

TEST(FileConfigTest, RefusesWhatASimulatorCouldNotServe) {
  struct Case {
    const char* name;
    const char* text;
  };
  // The name identifies the case in a failure message. The duplicate cases differ in the other
  // key, so number and id are each shown to be unique on their own.
  const Case cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"unknown key", R"({"users": "admin"})"},
      {"unknown fault", R"({"fault": "explode"})"},
      {"wrong type", R"({"slow_delay_ms": "5"})"},
      {"zero delay", R"({"slow_delay_ms": 0})"},
      {"camera without id", R"({"cameras": [{"number": 1, "ip": "x"}]})"},
      {"camera number 0", R"({"cameras": [{"number": 0, "id": "a", "ip": "x"}]})"},
      {"empty id", R"({"cameras": [{"number": 1, "id": "", "ip": "x"}]})"},
      {"duplicate number",
       R"({"cameras": [{"number": 1, "id": "a", "ip": "x"}, {"number": 1, "id": "b", "ip": "x"}]})"},
      {"duplicate id",
       R"({"cameras": [{"number": 1, "id": "a", "ip": "x"}, {"number": 2, "id": "a", "ip": "x"}]})"},
      {"bad profile", R"({"cameras": [{"number": 1, "id": "a", "ip": "x", "profile": "sine"}]})"},
      {"bad omit", R"({"cameras": [{"number": 1, "id": "a", "ip": "x", "omit": ["port"]}]})"},
      {"bad alarm", R"({"cameras": [{"number": 1, "id": "a", "ip": "x", "ht_is_alarm": true}]})"},
      {"unknown camera key", R"({"cameras": [{"number": 1, "id": "a", "ip": "x", "port": 1}]})"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an error text from an earlier one cannot satisfy the check for a
    // message.
    FileConfig config;
    std::string error;
    EXPECT_FALSE(ParseFileConfig(c.text, &config, &error)) << "case: " << c.name;
    EXPECT_FALSE(error.empty()) << "case: " << c.name;
  }
}

TEST(MergeSettingsTest, FileOverridesFlagsAndPasswordsComeFromFiles) {
  TempDir dir;
  // Only the first line counts, without its CR LF, and the space inside it is kept: the result is
  // "pa ss".
  const std::string password = dir.Write("password", "pa ss\r\nsecond line\n");
  ServerSettings base;
  base.cameras = QuickCameras(2, Profile());
  base.fault = Fault::kReset;
  ServerSettings merged;
  std::string error;

  FileConfig file;
  file.user = "op";
  file.password_file = password;
  ASSERT_TRUE(MergeSettings(base, file, &merged, &error)) << error;
  // Neither the flags nor the file set this; naming a user is enough to turn the check on.
  EXPECT_TRUE(merged.check_auth);
  EXPECT_EQ(merged.user, "op");
  EXPECT_EQ(merged.password, "pa ss");
  EXPECT_EQ(merged.fault, Fault::kReset) << "kept from the flags";
  EXPECT_EQ(merged.cameras.size(), 2u);

  // Now the file names a user while neither it nor the flags supply a password.
  file.password_file.reset();
  EXPECT_FALSE(MergeSettings(base, file, &merged, &error)) << "a user without a password";
  EXPECT_THAT(error, HasSubstr("no password"));
  file.password_file = "/nonexistent/password";
  EXPECT_FALSE(MergeSettings(base, file, &merged, &error)) << "unreadable password file";

  FileConfig off;
  off.auth = false;
  // An empty list is not the same as an absent one: it replaces the two cameras of the flags with
  // none, where an absent list would keep them.
  off.cameras = std::vector<CameraConfig>();
  // The flags now ask for authentication with a complete login, so the false in the file has
  // something to override.
  base.check_auth = true;
  base.user = "op";
  base.password_set = true;
  ASSERT_TRUE(MergeSettings(base, off, &merged, &error)) << error;
  EXPECT_FALSE(merged.check_auth);
  EXPECT_TRUE(merged.cameras.empty());
}

TEST(QuickCamerasTest, NumbersIdsAndAddressesAreDistinct) {
  const auto cameras = QuickCameras(300, Profile());
  ASSERT_EQ(cameras.size(), 300u);
  EXPECT_EQ(cameras[0].id, "cam1");
  EXPECT_EQ(cameras[0].ip, "10.0.0.1");
  EXPECT_EQ(cameras[299].number, 300);
  // Past 255 the number carries into the third octet: 300 = 1 * 256 + 44, hence the ending 1.44.
  // The index is one less than the camera's number.
  EXPECT_EQ(cameras[299].ip, "10.0.1.44");
  ThermalSimulator sim;
  EXPECT_TRUE(sim.ReplaceCameras(cameras));
}

// The zocalorix-sim program in a child process, its output on pipes.
class SimProcess {
 public:
  SimProcess(const std::vector<std::string>& arguments, const std::string& password = "",
             bool with_password = false) {
    int out[2];
    int err[2];
    // Close-on-exec drops the original pipe ends when the program starts. The copies that dup2
    // makes do not inherit the flag, so the program keeps just its two output streams.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Set or removed explicitly, so a value in the environment of the test run cannot change the
      // outcome.
      if (with_password) {
        ::setenv("ZOCALORIX_SIM_PASSWORD", password.c_str(), 1);
      } else {
        ::unsetenv("ZOCALORIX_SIM_PASSWORD");
      }
      std::vector<char*> argv;
      std::string program = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";
      argv.push_back(program.data());
      // execv wants writable char pointers, which the const arguments cannot give. The copies live
      // until the program replaces this process; if that fails, the child exits with 127 and does
      // not go on running tests.
      std::vector<std::string> copies = arguments;
      for (auto& argument : copies) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends, so a read here reports the end of the pipe once the
    // child's are closed too. Wait() depends on that.
    out_.Reset(out[0]);
    err_.Reset(err[0]);
  }
  ~SimProcess() {
    // Once reaped, the pid may belong to another process. A pid of -1 must not reach kill either,
    // since there it addresses every process the caller may signal.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads `fd` into `buffer` until it holds `text` or the pipe ends.
  bool ReadUntil(bool from_stderr, const std::string& text) {
    // The buffer keeps everything read so far, so text that arrived during an earlier call matches
    // at once. To wait for a second occurrence of the same message, a caller would need a
    // different text.
    std::string& buffer = from_stderr ? err_text_ : out_text_;
    const int fd = from_stderr ? err_.Get() : out_.Get();
    const auto deadline = Clock::now() + kWait;
    while (buffer.find(text) == std::string::npos) {
      // Recomputed on each pass, so a slow trickle of output cannot extend the wait: after 3 s of
      // reading, poll gets at most 7000 ms.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) {
        // Only the end of standard error is recorded. A timeout returns above without touching the
        // flag, which lets Wait() tell the two apart.
        ended_ = ended_ || from_stderr;
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  // The port of the first output line, or 0.
  uint16_t Port() {
    if (!ReadUntil(false, "\n")) return 0;
    unsigned port = 0;
    char newline = 0;
    // Both conversions must succeed and the character right after the digits must be the line end.
    // "port 8080" and a newline give 8080, while "port 80x" stores 'x' and gives 0.
    if (std::sscanf(out_text_.c_str(), "port %u%c", &port, &newline) != 2 || newline != '\n') {
      return 0;
    }
    return static_cast<uint16_t>(port);
  }

  // Waits for the exit, which the end of its standard error marks; the exit
  // status, or -1 (after a kill) when it does not come within kWait.
  int Wait() {
    // A NUL byte is not expected in the program's text, so this reads until the pipe ends or the
    // time is up, and collects all of standard error on the way.
    const bool ended = !ReadUntil(true, std::string(1, '\0')) && ended_;
    // Without the kill, the waitpid below could block forever on a program that does not stop.
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int number) { ::kill(pid_, number); }
  const std::string& Stdout() const { return out_text_; }
  const std::string& Stderr() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool ended_ = false;  // standard error reached its end
  UniqueFd out_;
  UniqueFd err_;
  std::string out_text_;
  std::string err_text_;
};

// The credentials are the finished Base64 of "user:password". The tests leave them out to see the
// 401 reply, or to show that no login is needed.
RawReply List(uint16_t port, const std::string& credentials = std::string()) {
  return RawExchange(port, CoreRequest(port, "get_camera_list", credentials), kWait);
}

TEST(SimProgramTest, HelpDocumentsEveryFlagAndTheFileFormat) {
  SimProcess process({"--help"});
  EXPECT_EQ(process.Wait(), 0);
  // Wait() reads only standard error. The help text stays in the pipe after the exit and is
  // collected here up to its end, so the false result is expected.
  process.ReadUntil(false, std::string(1, '\0'));
  for (const char* text :
       {"--port", "--bind", "--config", "--user", "--password-file", "--cameras", "--profile",
        "--fault", "--slow-delay-ms", "--duration", "ZOCALORIX_SIM_PASSWORD", "\"port <N>\"",
        "\"cameras\"", "\"omit\"", "unterminated-stream", "fever[:"}) {
    EXPECT_THAT(process.Stdout(), HasSubstr(text));
  }
}

TEST(SimProgramTest, RefusesBadFlagsWithoutServing) {
  // Each case is a flag and its value, and the messages below index both. The user case relies on
  // SimProcess removing the password variable, and 70000 is above the largest port, 65535.
  const std::vector<std::vector<std::string>> cases = {
      {"--bind", "0.0.0.0"},
      {"--fault", "explode"},
      {"--profile", "sine"},
      {"--user", "admin"},
      {"--port", "70000"},
      {"--password", "x"},
      {"--config", "/nonexistent/file.json"},
  };
  for (const auto& arguments : cases) {
    SimProcess process(arguments);
    EXPECT_NE(process.Wait(), 0) << "case: " << arguments[0] << " " << arguments[1];
    EXPECT_EQ(process.Stdout().find("port "), std::string::npos)
        << "case: " << arguments[0] << " " << arguments[1];
  }
}

TEST(SimProgramTest, QuickSetupWithEnvironmentPasswordAndDuration) {
  // The 30 s is a backstop in case the test dies. It exceeds kWait, so the exit checked at the end
  // comes from the signal and not from the duration.
  SimProcess process({"--port", "0", "--cameras", "3", "--user", "op", "--profile", "sequence:38.2",
                      "--duration", "30"},
                     "from env", true);
  const uint16_t port = process.Port();
  ASSERT_NE(port, 0) << process.Stderr();
  EXPECT_THAT(List(port).bytes, StartsWith("HTTP/1.0 401"));
  const std::string credentials = Base64Encode("op:from env");
  EXPECT_THAT(List(port, credentials).bytes,
              HasSubstr("camera_number=3\r\ncamera1_is_thermal=1\r\ncamera1_id=cam1\r\n"));
  EXPECT_THAT(
      RawExchange(port, CoreRequest(port, "get_thermal_status&camera_id=cam3", credentials), kWait)
          .bytes,
      HasSubstr("max_temperature=38.2\r\n"));
  process.Signal(SIGINT);
  EXPECT_EQ(process.Wait(), 0);
  // Wait() has read standard error to its end, so the search covers the whole run.
  EXPECT_EQ(process.Stderr().find("from env"), std::string::npos) << "the password leaked";
}

TEST(SimProgramTest, EndsByItselfAfterTheDuration) {
  SimProcess process({"--duration", "0.2"});
  // Reading the port first shows that the program did serve before it ended.
  ASSERT_NE(process.Port(), 0);
  EXPECT_EQ(process.Wait(), 0);
}

TEST(SimProgramTest, ReloadsTheConfigurationWhenItChanges) {
  TempDir dir;
  const std::string password = dir.Write("password", "s3cret\n");
  const std::string config =
      dir.Write("sim.json", R"({"user": "admin", "password_file": ")" + password +
                                R"(", "cameras": [{"number": 1, "id": "a", "ip": "10.9.9.1"}]})");
  // The file's single camera has to win over the five of the flag, which the count of 1 below
  // confirms.
  SimProcess process({"--config", config, "--cameras", "5"});
  const uint16_t port = process.Port();
  ASSERT_NE(port, 0) << process.Stderr();
  const std::string credentials = Base64Encode("admin:s3cret");
  EXPECT_THAT(List(port).bytes, StartsWith("HTTP/1.0 401"));
  EXPECT_THAT(List(port, credentials).bytes, HasSubstr("camera_number=1\r\n"));

  // This version names no user. The login check goes away with it, so a reload does not carry over
  // settings from the previous file.
  dir.Write("sim.json", R"({"fault": "http11", "cameras": [
      {"number": 1, "id": "a", "ip": "10.9.9.1"}, {"number": 2, "id": "b", "ip": "10.9.9.2"}]})");
  // The message has to come first; a request sent earlier could still be answered from the old
  // configuration.
  ASSERT_TRUE(process.ReadUntil(true, "reloaded")) << process.Stderr();
  const std::string reply = List(port).bytes;
  // The http11 fault shows in the status line, where the earlier reply had HTTP/1.0.
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200")) << "credentials are no longer checked";
  EXPECT_THAT(reply, HasSubstr("camera_number=2\r\n"));

  dir.Write("sim.json", "{ broken");
  ASSERT_TRUE(process.ReadUntil(true, "keeping the previous configuration")) << process.Stderr();
  // Still two cameras: a file that does not parse replaces nothing, and the program goes on
  // serving.
  EXPECT_THAT(List(port).bytes, HasSubstr("camera_number=2\r\n"));

  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(process.Stderr().find("s3cret"), std::string::npos) << "the password leaked";
}

}  // namespace
}  // namespace zocalorix_sim
