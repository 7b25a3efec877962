// A Windows-service-like facade over the daemon framework (the service
// application, services and their controllers), PID files, and the switches
// that keep a program in the foreground. System services.
//
// Nothing runs at load: the service application, the current service and
// DaemonizeFlag are made on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Component.h"
#include "core/ObjectCollection.h"

namespace sys {

// ---------------------------------------------------------------------------
// Service application

// Runs the daemon application (DaemonApplication) as a service would.
class TServiceApplication : public core::TObject {
 public:
  QUILL_CLASS_NAME(TServiceApplication)

  TServiceApplication();
  // Frees the objects in Services, then the collection.
  ~TServiceApplication() override;

  // DaemonizeMode := Detach; DaemonApplication's Initialize with every
  // signal hook set. Its result.
  bool Initialize(const std::string& PidFile, const std::string& MarkerFile, bool Detach,
                  const std::string& WorkingDir, const std::string& ProcessUser, bool LogStdEO);
  // DaemonApplication's CreateForm; with AddToServices the new object also
  // goes into Services (and is freed from there).
  void CreateForm(const core::TComponentClass& InstanceClass, core::TComponent*& Reference);
  // DaemonApplication's Run and Idle.
  void Run();
  void Idle();
  // Frees the objects in Services, then DaemonApplication's Shutdown.
  void Shutdown();

  bool DaemonizeMode = true;
  std::unique_ptr<core::TObjectCollection> Services;
  bool AddToServices = false;
};

// The unit's service application, made on first use (freed when the
// process ends).
TServiceApplication* ServiceApplication();

// ---------------------------------------------------------------------------
// Services

class TService;

// A service event: the sender and a flag passed by reference.
using TServiceEvent = std::function<void(TService* Sender, bool& Value)>;
// A service's control procedure (the control code).
using TServiceController = void (*)(uint32_t CtrlCode);

class TService : public core::TComponent {
 public:
  QUILL_CLASS_NAME(TService)
  using TComponent::TComponent;

  // None.
  virtual TServiceController GetServiceController();

  TServiceEvent OnStart;  // not called by the system
  TServiceEvent OnStop;   // called by FreeNTService
};

class TNTService : public TService {
 public:
  QUILL_CLASS_NAME(TNTService)
  using TService::TService;

  // A controller that does nothing.
  TServiceController GetServiceController() override;
};

// CurrentService := a new TNTService without owner with OnStart and OnStop;
// returns it (the caller frees it with FreeNTService). The texts have no
// effect.
TNTService* CreateNTService(TServiceEvent OnStart, TServiceEvent OnStop, std::string_view Name = {},
                            std::string_view DisplayName = {});
// Calls Service's OnStop (when it has one) with a flag set to true, frees
// Service, clears the variable and CurrentService. Nothing for nullptr.
void FreeNTService(TNTService*& Service);
// The service CreateNTService made last; nullptr when none or freed.
TNTService* CurrentService();

// ---------------------------------------------------------------------------
// PID files and switches

// Creates the folder of FileName, opens it (created with mode 0644 before
// the umask), takes an exclusive flock (waiting for it unless NonBlocking),
// empties it and writes Pid in decimal. When the file was removed while the
// lock was waited for, the name is opened again. The descriptor, open and
// locked (the caller keeps it for its life), or -1 when any step failed.
// Its holder deletes the file before it closes the descriptor.
int32_t CreatePidFile(const std::string& FileName, int32_t Pid, bool NonBlocking);
// Unlocks and closes a descriptor of CreatePidFile.
void ClosePidFile(int32_t Fd);
// Creates the folder of FileName and the file (mode 0644 before the umask)
// when it does not exist: 0 when the file was made or existed, -1 after
// printing "Can not create empty file %s: %s".
int32_t CreateEmptyFile(const std::string& FileName);
// True when the process's command line holds the switch "fpcdebug" (any
// case).
bool IsFpcDebugRun();
// True unless the process's command line holds one of the switches
// "systray", "nodaemon" and "fpcdebug" (any case); decided on first use.
bool DaemonizeFlag();

}  // namespace sys
