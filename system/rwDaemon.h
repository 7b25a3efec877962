// The daemon framework: a program of the library detaches from its terminal
// (the parent waits until the child is ready), switches to an unprivileged
// user keeping CAP_NET_BIND_SERVICE and CAP_KILL, holds a locked PID file,
// hooks the termination signals and loops, driving the second-based timers.
// System services.
//
// Nothing of it runs unless a program asks: the application object is made
// on first use, and no fork, user switch or signal handler happens before
// the program calls Initialize and SwitchToProcessUser. Initialize forks and
// so belongs at a program's start, before it starts threads or opens
// descriptors it wants to keep (a detached child closes every descriptor
// from 3 up).
//
// Start-up failures are printed on standard output; those of
// SwitchToProcessUser also raise core::Exception. A detaching parent ends
// with exit code 0 once the child's SwitchToProcessUser succeeded and with 1
// after any failure of the child's start-up.
#pragma once

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/Component.h"

namespace sys {

// Answered by objects that want to hear that CreateForm made them.
class IrwDaemon : public virtual core::IUnknown {
 public:
  static constexpr core::TGUID IID =
      core::TGUID::FromString("{FC407BB0-E1B0-D511-9AA7-0010D70A5409}");
  // Called by CreateForm right after the object was made.
  virtual void DaemonCreated() = 0;

 protected:
  ~IrwDaemon() = default;
};

// The daemon application. Signals: the handler only records the signal and
// wakes the loop; Idle calls OnSignal for each recorded one on the daemon's
// own thread, so OnSignal may do anything.
class TrwDaemonApplication : public core::TComponent, public virtual IrwDaemon {
 public:
  QUILL_CLASS_NAME(TrwDaemonApplication)

  // The first application made becomes DaemonApplication.
  explicit TrwDaemonApplication(core::TComponent* AOwner);
  // Frees the created objects, restores the signal actions and the
  // terminate handler, and clears DaemonApplication when it is this one.
  ~TrwDaemonApplication() override;

  // Nothing.
  void DaemonCreated() override {}

  // SIGINT, SIGQUIT and SIGTERM clear Running; other signals change
  // nothing. Called by Idle.
  virtual void OnSignal(int32_t Sig);
  // Reference := a new InstanceClass owned by the application, told
  // DaemonCreated when it answers IrwDaemon and kept among the created
  // objects (freed by Shutdown). Sets Running once SwitchToProcessUser ran,
  // otherwise prints "TRWAPP programmer error: SwitchToProcessUser not
  // called, terminating". An exception on the way is swallowed after
  // printing "TRWAPP error: SwitchToProcessUser failed, terminating"
  // (Reference is then nullptr when nothing was made).
  virtual void CreateForm(const core::TComponentClass& InstanceClass, core::TComponent*& Reference);
  // The start-up up to the user switch, in this order: the unhandled
  // exception handler (ReportUnhandledException) installed, the settings
  // stored, standard output and error flushed, umask 007; with Detach a
  // fork whose parent waits for the child's SwitchToProcessUser and whose
  // child starts a new session, closes every descriptor from 3 up and
  // redirects its standard streams (RedirectStdIO with LogStdEO); started
  // as root: RLIMIT_NOFILE raised to 65535 (the soft limit to the hard one
  // when that cannot be raised) and PR_SET_KEEPCAPS; the working folder
  // entered. A failed semaphore or fork ends the process with exit code 1
  // ("ERROR fork(): %d: %s"); a failed prctl ("ERROR: prctl(): %d: %s") or
  // folder change ("ERROR: can not change to working directory: %s: %s")
  // releases the waiting parent, ends a detached child with exit code 1 and
  // otherwise answers false. True when the start-up got this far.
  virtual bool Initialize(const std::string& PidFile, const std::string& MarkerFile, bool Detach,
                          const std::string& WorkingDir, const std::string& ProcessUser,
                          bool LogStdEO, bool HookHUP, bool HookTERM, bool HookINT, bool HookQUIT,
                          bool HookCHLD);
  // While Running: Idle, then a sleep of LoopIntervalMs that a signal cuts
  // short (and that is skipped once Running is cleared). Then 500 ms and
  // Shutdown.
  virtual void Run();
  // OnSignal for every signal recorded since the last call, then one pass
  // of the timers (ProcessTimers).
  virtual void Idle();
  // Puts back the terminate handler and every signal action the hooks
  // replaced (default actions included), frees the created objects, closes
  // and deletes the PID file (and makes the marker file when
  // CreateMarkerAtStop).
  virtual void Shutdown();
  // Once: with the "fpcdebug" switch only the PID file and the signal hooks;
  // otherwise the switch to ProcessUser (when set; failure: "ERROR: can not
  // set process UID/GID to '%s'", raises "Error setting process user"),
  // started as root KeepCapabilities (failure raises "Error setting process
  // user" too: the root capabilities must not stay), the working folder
  // ("Error changing working directory"), the PID file, locked, waiting
  // while another process holds it ("ERROR: can not create PID file: %s",
  // raises "Cannot create PID file"), the waiting parent released, and the
  // signal hooks (the five flags of Initialize; SIGPIPE always ignored).
  // Every failure releases the waiting parent, which then ends with 1.
  void SwitchToProcessUser();

  std::atomic<bool> Running{false};
  int32_t LoopIntervalMs = 1000;
  bool UserSwitched = false;
  std::string PidFileName;
  std::string MarkerFileName;
  std::string ProcessUser;
  std::string WorkingDir;
  int32_t PidFd = -1;
  int32_t StartUid = -1;
  bool CreateMarkerAtStop = false;

 protected:
  void* GetInterface(const core::TGUID& IID) override;
  // Forgets a created object that is freed elsewhere.
  void Notification(core::TComponent* AComponent, core::TOperation Operation) override;

 private:
  static constexpr int kSignalCount = 6;  // HUP, TERM, INT, QUIT, CHLD, PIPE

  void InstallSignalHandlers();
  void RestoreSignalHandlers();
  void FreeCreatedObjects();
  void CreatePidFileChecked();
  void RestoreTerminateHandler();
  // Posts the semaphore with the outcome for the waiting parent, once.
  void ReleaseParent(bool Success);
  // Prints Text, releases the parent with failure and raises Message.
  [[noreturn]] void FailSwitch(const std::string& Text, const std::string& Message);
  // The failure path of Initialize.
  bool FailInitialize();
  void WaitForWake(int32_t TimeoutMs);

  struct sigaction SavedActions[kSignalCount] = {};
  bool ActionSaved[kSignalCount] = {};
  bool Hooks[5] = {};
  std::terminate_handler SavedTerminate = nullptr;
  bool TerminateInstalled = false;
  std::vector<core::TComponent*> CreatedObjects;
  sem_t* Semaphore = nullptr;
  bool DetachedChild = false;
};

// The application of the unit: the first TrwDaemonApplication made, or one
// made without owner on first use (freed when the process ends).
TrwDaemonApplication* DaemonApplication();
// SwitchToProcessUser of DaemonApplication.
void SwitchToProcessUser();
// The handler of the hooked signals: records Sig (1 to 63) for the next Idle
// and wakes the loop. Async-signal-safe; RequestTerminate calls it too.
void DaemonSignalHandler(int Sig);
// InstallDir := NVS_INSTALL_DIR (trimmed), else the executable's directory,
// normalised with a trailing "/"; ProcessUser := NVS_PROCESS_USER
// (trimmed), else the owner of the executable unless that is root; LogStdEO
// := NVS_LOG_STDEO exists. False after printing "ERROR: Environment
// variable %s is not set." for the first of the two that stays empty.
bool ReadDaemonEnvironment(std::string& InstallDir, std::string& ProcessUser, bool& LogStdEO);
// The terminate handler Initialize installs: prints to standard error "An
// unhandled exception occurred at" and the raise address, the class and
// message of the exception being handled ("Exception object %s is not of
// class Exception." for one that is no core::Exception), its back-trace
// lines and a blank line, then kills the process with SIGKILL.
[[noreturn]] void ReportUnhandledException();

}  // namespace sys
