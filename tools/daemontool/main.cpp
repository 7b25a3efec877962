// daemontool: runs the daemon and service frameworks as a program would, and
// the process-wide user, capability and stream services that need a process
// of their own, for the tests. Every mode prints what the tests check.
//
//   daemontool daemon|service [--pid F] [--marker F] [--detach] [--workdir D]
//              [--user U] [--logstdeo] [--hooks HTIQC] [--record F]
//              [--delay-switch MS] [--interval MS] [--form-before-switch]
//              [--fail throw] [--after-shutdown wait]
//   daemontool subreaper PROGRAM [ARGS...]
//   daemontool switchuser USER...
//   daemontool keepcaps USER
//   daemontool redirect [stdout] [stderr]
//   daemontool redirectstream FORMAT
//   daemontool flags [SWITCHES...]
//
// subreaper: becomes a child subreaper, starts PROGRAM, and reaps every
// process handed to it until none is left, printing "child exit N" (or
// "child signal N") for PROGRAM and "reaped PID exit N" / "reaped PID
// signal N" for the others; ends with PROGRAM's exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/Exceptions.h"
#include "system/ChildStart.h"
#include "system/LinuxTypes.h"
#include "system/ProcessEnvironment.h"
#include "system/SafeCalls.h"
#include "system/ServicesUnit.h"
#include "system/UserServices.h"
#include "system/rwDaemon.h"

namespace {

std::string RecordFile;

// Appends Line to the record file (opened anew each time, so that it is
// written as whatever user the process is now).
void Record(const std::string& Line) {
  if (RecordFile.empty()) return;
  const int fd = sys::SafeOpen(RecordFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return;
  const std::string text = Line + "\n";
  sys::SafeWrite(fd, text.data(), text.size());
  sys::SafeClose(fd);
}

std::string Ids() {
  return "uid=" + std::to_string(getuid()) + " euid=" + std::to_string(geteuid()) +
         " gid=" + std::to_string(getgid()) + " egid=" + std::to_string(getegid());
}

void Print(const std::string& Line) {
  std::fputs((Line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The form a daemon program makes: it records that it was made.
class TRecordForm : public sys::TForm, public virtual sys::IrwDaemon {
 public:
  QUILL_CLASS_NAME(TRecordForm)
  using TForm::TForm;
  ~TRecordForm() override { Record("form freed"); }
  void DaemonCreated() override { Record("form created " + Ids()); }

 protected:
  void* GetInterface(const core::TGUID& IID) override {
    if (void* found = InterfaceOf<sys::IrwDaemon>(IID)) return found;
    return TForm::GetInterface(IID);
  }
};

// The application of the program: it records the signals it handles.
class TToolDaemon : public sys::TrwDaemonApplication {
 public:
  QUILL_CLASS_NAME(TToolDaemon)
  using TrwDaemonApplication::TrwDaemonApplication;
  void OnSignal(int32_t Sig) override {
    Record("signal " + std::to_string(Sig));
    TrwDaemonApplication::OnSignal(Sig);
  }
};

struct TDaemonOptions {
  std::string Pid, Marker, WorkDir, User, Hooks = "HTIQC", Fail, AfterShutdown;
  bool Detach = false, LogStdEO = false, FormBeforeSwitch = false, Service = false;
  int DelaySwitchMs = 0, IntervalMs = 200;
};

int RunDaemon(const TDaemonOptions& Options) {
  auto* app = core::New<TToolDaemon>(nullptr);
  const auto hook = [&](char c) { return Options.Hooks.find(c) != std::string::npos; };
  const bool started =
      Options.Service
          ? sys::ServiceApplication()->Initialize(Options.Pid, Options.Marker, Options.Detach,
                                                  Options.WorkDir, Options.User, Options.LogStdEO)
          : app->Initialize(Options.Pid, Options.Marker, Options.Detach, Options.WorkDir,
                            Options.User, Options.LogStdEO, hook('H'), hook('T'), hook('I'),
                            hook('Q'), hook('C'));
  if (!started) {
    Print("initialize failed");
    return 1;
  }
  Record("initialized pid=" + std::to_string(getpid()));
  core::TComponent* form = nullptr;
  const auto create_form = [&] {
    if (Options.Service) {
      sys::ServiceApplication()->CreateForm(core::ComponentClass<TRecordForm>, form);
    } else {
      app->CreateForm(core::ComponentClass<TRecordForm>, form);
    }
  };
  if (Options.FormBeforeSwitch) create_form();
  if (Options.DelaySwitchMs > 0) usleep(useconds_t(Options.DelaySwitchMs) * 1000);
  try {
    sys::SwitchToProcessUser();
  } catch (const core::Exception& e) {
    Record("switch failed: " + e.Message());
    Print("switch failed: " + e.Message());
    return 1;
  }
  Record("switched " + Ids());
  if (Options.Fail == "throw") throw core::Exception("provoked failure");
  if (!Options.FormBeforeSwitch) create_form();
  app->LoopIntervalMs = Options.IntervalMs;
  if (Options.Service) {
    sys::ServiceApplication()->Run();
  } else {
    app->Run();
  }
  Record("run ended");
  if (Options.AfterShutdown == "wait") {
    Record("waiting");
    for (;;) pause();
  }
  core::DisposeAndNil(app);
  return 0;
}

int Subreaper(int argc, char** argv) {
  if (argc < 1) return 2;
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Ends with the test: the daemons it adopted are the test's to end.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  sys::TChildStartOptions options;
  options.Program = argv[0];
  for (int i = 0; i < argc; ++i) options.Arguments.push_back(argv[i]);
  const sys::TChildStartResult started = sys::StartChild(options);
  if (started.Pid < 0 || started.ExecErrno != 0) {
    Print("start failed");
    return 2;
  }
  int child_code = 1;
  for (;;) {
    int status = 0;
    // The subreaper reaps every process handed to it: that is its job.
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    if (pid == started.Pid) {
      child_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Print("child " + how);
    } else {
      Print("reaped " + std::to_string(pid) + " " + how);
    }
  }
  return child_code;
}

// Prints the capability lines of /proc/self/status.
void PrintCapabilities() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[512];
  while (std::fgets(line, sizeof(line), status) != nullptr)
    if (std::strncmp(line, "Cap", 3) == 0) std::fputs(line, stdout);
  std::fclose(status);
  std::fflush(stdout);
}

int Redirect(int argc, char** argv) {
  bool out = false, err = false;
  for (int i = 0; i < argc; ++i) {
    out = out || std::strcmp(argv[i], "stdout") == 0;
    err = err || std::strcmp(argv[i], "stderr") == 0;
  }
  const std::string pid = std::to_string(getpid());
  const int marker = sys::SafeOpen("pid.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  sys::SafeWrite(marker, pid.data(), pid.size());
  sys::SafeClose(marker);
  sys::RedirectStdIO(err, out);
  char zeros[4] = {1, 1, 1, 1};
  const bool zero_input = read(STDIN_FILENO, zeros, 4) == 4 && zeros[0] == 0 && zeros[3] == 0;
  std::fputs(zero_input ? "to stdout, input zeros\n" : "to stdout, input not zeros\n", stdout);
  std::fputs("to stderr\n", stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(
        "usage: daemontool daemon|service|subreaper|switchuser|keepcaps|redirect|"
        "redirectstream|flags ...\n",
        stderr);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "subreaper") return Subreaper(argc - 2, argv + 2);
  if (mode == "switchuser" && argc >= 3) {
    for (int i = 2; i < argc; ++i) {
      const bool ok = sys::SwitchToUser(argv[i]);
      gid_t groups[64];
      const int count = getgroups(64, groups);
      std::string list;
      for (int g = 0; g < count; ++g) list += (g ? "," : "") + std::to_string(groups[g]);
      Print("result=" + std::to_string(ok) + " " + Ids() + " groups=" + list);
    }
    return 0;
  }
  if (mode == "keepcaps" && argc == 3) {
    prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);
    const bool switched = sys::SwitchToUser(argv[2]);
    const bool kept = sys::KeepCapabilities();
    Print("switched=" + std::to_string(switched) + " kept=" + std::to_string(kept) + " " + Ids() +
          " keepcaps=" + std::to_string(prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0)));
    PrintCapabilities();
    return 0;
  }
  if (mode == "redirect") return Redirect(argc - 2, argv + 2);
  if (mode == "redirectstream" && argc == 3) {
    sys::RedirectStream(stdout, argv[2]);
    std::fputs("redirected line\n", stdout);
    return 0;
  }
  if (mode == "flags") {
    Print("DaemonizeFlag=" + std::to_string(sys::DaemonizeFlag()) +
          " IsFpcDebugRun=" + std::to_string(sys::IsFpcDebugRun()) +
          " ParamCount=" + std::to_string(sys::ParamCountEx()));
    return 0;
  }
  if (mode == "daemon" || mode == "service") {
    TDaemonOptions options;
    options.Service = mode == "service";
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
      if (arg == "--pid")
        options.Pid = value();
      else if (arg == "--marker")
        options.Marker = value();
      else if (arg == "--detach")
        options.Detach = true;
      else if (arg == "--workdir")
        options.WorkDir = value();
      else if (arg == "--user")
        options.User = value();
      else if (arg == "--logstdeo")
        options.LogStdEO = true;
      else if (arg == "--hooks")
        options.Hooks = value();
      else if (arg == "--record")
        RecordFile = value();
      else if (arg == "--delay-switch")
        options.DelaySwitchMs = std::atoi(value().c_str());
      else if (arg == "--interval")
        options.IntervalMs = std::atoi(value().c_str());
      else if (arg == "--form-before-switch")
        options.FormBeforeSwitch = true;
      else if (arg == "--fail")
        options.Fail = value();
      else if (arg == "--after-shutdown")
        options.AfterShutdown = value();
      else {
        std::fprintf(stderr, "daemontool: unknown option %s\n", arg.c_str());
        return 2;
      }
    }
    return RunDaemon(options);
  }
  std::fprintf(stderr, "daemontool: unknown mode %s\n", mode.c_str());
  return 2;
}
