/*
 * Tests StartChild by running real programs, mostly /bin/sh, and checking what they saw: exit
 * status, text sent through a pipe or into a report file, and entries under /proc. A started child
 * has a positive Pid even when its exec failed; ExecErrno tells the two apart. Each child is
 * reaped through WaitStatus, and a report file is read only after that, when it is complete. Pipe
 * tests instead close their own write end, read to end of file and then reap.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>

#include "system/ChildStart.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::ReadFileBytes;
using quilltest::TempDir;

namespace {

// Returns the raw status for the WIFEXITED family of macros. A failed wait is recorded as a test
// failure, but the calling test goes on.
int WaitStatus(pid_t pid) {
  int status = 0;
  EXPECT_EQ(SafeWaitPid(pid, &status, 0), pid);
  return status;
}

// Runs Script with /bin/sh -c; Setup may change the options first.
TChildStartResult RunShell(const std::string& script,
                           void (*setup)(TChildStartOptions&) = nullptr) {
  TChildStartOptions options;
  options.Program = "/bin/sh";
  // The first argument is the program's own name, argv[0], so the shell's options begin with the
  // second.
  options.Arguments = {"sh", "-c", script};
  if (setup != nullptr) setup(options);
  return StartChild(options);
}

TEST(ChildStart, RunsTheProgramAndReportsNoExecError) {
  const TChildStartResult r = RunShell("exit 7");
  ASSERT_GT(r.Pid, 0);
  EXPECT_EQ(r.ExecErrno, 0);
  const int status = WaitStatus(r.Pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The failed child must still be reaped. Its death by SIGKILL cannot be mistaken for an exit code
// chosen by the program.
TEST(ChildStart, AFailedExecReachesTheParentAndTheChildIsKilled) {
  const struct {
    std::string Program;
    int Errno;
  } cases[] = {
      {"/nonexistent/program", ENOENT},
      {"/dev/null", EACCES},  // not executable
      {"no-such-program-in-path", ENOENT},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    TChildStartOptions options;
    options.Program = c.Program;
    const TChildStartResult r = StartChild(options);
    ASSERT_GT(r.Pid, 0) << c.Program;
    EXPECT_EQ(r.ExecErrno, c.Errno) << c.Program;
    const int status = WaitStatus(r.Pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.Program;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
}

// With 0 and 1 closed, the next descriptors opened get these lowest free numbers, the very ones
// that the child's standard input and output need. Both a failing and a working start are tried in
// that state.
TEST(ChildStart, WorksWhileThisProcessHasNoStandardInputAndOutput) {
  const int saved_in = dup(0), saved_out = dup(1);
  ASSERT_GE(saved_in, 0);
  ASSERT_GE(saved_out, 0);
  close(0);
  close(1);
  TChildStartOptions failing;
  failing.Program = "/nonexistent/program";
  failing.StdIn.Action = failing.StdOut.Action = chDevNull;
  const TChildStartResult bad = StartChild(failing);
  const TChildStartResult good = RunShell(
      "exit 4", [](TChildStartOptions& o) { o.StdIn.Action = o.StdOut.Action = chDevNull; });
  // Put back before the first check on the results, since googletest prints failures to standard
  // output.
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  ASSERT_GT(bad.Pid, 0);
  EXPECT_EQ(bad.ExecErrno, ENOENT);
  EXPECT_TRUE(WIFSIGNALED(WaitStatus(bad.Pid)));
  ASSERT_GT(good.Pid, 0);
  EXPECT_EQ(good.ExecErrno, 0);
  EXPECT_EQ(WEXITSTATUS(WaitStatus(good.Pid)), 4);
}

TEST(ChildStart, ABareNameIsLookedUpInPath) {
  TChildStartOptions options;
  options.Program = "sh";
  options.Arguments = {"sh", "-c", "exit 3"};
  const TChildStartResult r = StartChild(options);
  ASSERT_GT(r.Pid, 0);
  EXPECT_EQ(r.ExecErrno, 0);
  EXPECT_EQ(WEXITSTATUS(WaitStatus(r.Pid)), 3);
}

TEST(ChildStart, StandardDescriptorsAreDuplicatedOrOpenedOnDevNull) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  TChildStartOptions options;
  options.Program = "/bin/sh";
  // $$ stays the pid of the shell even inside readlink's process, so the links shown are the
  // shell's descriptors 0 and 2.
  options.Arguments = {"sh", "-c", "echo out; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2 >&1"};
  options.StdIn.Action = chDevNull;
  options.StdOut = {chDup, out[1]};
  options.StdErr.Action = chDevNull;
  const TChildStartResult r = StartChild(options);
  // While this copy of the write end is open, the read loop below would never meet end of file.
  SafeClose(out[1]);
  ASSERT_GT(r.Pid, 0);
  std::string text;
  char buf[256];
  for (int64_t n; (n = SafeRead(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  SafeClose(out[0]);
  WaitStatus(r.Pid);
  EXPECT_EQ(text, "out\n/dev/null\n/dev/null\n");
}

TEST(ChildStart, OnlyTheStandardDescriptorsReachTheProgram) {
  // A descriptor without close-on-exec, as another part of the host might
  // hold one.
  const int plain = open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  // F_DUPFD takes the lowest free number from 20 up and leaves close-on-exec off. The high number
  // keeps it apart from those the shell opens itself.
  const int leaked = fcntl(plain, F_DUPFD, 20);
  close(plain);
  ASSERT_GE(leaked, 20);
  TempDir dir;
  const std::string report = dir.file("fds");
  TChildStartOptions options;
  options.Program = "/bin/sh";
  options.Arguments = {"sh", "-c", "ls /proc/$$/fd > '" + report + "'"};
  const TChildStartResult r = StartChild(options);
  ASSERT_GT(r.Pid, 0);
  WaitStatus(r.Pid);
  close(leaked);
  // sh holds 0, 1, 2 and the descriptors of its own redirection.
  std::set<int> fds;
  std::istringstream lines(ReadFileBytes(report));
  // ls writes one name per line to a file, so each extraction yields one descriptor number.
  for (int fd; lines >> fd;) fds.insert(fd);
  EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
  EXPECT_EQ(fds.count(leaked), 0u);
}

TEST(ChildStart, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  const std::string report = dir.file("report");
  TChildStartOptions options;
  options.Program = "/bin/sh";
  options.Arguments = {"sh", "-c",
                       "pwd > '" + report + "'; echo \"$QUILL_VALUE\" >> '" + report + "'"};
  options.WorkingDir = dir.path();
  options.UseEnvironment = true;
  options.Environment = {"QUILL_VALUE=seen", "PATH=/bin:/usr/bin"};
  const TChildStartResult r = StartChild(options);
  ASSERT_GT(r.Pid, 0);
  WaitStatus(r.Pid);
  // realpath resolves symbolic links, so the comparison also holds when the temporary folder is
  // reached through one.
  char real[4096];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(ReadFileBytes(report), std::string(real) + "\nseen\n");
}

TEST(ChildStart, AMissingWorkingDirectoryIsIgnored) {
  TempDir dir;
  const std::string report = dir.file("report");
  TChildStartOptions options;
  options.Program = "/bin/sh";
  options.Arguments = {"sh", "-c", "pwd > '" + report + "'"};
  // Only named, never created. The start must still succeed, with the child left in this process's
  // current folder.
  options.WorkingDir = dir.file("missing");
  const TChildStartResult r = StartChild(options);
  ASSERT_GT(r.Pid, 0);
  EXPECT_EQ(WEXITSTATUS(WaitStatus(r.Pid)), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(ReadFileBytes(report), std::string(cwd) + "\n");
}

// The session and process group of a child, from its /proc stat line.
void CheckGroup(bool new_session) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  TChildStartOptions options;
  options.Program = "/bin/sh";
  options.Arguments = {"sh", "-c", "cat /proc/$$/stat"};
  options.NewSession = new_session;
  options.NewProcessGroup = !new_session;
  options.StdOut = {chDup, out[1]};
  const TChildStartResult r = StartChild(options);
  SafeClose(out[1]);
  ASSERT_GT(r.Pid, 0);
  std::string stat;
  char buf[512];
  for (int64_t n; (n = SafeRead(out[0], buf, sizeof buf)) > 0;) stat.append(buf, size_t(n));
  SafeClose(out[0]);
  WaitStatus(r.Pid);
  // Fields after "(comm)": state ppid pgrp session.
  const std::string rest = stat.substr(stat.rfind(')') + 2);
  char state = 0;
  long ppid = 0, pgrp = 0, session = 0;
  // The text is cut after the last ')', since a command name may contain one itself. From "12 (sh)
  // S 10 12 12" the scan gets state S, parent 10, group 12 and session 12.
  ASSERT_EQ(sscanf(rest.c_str(), "%c %ld %ld %ld", &state, &ppid, &pgrp, &session), 4);
  // A group's id is the pid of its leader, so equality shows that the child leads it.
  EXPECT_EQ(pgrp, r.Pid);
  if (new_session) {
    EXPECT_EQ(session, r.Pid);
  } else {
    // A new group alone leaves the child in the session of this process.
    EXPECT_EQ(session, getsid(0));
  }
}

// The first call leaves NewProcessGroup off, so it also shows that a new session by itself brings
// a group led by the child.
TEST(ChildStart, ANewSessionOrProcessGroupIsLedByTheChild) {
  CheckGroup(true);
  CheckGroup(false);
}

}  // namespace
