/*
 * Runs real shell commands and servers and checks exit codes, captured output, time limits,
 * inherited descriptors and the collecting of ended children. Waiting runs return when the child
 * has ended or its time is up; runs that do not wait hand the child to a background collector, and
 * the tests poll /proc to see it go. Time checks use lower bounds that follow from the command and
 * wide upper bounds, so a slow machine does not fail them easily. Some tests require that the
 * process has no child left at all, so a test that starts a child has to see that it is collected.
 */
#include "system/SystemProcesses.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/TypesUnit.h"
#include "system/ChildReaper.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace sys;
using core::MakeRef;
using core::Ref;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits (polling) until done() holds or LimitMs have passed.
template <class Done>
bool Eventually(Done done, uint32_t LimitMs = 5000) {
  // done is asked before the limit on each turn, so a condition that holds already passes without
  // a sleep, and one that comes true during the last sleep still counts.
  const TTimeOut limit = InitTimeOut(LimitMs);
  while (!done()) {
    if (IsTimedOut(limit)) return false;
    SleepMs(2);
  }
  return true;
}

uint64_t ElapsedMs(uint64_t start) { return GetTickCount64() - start; }

// The text quoted for one double-quoted shell argument, as the device plug-in
// quotes local names: a backslash before every backslash, double quote,
// dollar sign and backquote.
std::string DoubleQuoted(const std::string& text) {
  // For example a"b$c becomes "a\"b\$c", outer quotes included. Other characters, line breaks
  // among them, keep their meaning inside double quotes and are copied as they are.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The process state letter of /proc/PID/stat, 0 when the process is gone.
char ProcessState(pid_t pid) {
  std::string stat;
  try {
    // The file vanishes with the process, so a failed read is taken as a process that is gone.
    stat = quilltest::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  } catch (...) {
    return 0;
  }
  // The process name stands in parentheses and may itself hold a ')', so the last one in the line
  // marks its end. In "12 (a) b) S 1" the letter two places after it is S.
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// The descriptor numbers that process PID holds.
std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> fds;
  // With the error code, opening the directory of a process that is gone gives an empty set
  // instead of an exception.
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    fds.insert(std::stoi(entry.path().filename().string()));
  return fds;
}

// canonical throws for a path that does not exist, so this is for existing directories.
std::string RealPath(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

// A child of the test process, forked here: it sets up its SIGTERM
// disposition, reports that on a pipe and waits for signals.
enum TermBehaviour { kTermDefault, kTermIgnored, kTermExits3 };

// _exit may be called in a signal handler, unlike exit, and it skips the exit handlers that the
// forked child has inherited from the test program.
void ExitThree(int) { _exit(3); }

// The parent blocks in read until the child has set its disposition, so a SIGTERM sent after the
// return cannot arrive too early. The child never gets back into the test code: it pauses until a
// signal ends it. The caller has to collect the returned process; -1 means that pipe or fork
// failed.
pid_t ForkSignalTarget(TermBehaviour behaviour) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (behaviour == kTermIgnored) signal(SIGTERM, SIG_IGN);
    if (behaviour == kTermExits3) signal(SIGTERM, ExitThree);
    close(ready[0]);
    const char byte = 1;
    (void)!write(ready[1], &byte, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  return pid;
}

// Restores the shell after a test put in another one.
struct ScopedShell {
  std::string previous;
  // SetShellForTesting returns the shell it replaces, which the destructor needs to put it back.
  explicit ScopedShell(std::string shell) : previous(detail::SetShellForTesting(std::move(shell))) {}
  ~ScopedShell() { detail::SetShellForTesting(previous); }
};

// Sends this process's descriptor Fd into File while alive.
class ScopedRedirect {
 public:
  // dup2 replaces the descriptor under its own number, so code that writes to 1 or 2 reaches the
  // file without knowing of it. The duplicate in saved_ keeps the original target open until the
  // destructor puts it back.
  ScopedRedirect(int fd, const std::string& file) : fd_(fd), saved_(dup(fd)) {
    // O_TRUNC empties a file left by an earlier redirect. The check that suppressed output leaves
    // nothing behind uses the same file again and depends on this.
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(target, fd_);
    close(target);
  }
  ~ScopedRedirect() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// Keeps a copy of each process record it is given, so a test can check how many were reported and
// with which id.
class RecordingJobObject : public TJobObject {
 public:
  void AddProcess(const TJobItemInfo& Info) override { Added.push_back(Info); }
  std::vector<TJobItemInfo> Added;
};

// ---------------------------------------------------------------------------
// Waiting runs

TEST(ShellRunnerTest, ExitCodesAndSuccess) {
  // success tells whether the command ran, not whether it was content: 1, 127 and 254 still count
  // as success. 255 is also the code for a child ended by a signal, so a command that itself exits
  // with 255 is reported as failed too.
  struct Case {
    const char* command;
    int32_t exit_code;
    bool success;
  } cases[] = {
      {"true", 0, true},
      {"sh -c 'exit 1'", 1, true},
      {"quill_no_such_command_1f3a", 127, true},  // the shell's own failure
      {"sh -c 'exit 254'", 254, true},
      {"sh -c 'exit 255'", 255, false},
      {"sh -c 'kill -KILL $$'", 255, false},  // ended by a signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // No row expects -100, so a code that the call leaves unwritten shows up.
    int32_t code = -100;
    std::string out;
    EXPECT_EQ(ExecuteProcessOutput(c.command, code, 0, out), c.success);
    EXPECT_EQ(code, c.exit_code);
    code = -100;
    EXPECT_EQ(ExecuteProcess(c.command, code, 0, -1, false, false, nullptr, "", false, nullptr,
                             true),
              c.success);
    EXPECT_EQ(code, c.exit_code);
  }
}

TEST(ShellRunnerTest, CapturesStandardOutputAndErrorApart) {
  int32_t code = -1;
  std::string out, err;
  EXPECT_TRUE(ExecuteProcessOutputErr("sh -c 'echo out; echo err >&2; exit 3'", code, 0, out, err));
  EXPECT_EQ(out, "out\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(code, 3);

  // The plain form keeps standard output only.
  out.clear();
  EXPECT_TRUE(ExecuteProcessOutput("sh -c 'echo out; echo err >&2'", code, 0, out));
  EXPECT_EQ(out, "out\n");
}

TEST(ShellRunnerTest, LargeOutputOnBothStreamsArrivesWholeAndInOrder) {
  // The numbers make about 229 kB, more than the 64 KiB a Linux pipe holds by default. A runner
  // that read standard output to its end before turning to standard error would hang, because the
  // child keeps the first pipe open while it blocks on the full second one.
  std::string expected;
  for (int i = 1; i <= 40000; ++i) expected += std::to_string(i) + "\n";
  int32_t code = -1;
  std::string out, err;
  // Each stream alone overfills a pipe; the second one is written only once
  // the first is done.
  EXPECT_TRUE(ExecuteProcessOutputErr("sh -c 'seq 1 40000; seq 1 40000 >&2; printf 0123456789 >&2'",
                                      code, 0, out, err));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, expected + "0123456789");
}

TEST(ShellRunnerTest, StandardErrorAfterStandardOutputClosedIsStillRead) {
  int32_t code = -1;
  std::string out, err;
  // The child closes its standard output early and writes to standard error 0.3 s later, so the
  // end of one stream must not end the reading of the other. The bound of 5 s lies below the limit
  // of 10 s given to the run, which shows that it ended by itself.
  const uint64_t start = GetTickCount64();
  EXPECT_TRUE(ExecuteProcessOutputErr(
      "sh -c 'echo early; exec 1>&-; sleep 0.3; seq 1 20000 >&2; echo late >&2'", code, 0, out,
      err, 10000));
  EXPECT_LT(ElapsedMs(start), 5000u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "early\n");
  ASSERT_GE(err.size(), 5u);
  EXPECT_EQ(err.substr(err.size() - 5), "late\n");
}

TEST(ShellRunnerTest, WholeCommandLineReachesTheShell) {
  int32_t code = -1;
  std::string out;
  EXPECT_TRUE(ExecuteProcessOutput("echo abc | tr a-c x-z", code, 0, out));
  EXPECT_EQ(out, "xyz\n");
  EXPECT_EQ(code, 0);
}

TEST(ShellRunnerTest, QuotedArgumentPassesThroughUnchanged) {
  const std::string texts[] = {
      "a|b",
      "|leading bar",
      "$(echo injected)",
      "`echo injected`",
      "line1\nline2\n",
      "-n",
      "--help",
      "quote\"inside",
      "back\\slash\\",
      "semi; echo injected",
      "&& echo injected || echo injected",
      "'single' quotes",
      "$HOME ${PATH} $$ $1",
      "* ? [a-z] ~",
      "> redirected < in",
      "tab\tand spaces  ",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    int32_t code = -1;
    std::string out, err;
    // The fixed '%s' keeps the text from being read as a format, and as an argument after the
    // format "-n" or "--help" is not taken as an option. The comparison also covers final line
    // breaks and blanks, so the output must not be trimmed.
    EXPECT_TRUE(ExecuteProcessOutputErr("printf '%s' " + DoubleQuoted(text), code, 0, out, err));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, text);
    EXPECT_EQ(err, "");
  }
}

TEST(ShellRunnerTest, TimeOutEndsTheGroup) {
  // The lower bounds show that a run is not ended early. For the command that ignores SIGTERM,
  // 1100 ms with a wait of 200 ms asks for at least 900 ms between SIGTERM and SIGKILL.
  struct Case {
    const char* name;
    const char* command;
    int32_t wait_ms;
    uint64_t min_ms, max_ms;
    const char* output_prefix;
  } cases[] = {
      // Quiet until killed.
      {"sleeps", "sleep 5", 300, 300, 3000, ""},
      // Writes without pause: the deadline holds while data keeps coming.
      {"writes forever", "yes", 300, 300, 3000, "y\ny\n"},
      // Ignores SIGTERM (the shell and every sleep it starts): SIGKILL after
      // the grace time.
      {"ignores SIGTERM", "sh -c 'trap \"\" TERM; while :; do sleep 0.05; done'", 200, 1100, 5000,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TExecuteModalOutput> runner = MakeRef<TExecuteModalOutput>(c.command, 0);
    // The id is kept because the child leads its own process group. killpg with signal 0 sends
    // nothing and fails once no member of that group is left.
    TJobItemInfo info;
    runner->SetProcessInfo(&info);
    runner->SetRespectWait(true);
    runner->SetWait(c.wait_ms);
    const uint64_t start = GetTickCount64();
    // Execute returns true even when the time ran out; the time-out shows in ErrorCode, which is
    // then -1. Output read before the end is kept.
    EXPECT_TRUE(runner->Execute());
    const uint64_t elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, c.min_ms);
    EXPECT_LT(elapsed, c.max_ms);
    EXPECT_EQ(runner->ErrorCode(), -1);
    EXPECT_EQ(runner->Output().substr(0, strlen(c.output_prefix)), c.output_prefix);
    // The whole group is gone.
    EXPECT_TRUE(Eventually([&] { return killpg(info.ProcessID, 0) != 0; }, 2000));
  }
}

TEST(ShellRunnerTest, WaitAppliesOnlyWithRespectWait) {
  Ref<TExecuteModalOutput> runner = MakeRef<TExecuteModalOutput>("sleep 0.4", 0);
  // The 50 ms have no effect while RespectWait is off, so the run lasts the full 0.4 s and ends
  // with code 0.
  runner->SetWait(50);
  EXPECT_FALSE(runner->RespectWait());
  const uint64_t start = GetTickCount64();
  EXPECT_TRUE(runner->Execute());
  EXPECT_GE(ElapsedMs(start), 400u);
  EXPECT_EQ(runner->ErrorCode(), 0);

  // TExecuteModal respects it from the start.
  Ref<TExecuteModal> modal = MakeRef<TExecuteModal>("sleep 5", 0);
  EXPECT_TRUE(modal->RespectWait());
  modal->SetWait(100);
  modal->SetSuppressOutput(true);
  EXPECT_TRUE(modal->Execute());
  EXPECT_EQ(modal->ErrorCode(), -1);
}

TEST(ShellRunnerTest, BackgroundGrandchildHoldingThePipesDoesNotHoldTheCaller) {
  // The background sleep inherits the pipes and holds them open for 5 s, so waiting for their end
  // would take that long. Returning within 3 s shows that the end of the direct child decides,
  // both without a limit and with one that is far away.
  for (const int32_t wait : {-1, 10000}) {
    SCOPED_TRACE(wait);
    Ref<TExecuteModalOutput> runner =
        MakeRef<TExecuteModalOutput>("sh -c 'sleep 5 & echo started'", 0);
    TJobItemInfo info;
    runner->SetProcessInfo(&info);
    runner->SetRespectWait(true);
    runner->SetWait(wait);
    const uint64_t start = GetTickCount64();
    EXPECT_TRUE(runner->Execute());
    EXPECT_LT(ElapsedMs(start), 3000u);
    EXPECT_EQ(runner->ErrorCode(), 0);
    EXPECT_EQ(runner->Output(), "started\n");
    // The grandchild still runs in the child's group; end it.
    EXPECT_EQ(killpg(info.ProcessID, SIGKILL), 0);
  }
}

TEST(ShellRunnerTest, EchoWritesTheRawBytes) {
  quilltest::TempDir dir;
  {
    // The runner writes the child's output to descriptors 1 and 2 of this process, which is why
    // redirecting them here catches it. The inner block ends the redirects before the files are
    // read.
    ScopedRedirect out(STDOUT_FILENO, dir.file("out"));
    ScopedRedirect err(STDERR_FILENO, dir.file("err"));
    int32_t code = -1;
    EXPECT_TRUE(ExecuteProcess("sh -c 'printf \"a\\000b\"; printf \"c\\000d\" >&2'", code));
    EXPECT_EQ(code, 0);
  }
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and hold just "a".
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out")), std::string("a\0b", 3));
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("err")), std::string("c\0d", 3));

  // SuppressOutput drops it.
  {
    ScopedRedirect out(STDOUT_FILENO, dir.file("out"));
    int32_t code = -1;
    EXPECT_TRUE(ExecuteProcess("echo dropped", code, 0, -1, false, false, nullptr, "", false,
                               nullptr, true));
  }
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out")), "");
}

TEST(ShellRunnerTest, WorkingDirectory) {
  quilltest::TempDir dir;
  int32_t code = -1;
  std::string out;
  // pwd -P prints the path with symbolic links resolved, so the expected side has to be resolved
  // as well.
  EXPECT_TRUE(ExecuteProcessOutput("pwd -P", code, 0, out, -1, false, dir.path()));
  EXPECT_EQ(out, RealPath(dir.path()) + "\n");
  // A directory that cannot be entered leaves the child where this process is.
  EXPECT_TRUE(ExecuteProcessOutput("pwd -P", code, 0, out, -1, false, dir.file("missing")));
  EXPECT_EQ(out, RealPath(".") + "\n");
}

TEST(ShellRunnerTest, ShellThatCannotRunFailsWith255AndReportsInThisProcess) {
  ScopedShell shell("/nonexistent/quill/sh");
  std::vector<std::string> reports;
  // The callback fills a vector of this process. If it ran in the forked child, its entries would
  // stay in the child's memory and the vector here would remain empty.
  const TExecuteFileError on_error = [&](const std::string& Text) { reports.push_back(Text); };
  int32_t code = 0;
  std::string out;
  EXPECT_FALSE(ExecuteProcessOutputErr("echo hi", code, 0, out, out, -1, false, "", false, true,
                                       on_error));
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(ExecuteProcess("echo hi", code, 0, -1, true, false, nullptr, "", false, on_error));
  EXPECT_EQ(code, 255);
  ASSERT_EQ(reports.size(), 2u);
  // The text names the program first and then its arguments, "sh" being the name passed as the
  // first one. Errno 2 is ENOENT on Linux.
  EXPECT_EQ(reports[0], "Executing /nonexistent/quill/sh sh -c echo hi failed with errno 2");
  // No child is left behind, not even a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that this process has no child at all, running or ended, so a child left over by
  // an earlier test would fail this check too.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ShellRunnerTest, CommandWithZeroByteIsRefused) {
  int32_t code = 0;
  std::string out;
  // The explicit length keeps the bytes behind the zero byte in the string. Passed on as a C
  // string the command would end at "echo a" and run cut short, so it is refused, with EINVAL as
  // the code.
  EXPECT_FALSE(ExecuteProcessOutput(std::string("echo a\0; rm -rf x", 16), code, 0, out));
  EXPECT_EQ(code, EINVAL);
  EXPECT_EQ(out, "");
}

TEST(ShellRunnerTest, ChildInheritsOnlyTheStandardDescriptors) {
  // Descriptors this process holds without close-on-exec.
  const int file = open("/dev/null", O_RDONLY);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  // The high number shows whether the child closes descriptors well beyond the lowest few.
  ASSERT_EQ(dup2(file, 200), 200);

  Ref<TExecuteNoModal> runner = MakeRef<TExecuteNoModal>("sleep 5", 0);
  TJobItemInfo info;
  runner->SetProcessInfo(&info);
  // The test collects this child itself at the end. Until then its id cannot go to another
  // process, so the reads in /proc keep looking at the right one.
  runner->SetReapChild(false);
  ASSERT_TRUE(runner->Execute());
  const pid_t pid = info.ProcessID;
  // Wait until the shell has become sleep and sleep has settled (while it
  // starts it opens and closes files of its own; an inherited descriptor
  // would stay).
  const std::set<int> standard{0, 1, 2};
  auto settled = [&] {
    std::string comm;
    try {
      comm = quilltest::ReadFileBytes("/proc/" + std::to_string(pid) + "/comm");
    } catch (...) {
    }
    if (comm != "sleep\n") return false;
    // Five looks 10 ms apart have to agree, because a single one could fall between two files that
    // sleep opens while it starts.
    for (int i = 0; i < 5; ++i) {
      if (OpenDescriptors(pid) != standard) return false;
      SleepMs(10);
    }
    return true;
  };
  EXPECT_TRUE(Eventually(settled));
  EXPECT_EQ(OpenDescriptors(pid), standard);
  // Its own process group.
  EXPECT_EQ(getpgid(pid), pid);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(file);
  close(200);
  close(sockets[0]);
  close(sockets[1]);
}

TEST(ShellRunnerTest, ProcessInfoAndJobObject) {
  RecordingJobObject job;
  // The job object lives on this test's stack, so the former one has to be put back before the
  // end. The last check does so and also shows that the call returns the object it replaces.
  TJobObject* previous = SetJobObject(&job);
  TJobItemInfo info;
  int32_t code = -1;
  // The blanks around the command are there to show that the reported CommandLine is trimmed.
  EXPECT_TRUE(ExecuteProcess("  sh -c 'exit 4'  ", code, 0, -1, false, true, &info, "", false,
                             nullptr, true));
  EXPECT_EQ(code, 4);
  EXPECT_GT(info.ProcessID, 0);
  EXPECT_EQ(info.CommandLine, "sh -c 'exit 4'");
  EXPECT_EQ(info.PidFileName, "");
  ASSERT_EQ(job.Added.size(), 1u);
  EXPECT_EQ(job.Added[0].ProcessID, info.ProcessID);

  // Only when asked for.
  EXPECT_TRUE(ExecuteProcess("true", code, 0, -1, false, false, nullptr, "", false, nullptr, true));
  EXPECT_EQ(job.Added.size(), 1u);
  EXPECT_EQ(SetJobObject(previous), &job);
}

TEST(ShellRunnerTest, ObjectsAnswerTheirInterfaces) {
  Ref<TExecuteModal> modal = MakeRef<TExecuteModal>("true", 7);
  // Supports gives an empty reference for an interface the object does not have, so the same call
  // serves the positive and the negative checks.
  Ref<IExecuteModal> as_modal = core::Supports<IExecuteModal>(modal.get());
  ASSERT_TRUE(as_modal);
  EXPECT_TRUE(core::Supports<IExecuteModalNoOutput>(modal.get()));
  EXPECT_TRUE(core::Supports<IExecuteModalBase>(modal.get()));
  EXPECT_FALSE(core::Supports<IExecuteNoModal>(modal.get()));
  EXPECT_FALSE(core::Supports<IExecuteModalOutput>(modal.get()));
  // The 7 is the second constructor argument, handed through unchanged.
  EXPECT_EQ(as_modal->Show(), 7);
  EXPECT_EQ(as_modal->Wait(), -1);
  as_modal->SetWait(1000);
  EXPECT_TRUE(as_modal->Execute());
  EXPECT_TRUE(as_modal->Success());

  Ref<TExecuteModalOutput> output = MakeRef<TExecuteModalOutput>("echo x", 0);
  Ref<IExecuteModalOutput> as_output = core::Supports<IExecuteModalOutput>(output.get());
  ASSERT_TRUE(as_output);
  EXPECT_FALSE(core::Supports<IExecuteModalNoOutput>(output.get()));
  EXPECT_TRUE(as_output->Execute());
  EXPECT_EQ(as_output->Output(), "x\n");
  // Execute starts from fresh results.
  EXPECT_TRUE(as_output->Execute());
  EXPECT_EQ(as_output->Output(), "x\n");
}

TEST(ShellRunnerTest, TerminateProcessOfOwnChildren) {
  // The result tells whether the process went on SIGTERM within the time given, not whether it is
  // gone. One that ignores the signal gives false after at least 300 ms and is ended and collected
  // all the same. As with waiting runs, 255 stands for an end by a signal, while a handler's own
  // exit code is passed on.
  struct Case {
    const char* name;
    TermBehaviour behaviour;
    bool result;
    int32_t exit_code;
  } cases[] = {
      {"ends on SIGTERM", kTermDefault, true, 255},
      {"exits 3 on SIGTERM", kTermExits3, true, 3},
      {"ignores SIGTERM", kTermIgnored, false, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = ForkSignalTarget(c.behaviour);
    ASSERT_GT(pid, 0);
    int32_t code = -1;
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(TerminateProcess(pid, code, 300, 100, false), c.result);
    EXPECT_EQ(code, c.exit_code);
    if (!c.result) {
      EXPECT_GE(ElapsedMs(start), 300u);
    }
    // Collected either way.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  }
  // Nothing is sent to this process's group or to every process.
  for (const int32_t pid : {0, -1}) {
    int32_t code = 0;
    EXPECT_FALSE(TerminateProcess(pid, code, 100, 100, true));
    EXPECT_EQ(code, 255);
  }
}

// ---------------------------------------------------------------------------
// Servers

TEST(ShellRunnerTest, ServerThatDaemonisesIsFoundThroughItsPidFile) {
  quilltest::TempDir dir;
  const std::string pid_file = dir.file("server.pid");
  TJobItemInfo info;
  RecordingJobObject job;
  // The shell starts sleep in the background, writes its id to the file and leaves. Success
  // therefore comes from the PID file and not from the first process, whose id is reported as 0.
  EXPECT_EQ(ExecuteProcessServer("/bin/sh", "-c \"sleep 5 & echo $! > " + pid_file + "\"",
                                 dir.path(), pid_file, info, &job, 20, nullptr, siobCloseAll),
            epseNoError);
  EXPECT_EQ(info.ProcessID, 0);  // the first process left at once
  EXPECT_EQ(info.PidFileName, pid_file);
  EXPECT_EQ(info.CommandLine, "/bin/sh");
  ASSERT_EQ(job.Added.size(), 1u);
  const int32_t server = std::stoi(quilltest::ReadFileBytes(pid_file));
  EXPECT_TRUE(IsServerRunning(0, pid_file));
  // The server was started by the shell and is not a child of this process, so there is nothing to
  // collect with waitpid here.
  kill(server, SIGKILL);
}

TEST(ShellRunnerTest, ServerThatEndsOrCannotStart) {
  quilltest::TempDir dir;
  TJobItemInfo info;
  // The process ends and no PID file appears, which is reported as an end after the start, apart
  // from the case below where the program cannot be started at all.
  EXPECT_EQ(ExecuteProcessServer("/bin/sh", "-c \"exit 1\"", "", dir.file("none.pid"), info,
                                 nullptr, 20, nullptr, siobRedirectOutput),
            epseTerminatedAfterStart);
  EXPECT_EQ(info.ProcessID, 0);

  std::vector<std::string> reports;
  TJobItemInfo missing;
  EXPECT_EQ(ExecuteProcessServer("/nonexistent/quill/server", "", "", "", missing, nullptr, 0,
                                 [&](const std::string& Text) { reports.push_back(Text); },
                                 siobCloseAll),
            epseCreateProcess);
  EXPECT_EQ(missing.ProcessID, 0);
  ASSERT_EQ(reports.size(), 1u);
  // A server is started directly, so unlike for a shell command the text has no "sh -c" in it.
  EXPECT_EQ(reports[0], "Executing /nonexistent/quill/server failed with errno 2");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  // A PID file naming no live process, or holding no number.
  quilltest::WriteFileBytes(dir.file("stale.pid"), "999999999\n");
  EXPECT_FALSE(IsServerRunning(0, dir.file("stale.pid")));
  quilltest::WriteFileBytes(dir.file("junk.pid"), "junk");
  // A PID file without a number gives false even though an id is passed along with it.
  EXPECT_FALSE(IsServerRunning(1, dir.file("junk.pid")));
}

TEST(ShellRunnerTest, ServerThatStaysIsOurRunningChild) {
  TJobItemInfo info;
  EXPECT_EQ(ExecuteProcessServer("/bin/sleep", "5", "", "", info, nullptr, 0, nullptr,
                                 siobCloseAll),
            epseNoError);
  ASSERT_GT(info.ProcessID, 1);
  EXPECT_EQ(getsid(info.ProcessID), info.ProcessID);  // a session of its own
  EXPECT_TRUE(IsServerRunning(info.ProcessID, ""));
  kill(info.ProcessID, SIGKILL);
  // A killed child stays a zombie until it is collected, and kill with signal 0 still finds a
  // zombie. So this turns false only if IsServerRunning does more than probe the id.
  EXPECT_TRUE(Eventually([&] { return !IsServerRunning(info.ProcessID, ""); }));
}

// ---------------------------------------------------------------------------
// Runs that do not wait, and waiting from other threads

TEST(ShellRunnerThreadedTest, NoWaitReturnsAtOnceAndTheChildIsCollected) {
  Ref<TExecuteNoModal> runner = MakeRef<TExecuteNoModal>("sleep 0.2", 0);
  TJobItemInfo info;
  runner->SetProcessInfo(&info);
  const uint64_t start = GetTickCount64();
  EXPECT_TRUE(runner->Execute());
  // The bound lies below the 0.2 s the command takes, so Execute cannot have waited for it.
  EXPECT_LT(ElapsedMs(start), 150u);
  EXPECT_EQ(runner->ErrorCode(), 0);
  ASSERT_GT(info.ProcessID, 0);
  EXPECT_NE(ProcessState(info.ProcessID), 0);
  // Gone, not a zombie.
  EXPECT_TRUE(Eventually([&] { return ProcessState(info.ProcessID) == 0; }));
  EXPECT_TRUE(Eventually([] { return BackgroundChildCount() == 0; }));

  // Many at once.
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i) {
    int32_t code = -1;
    TJobItemInfo one;
    EXPECT_TRUE(ExecuteProcess("true", code, 0, -1, true, false, &one));
    pids.push_back(one.ProcessID);
  }
  for (const pid_t pid : pids) EXPECT_TRUE(Eventually([&] { return ProcessState(pid) == 0; }));
  StopChildReaper();
  EXPECT_EQ(BackgroundChildCount(), 0);
}

TEST(ShellRunnerThreadedTest, HostChildrenAreLeftToTheHost) {
  // This child stands for one that the surrounding program started. A collector that waited for
  // any child, not for the ids it was given, would take it and its exit code 7 away.
  const pid_t own = fork();
  if (own == 0) _exit(7);
  ASSERT_GT(own, 0);
  // The host's child has ended and waits to be collected.
  EXPECT_TRUE(Eventually([&] { return ProcessState(own) == 'Z'; }));

  int32_t code = -1;
  TJobItemInfo info;
  EXPECT_TRUE(ExecuteProcess("true", code, 0, -1, true, false, &info));
  EXPECT_TRUE(Eventually([&] { return ProcessState(info.ProcessID) == 0; }));
  // The pause gives the background collector time to take the wrong child, if it ever did.
  SleepMs(50);
  EXPECT_EQ(ProcessState(own), 'Z');
  int status = 0;
  EXPECT_EQ(waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ShellRunnerThreadedTest, NoWaitWithSuppressOutputWritesToDevNull) {
  quilltest::TempDir dir;
  const std::string report = dir.file("fds");
  int32_t code = -1;
  // $$ is the id of the inner shell even within $( ), where the subshell's own output is a pipe.
  // The links thus show the descriptors that the shell got from the runner, and the redirection to
  // the file applies to echo alone.
  EXPECT_TRUE(ExecuteProcess(
      "sh -c 'echo $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2) > " + report + "'",
                             code, 0, -1, true, false, nullptr, "", false, nullptr, true));
  std::string text;
  EXPECT_TRUE(Eventually([&] {
    // The file may not exist yet or be empty at first, so a failed read just means another turn.
    try {
      text = quilltest::ReadFileBytes(report);
    } catch (...) {
    }
    return text == "/dev/null /dev/null\n";
  })) << text;
}

TEST(ShellRunnerThreadedTest, ProcessExecuteWaitsItselfAndSignalsOthers) {
  TProcessExecute execute;
  // Nothing ran yet: nothing to wait for.
  EXPECT_EQ(execute.WaitFor(), wrSignaled);

  // Here a plain success gives false: exit code 0 yields false, while 3 and the 255 of a signal
  // yield true. A shell that cannot be started, at the end of this test, gives false as well but
  // with 255, so the code is needed to tell the two apart.
  struct Case {
    const char* command;
    bool result;
    int32_t exit_code;
  } cases[] = {
      {"true", false, 0},
      {"sh -c 'exit 3'", true, 3},
      {"sh -c 'kill -TERM $$'", true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int32_t code = -1;
    EXPECT_EQ(execute.Execute(c.command, code), c.result);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_FALSE(execute.Running());
  }

  // Another thread waits for a running command.
  std::atomic<bool> saw_running{false};
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    // The thread has to see the command running first, as WaitFor returns at once when nothing
    // runs. The 0.3 s of the command leave room for many polls 2 ms apart.
    if (!Eventually([&] { return execute.Running(); })) return;
    saw_running = true;
    EXPECT_EQ(execute.WaitFor(), wrSignaled);
    waited = true;
  });
  int32_t code = -1;
  EXPECT_FALSE(execute.Execute("sleep 0.3", code));
  waiter.join();
  EXPECT_TRUE(saw_running);
  EXPECT_TRUE(waited);
  EXPECT_GT(execute.GetProcessInfo().ProcessID, 0);
  EXPECT_EQ(execute.GetProcessInfo().CommandLine, "sleep 0.3");
  // The object waited for its child itself: nothing went to the background.
  EXPECT_EQ(BackgroundChildCount(), 0);

  ScopedShell shell("/nonexistent/quill/sh");
  EXPECT_FALSE(execute.Execute("true", code));
  EXPECT_EQ(code, 255);
  // A run that could not start must leave the object signaled, or a thread waiting for it would
  // hang.
  EXPECT_EQ(execute.WaitFor(), wrSignaled);
}

TEST(ShellRunnerThreadedTest, RunsFromManyThreadsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 5; ++i) {
        int32_t code = -1;
        std::string out;
        // The word differs for each run, for example "t3i2", so output that strayed from another
        // thread's run breaks the comparison. 6 threads with 5 runs each make the 30 expected
        // below.
        const std::string word = "t" + std::to_string(t) + "i" + std::to_string(i);
        if (ExecuteProcessOutput("echo " + word, code, 0, out, 5000) && out == word + "\n" &&
            code == 0)
          ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 30);
}

}  // namespace
