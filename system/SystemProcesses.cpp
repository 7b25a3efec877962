#include "system/SystemProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "system/ChildReaper.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace sys {

namespace {

// One read of a pipe takes at most this many bytes.
constexpr size_t kChunkSize = 256;
// After the child has ended, output is still read until the pipes have been
// quiet this long (a background grandchild may hold them open for ever) ...
constexpr uint64_t kQuietMs = 150;
// ... but no longer than this after the child's end, even while data comes.
constexpr uint64_t kDrainLimitMs = 1000;
// After a time-out kill, what is left in the pipes is read for at most this.
constexpr uint64_t kKillDrainMs = 100;
// Without a pidfd, how often the child is looked at.
constexpr int kChildPollMs = 10;
// The time-out kill: SIGTERM, then up to 10 looks 100 ms apart, then SIGKILL.
constexpr uint32_t kTerminateTotalMs = 1000;
constexpr uint32_t kTerminateStepMs = 100;

std::string& ShellPath() {
  static std::string shell = "/bin/sh";
  return shell;
}

// The exit code of a wait status: the exit status, 255 after a signal.
int32_t ExitCodeOfStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 255; }

// A descriptor pair owned by the runner.
struct TPipePair {
  int Read = -1;
  int Write = -1;
  ~TPipePair() {
    CloseRead();
    CloseWrite();
  }
  bool Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    Read = fds[0];
    Write = fds[1];
    return true;
  }
  void CloseRead() {
    if (Read >= 0) SafeClose(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0) SafeClose(Write);
    Write = -1;
  }
};

// The runner's own child: a pidfd that becomes readable when it ends (where
// the kernel has them), and its exit once collected. Only this pid is ever
// waited for.
class TChildWatch {
 public:
  explicit TChildWatch(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    pid_fd_ = int(syscall(SYS_pidfd_open, pid, 0));
#endif
  }
  ~TChildWatch() { ClosePidFd(); }
  TChildWatch(const TChildWatch&) = delete;
  TChildWatch& operator=(const TChildWatch&) = delete;

  pid_t Pid() const { return pid_; }
  int PidFd() const { return pid_fd_; }
  bool Reaped() const { return reaped_; }
  int32_t ExitCode() const { return exit_code_; }

  // Collects the child when it has ended; true once it is collected.
  bool Collect() {
    if (reaped_) return true;
    if (pid_fd_ >= 0) {
      siginfo_t info{};
      int r;
      do {
        r = waitid(idtype_t(P_PIDFD), id_t(pid_fd_), &info, WEXITED | WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == 0 && info.si_pid == 0) return false;
      if (r == 0) {
        SetReaped(info.si_code == CLD_EXITED ? (info.si_status & 0xFF) : 255);
        return true;
      }
      if (errno != ECHILD && errno != EINVAL) return false;
      // Collected by someone else, or no pidfd waits here: by the pid.
    }
    int status = 0;
    const pid_t r = SafeWaitPid(pid_, &status, WNOHANG);
    if (r == pid_) {
      SetReaped(ExitCodeOfStatus(status));
    } else if (r < 0 && errno == ECHILD) {
      SetReaped(255);  // no child of ours any more: its status is lost
    }
    return reaped_;
  }

  // The child was collected elsewhere (TerminateProcess).
  void SetReaped(int32_t exit_code) {
    reaped_ = true;
    exit_code_ = exit_code;
    ClosePidFd();
  }

 private:
  void ClosePidFd() {
    if (pid_fd_ >= 0) SafeClose(pid_fd_);
    pid_fd_ = -1;
  }

  const pid_t pid_;
  int pid_fd_ = -1;
  bool reaped_ = false;
  int32_t exit_code_ = 255;
};

// One output pipe of the child as the loop reads it.
struct TOutputPipe {
  TPipePair* Pipe;
  bool IsStdErr;
  std::string* Target;  // captured here, or echoed / dropped when nullptr
};

int ClampMs(uint64_t ms) { return ms > uint64_t(INT_MAX) ? INT_MAX : int(ms); }

}  // namespace

namespace detail {
std::string SetShellForTesting(std::string Shell) {
  std::string previous = std::move(ShellPath());
  ShellPath() = std::move(Shell);
  return previous;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// TExecuteModalBase

TExecuteModalBase::TExecuteModalBase(std::string Path, int32_t Show)
    : path_(std::move(Path)), show_(Show) {}

void TExecuteModalBase::ResetResults() {
  error_code_ = 0;
  output_.clear();
  err_output_.clear();
  success_ = false;
}

void* TExecuteModalBase::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IExecuteModalBase>(IID)) return p;
  return TRetainable::GetInterface(IID);
}

void TExecuteModalBase::ExecuteShellCommand(bool Capture, bool NoWait, bool ReapChild) {
  const int32_t time_out = respect_wait_ ? wait_ : -1;
  const std::string command = core::TrimFast(path_);
  // The shell gets the command as a C string: a zero byte would cut it and
  // run something else.
  if (command.find('\0') != std::string::npos) {
    error_code_ = EINVAL;
    return;
  }

  const bool with_pipes = !NoWait || Capture;
  TPipePair out_pipe, err_pipe;
  if (with_pipes) {
    if (!out_pipe.Open()) {
      error_code_ = errno;
      return;
    }
    if (!err_pipe.Open()) {
      error_code_ = errno;
      return;
    }
  }

  const std::string shell = ShellPath();
  TChildStartOptions options;
  options.Program = shell;
  options.Arguments = {"sh", "-c", "exec " + command};
  options.NewProcessGroup = true;
  options.WorkingDir = working_dir_;
  if (with_pipes) {
    options.StdOut = {chDup, out_pipe.Write};
    options.StdErr = {chDup, err_pipe.Write};
  } else if (suppress_output_) {
    options.StdOut = {chDevNull, -1};
    options.StdErr = {chDevNull, -1};
  }
  const TChildStartResult started = StartChild(options);
  out_pipe.CloseWrite();
  err_pipe.CloseWrite();
  if (started.Pid < 0) {
    error_code_ = started.StartErrno;
    return;
  }
  const pid_t pid = started.Pid;
  if (started.ExecErrno != 0) {
    // The child ended itself with SIGKILL.
    SafeWaitPid(pid, nullptr, 0);
    error_code_ = 255;
    if (on_error_)
      on_error_("Executing " + shell + " sh -c " + command + " failed with errno " +
                core::IntegerToStr(started.ExecErrno));
    return;
  }
  // The child made itself the leader of its group before it executed the
  // shell (StartChild returns after that); asking again here only settles it
  // for sure before any group signal.
  setpgid(pid, pid);

  TJobItemInfo info;
  info.ProcessID = int32_t(pid);
  info.CommandLine = command;
  if (process_info_ != nullptr) *process_info_ = info;
  std::exception_ptr job_failure;
  if (assign_to_job_object_) {
    if (TJobObject* job = JobObject()) {
      try {
        job->AddProcess(info);
      } catch (...) {
        job_failure = std::current_exception();  // raised once the child is cared for
      }
    }
  }

  if (NoWait && !Capture) {
    if (ReapChild) ReapChildInBackground(pid);
    success_ = true;
    if (job_failure) std::rethrow_exception(job_failure);
    return;
  }

  TChildWatch child(pid);
  TOutputPipe pipes[2] = {{&out_pipe, false, Capture ? &output_ : nullptr},
                          {&err_pipe, true, Capture ? &err_output_ : nullptr}};
  const bool suppress = suppress_output_;
  char buffer[kChunkSize];
  // One read of a pipe; a pipe at its end or failing is closed and leaves
  // the poll set. Returns the count read.
  auto read_chunk = [&](TOutputPipe& p) -> int64_t {
    const int64_t n = SafeRead(p.Pipe->Read, buffer, sizeof buffer);
    if (n > 0) {
      if (p.Target != nullptr) {
        p.Target->append(buffer, size_t(n));
      } else if (!suppress) {
        SafeWrite(p.IsStdErr ? STDERR_FILENO : STDOUT_FILENO, buffer, size_t(n));
      }
    } else if (n == 0 || errno != EAGAIN) {
      p.Pipe->CloseRead();
    }
    return n;
  };

  const bool has_deadline = time_out >= 0;
  const uint64_t deadline = GetTickCount64() + (has_deadline ? uint64_t(time_out) : 0);
  uint64_t ended_at = 0;    // when the child was collected
  uint64_t last_data = 0;   // the last data after that
  bool timed_out = false;
  bool poll_failed = false;
  std::vector<pollfd> records;
  for (;;) {
    const uint64_t now = GetTickCount64();
    const bool any_open = out_pipe.Read >= 0 || err_pipe.Read >= 0;
    int poll_ms;
    if (!child.Reaped()) {
      // The deadline is looked at in every pass, data or not.
      if (has_deadline && now >= deadline) {
        timed_out = true;
        break;
      }
      poll_ms = has_deadline ? ClampMs(deadline - now) : -1;
      if (child.PidFd() < 0 && (poll_ms < 0 || poll_ms > kChildPollMs)) poll_ms = kChildPollMs;
    } else {
      if (!any_open) break;
      const uint64_t quiet = now - std::max(ended_at, last_data);
      const uint64_t draining = now - ended_at;
      if (quiet >= kQuietMs || draining >= kDrainLimitMs) break;
      poll_ms = ClampMs(std::min(kQuietMs - quiet, kDrainLimitMs - draining));
    }

    records.clear();
    for (const TOutputPipe& p : pipes)
      if (p.Pipe->Read >= 0) records.push_back({p.Pipe->Read, POLLIN, 0});
    const size_t pid_slot = records.size();
    if (!child.Reaped() && child.PidFd() >= 0) records.push_back({child.PidFd(), POLLIN, 0});

    const int ready = SafePoll(records.data(), records.size(), poll_ms);
    if (ready < 0) {
      poll_failed = true;
      break;
    }
    bool child_signalled = child.PidFd() < 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].revents == 0) continue;
      if (i == pid_slot) {
        child_signalled = true;
        continue;
      }
      for (TOutputPipe& p : pipes) {
        if (p.Pipe->Read != records[i].fd) continue;
        if (read_chunk(p) > 0 && child.Reaped()) last_data = GetTickCount64();
      }
    }
    if (!child.Reaped() && child_signalled && child.Collect()) ended_at = GetTickCount64();
  }

  if (poll_failed) {
    // Without poll: wait for the child alone, the deadline still holding.
    while (!child.Collect()) {
      if (has_deadline && GetTickCount64() >= deadline) {
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kChildPollMs));
    }
  }

  if (timed_out) {
    int32_t code = 255;
    TerminateProcess(int32_t(pid), code, kTerminateTotalMs, kTerminateStepMs, true);
    child.SetReaped(code);
    // What the group wrote before it ended, as far as it is in the pipes now.
    const uint64_t drain_end = GetTickCount64() + kKillDrainMs;
    while (GetTickCount64() < drain_end) {
      records.clear();
      for (const TOutputPipe& p : pipes)
        if (p.Pipe->Read >= 0) records.push_back({p.Pipe->Read, POLLIN, 0});
      if (records.empty() || SafePoll(records.data(), records.size(), 0) <= 0) break;
      for (const pollfd& r : records) {
        if (r.revents == 0) continue;
        for (TOutputPipe& p : pipes)
          if (p.Pipe->Read == r.fd) read_chunk(p);
      }
    }
    error_code_ = -1;
  } else {
    error_code_ = child.ExitCode();
  }
  out_pipe.CloseRead();
  err_pipe.CloseRead();
  success_ = error_code_ != 255;
  if (job_failure) std::rethrow_exception(job_failure);
}

// ---------------------------------------------------------------------------
// Descendants

bool TExecuteModalOutput::Execute() {
  ResetResults();
  ExecuteShellCommand(true, false);
  return Success();
}

void* TExecuteModalOutput::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IExecuteModalOutput>(IID)) return p;
  return TExecuteModalBase::GetInterface(IID);
}

TExecuteModalNoOutput::TExecuteModalNoOutput(std::string Path, int32_t Show)
    : TExecuteModalBase(std::move(Path), Show) {
  SetRespectWait(true);
}

void* TExecuteModalNoOutput::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IExecuteModalNoOutput>(IID)) return p;
  return TExecuteModalBase::GetInterface(IID);
}

bool TExecuteModal::Execute() {
  ResetResults();
  ExecuteShellCommand(false, false);
  return Success();
}

void* TExecuteModal::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IExecuteModal>(IID)) return p;
  return TExecuteModalNoOutput::GetInterface(IID);
}

bool TExecuteNoModal::Execute() {
  ResetResults();
  ExecuteShellCommand(false, true, reap_child_);
  return Success();
}

void* TExecuteNoModal::GetInterface(const core::TGUID& IID) {
  if (void* p = InterfaceOf<IExecuteNoModal>(IID)) return p;
  return TExecuteModalNoOutput::GetInterface(IID);
}

// ---------------------------------------------------------------------------
// Plain calls

bool ExecuteProcess(const std::string& CommandLine, int32_t& ExitCode, int32_t Show,
                    int32_t Wait, bool NoWait, bool AssignToJobObject,
                    PJobItemInfo ProcessInfo, const std::string& WorkingDir, bool UTF8,
                    const TExecuteFileError& OnError, bool SuppressOutput) {
  core::Ref<TExecuteModalNoOutput> runner;
  if (NoWait) {
    runner = core::MakeRef<TExecuteNoModal>(CommandLine, Show);
  } else {
    runner = core::MakeRef<TExecuteModal>(CommandLine, Show);
  }
  runner->SetWait(Wait);
  runner->SetAssignToJobObject(AssignToJobObject);
  runner->SetProcessInfo(ProcessInfo);
  runner->SetWorkingDir(WorkingDir);
  runner->SetUTF8(UTF8);
  runner->SetOnError(OnError);
  runner->SetSuppressOutput(SuppressOutput);
  runner->Execute();
  ExitCode = runner->ErrorCode();
  return runner->Success();
}

bool ExecuteProcessOutputErr(const std::string& CommandLine, int32_t& ExitCode, int32_t Show,
                             std::string& Output, std::string& ErrOutput, int32_t Wait,
                             bool AssignToJobObject, const std::string& WorkingDir, bool UTF8,
                             bool RespectWait, const TExecuteFileError& OnError) {
  core::Ref<TExecuteModalOutput> runner = core::MakeRef<TExecuteModalOutput>(CommandLine, Show);
  runner->SetWait(Wait);
  runner->SetAssignToJobObject(AssignToJobObject);
  runner->SetWorkingDir(WorkingDir);
  runner->SetUTF8(UTF8);
  runner->SetRespectWait(RespectWait);
  runner->SetOnError(OnError);
  runner->Execute();
  ExitCode = runner->ErrorCode();
  Output = runner->Output();
  ErrOutput = runner->ErrOutput();
  return runner->Success();
}

bool ExecuteProcessOutput(const std::string& CommandLine, int32_t& ExitCode, int32_t Show,
                          std::string& Output, int32_t Wait, bool AssignToJobObject,
                          const std::string& WorkingDir, bool UTF8, bool RespectWait,
                          const TExecuteFileError& OnError) {
  std::string err_output;
  return ExecuteProcessOutputErr(CommandLine, ExitCode, Show, Output, err_output, Wait,
                                 AssignToJobObject, WorkingDir, UTF8, RespectWait, OnError);
}

bool TerminateProcess(int32_t Pid, int32_t& ExitCode, uint32_t TotalMs, uint32_t StepMs,
                      bool Group) {
  ExitCode = 255;
  // 0 and -1 would reach this process's own group or every process.
  if (Pid <= 0) return false;
  // A process that has left its group is still reached by its pid.
  if (!Group || killpg(Pid, SIGTERM) != 0) kill(Pid, SIGTERM);
  const uint32_t checks = StepMs == 0 ? 0 : TotalMs / StepMs;
  for (uint32_t i = 0; i < checks; ++i) {
    int status = 0;
    if (SafeWaitPid(Pid, &status, WNOHANG) == Pid) {
      ExitCode = ExitCodeOfStatus(status);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
  }
  // The group first, while its leader is not yet collected: its id cannot
  // have passed to another group meanwhile.
  if (Group) killpg(Pid, SIGKILL);
  kill(Pid, SIGKILL);
  SafeWaitPid(Pid, nullptr, 0);
  return false;
}

// ---------------------------------------------------------------------------
// Servers

TExecuteProcessServerError ExecuteProcessServer(const std::string& Executable,
                                                const std::string& Parameters,
                                                const std::string& WorkingDir,
                                                const std::string& PidFileName,
                                                TJobItemInfo& Info, TJobObject* JobObject,
                                                int32_t StartWaitMs,
                                                const TExecuteFileError& OnError,
                                                TStdIOBehavior StdIO) {
  Info.CommandLine = Executable;
  bool exec_failed = false;
  const TExecuteFileError report = [&exec_failed, &OnError](const std::string& Text) {
    exec_failed = true;
    if (OnError) OnError(Text);
  };
  const pid_t pid = ForkExecute(Executable, Parameters, WorkingDir, true, StdIO, nullptr, report);
  Info.ProcessID = int32_t(pid);
  if (pid <= 0) return epseCreateProcess;
  if (exec_failed) {
    // The child could not execute the program and ended itself.
    SafeWaitPid(pid, nullptr, 0);
    Info.ProcessID = 0;
    return epseCreateProcess;
  }
  Info.PidFileName = PidFileName;
  // A server that daemonises leaves its first process at once.
  if (pid > 1 && WaitForChildExit(pid, 2)) Info.ProcessID = 0;
  if (JobObject != nullptr) JobObject->AddProcess(Info);
  if (StartWaitMs <= 0) return epseNoError;
  std::this_thread::sleep_for(std::chrono::milliseconds(StartWaitMs));
  return IsServerRunning(Info.ProcessID, PidFileName) ? epseNoError : epseTerminatedAfterStart;
}

bool IsServerRunning(int32_t Pid, const std::string& PidFileName) {
  if (Pid >= 2 && !WaitForChildExit(pid_t(Pid), 1)) return true;
  if (PidFileName.empty()) return false;
  const std::string text = core::TrimFast(LoadFileToString(PidFileName));
  if (text.empty()) return false;
  const int32_t server = core::StrToIntVal(text);
  return server > 1 && kill(pid_t(server), 0) == 0;
}

// ---------------------------------------------------------------------------
// TProcessExecute

TProcessExecute::TProcessExecute() = default;

bool TProcessExecute::Execute(const std::string& CommandLine, int32_t& ExitCode, int32_t Show,
                              int32_t Wait, bool AssignToJobObject,
                              const std::string& WorkingDir, bool UTF8,
                              const TExecuteFileError& OnError) {
  // This object waits for the child itself: no background collection.
  core::Ref<TExecuteNoModal> runner = core::MakeRef<TExecuteNoModal>(CommandLine, Show);
  TJobItemInfo started;
  runner->SetWait(Wait);
  runner->SetAssignToJobObject(AssignToJobObject);
  runner->SetProcessInfo(&started);
  runner->SetWorkingDir(WorkingDir);
  runner->SetUTF8(UTF8);
  runner->SetOnError(OnError);
  runner->SetSuppressOutput(false);
  runner->SetReapChild(false);
  runner->Execute();
  ExitCode = runner->ErrorCode();
  if (!runner->Success()) return false;

  {
    std::lock_guard<TCriticalSection> guard(Lock);
    ProcessInfo = started;
    running_ = true;
    Finished.ResetEvent();
  }
  int status = 0;
  const pid_t r = SafeWaitPid(pid_t(started.ProcessID), &status, 0);
  ExitCode = r == pid_t(started.ProcessID) ? ExitCodeOfStatus(status) : 255;
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    running_ = false;
    Finished.SetEvent();
  }
  return ExitCode != 0;
}

TWaitResult TProcessExecute::WaitFor() {
  {
    std::lock_guard<TCriticalSection> guard(Lock);
    if (!running_) return wrSignaled;
  }
  return Finished.WaitFor(INFINITE);
}

bool TProcessExecute::Running() {
  std::lock_guard<TCriticalSection> guard(Lock);
  return running_;
}

TJobItemInfo TProcessExecute::GetProcessInfo() {
  std::lock_guard<TCriticalSection> guard(Lock);
  return ProcessInfo;
}

}  // namespace sys
