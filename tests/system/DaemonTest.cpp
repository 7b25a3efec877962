// The daemon and service frameworks as a program runs them: tools/daemontool
// started through its subreaper mode (so that a detached daemon is adopted
// by that process, never by this one), as root, switching to nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "system/ServicesUnit.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

const std::string kTool = DAEMONTOOL_PATH;

// A file of /proc/<Pid>/ ("" once the process is gone, also when it goes
// while the file is read).
std::string ProcFile(pid_t Pid, const std::string& Name) {
  const std::string path = "/proc/" + std::to_string(Pid) + "/" + Name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, size_t(got));
  close(fd);
  return text;
}

// True while Pid is a process that has not ended (a zombie has).
bool Alive(pid_t Pid) {
  const std::string text = ProcFile(Pid, "stat");
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// A field of /proc/<Pid>/status ("" when missing).
std::string StatusField(pid_t Pid, const std::string& Name) {
  std::istringstream status(ProcFile(Pid, "status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, Name.size() + 1, Name + ":") == 0) {
      const size_t value = line.find_first_not_of(" \t", Name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  return {};
}

std::string ReadOr(const std::string& Path) {
  return quilltest::PathExists(Path) ? quilltest::ReadFileBytes(Path) : std::string();
}

class DaemonFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon tests switch users: they need root";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    nobody_uid_ = nobody->pw_uid;
    // The PID file is made after the switch: its folder is nobody's.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    run_ = dir_.file("run");
    ASSERT_EQ(mkdir(run_.c_str(), 0755), 0);
    ASSERT_EQ(chown(run_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    record_ = run_ + "/record";
    quilltest::WriteFileBytes(record_, "");
    ASSERT_EQ(chmod(record_.c_str(), 0666), 0);
    pid_file_ = run_ + "/daemon.pid";
  }

  void TearDown() override {
    // Every daemon ends by its pid before the test ends; one still running
    // fails the test.
    for (const pid_t pid : daemons_) {
      if (!Alive(pid)) continue;
      ADD_FAILURE() << "daemon " << pid << " was left running";
      kill(pid, SIGKILL);
    }
    for (auto& reaper : reapers_) {
      if (!reaper->Wait(5000)) ADD_FAILURE() << "the subreaper did not end\n" << reaper->output();
    }
  }

  // Starts daemontool MODE ARGS under a subreaper of its own.
  quilltest::ChildProcess& Start(const std::vector<std::string>& Args) {
    quilltest::ChildOptions options;
    options.program = kTool;
    options.args = {"subreaper", kTool};
    options.args.insert(options.args.end(), Args.begin(), Args.end());
    options.dir = run_;
    reapers_.push_back(std::make_unique<quilltest::ChildProcess>());
    EXPECT_TRUE(reapers_.back()->Start(options));
    return *reapers_.back();
  }

  // The detached daemon arguments over the test's folder.
  std::vector<std::string> DaemonArgs(const std::string& Mode = "daemon") const {
    return {Mode, "--detach", "--pid", pid_file_, "--user", "nobody", "--record", record_};
  }

  // Waits until the subreaper saw the detaching parent end; its exit code,
  // -1 when it did not within LimitMs.
  static int ParentExit(quilltest::ChildProcess& Reaper, int LimitMs = 10000) {
    int code = -1;
    quilltest::Eventually(
        [&] {
          const std::string output = Reaper.output();
          const size_t at = output.find("child exit ");
          if (at == std::string::npos) return false;
          code = std::atoi(output.c_str() + at + 11);
          return true;
        },
        LimitMs);
    return code;
  }

  // The daemon's pid from its PID file, remembered for the end of the test.
  pid_t DaemonPid() {
    const pid_t pid = pid_t(std::atoi(ReadOr(pid_file_).c_str()));
    if (pid > 0) daemons_.push_back(pid);
    return pid;
  }

  bool Recorded(const std::string& Line, int LimitMs = 5000) {
    return quilltest::Eventually(
        [&] { return ReadOr(record_).find(Line + "\n") != std::string::npos; }, LimitMs);
  }

  quilltest::TempDir dir_;
  std::string run_, record_, pid_file_;
  uid_t nobody_uid_ = 0;
  std::vector<pid_t> daemons_;
  std::vector<std::unique_ptr<quilltest::ChildProcess>> reapers_;
};

TEST_F(DaemonFramework, DetachedDaemonRunsAsNobodyWithTwoCapabilities) {
  // A stale PID file, longer than any new pid.
  quilltest::WriteFileBytes(pid_file_, "123456789012");
  ASSERT_EQ(chown(pid_file_.c_str(), nobody_uid_, 0), 0);
  std::vector<std::string> args = DaemonArgs();
  args.insert(args.end(), {"--delay-switch", "600"});
  const auto start = std::chrono::steady_clock::now();
  quilltest::ChildProcess& reaper = Start(args);
  ASSERT_EQ(ParentExit(reaper), 0) << reaper.output();
  // The parent ended only after the child's switch: the PID file was there.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadOr(pid_file_), std::to_string(pid));
  EXPECT_TRUE(Recorded("switched uid=65534 euid=65534 gid=65534 egid=65534"));
  EXPECT_TRUE(Recorded("form created uid=65534 euid=65534 gid=65534 egid=65534"));
  EXPECT_EQ(StatusField(pid, "PPid"), std::to_string(reaper.pid()));
  EXPECT_EQ(StatusField(pid, "Uid"), "65534\t65534\t65534\t65534");
  for (const char* set : {"CapPrm", "CapEff", "CapInh"})
    EXPECT_EQ(StatusField(pid, set), "0000000000000420") << set;
  quilltest::ChildOptions getpcaps;
  getpcaps.program = "/usr/sbin/getpcaps";
  getpcaps.args = {std::to_string(pid)};
  const quilltest::ChildResult pcaps = quilltest::RunChild(getpcaps);
  EXPECT_NE(pcaps.output.find("cap_kill,cap_net_bind_service=eip"), std::string::npos)
      << pcaps.output;
  // The PID file is locked for the daemon's life.
  const int fd = open(pid_file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(fd);

  // SIGHUP is handled and the loop goes on; SIGTERM ends it and the PID
  // file goes.
  kill(pid, SIGHUP);
  EXPECT_TRUE(Recorded("signal 1"));
  quilltest::SleepMs(300);
  EXPECT_TRUE(Alive(pid));
  EXPECT_TRUE(quilltest::PathExists(pid_file_));
  kill(pid, SIGTERM);
  EXPECT_TRUE(Recorded("run ended"));
  EXPECT_TRUE(quilltest::Eventually([&] { return !Alive(pid); }));
  EXPECT_FALSE(quilltest::PathExists(pid_file_));
  EXPECT_NE(ReadOr(record_).find("signal 15\nform freed\nrun ended\n"), std::string::npos)
      << ReadOr(record_);
  ASSERT_TRUE(reaper.Wait(5000));
  EXPECT_NE(reaper.output().find("reaped " + std::to_string(pid) + " exit 0"), std::string::npos)
      << reaper.output();
}

TEST_F(DaemonFramework, FailedStartEndsTheParentWithOne) {
  // A folder nobody may not write into.
  const std::string closed = dir_.file("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"unknown user", {"daemon", "--detach", "--pid", pid_file_, "--user", "no-such-user-quill"}},
      {"missing working folder",
       {"daemon", "--detach", "--pid", pid_file_, "--user", "nobody", "--workdir",
        dir_.file("missing")}},
      {"PID file not writable",
       {"daemon", "--detach", "--pid", closed + "/daemon.pid", "--user", "nobody"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quilltest::ChildProcess& reaper = Start(c.args);
    EXPECT_EQ(ParentExit(reaper), 1) << reaper.output();
    // No daemon goes on after a start reported failed.
    ASSERT_TRUE(reaper.Wait(5000)) << reaper.output();
    EXPECT_EQ(reaper.output().find("exit 0"), std::string::npos) << reaper.output();
    EXPECT_FALSE(quilltest::PathExists(pid_file_));
  }
}

TEST_F(DaemonFramework, SecondDaemonWaitsForThePidFile) {
  quilltest::ChildProcess& first = Start(DaemonArgs());
  ASSERT_EQ(ParentExit(first), 0) << first.output();
  const pid_t first_pid = DaemonPid();
  ASSERT_GT(first_pid, 0);
  quilltest::ChildProcess& second = Start(DaemonArgs("service"));
  // Its parent keeps waiting while the first holds the lock.
  EXPECT_EQ(ParentExit(second, 1000), -1) << second.output();
  kill(first_pid, SIGTERM);
  ASSERT_EQ(ParentExit(second), 0) << second.output();
  const pid_t second_pid = DaemonPid();
  ASSERT_GT(second_pid, 0);
  EXPECT_NE(second_pid, first_pid);
  EXPECT_EQ(ReadOr(pid_file_), std::to_string(second_pid));
  kill(second_pid, SIGTERM);
  EXPECT_TRUE(quilltest::Eventually([&] { return !Alive(second_pid) && !Alive(first_pid); }));
}

TEST_F(DaemonFramework, AfterShutdownTheSignalsActAgain) {
  std::vector<std::string> args = DaemonArgs();
  args.insert(args.end(), {"--after-shutdown", "wait"});
  quilltest::ChildProcess& reaper = Start(args);
  ASSERT_EQ(ParentExit(reaper), 0) << reaper.output();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Recorded("form created uid=65534 euid=65534 gid=65534 egid=65534"));
  kill(pid, SIGTERM);
  ASSERT_TRUE(Recorded("waiting"));
  EXPECT_FALSE(quilltest::PathExists(pid_file_));
  EXPECT_TRUE(Alive(pid));
  // Shutdown put the default action back: SIGTERM now ends the process.
  kill(pid, SIGTERM);
  ASSERT_TRUE(reaper.Wait(5000)) << reaper.output();
  EXPECT_NE(reaper.output().find("reaped " + std::to_string(pid) + " signal 15"), std::string::npos)
      << reaper.output();
}

TEST_F(DaemonFramework, SignalsNotHookedKeepTheirDefaultAction) {
  std::vector<std::string> args = DaemonArgs();
  args.insert(args.end(), {"--hooks", "TIQC"});
  quilltest::ChildProcess& reaper = Start(args);
  ASSERT_EQ(ParentExit(reaper), 0) << reaper.output();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Recorded("form created uid=65534 euid=65534 gid=65534 egid=65534"));
  kill(pid, SIGHUP);
  ASSERT_TRUE(reaper.Wait(5000)) << reaper.output();
  EXPECT_NE(reaper.output().find("reaped " + std::to_string(pid) + " signal 1"), std::string::npos)
      << reaper.output();
}

// A child that dies before it released its parent: the parent ends with 1
// instead of waiting on.
TEST_F(DaemonFramework, ChildDyingBeforeTheSwitchEndsTheParentWithOne) {
  std::vector<std::string> args = DaemonArgs();
  args.insert(args.end(), {"--delay-switch", "10000"});
  quilltest::ChildProcess& reaper = Start(args);
  pid_t child = 0;
  ASSERT_TRUE(quilltest::Eventually([&] {
    const std::string record = ReadOr(record_);
    const size_t at = record.find("initialized pid=");
    if (at != std::string::npos) child = pid_t(std::atoi(record.c_str() + at + 16));
    return child > 0;
  }));
  daemons_.push_back(child);
  kill(child, SIGKILL);
  EXPECT_EQ(ParentExit(reaper), 1) << reaper.output();
}

// The folder is entered twice, in Initialize and again before the PID file
// is made: a relative name leads to the same folder both times.
TEST_F(DaemonFramework, RelativeWorkingFolder) {
  ASSERT_EQ(mkdir((run_ + "/work").c_str(), 0755), 0);
  std::vector<std::string> args = DaemonArgs();
  args.insert(args.end(), {"--workdir", "work"});
  quilltest::ChildProcess& reaper = Start(args);  // started in run_
  ASSERT_EQ(ParentExit(reaper), 0) << reaper.output();
  const pid_t pid = DaemonPid();
  ASSERT_GT(pid, 0);
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string(),
            run_ + "/work");
  kill(pid, SIGTERM);
  EXPECT_TRUE(quilltest::Eventually([&] { return !Alive(pid); }));
}

TEST_F(DaemonFramework, CreateFormBeforeTheSwitchEndsRunAtOnce) {
  quilltest::ChildOptions options;
  options.program = kTool;
  options.args = {
      "daemon", "--form-before-switch", "--pid", pid_file_, "--user", "nobody", "--record",
      record_};
  const quilltest::ChildResult result = quilltest::RunChild(options, 10000);
  EXPECT_EQ(result.ExitCode(), 0) << result.output;
  EXPECT_NE(
      result.output.find("TRWAPP programmer error: SwitchToProcessUser not called, terminating\n"),
      std::string::npos)
      << result.output;
  EXPECT_NE(ReadOr(record_).find("form created uid=0 euid=0"), std::string::npos);
  EXPECT_NE(ReadOr(record_).find("run ended\n"), std::string::npos);
  EXPECT_FALSE(quilltest::PathExists(pid_file_));
}

// ---------------------------------------------------------------------------
// Without root

TEST(DaemonSwitches, NodaemonAndFpcdebugKeepTheProgramInTheForeground) {
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{}, "DaemonizeFlag=1 IsFpcDebugRun=0 ParamCount=1"},
      {{"-nodaemon"}, "DaemonizeFlag=0 IsFpcDebugRun=0 ParamCount=2"},
      {{"--NoDaemon"}, "DaemonizeFlag=0 IsFpcDebugRun=0 ParamCount=2"},
      {{"/SYSTRAY"}, "DaemonizeFlag=0 IsFpcDebugRun=0 ParamCount=2"},
      {{"-fpcdebug", "x"}, "DaemonizeFlag=0 IsFpcDebugRun=1 ParamCount=3"},
      {{"nodaemon"}, "DaemonizeFlag=1 IsFpcDebugRun=0 ParamCount=2"},
  };
  for (const auto& c : cases) {
    quilltest::ChildOptions options;
    options.program = kTool;
    options.args = {"flags"};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    const quilltest::ChildResult result = quilltest::RunChild(options, 10000);
    EXPECT_EQ(result.output, std::string(c.expected) + "\n");
  }
}

TEST(DaemonSwitches, UnhandledExceptionIsReportedAndKillsTheProcess) {
  quilltest::TempDir dir;
  quilltest::ChildOptions options;
  options.program = kTool;
  options.args = {"daemon", "--pid", dir.file("d.pid"), "--fail", "throw"};
  const quilltest::ChildResult result = quilltest::RunChild(options, 10000);
  EXPECT_EQ(result.Signal(), SIGKILL) << result.output;
  EXPECT_NE(result.output.find("An unhandled exception occurred at  $"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(":\nException: provoked failure\n  $"), std::string::npos)
      << result.output;
}

}  // namespace
