// User switch, capabilities, shared semaphore and standard streams. What
// changes the whole process runs in tools/daemontool, a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "system/SafeCalls.h"
#include "system/UserServices.h"
#include "tests/support/ChildRun.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

using namespace sys;

namespace {

const std::string kTool = DAEMONTOOL_PATH;

quilltest::ChildResult RunTool(const std::vector<std::string>& Args, const std::string& Dir = "") {
  quilltest::ChildOptions options;
  options.program = kTool;
  options.args = Args;
  options.dir = Dir;
  return quilltest::RunChild(options, 20000);
}

// Real and effective ids are expected to be equal, so a switch that moved just one of them fails.
// The text has to match what the tool prints.
std::string Ids(uid_t Uid, gid_t Gid) {
  return "uid=" + std::to_string(Uid) + " euid=" + std::to_string(Uid) +
         " gid=" + std::to_string(Gid) + " egid=" + std::to_string(Gid);
}

TEST(UserServices, SwitchToUserInAChild) {
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  // The group is the account's primary one from the password database, so the test expects to be
  // run under that group.
  const std::string self = Ids(me->pw_uid, me->pw_gid);
  struct Case {
    std::vector<std::string> users;
    std::string expected;
  };
  // For an unknown name getpwnam returns null without setting an error, hence the text "0:
  // Success". An empty name is refused without any error line.
  std::vector<Case> cases = {
      // The user the process already is: true, nothing changed.
      {{me->pw_name}, "result=1 " + self},
      {{"no-such-user-quill"}, "ERROR: getpwnam(): 0: Success\nresult=0 " + self},
      {{""}, "result=0 " + self},
  };
  // This lookup may reuse the storage that me points to, so what is needed from me has been copied
  // into strings before it.
  const passwd* nobody = getpwnam("nobody");
  // Switching to another user needs root; without it just the three cases above run.
  if (geteuid() == 0 && nobody != nullptr) {
    const std::string as_nobody = "result=1 " + Ids(nobody->pw_uid, nobody->pw_gid);
    // The second switch is to the user it already is: no initgroups, which
    // nobody could not call.
    cases.push_back({{"nobody", "nobody"},
                     as_nobody + " groups=" + std::to_string(nobody->pw_gid) + "\n" + as_nobody});
    // Unprivileged now: the way back fails at initgroups.
    cases.push_back({{"nobody", "root"},
                     as_nobody + " groups=" + std::to_string(nobody->pw_gid) +
                         "\nERROR: initgroups(): 1: Operation not permitted\nresult=0 " +
                         Ids(nobody->pw_uid, nobody->pw_gid)});
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = {"switchuser"};
    // All names go to one process, so the second switch starts from the state the first one left.
    args.insert(args.end(), c.users.begin(), c.users.end());
    const quilltest::ChildResult result = RunTool(args);
    // The tool exits with 0 also when a switch is refused; the outcome is in the printed result.
    EXPECT_EQ(result.ExitCode(), 0) << result.output;
    // Group lists of the unchanged cases depend on the test's own groups.
    EXPECT_EQ(result.output.compare(0, c.expected.size(), c.expected), 0)
        << "users " << testing::PrintToString(c.users) << "\n"
        << result.output;
  }
}

TEST(UserServices, KeepCapabilitiesLeavesOnlyTheTwo) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const quilltest::ChildResult result = RunTool({"keepcaps", "nobody"});
  EXPECT_EQ(result.ExitCode(), 0) << result.output;
  // The ids must already be those of nobody while the capabilities are still held, and the
  // keepcaps flag must read 0 again at the end.
  EXPECT_NE(result.output.find("switched=1 kept=1 " + Ids(nobody->pw_uid, nobody->pw_gid) +
                               " keepcaps=0\n"),
            std::string::npos)
      << result.output;
  // The mask 0x420 is 0x400 + 0x20, bits 10 and 5, so exactly two capabilities remain in the
  // inheritable, permitted and effective sets. The ambient set must be empty.
  for (const char* line : {"CapInh:\t0000000000000420\n", "CapPrm:\t0000000000000420\n",
                           "CapEff:\t0000000000000420\n", "CapAmb:\t0000000000000000\n"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
}

TEST(UserServices, RedirectStdIOToLogFilesOrNowhere) {
  for (const bool logs : {true, false}) {
    // A new directory per round, so log files of the first round cannot be found in the second.
    quilltest::TempDir dir;
    const quilltest::ChildResult result =
        logs ? RunTool({"redirect", "stdout", "stderr"}, dir.path())
             : RunTool({"redirect"}, dir.path());
    EXPECT_EQ(result.ExitCode(), 0) << result.output;
    EXPECT_EQ(result.output, "");  // nothing reached the old streams
    // The log names contain the child's pid, which RunTool does not hand out here, so it is read
    // from a file in the child's directory.
    const std::string pid = quilltest::ReadFileBytes(dir.file("pid.txt"));
    const std::string out = dir.file("log_stdout_" + pid + ".txt");
    const std::string err = dir.file("log_stderr_" + pid + ".txt");
    EXPECT_EQ(quilltest::PathExists(out), logs);
    EXPECT_EQ(quilltest::PathExists(err), logs);
    if (!logs) continue;
    EXPECT_EQ(quilltest::ReadFileBytes(out), "to stdout, input zeros\n");
    EXPECT_EQ(quilltest::ReadFileBytes(err), "to stderr\n");
    struct stat status {};
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    // 0137 covers the permission bits outside 0640: owner execute, group write and execute, and
    // everything for others. A stricter umask that gives 0600 passes too.
    EXPECT_EQ(status.st_mode & 0137, 0u);  // at most 0640
  }
}

TEST(UserServices, RedirectStreamNamesAndFallBacks) {
  quilltest::TempDir dir;
  // The content shows afterwards whether the tool wrote through the link.
  quilltest::WriteFileBytes(dir.file("target.txt"), "keep");
  ASSERT_EQ(symlink(dir.file("target.txt").c_str(), dir.file("link.txt").c_str()), 0);
  const struct {
    const char* format;
    const char* file;  // where the line lands ("" for nowhere); %d: the pid
  } cases[] = {
      {"log_%d.txt", "log_%d.txt"},
      {"plain.txt", "plain.txt"},
      {"missing/dir/x.txt", ""},
      {"link.txt", ""},  // a link at the name is not followed
  };
  for (const auto& c : cases) {
    // Started by hand instead of through RunTool because the pid is needed to work out the file
    // name.
    quilltest::ChildProcess child;
    quilltest::ChildOptions options;
    options.program = kTool;
    options.args = {"redirectstream", c.format};
    options.dir = dir.path();
    ASSERT_TRUE(child.Start(options));
    ASSERT_TRUE(child.Wait(20000));
    const quilltest::ChildResult result = child.result();
    EXPECT_EQ(result.ExitCode(), 0) << result.output;
    std::string file = c.file;
    // With pid 123, log_%d.txt becomes log_123.txt; names without %d stay as they are.
    if (const size_t at = file.find("%d"); at != std::string::npos)
      file.replace(at, 2, std::to_string(child.pid()));
    if (file.empty()) {
      // The line must not fall back to the old stream when the file cannot be opened.
      EXPECT_EQ(result.output, "") << c.format;
    } else {
      EXPECT_EQ(quilltest::ReadFileBytes(dir.file(file)), "redirected line\n") << c.format;
    }
  }
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("target.txt")), "keep");
  // A missing directory must not be created on the way to the file.
  EXPECT_FALSE(quilltest::PathExists(dir.file("missing")));
}

TEST(UserServices, ChownToUser) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("f"), "x");
  EXPECT_FALSE(ChownToUser(dir.file("f"), "no-such-user-quill"));
  EXPECT_FALSE(ChownToUser(dir.file("missing"), "root"));
  const passwd* nobody = getpwnam("nobody");
  // Giving a file to another user needs root. The two failures above hold without it, so the test
  // ends here as passed and not as skipped.
  if (geteuid() != 0 || nobody == nullptr) return;
  EXPECT_TRUE(ChownToUser(dir.file("f"), "nobody"));
  struct stat status {};
  ASSERT_EQ(stat(dir.file("f").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, nobody->pw_uid);
  // The group has to follow as well, to the user's primary group.
  EXPECT_EQ(status.st_gid, nobody->pw_gid);
}

TEST(UserServices, HomeDirAndExpandHome) {
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  // The expected directory comes from the password entry of the real user id, not from the
  // environment.
  EXPECT_EQ(HomeDir(), me->pw_dir);
  // A "~/" at the very start is replaced by the home directory. A lone "~", another user's
  // "~user/" and a tilde further inside stay unchanged.
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"~/notes/a.txt", std::string(me->pw_dir) + "/notes/a.txt"},
      {"~/", std::string(me->pw_dir) + "/"},
      {"/abs/~/x", "/abs/~/x"},
      {"~user/x", "~user/x"},
      {"~", "~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHome(c.path), c.expected) << c.path;
}

TEST(UserServices, SharedSemaphoreSignalsAcrossFork) {
  // Semaphore and status must lie in memory shared across fork; in ordinary memory the child would
  // change its own copy and the parent would wait forever.
  sem_t* semaphore = CreateSharedSemaphore();
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(SharedSemaphoreStatus(semaphore).load(), 0);
  EXPECT_EQ(SafeSemTryWait(semaphore), -1);  // created at 0
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stored before the post, so the parent reads 7 as soon as its wait returns.
    SharedSemaphoreStatus(semaphore).store(7);
    sem_post(semaphore);
    // Leaves without exit handlers or flushing stdio buffers copied from the parent, and without
    // going on through the remaining tests.
    _exit(0);
  }
  EXPECT_EQ(SafeSemWait(semaphore), 0);
  EXPECT_EQ(SharedSemaphoreStatus(semaphore).load(), 7);
  int status = 0;
  // Collects the ended child so that it does not stay behind as a zombie.
  EXPECT_EQ(SafeWait(child, &status), child);
  DestroySharedSemaphore(semaphore);
  // Null must be accepted and do nothing.
  DestroySharedSemaphore(nullptr);
}

TEST(UserServices, WriteConsoleLineTrims) {
  // Title and text are joined by one space, and the blanks before the title and after the text are
  // dropped.
  EXPECT_EQ(
      quilltest::CaptureStdout([] { EXPECT_TRUE(WriteConsoleLine("  Title", "some text \t")); }),
      "Title some text\n");
  // With both parts empty nothing but the line end remains, even with 5 as the third argument.
  EXPECT_EQ(quilltest::CaptureStdout([] { WriteConsoleLine("", "", 5); }), "\n");
}

}  // namespace
