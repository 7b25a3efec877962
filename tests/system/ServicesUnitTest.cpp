// PID files, services and the parts of the daemon application that run
// without a fork or a user switch (the whole start-up runs in
// DaemonTest.cpp through tools/daemontool).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "system/LinuxTypes.h"
#include "system/ServicesUnit.h"
#include "system/SystemPaths.h"
#include "system/TimerUnit.h"
#include "system/rwDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"

using namespace sys;

namespace {

// ---------------------------------------------------------------------------
// PID files

bool LockedElsewhere(const std::string& Path) {
  // flock locks belong to the open file description, so this separate open conflicts with a lock
  // held through another descriptor, even one in the same process. A missing file counts as not
  // locked.
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB turns a conflict into an immediate failure instead of a wait. If the probe does get
  // the lock, the close below releases it again.
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

TEST(PidFiles, CreatePidFileHoldsThePidAloneAndLocked) {
  quilltest::TempDir dir;
  const std::string path = dir.file("run/nested/app.pid");
  // The old content is longer than the new PID, so a write without truncation would show: "42"
  // over "1234567" would read back as "4234567".
  quilltest::WriteFileBytes(dir.file("stale.pid"), "1234567");
  const struct {
    std::string file;
    int32_t pid;
  } cases[] = {{path, 678}, {dir.file("stale.pid"), 42}};
  for (const auto& c : cases) {
    const int32_t fd = CreatePidFile(c.file, c.pid, false);
    ASSERT_GE(fd, 0) << c.file;
    EXPECT_EQ(quilltest::ReadFileBytes(c.file), std::to_string(c.pid));
    EXPECT_TRUE(LockedElsewhere(c.file));
    // A second holder fails at once when it does not wait.
    EXPECT_EQ(CreatePidFile(c.file, 1, true), -1);
    // The refused attempt must leave the holder's PID in place, so the file may not be truncated
    // or written before the lock is won.
    EXPECT_EQ(quilltest::ReadFileBytes(c.file), std::to_string(c.pid));
    ClosePidFile(fd);
    EXPECT_FALSE(LockedElsewhere(c.file));
  }
  EXPECT_EQ(CreatePidFile("", 1, true), -1);
  // A regular file used as a parent directory makes the path impossible to create, whatever the
  // user's rights.
  quilltest::WriteFileBytes(dir.file("file"), "");
  EXPECT_EQ(CreatePidFile(dir.file("file/app.pid"), 1, true), -1);
}

TEST(PidFiles, CreateEmptyFile) {
  quilltest::TempDir dir;
  EXPECT_EQ(CreateEmptyFile(dir.file("markers/stop")), 0);
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("markers/stop")), "");
  // An existing file counts as success and keeps its content, so creating a marker must not
  // truncate.
  quilltest::WriteFileBytes(dir.file("kept"), "content");
  EXPECT_EQ(CreateEmptyFile(dir.file("kept")), 0);
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("kept")), "content");
  std::string printed;
  // "kept" is a regular file, so a path below it fails with ENOTDIR, whose text ends the expected
  // message.
  printed = quilltest::CaptureStdout([&] { EXPECT_EQ(CreateEmptyFile(dir.file("kept/x")), -1); });
  EXPECT_EQ(printed, "Can not create empty file " + dir.file("kept/x") + ": Not a directory\n");
}

// ---------------------------------------------------------------------------
// Services

TEST(Services, CreateAndFreeNTService) {
  EXPECT_EQ(CurrentService(), nullptr);
  int started = 0;
  TService* stopped_by = nullptr;
  bool flag = false;
  // The first callback is the start handler and the second the stop handler. Both capture locals
  // by reference, so the service has to be freed before this test returns.
  TNTService* service = CreateNTService([&](TService*, bool&) { ++started; },
                                        [&](TService* Sender, bool& Stopped) {
                                          stopped_by = Sender;
                                          flag = Stopped;
                                        },
                                        "name", "display name");
  EXPECT_EQ(CurrentService(), service);
  EXPECT_NE(service->GetServiceController(), nullptr);
  service->GetServiceController()(1);
  // FreeNTService sets its argument to nullptr, so the address is kept here for the comparison
  // with stopped_by. It is compared and not dereferenced once the service is gone.
  TNTService* expected = service;
  FreeNTService(service);
  EXPECT_EQ(service, nullptr);
  EXPECT_EQ(stopped_by, expected);
  EXPECT_TRUE(flag);
  EXPECT_EQ(started, 0);  // nothing calls OnStart
  EXPECT_EQ(CurrentService(), nullptr);
  FreeNTService(service);  // nullptr: nothing
  auto* plain = core::New<TService>(nullptr);
  EXPECT_EQ(plain->GetServiceController(), nullptr);
  core::DisposeAndNil(plain);
}

// ---------------------------------------------------------------------------
// The daemon application without its start-up

// A form that counts what happens to it.
int Created = 0;
// Both counters are global because the application creates the forms from a class reference, which
// leaves a test no way to hand a counter to the instance.
int Freed = 0;

class TCountingForm : public TForm, public virtual IrwDaemon {
 public:
  QUILL_CLASS_NAME(TCountingForm)
  using TForm::TForm;
  ~TCountingForm() override { ++Freed; }
  void DaemonCreated() override { ++Created; }

 protected:
  // Answers for IrwDaemon first and passes other IIDs on to TForm, so a caller holding just the
  // component can still reach DaemonCreated through an interface query.
  void* GetInterface(const core::TGUID& IID) override {
    if (void* found = InterfaceOf<IrwDaemon>(IID)) return found;
    return TForm::GetInterface(IID);
  }
};

class TFailingForm : public TForm {
 public:
  // The TForm base is complete when the body throws, so C++ destroys it during unwinding and the
  // caller never receives an object.
  explicit TFailingForm(core::TComponent* AOwner) : TForm(AOwner) {
    throw std::runtime_error("no form");
  }
};

class DaemonApplicationObject : public ::testing::Test {
 protected:
  // The counters outlive a single test, so each test of this fixture starts them from zero.
  void SetUp() override { Created = Freed = 0; }
};

TEST_F(DaemonApplicationObject, CreateFormBeforeTheSwitch) {
  TrwDaemonApplication* app = DaemonApplication();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(DaemonApplication(), app);
  EXPECT_EQ(app->LoopIntervalMs, 1000);
  EXPECT_EQ(app->PidFd, -1);
  core::TComponent* form = nullptr;
  const std::string printed =
      quilltest::CaptureStdout([&] { app->CreateForm(core::ComponentClass<TCountingForm>, form); });
  // The missing switch is reported, yet the form is still created, owned by the application and
  // told through DaemonCreated; Running stays false.
  EXPECT_EQ(printed, "TRWAPP programmer error: SwitchToProcessUser not called, terminating\n");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Owner(), app);
  EXPECT_EQ(Created, 1);
  EXPECT_FALSE(app->Running);
  // One freed early leaves the created objects; Shutdown frees the rest.
  core::TComponent* second = nullptr;
  quilltest::CaptureStdout([&] { app->CreateForm(core::ComponentClass<TCountingForm>, second); });
  // Freeing the second form must also take it off the application's component list. Otherwise
  // Shutdown would free it twice; the count goes from 1 here to 2 after Shutdown.
  core::DisposeAndNil(second);
  EXPECT_EQ(Freed, 1);
  app->Shutdown();
  EXPECT_EQ(Freed, 2);
  EXPECT_EQ(app->ComponentCount(), 0);
}

TEST_F(DaemonApplicationObject, FailingConstructorIsReported) {
  // A non-null start value shows that CreateForm itself writes nullptr when the constructor
  // throws.
  core::TComponent* form = reinterpret_cast<core::TComponent*>(1);
  const std::string printed = quilltest::CaptureStdout(
      [&] { DaemonApplication()->CreateForm(core::ComponentClass<TFailingForm>, form); });
  EXPECT_EQ(printed, "TRWAPP error: SwitchToProcessUser failed, terminating\n");
  EXPECT_EQ(form, nullptr);
}

TEST_F(DaemonApplicationObject, IdleHandsRecordedSignalsToOnSignal) {
  TrwDaemonApplication* app = DaemonApplication();
  // The lambdas capture nothing, so they convert to plain function pointers. The first three rows
  // ask for an end; the signals in the other three leave the application running.
  const struct {
    void (*signal)();
    bool running;
  } cases[] = {
      {[] { RequestTerminate(); }, false},           {[] { DaemonSignalHandler(SIGINT); }, false},
      {[] { DaemonSignalHandler(SIGQUIT); }, false}, {[] { DaemonSignalHandler(SIGHUP); }, true},
      {[] { DaemonSignalHandler(SIGCHLD); }, true},  {[] { DaemonSignalHandler(0); }, true},
  };
  for (const auto& c : cases) {
    // An earlier row may have cleared Running, so it is set anew for each one.
    app->Running = true;
    c.signal();
    EXPECT_TRUE(app->Running);  // the handler only records
    app->Idle();
    EXPECT_EQ(app->Running, c.running);
  }
  // DaemonApplication returns the same object to later tests, and CreateFormBeforeTheSwitch
  // expects Running to be false.
  app->Running = false;
}

TEST_F(DaemonApplicationObject, IdleDrivesTheTimers) {
  int fired = 0;
  // Idle is called straight after creation, without a sleep, so the expected single firing shows
  // that this timer does not wait out its first interval.
  TTimer* timer = CreateTimer([&](core::TObject*) { ++fired; }, 1000, true);
  DaemonApplication()->Idle();
  EXPECT_EQ(fired, 1);
  FreeTimer(timer);
}

TEST_F(DaemonApplicationObject, ServiceApplicationGoesThroughTheDaemon) {
  TServiceApplication* service = ServiceApplication();
  EXPECT_EQ(ServiceApplication(), service);
  EXPECT_TRUE(service->DaemonizeMode);
  EXPECT_FALSE(service->AddToServices);
  // With this set, the form is listed in Services as well as owned by the daemon application, so
  // Shutdown has to clear both places while destroying it once.
  service->AddToServices = true;
  core::TComponent* form = nullptr;
  quilltest::CaptureStdout([&] { service->CreateForm(core::ComponentClass<TCountingForm>, form); });
  EXPECT_EQ(service->Services->Count(), 1);
  EXPECT_EQ(form->Owner(), DaemonApplication());
  // Freed once, from the services, though the daemon made it too.
  service->Shutdown();
  EXPECT_EQ(Freed, 1);
  EXPECT_EQ(service->Services->Count(), 0);
  EXPECT_EQ(DaemonApplication()->ComponentCount(), 0);
  // The service application is shared too, so the flag goes back to the false that this test
  // expects at its start.
  service->AddToServices = false;
}

// ---------------------------------------------------------------------------
// The environment of a daemon

using quilltest::ScopedEnv;

TEST(DaemonEnvironment, ReadDaemonEnvironment) {
  // stat follows the /proc/self/exe link to the test executable. Its owner decides the result of
  // the rows without a usable user name.
  struct stat exe {};
  ASSERT_EQ(stat("/proc/self/exe", &exe), 0);
  const bool root_owned = exe.st_uid == 0;
  // For the inputs, nullopt and an empty string differ: an NVS_LOG_STDEO of "" gives true and
  // nullopt gives false. Directories are trimmed, lose doubled slashes and end in one slash, so "
  // /opt/app " becomes "/opt/app/".
  const struct {
    std::optional<std::string> install, user, log;
    bool ok;
    std::string install_dir, process_user;
    bool log_stdeo;
    std::string printed;
  } cases[] = {
      {" /opt/app ", "svc", std::nullopt, true, "/opt/app/", "svc", false, ""},
      {"/opt//app/", " root ", "", true, "/opt/app/", "root", true, ""},
      {std::nullopt, "svc", "1", true, GetExeDir(), "svc", true, ""},
      // Without NVS_PROCESS_USER the executable's owner, never root.
      {"/opt/app", std::nullopt, std::nullopt, !root_owned, "/opt/app/", "", false,
       root_owned ? "ERROR: Environment variable NVS_PROCESS_USER is not set.\n" : ""},
      {"/opt/app", "  ", std::nullopt, !root_owned, "/opt/app/", "", false,
       root_owned ? "ERROR: Environment variable NVS_PROCESS_USER is not set.\n" : ""},
  };
  for (const auto& c : cases) {
    ScopedEnv install("NVS_INSTALL_DIR", c.install);
    ScopedEnv user("NVS_PROCESS_USER", c.user);
    ScopedEnv log("NVS_LOG_STDEO", c.log);
    std::string install_dir, process_user;
    bool log_stdeo = false;
    bool ok = false;
    const std::string printed = quilltest::CaptureStdout(
        [&] { ok = ReadDaemonEnvironment(install_dir, process_user, log_stdeo); });
    EXPECT_EQ(ok, c.ok) << printed;
    EXPECT_EQ(printed, c.printed);
    // Checked for failing rows too: the directory is filled in even when the user name is refused.
    EXPECT_EQ(install_dir, c.install_dir);
    // An empty expected name stands for the executable's owner, which differs between machines, so
    // it is not compared.
    if (c.ok && !c.process_user.empty()) {
      EXPECT_EQ(process_user, c.process_user);
    }
    if (c.ok) {
      EXPECT_EQ(log_stdeo, c.log_stdeo);
    }
  }
}

}  // namespace
