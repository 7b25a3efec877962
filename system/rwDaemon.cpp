/*
 * Turns the process into a daemon and runs its main loop. Initialize comes first and may fork; the
 * parent then waits on a shared semaphore until the child reports success or failure.
 * SwitchToProcessUser changes the user, creates the PID file, releases the parent and hooks the
 * signals. CreateForm then lets Run start looping, provided the switch was made. The signal
 * handler only sets a bit and wakes the loop through an eventfd; Idle handles the signals on the
 * loop's own thread. Shutdown undoes the setup, and the destructor repeats most of it harmlessly.
 */
#include "system/rwDaemon.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "core/Exceptions.h"
#include "core/StringEdits.h"
#include "system/ExceptionText.h"
#include "system/FileFacts.h"
#include "system/SafeCalls.h"
#include "system/ServicesUnit.h"
#include "system/SystemPaths.h"
#include "system/TimerUnit.h"
#include "system/UserServices.h"

namespace sys {

namespace {

using detail::ErrnoDetail;
using detail::PrintStartupText;

// The first five stand in the order of the hook flags that Initialize stores in Hooks;
// InstallSignalHandlers pairs them by index. The last has no flag.
constexpr int kHookedSignals[6] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD, SIGPIPE};

// The outcome a detached child leaves in the status word for its parent
// (0 while it is pending).
constexpr int32_t kStartSucceeded = 1;
constexpr int32_t kStartFailed = 2;

// What the signal handler may touch: lock-free atomics only.
std::atomic<uint64_t> PendingSignals{0};
std::atomic<int> WakeFd{-1};
// A lock inside a signal handler could deadlock if the signal interrupted the thread that holds
// it.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The first application constructed registers itself here; its destructor clears the entry again.
std::atomic<TrwDaemonApplication*> Application{nullptr};

// Frees the application made on first use when the process ends, unless
// the program freed it already.
struct TDefaultApplication {
  std::atomic<TrwDaemonApplication*> Made{nullptr};
  ~TDefaultApplication() {
    TrwDaemonApplication* made = Made.exchange(nullptr);
    // The destructor of an application clears the entry, so one that was already freed no longer
    // matches and is not freed twice.
    if (made != nullptr && Application.load() == made) core::DisposeAndNil(made);
  }
};
TDefaultApplication& DefaultApplication() {
  static TDefaultApplication holder;
  return holder;
}

// If the eventfd cannot be made, WakeFd stays -1 and the loop works by its timeout alone.
// EFD_NONBLOCK keeps the handler's write from ever blocking.
void EnsureWakeFd() {
  if (WakeFd.load() >= 0) return;
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int expected = -1;
  // When two threads get here together, the first one's descriptor is kept and the other closes
  // its own.
  if (fd >= 0 && !WakeFd.compare_exchange_strong(expected, fd)) SafeClose(fd);
}

std::string HexAddress(const void* Address) {
  return DefaultBackTraceLine(Address);  // "  $" and 16 digits
}

std::string LineOf(const void* Address) {
  TBackTraceLineFunc line = BackTraceLine.load();
  return (line != nullptr ? line : &DefaultBackTraceLine)(Address);
}

std::string DemangledName(const char* Mangled) {
  if (Mangled == nullptr) return "?";
  int status = 0;
  char* demangled = abi::__cxa_demangle(Mangled, nullptr, nullptr, &status);
  // A name that cannot be demangled is shown as it is. The buffer comes from malloc, so it is
  // copied and then freed.
  std::string name = status == 0 && demangled != nullptr ? demangled : Mangled;
  std::free(demangled);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// TrwDaemonApplication

TrwDaemonApplication::TrwDaemonApplication(core::TComponent* AOwner) : TComponent(AOwner) {
  TrwDaemonApplication* none = nullptr;
  // Takes the entry only when it is empty, so a second application does not displace the first.
  Application.compare_exchange_strong(none, this);
}

TrwDaemonApplication::~TrwDaemonApplication() {
  // Goes first, while this application is still registered: an object that calls DaemonApplication
  // in its destructor would otherwise cause a new one to be made.
  FreeCreatedObjects();
  TrwDaemonApplication* self = this;
  Application.compare_exchange_strong(self, nullptr);
  RestoreSignalHandlers();
  RestoreTerminateHandler();
  // A parent still waiting at this point learns that the start failed.
  if (Semaphore != nullptr) ReleaseParent(false);
}

void* TrwDaemonApplication::GetInterface(const core::TGUID& IID) {
  if (void* found = InterfaceOf<IrwDaemon>(IID)) return found;
  return TComponent::GetInterface(IID);
}

// A component freed elsewhere must leave the list, or FreeCreatedObjects would free it a second
// time.
void TrwDaemonApplication::Notification(core::TComponent* AComponent, core::TOperation Operation) {
  if (Operation == core::opRemove)
    CreatedObjects.erase(std::remove(CreatedObjects.begin(), CreatedObjects.end(), AComponent),
                         CreatedObjects.end());
}

void TrwDaemonApplication::OnSignal(int32_t Sig) {
  // Only clears the flag; Run notices it after the current Idle. Other hooked signals have no
  // effect here.
  if (Sig == SIGINT || Sig == SIGQUIT || Sig == SIGTERM) Running.store(false);
}

void TrwDaemonApplication::CreateForm(const core::TComponentClass& InstanceClass,
                                      core::TComponent*& Reference) {
  Reference = nullptr;
  try {
    Reference = InstanceClass.Create(this);
    if (core::Ref<IrwDaemon> daemon = core::Supports<IrwDaemon>(Reference)) daemon->DaemonCreated();
    CreatedObjects.push_back(Reference);
    // Checked after the construction and DaemonCreated, so either of them may make the switch.
    // Without it Running is not set here.
    if (UserSwitched) {
      Running.store(true);
    } else {
      PrintStartupText("TRWAPP programmer error: SwitchToProcessUser not called, terminating\n");
    }
  } catch (...) {
    PrintStartupText("TRWAPP error: SwitchToProcessUser failed, terminating\n");
  }
}

bool TrwDaemonApplication::Initialize(const std::string& PidFile, const std::string& MarkerFile,
                                      bool Detach, const std::string& WorkingDir,
                                      const std::string& ProcessUser, bool LogStdEO, bool HookHUP,
                                      bool HookTERM, bool HookINT, bool HookQUIT, bool HookCHLD) {
  // Saves the previous handler only once; a repeated call would otherwise save
  // ReportUnhandledException as its own predecessor.
  if (!TerminateInstalled) {
    SavedTerminate = std::set_terminate(&ReportUnhandledException);
    TerminateInstalled = true;
  }
  Semaphore = nullptr;
  PidFileName = PidFile;
  MarkerFileName = MarkerFile;
  this->ProcessUser = ProcessUser;
  this->WorkingDir = WorkingDir;
  StartUid = int32_t(getuid());
  const bool hooks[5] = {HookHUP, HookTERM, HookINT, HookQUIT, HookCHLD};
  std::copy(std::begin(hooks), std::end(hooks), Hooks);
  // Buffered text would be copied into the child by fork, and the parent leaves through _exit,
  // which flushes nothing.
  std::fflush(stdout);
  std::fflush(stderr);
  // Takes all rights from others: a file created with 0666 gets 0660.
  umask(007);

  if (Detach) {
    // Made before the fork, so that parent and child hold the same semaphore.
    Semaphore = CreateSharedSemaphore();
    if (Semaphore == nullptr) std::exit(1);
    const pid_t child = fork();
    if (child < 0) {
      PrintStartupText("ERROR fork(): " + ErrnoDetail(errno) + "\n");
      DestroySharedSemaphore(Semaphore);
      std::exit(1);
    }
    if (child > 0) {
      // The parent: waits until the child posts its outcome, or ends
      // without posting it.
      for (;;) {
        // The wait takes an absolute time of the realtime clock, so the deadline is computed anew
        // for each round.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 200 * 1000 * 1000;
        // The nanoseconds must stay below one second: 900000000 plus 200000000 becomes one more
        // second and 100000000.
        if (deadline.tv_nsec >= 1000000000) {
          deadline.tv_sec += 1;
          deadline.tv_nsec -= 1000000000;
        }
        if (SafeSemTimedWait(Semaphore, &deadline) == 0) break;
        int status = 0;
        // Checked after each timeout, as a child that died before posting would leave the parent
        // waiting forever.
        if (SafeWaitPid(child, &status, WNOHANG) == child) _exit(1);
      }
      const bool succeeded = SharedSemaphoreStatus(Semaphore).load() == kStartSucceeded;
      DestroySharedSemaphore(Semaphore);
      // _exit skips exit handlers and static destructors, so the parent does not clean up what the
      // child goes on using.
      _exit(succeeded ? 0 : 1);
    }
    DetachedChild = true;
    // A new session has no controlling terminal. The call needs a process that leads no group,
    // which the fork ensures.
    setsid();
    umask(007);
    // Closes the descriptors inherited from the starter, from 3 upwards; 0 to 2 are dealt with by
    // the redirection that follows.
    close_range(3, ~0u, 0);
    RedirectStdIO(LogStdEO, LogStdEO);
  }

  if (StartUid == 0) {
    rlimit limit{65535, 65535};
    // If the limit cannot be set, the soft limit is raised to whatever hard limit applies.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Must precede the change of user: leaving root normally clears the permitted capabilities,
    // and KeepCapabilities needs them afterwards.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
      PrintStartupText("ERROR: prctl(): " + ErrnoDetail(errno) + "\n");
      return FailInitialize();
    }
  }
  if (!WorkingDir.empty()) {
    if (chdir(WorkingDir.c_str()) != 0) {
      PrintStartupText("ERROR: can not change to working directory: " + WorkingDir + ": " +
                       std::strerror(errno) + "\n");
      return FailInitialize();
    }
    // SwitchToProcessUser enters the folder again: a relative name must
    // still lead there.
    char path[4096];
    // For example, "data" entered from /srv is kept as /srv/data; entering "data" again would look
    // for /srv/data/data.
    if (getcwd(path, sizeof(path)) != nullptr) this->WorkingDir = path;
  }
  // The parent is still waiting here; SwitchToProcessUser or a failure releases it.
  return true;
}

bool TrwDaemonApplication::FailInitialize() {
  ReleaseParent(false);
  // The detached child ends here, while a process that was not detached returns false to its
  // caller.
  if (DetachedChild) std::exit(1);
  return false;
}

void TrwDaemonApplication::ReleaseParent(bool Success) {
  if (Semaphore == nullptr) return;
  // Stored before the post, because the parent reads the status as soon as its wait returns.
  SharedSemaphoreStatus(Semaphore).store(Success ? kStartSucceeded : kStartFailed);
  sem_post(Semaphore);
  DestroySharedSemaphore(Semaphore);
  // Makes the release happen once: later calls return at the top and cannot change the outcome
  // reported.
  Semaphore = nullptr;
}

// Does not return, so its callers need no exit of their own. The parent is released before the
// throw, whatever becomes of the exception.
void TrwDaemonApplication::FailSwitch(const std::string& Text, const std::string& Message) {
  PrintStartupText(Text);
  ReleaseParent(false);
  throw core::Exception(Message);
}

void TrwDaemonApplication::SwitchToProcessUser() {
  if (UserSwitched) return;
  // A debug run keeps its user and leaves the capabilities alone.
  if (IsFpcDebugRun()) {
    UserSwitched = true;
    CreatePidFileChecked();
    InstallSignalHandlers();
    return;
  }
  if (!ProcessUser.empty()) {
    if (!SwitchToUser(ProcessUser))
      FailSwitch("ERROR: can not set process UID/GID to '" + ProcessUser + "'\n",
                 "Error setting process user");
    UserSwitched = true;
  }
  // KeepCapabilities printed what failed.
  if (StartUid == 0 && !KeepCapabilities()) FailSwitch("", "Error setting process user");
  // Done under the new user, so the file is made with that user's rights. The parent is released
  // only afterwards, so its exit code 0 means the PID file exists.
  CreatePidFileChecked();
  ReleaseParent(true);
  InstallSignalHandlers();
}

void TrwDaemonApplication::CreatePidFileChecked() {
  // Entered again because the new user may lack access; a relative PID file name also depends on
  // this folder.
  if (!WorkingDir.empty() && chdir(WorkingDir.c_str()) != 0)
    FailSwitch("ERROR: can not change to working directory: " + WorkingDir + ": " +
                   std::strerror(errno) + "\n",
               "Error changing working directory");
  PidFd = CreatePidFile(PidFileName, int32_t(getpid()), false);
  if (PidFd == -1)
    FailSwitch("ERROR: can not create PID file: " + PidFileName + "\n", "Cannot create PID file");
}

void TrwDaemonApplication::InstallSignalHandlers() {
  // The descriptor has to exist before the first signal can reach the handler.
  EnsureWakeFd();
  for (int i = 0; i < kSignalCount; ++i) {
    const bool hook = i < 5 ? Hooks[i] : true;
    // Skipping what is already hooked keeps SavedActions from being overwritten with the daemon's
    // own handler.
    if (!hook || ActionSaved[i]) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGPIPE, the sixth entry, is ignored, so writing to a closed pipe returns an error instead
    // of ending the process.
    action.sa_handler = i < 5 ? &DaemonSignalHandler : SIG_IGN;
    if (sigaction(kHookedSignals[i], &action, &SavedActions[i]) == 0) ActionSaved[i] = true;
  }
}

void TrwDaemonApplication::RestoreSignalHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!ActionSaved[i]) continue;
    sigaction(kHookedSignals[i], &SavedActions[i], nullptr);
    // Cleared so that the second call, from the destructor after Shutdown, changes nothing.
    ActionSaved[i] = false;
  }
}

void TrwDaemonApplication::RestoreTerminateHandler() {
  if (!TerminateInstalled) return;
  std::set_terminate(SavedTerminate);
  TerminateInstalled = false;
}

void TrwDaemonApplication::FreeCreatedObjects() {
  while (!CreatedObjects.empty()) {
    core::TComponent* object = CreatedObjects.front();
    // Removed before it is freed, because the destruction can reach Notification and change the
    // list. Reading the front anew each time also copes with objects that free others.
    CreatedObjects.erase(CreatedObjects.begin());
    core::DisposeAndNil(object);
  }
}

void TrwDaemonApplication::WaitForWake(int32_t TimeoutMs) {
  const int fd = WakeFd.load();
  pollfd record{fd, POLLIN, 0};
  // Without a descriptor the poll is a plain sleep. The max keeps a negative timeout from meaning
  // an endless wait.
  if (SafePoll(fd >= 0 ? &record : nullptr, fd >= 0 ? 1 : 0, std::max(TimeoutMs, 0)) > 0) {
    // Reading resets the eventfd counter; otherwise the next poll would return at once.
    uint64_t count = 0;
    (void)!read(fd, &count, sizeof(count));
  }
}

void TrwDaemonApplication::Idle() {
  // Takes and clears the whole mask in one step, so a signal arriving now waits for the next pass.
  // Repeats of one signal merge into a single call. SIGHUP (1) and SIGTERM (15) together give 2 +
  // 32768 = 32770.
  const uint64_t pending = PendingSignals.exchange(0);
  for (int sig = 1; sig < 64; ++sig)
    if ((pending & (uint64_t(1) << sig)) != 0) OnSignal(sig);
  ProcessTimers();
}

void TrwDaemonApplication::Run() {
  while (Running.load()) {
    Idle();
    // Idle may just have handled a stop signal, so the loop ends without another wait.
    if (!Running.load()) break;
    WaitForWake(LoopIntervalMs);
  }
  usleep(500 * 1000);
  Shutdown();
}

void TrwDaemonApplication::Shutdown() {
  RestoreTerminateHandler();
  RestoreSignalHandlers();
  // The objects go before the PID file, so its lock is held while they finish.
  FreeCreatedObjects();
  if (PidFd > 0) {
    // Removed while still locked: a daemon waiting for the lock then finds
    // the name gone and makes the file anew.
    unlink(PidFileName.c_str());
    ClosePidFile(PidFd);
    // Makes a second Shutdown skip this block.
    PidFd = -1;
    if (CreateMarkerAtStop) CreateEmptyFile(MarkerFileName);
    CreateMarkerAtStop = false;
  }
}

// ---------------------------------------------------------------------------
// Unit level

TrwDaemonApplication* DaemonApplication() {
  if (TrwDaemonApplication* app = Application.load()) return app;
  TrwDaemonApplication* made = core::New<TrwDaemonApplication>(nullptr);
  // The constructor has tried to register the new object; if another stands there, this one lost
  // the race.
  if (Application.load() != made) {
    // Another thread's application came first.
    core::DisposeAndNil(made);
    return Application.load();
  }
  // Only an application made here is recorded for freeing at exit; one made by the program stays
  // with the program.
  DefaultApplication().Made.store(made);
  return made;
}

void SwitchToProcessUser() {
  DaemonApplication()->SwitchToProcessUser();
}

void DaemonSignalHandler(int Sig) {
  // The mask has 64 bits, so larger numbers have no place in it.
  if (Sig <= 0 || Sig >= 64) return;
  // The write below may change errno, which the interrupted code might be about to read.
  const int saved_errno = errno;
  // Set before the wake, so the woken loop finds the bit.
  PendingSignals.fetch_or(uint64_t(1) << Sig);
  const int fd = WakeFd.load();
  if (fd >= 0) {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof(one));
  }
  errno = saved_errno;
}

bool ReadDaemonEnvironment(std::string& InstallDir, std::string& ProcessUser, bool& LogStdEO) {
  const char* install = std::getenv("NVS_INSTALL_DIR");
  // A value of blanks alone counts as not set.
  InstallDir = core::TrimFast(install != nullptr ? install : "");
  if (InstallDir.empty()) InstallDir = GetExeDir();
  if (InstallDir.empty()) {
    PrintStartupText("ERROR: Environment variable NVS_INSTALL_DIR is not set.\n");
    return false;
  }
  InstallDir = NormalizePath(InstallDir, true, false, false, true, true);
  const char* user = std::getenv("NVS_PROCESS_USER");
  ProcessUser = core::TrimFast(user != nullptr ? user : "");
  if (ProcessUser.empty()) {
    // The owner of the executable, unless that is root: a root-owned program
    // must name its user.
    struct stat status {};
    if (stat("/proc/self/exe", &status) == 0 && status.st_uid != 0)
      ProcessUser = GetFileOwnerName("/proc/self/exe");
  }
  if (ProcessUser.empty()) {
    PrintStartupText("ERROR: Environment variable NVS_PROCESS_USER is not set.\n");
    return false;
  }
  // Only the presence counts: even an empty value or "0" turns it on.
  LogStdEO = std::getenv("NVS_LOG_STDEO") != nullptr;
  return true;
}

void ReportUnhandledException() {
  const void* address = nullptr;
  std::string description;
  std::vector<const void*> frames;
  // std::terminate can also be called without an active exception; the report then has no
  // description and a null address.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      // Thrown again only to sort it by type in the clauses below.
      std::rethrow_exception(current);
    } catch (const core::Exception& e) {
      address = e.Frames().RaiseAddress();
      for (int i = 0; i < e.Frames().FrameCount(); ++i) frames.push_back(e.Frames().Frame(i));
      description = std::string(e.ClassName()) + ": " + e.Message() + "\n";
    } catch (const std::exception& e) {
      description = "Exception object " + ExceptionClassName(e) + " is not of class Exception.\n";
    } catch (...) {
      // Handles thrown values that are no exception objects: an int has the type name "i", which
      // is shown as "int".
      const std::type_info* type = abi::__cxa_current_exception_type();
      description = "Exception object " + DemangledName(type != nullptr ? type->name() : nullptr) +
                    " is not of class Exception.\n";
    }
  }
  std::string text = "An unhandled exception occurred at" + HexAddress(address) + ":\n";
  text += description;
  text += LineOf(address) + "\n";
  for (const void* frame : frames) text += LineOf(frame) + "\n";
  text += "\n";
  // Written in one call from one string, so the lines of the report stay together.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  kill(getpid(), SIGKILL);
  // Reached only if the kill has not ended the process yet; 137 is 128 + 9, the code shells show
  // for SIGKILL.
  _exit(137);
}

}  // namespace sys
