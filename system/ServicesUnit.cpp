/*
 * Puts a service-shaped front on the daemon application and adds helpers for PID files and
 * command-line switches. TServiceApplication passes its work on to DaemonApplication and itself
 * keeps only the Services collection and two flags. CreateNTService and FreeNTService share the
 * Current pointer, which CurrentService reads. A PID file is owned through its locked descriptor,
 * so the descriptor from CreatePidFile has to stay open until ClosePidFile gives it up.
 */
#include "system/ServicesUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "system/FileNames.h"
#include "system/ProcessEnvironment.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/UserServices.h"
#include "system/rwDaemon.h"

namespace sys {

namespace {

// Atomic for the pointer alone: it does not keep the service alive for a thread that has just read
// it.
std::atomic<TNTService*> Current{nullptr};

void NoControl(uint32_t) {}

// The folder part of FileName created; false when it cannot be.
bool ForceFolderOf(const std::string& FileName) {
  // A name without a folder part passes as success here, because ForceDirectories answers false
  // for an empty name.
  const std::string folder = ExtractFilePathEx(FileName);
  return folder.empty() || ForceDirectories(folder);
}

}  // namespace

// ---------------------------------------------------------------------------
// Service application

TServiceApplication::TServiceApplication()
    : Services(std::make_unique<core::TObjectCollection>()) {}

TServiceApplication::~TServiceApplication() {
  if (Services) Services->ClearAndFree();
}

bool TServiceApplication::Initialize(const std::string& PidFile, const std::string& MarkerFile,
                                     bool Detach, const std::string& WorkingDir,
                                     const std::string& ProcessUser, bool LogStdEO) {
  DaemonizeMode = Detach;
  return DaemonApplication()->Initialize(PidFile, MarkerFile, Detach, WorkingDir, ProcessUser,
                                         LogStdEO, true, true, true, true, true);
}

void TServiceApplication::CreateForm(const core::TComponentClass& InstanceClass,
                                     core::TComponent*& Reference) {
  DaemonApplication()->CreateForm(InstanceClass, Reference);
  // Reference is looked at only after the daemon's CreateForm has run, so an object that was not
  // made is never collected.
  if (AddToServices && Reference != nullptr) Services->Add(Reference);
}

void TServiceApplication::Run() {
  DaemonApplication()->Run();
}

void TServiceApplication::Idle() {
  DaemonApplication()->Idle();
}

void TServiceApplication::Shutdown() {
  // The services first: each leaves the daemon's created objects as it goes,
  // so neither side frees an object twice.
  Services->ClearAndFree();
  DaemonApplication()->Shutdown();
}

TServiceApplication* ServiceApplication() {
  // The daemon application first, so that it ends after this one.
  DaemonApplication();
  static const std::unique_ptr<TServiceApplication> application =
      std::make_unique<TServiceApplication>();
  return application.get();
}

// ---------------------------------------------------------------------------
// Services

TServiceController TService::GetServiceController() {
  return nullptr;
}

TServiceController TNTService::GetServiceController() {
  return &NoControl;
}

TNTService* CreateNTService(TServiceEvent OnStart, TServiceEvent OnStop, std::string_view,
                            std::string_view) {
  TNTService* service = core::New<TNTService>(nullptr);
  service->OnStart = std::move(OnStart);
  service->OnStop = std::move(OnStop);
  // Only the pointer is replaced; a service made earlier stays alive and is still its caller's to
  // free.
  Current.store(service);
  return service;
}

void FreeNTService(TNTService*& Service) {
  if (Service == nullptr) return;
  if (Service->OnStop) {
    // The handler may change the flag, but it is not read afterwards: the service is freed either
    // way.
    bool stopped = true;
    Service->OnStop(Service, stopped);
  }
  core::DisposeAndNil(Service);
  Current.store(nullptr);
}

TNTService* CurrentService() {
  return Current.load();
}

// ---------------------------------------------------------------------------
// PID files and switches

int32_t CreatePidFile(const std::string& FileName, int32_t Pid, bool NonBlocking) {
  // The result is not needed here: if the folder could not be made, the open below fails and gives
  // -1.
  ForceFolderOf(FileName);
  const std::string text = std::to_string(Pid);
  for (;;) {
    // Opened without O_TRUNC, because until the lock is held the text in the file may belong to a
    // running holder.
    const int fd = SafeOpen(FileName.c_str(), O_CREAT | O_RDWR, 0644);
    if (fd < 0) return -1;
    if (SafeFlock(fd, LOCK_EX | (NonBlocking ? LOCK_NB : 0)) != 0) {
      SafeClose(fd);
      return -1;
    }
    // The holder the lock was waited for may have removed the file
    // meanwhile: then the lock is on a file nobody sees, and the name is
    // opened again.
    struct stat held {
    }, named{};
    // Device and inode together identify a file, so a name that was removed and created again
    // shows up as a different pair.
    if (fstat(fd, &held) != 0 || stat(FileName.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      SafeClose(fd);
      continue;
    }
    // Emptied first, since a shorter number would leave old digits behind: 678 written over 12345
    // would read 67845.
    if (SafeFtruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 ||
        SafeWrite(fd, text.data(), text.size()) != int64_t(text.size())) {
      SafeClose(fd);
      return -1;
    }
    return fd;
  }
}

void ClosePidFile(int32_t Fd) {
  // A flock belongs to the open file, which a forked child shares; the explicit unlock ends it
  // even while such a copy is open.
  SafeFlock(Fd, LOCK_UN);
  SafeClose(Fd);
}

int32_t CreateEmptyFile(const std::string& FileName) {
  ForceFolderOf(FileName);
  // Without O_EXCL or O_TRUNC an existing file is simply opened, and its contents stay as they
  // are.
  const int fd = SafeOpen(FileName.c_str(), O_CREAT | O_RDWR, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return 0;
    detail::PrintStartupText("Can not create empty file " + FileName + ": " + std::strerror(errno) +
                             "\n");
    return -1;
  }
  SafeClose(fd);
  return 0;
}

bool IsFpcDebugRun() {
  return FindCmdLineSwitch("fpcdebug");
}

bool DaemonizeFlag() {
  static const bool flag = CurrentPlatform == pLinux && !FindCmdLineSwitch("systray") &&
                           !FindCmdLineSwitch("nodaemon") && !FindCmdLineSwitch("fpcdebug");
  return flag;
}

}  // namespace sys
