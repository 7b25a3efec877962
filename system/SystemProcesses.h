// Child processes run through the shell: a command line goes to "/bin/sh -c"
// in a child that leads its own process group; the caller either returns at
// once or collects the child's standard output and standard error, optionally
// under a time-out after which the whole group is ended. Also the detached
// start of a server with a PID file and a small event-based wrapper. System
// services (the system unit's process role).
//
// Results: Success means "the command was started". Every exit status but 255
// counts as success, and so does a time-out (ErrorCode -1); 255 is what a
// program ending with 255, a child ended by a signal, and a shell that could
// not be executed give.
//
// The whole command line goes to the shell, with "exec " put in front so that
// the command keeps the child's process id. Text from outside that becomes
// part of a command line must be quoted by the caller.
//
// Children start through StartChild (system/ChildStart.h): nothing of this
// process but descriptors 0, 1 and 2 reaches them, and nothing that is unsafe
// after fork runs in them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/TypesUnit.h"
#include "system/ChildStart.h"
#include "system/JobObjects.h"
#include "system/SyncObjs.h"

namespace sys {

// Result of ExecuteProcessServer.
enum TExecuteProcessServerError : int32_t {
  epseNoError = 0,
  epseCreateProcess = 1,         // no process could be started
  epseTerminatedAfterStart = 2,  // the server was gone after StartWaitMs
};

// ---------------------------------------------------------------------------
// Interfaces of the runner objects

// What every runner offers.
class IExecuteModalBase : public virtual core::IRetainable {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{9E4BB79C-A55E-4FB0-BF26-FF80F6CF0CC5}");
  virtual bool AssignToJobObject() const = 0;
  virtual int32_t ErrorCode() const = 0;
  virtual const TExecuteFileError& OnError() const = 0;
  virtual const std::string& Path() const = 0;
  virtual int32_t Show() const = 0;
  virtual bool Success() const = 0;
  virtual bool UTF8() const = 0;
  virtual int32_t Wait() const = 0;
  virtual const std::string& WorkingDir() const = 0;
  virtual void SetAssignToJobObject(bool Value) = 0;
  virtual void SetOnError(TExecuteFileError Value) = 0;
  virtual void SetUTF8(bool Value) = 0;
  virtual void SetWait(int32_t Value) = 0;
  virtual void SetWorkingDir(std::string Value) = 0;

 protected:
  ~IExecuteModalBase() = default;
};

// A runner that captures standard output and standard error.
class IExecuteModalOutput : public virtual IExecuteModalBase {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{0AC5EBDB-DA3E-4F38-A4EE-EC67716E3FC1}");
  virtual bool Execute() = 0;
  virtual const std::string& Output() const = 0;
  virtual const std::string& ErrOutput() const = 0;
  virtual bool RespectWait() const = 0;
  virtual void SetRespectWait(bool Value) = 0;

 protected:
  ~IExecuteModalOutput() = default;
};

// A runner that does not capture (it echoes or drops the output).
class IExecuteModalNoOutput : public virtual IExecuteModalBase {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{979AAAE9-1B08-4377-95FF-4F415FD3D266}");
  virtual bool Execute() = 0;
  virtual bool SuppressOutput() const = 0;
  virtual void SetSuppressOutput(bool Value) = 0;

 protected:
  ~IExecuteModalNoOutput() = default;
};

// The runner that waits for the command.
class IExecuteModal : public virtual IExecuteModalNoOutput {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{5CE19004-BCF3-44C8-94BD-C4119AE53EED}");

 protected:
  ~IExecuteModal() = default;
};

// The runner that starts the command and returns at once.
class IExecuteNoModal : public virtual IExecuteModalNoOutput {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{DBC3F31C-9A34-40BD-939F-2F0C191832DF}");

 protected:
  ~IExecuteNoModal() = default;
};

// ---------------------------------------------------------------------------
// Runner objects (retained: create with core::MakeRef, never delete)

// The settings and results of one command. Configure, Execute, read; Execute
// may run again and starts from ResetResults each time. One object is used by
// one thread at a time.
class TExecuteModalBase : public core::TRetainable, public virtual IExecuteModalBase {
 public:
  QUILL_CLASS_NAME(TExecuteModalBase)

  // Path is the command line; Show is kept and returned (no effect here).
  // Wait starts as -1 (no time-out).
  TExecuteModalBase(std::string Path, int32_t Show);

  bool AssignToJobObject() const override { return assign_to_job_object_; }
  int32_t ErrorCode() const override { return error_code_; }
  const TExecuteFileError& OnError() const override { return on_error_; }
  const std::string& Path() const override { return path_; }
  int32_t Show() const override { return show_; }
  bool Success() const override { return success_; }
  bool UTF8() const override { return utf8_; }
  // The time-out in milliseconds, -1 for none; applied only with RespectWait.
  int32_t Wait() const override { return wait_; }
  // The directory the child changes to; empty: this process's. A directory
  // that cannot be entered is ignored (the command runs here).
  const std::string& WorkingDir() const override { return working_dir_; }
  void SetAssignToJobObject(bool Value) override { assign_to_job_object_ = Value; }
  // Receives "Executing /bin/sh sh -c " + command + " failed with errno " +
  // errno when the shell cannot be executed. Called in this process, on the
  // thread that runs Execute.
  void SetOnError(TExecuteFileError Value) override { on_error_ = std::move(Value); }
  void SetUTF8(bool Value) override { utf8_ = Value; }
  void SetWait(int32_t Value) override { wait_ = Value; }
  void SetWorkingDir(std::string Value) override { working_dir_ = std::move(Value); }

  // Whether Wait applies (false here, true for the no-output runners).
  bool RespectWait() const { return respect_wait_; }
  void SetRespectWait(bool Value) { respect_wait_ = Value; }
  // Receives the child's record right after the start (not owned; nullptr:
  // none).
  PJobItemInfo ProcessInfo() const { return process_info_; }
  void SetProcessInfo(PJobItemInfo Value) { process_info_ = Value; }
  // Drop the child's output instead of echoing it.
  bool SuppressOutput() const { return suppress_output_; }
  void SetSuppressOutput(bool Value) { suppress_output_ = Value; }
  // The captured standard output and standard error.
  const std::string& Output() const { return output_; }
  const std::string& ErrOutput() const { return err_output_; }

  // ErrorCode 0, no output, Success false.
  void ResetResults();

 protected:
  ~TExecuteModalBase() override = default;
  void* GetInterface(const core::TGUID& IID) override;

  // Runs Path: with Capture the output goes into Output and ErrOutput,
  // without it it is echoed (raw bytes) or dropped; NoWait (without Capture)
  // returns once the child runs. ErrorCode: the exit status, 255 for a child
  // ended by a signal or a shell that could not run, -1 after a time-out, the
  // errno when no child could be made (also EINVAL for a command holding a
  // zero byte). With ReapChild a NoWait child is collected in the background.
  void ExecuteShellCommand(bool Capture, bool NoWait, bool ReapChild = true);

 private:
  std::string path_;
  int32_t show_;
  int32_t wait_ = -1;
  bool assign_to_job_object_ = false;
  std::string working_dir_;
  bool utf8_ = false;
  TExecuteFileError on_error_;
  bool respect_wait_ = false;
  PJobItemInfo process_info_ = nullptr;
  bool suppress_output_ = false;
  std::string output_;
  std::string err_output_;
  int32_t error_code_ = 0;
  bool success_ = false;
};

// Runs the command, waits for it, and captures both output streams.
class TExecuteModalOutput : public TExecuteModalBase, public virtual IExecuteModalOutput {
 public:
  QUILL_CLASS_NAME(TExecuteModalOutput)
  using TExecuteModalBase::TExecuteModalBase;

  // ResetResults, run and wait; returns Success.
  bool Execute() override;
  const std::string& Output() const override { return TExecuteModalBase::Output(); }
  const std::string& ErrOutput() const override { return TExecuteModalBase::ErrOutput(); }
  bool RespectWait() const override { return TExecuteModalBase::RespectWait(); }
  void SetRespectWait(bool Value) override { TExecuteModalBase::SetRespectWait(Value); }

 protected:
  ~TExecuteModalOutput() override = default;
  void* GetInterface(const core::TGUID& IID) override;
};

// Base of the runners without capture; RespectWait starts true.
class TExecuteModalNoOutput : public TExecuteModalBase, public virtual IExecuteModalNoOutput {
 public:
  QUILL_CLASS_NAME(TExecuteModalNoOutput)
  TExecuteModalNoOutput(std::string Path, int32_t Show);

  bool Execute() override = 0;
  bool SuppressOutput() const override { return TExecuteModalBase::SuppressOutput(); }
  void SetSuppressOutput(bool Value) override { TExecuteModalBase::SetSuppressOutput(Value); }

 protected:
  ~TExecuteModalNoOutput() override = default;
  void* GetInterface(const core::TGUID& IID) override;
};

// Runs the command and waits; the output is echoed to this process's standard
// output and standard error (byte for byte) unless SuppressOutput.
class TExecuteModal : public TExecuteModalNoOutput, public virtual IExecuteModal {
 public:
  QUILL_CLASS_NAME(TExecuteModal)
  using TExecuteModalNoOutput::TExecuteModalNoOutput;

  bool Execute() override;

 protected:
  ~TExecuteModal() override = default;
  void* GetInterface(const core::TGUID& IID) override;
};

// Starts the command and returns at once (Success true, ErrorCode 0), or
// with ErrorCode 255 and Success false when the shell could not be executed.
// The child keeps this process's standard descriptors, or has its output on
// "/dev/null" with SuppressOutput. Its exit is collected in the background
// (system/ChildReaper.h) unless SetReapChild(false): a caller that waits for
// the child itself must switch that off.
class TExecuteNoModal : public TExecuteModalNoOutput, public virtual IExecuteNoModal {
 public:
  QUILL_CLASS_NAME(TExecuteNoModal)
  using TExecuteModalNoOutput::TExecuteModalNoOutput;

  bool Execute() override;
  bool ReapChild() const { return reap_child_; }
  void SetReapChild(bool Value) { reap_child_ = Value; }

 protected:
  ~TExecuteNoModal() override = default;
  void* GetInterface(const core::TGUID& IID) override;

 private:
  bool reap_child_ = true;
};

// ---------------------------------------------------------------------------
// Plain calls

// Runs CommandLine through a TExecuteNoModal (NoWait) or a TExecuteModal
// (waiting, Wait applies), with the other arguments as its settings;
// ExitCode gets ErrorCode. Returns Success. Raises only what building the
// object raises.
bool ExecuteProcess(const std::string& CommandLine, int32_t& ExitCode, int32_t Show = 0,
                    int32_t Wait = -1, bool NoWait = false, bool AssignToJobObject = false,
                    PJobItemInfo ProcessInfo = nullptr, const std::string& WorkingDir = "",
                    bool UTF8 = false, const TExecuteFileError& OnError = nullptr,
                    bool SuppressOutput = false);
// Runs CommandLine through a TExecuteModalOutput and waits; Output and
// ErrOutput get the captured streams. Wait applies when RespectWait.
bool ExecuteProcessOutputErr(const std::string& CommandLine, int32_t& ExitCode, int32_t Show,
                             std::string& Output, std::string& ErrOutput, int32_t Wait = -1,
                             bool AssignToJobObject = false, const std::string& WorkingDir = "",
                             bool UTF8 = false, bool RespectWait = true,
                             const TExecuteFileError& OnError = nullptr);
// ExecuteProcessOutputErr with standard error captured and dropped.
bool ExecuteProcessOutput(const std::string& CommandLine, int32_t& ExitCode, int32_t Show,
                          std::string& Output, int32_t Wait = -1, bool AssignToJobObject = false,
                          const std::string& WorkingDir = "", bool UTF8 = false,
                          bool RespectWait = true, const TExecuteFileError& OnError = nullptr);

// Ends the child Pid: SIGTERM (with Group to its whole process group, or to
// the process alone when that group is gone), then
// up to TotalMs / StepMs looks StepMs apart whether it has ended; when it did,
// ExitCode gets its exit status (255 after a signal) and the result is true.
// Otherwise SIGKILL (to the group first with Group, then to the process), the
// child is collected, ExitCode is 255 and the result false. A Pid of 0 or
// below signals nothing and gives false with 255; StepMs 0 makes no look.
bool TerminateProcess(int32_t Pid, int32_t& ExitCode, uint32_t TotalMs, uint32_t StepMs,
                      bool Group);

// Starts Executable with Parameters (split at blanks outside double quotes)
// detached in a new session, in WorkingDir, with the standard descriptors as
// StdIO says, without waiting (system/FileUnit.h, ForkExecute). Info gets
// the command line, the pid and PidFileName; a first process that ends within
// 2 seconds (a server that daemonises) leaves ProcessID 0. JobObject, when
// given, receives Info. With StartWaitMs above 0, sleeps that long and
// reports epseTerminatedAfterStart unless IsServerRunning. epseCreateProcess
// when nothing could be started.
TExecuteProcessServerError ExecuteProcessServer(const std::string& Executable,
                                                const std::string& Parameters,
                                                const std::string& WorkingDir,
                                                const std::string& PidFileName,
                                                TJobItemInfo& Info, TJobObject* JobObject,
                                                int32_t StartWaitMs,
                                                const TExecuteFileError& OnError,
                                                TStdIOBehavior StdIO);
// True when Pid (2 or more) is a child of this process still running after a
// wait of up to 1 second, or else when PidFileName holds a decimal pid above
// 1 of a process that exists (kill(pid, 0)).
bool IsServerRunning(int32_t Pid, const std::string& PidFileName);

// ---------------------------------------------------------------------------
// TProcessExecute

// Runs one command at a time, waiting for it in the calling thread, while
// other threads can ask whether it runs and wait for its end.
class TProcessExecute : public core::TObject {
 public:
  QUILL_CLASS_NAME(TProcessExecute)

  TProcessExecute();

  // Starts CommandLine (as ExecuteProcess with NoWait, output not suppressed,
  // the child recorded in ProcessInfo) and waits for it in this thread.
  // The result keeps the platform's sense, which is not "success":
  // - the start failed: false, ExitCode the runner's error code (255 when
  //   the shell could not be executed, an errno when no child was made);
  // - the command ran: ExitCode <> 0, ExitCode being its exit status
  //   (WIFEXITED / WEXITSTATUS) or 255 when a signal ended it. So false
  //   means exit status 0, true a non-zero status.
  bool Execute(const std::string& CommandLine, int32_t& ExitCode, int32_t Show = 0,
               int32_t Wait = -1, bool AssignToJobObject = false,
               const std::string& WorkingDir = "", bool UTF8 = false,
               const TExecuteFileError& OnError = nullptr);
  // Waits for the running command to end (wrSignaled); when none runs,
  // returns wrSignaled at once.
  TWaitResult WaitFor();
  // True while Execute waits for a command.
  bool Running();
  // The record of the last command started (pid, command line).
  TJobItemInfo GetProcessInfo();

 private:
  TEvent Finished{true, false};
  TJobItemInfo ProcessInfo;
  bool running_ = false;
  TCriticalSection Lock;
};

namespace detail {
// The shell the runner executes ("/bin/sh"); tests put in one that cannot be
// executed. Returns the previous one. Not for use while commands run.
std::string SetShellForTesting(std::string Shell);
}  // namespace detail

}  // namespace sys
