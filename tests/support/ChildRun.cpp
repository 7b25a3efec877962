/*
 * Starts a program with its output sent to a file, waits for it with a limit, and makes sure it is
 * reaped. ChildProcess owns the process and a temporary folder. Start creates the folder and the
 * process, Wait polls for the end, Kill ends a child that still runs, and the destructor does the
 * clean-up. RunChild drives these steps in order for the common case. All of them share pid_ and
 * result_.ended, which together say whether there is still a process to signal or reap.
 */
#include "tests/support/ChildRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "system/ChildStart.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace quilltest {

// The check of ended matters because a status of 0 decodes as a normal exit with code 0. Without
// it a child that ran past its limit would look successful.
int ChildResult::ExitCode() const {
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildResult::Signal() const {
  return ended && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

ChildProcess::~ChildProcess() {
  // The child goes first, so that it no longer writes into the folder being removed.
  Kill();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool ChildProcess::Start(const ChildOptions& Options) {
  std::string folder = (std::filesystem::temp_directory_path() / "quillchild-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return false;
  folder_ = folder;
  output_path_ = folder_ + "/output";
  const int out = sys::SafeOpen(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return false;

  std::vector<std::pair<std::string, std::optional<std::string>>> env = Options.env;
  if (Options.no_leak_check) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string value = asan != nullptr ? asan : "";
    for (const auto& [name, set] : env)
      if (name == "ASAN_OPTIONS" && set) value = *set;
    // Appended last so that it wins over an earlier entry of the same name below. A value
    // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
    env.emplace_back("ASAN_OPTIONS", value.empty() ? "detect_leaks=0" : value + ":detect_leaks=0");
  }
  sys::TChildStartOptions options;
  options.Program = Options.program;
  options.Arguments.push_back(Options.program);
  options.Arguments.insert(options.Arguments.end(), Options.args.begin(), Options.args.end());
  options.UseEnvironment = true;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : env) replaced = replaced || change.first == name;
    if (!replaced) options.Environment.push_back(text);
  }
  // Later changes of the same name win.
  for (size_t i = 0; i < env.size(); ++i) {
    // With A=1 followed by A=nullopt, the first is skipped for having a later entry and the second
    // has no value, so A is absent in the child.
    bool later = false;
    for (size_t j = i + 1; j < env.size(); ++j) later = later || env[j].first == env[i].first;
    if (!later && env[i].second) options.Environment.push_back(env[i].first + "=" + *env[i].second);
  }
  options.StdIn.Action = sys::chDevNull;
  options.StdOut = {sys::chDup, out};
  options.StdErr = {sys::chDup, out};
  options.WorkingDir = Options.dir;
  const sys::TChildStartResult started = sys::StartChild(options);
  sys::SafeClose(out);
  if (started.Pid < 0) return false;
  pid_ = started.Pid;
  // A pid exists although the program could not be executed, so the child is reaped here before
  // the failure is reported.
  if (started.ExecErrno != 0) {
    Wait(10000);
    return false;
  }
  return true;
}

bool ChildProcess::Wait(int LimitMs) {
  if (pid_ <= 0) return false;
  if (result_.ended) return true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  for (;;) {
    int status = 0;
    if (sys::SafeWaitPid(pid_, &status, WNOHANG) == pid_) {
      result_.ended = true;
      result_.status = status;
      return true;
    }
    // Checked after the poll, so a LimitMs of 0 still looks once.
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || result_.ended) return;
  kill(pid_, SIGKILL);
  int status = 0;
  sys::SafeWait(pid_, &status);
  result_.ended = false;
  result_.status = status;
  pid_ = -1;
}

std::string ChildProcess::output() const {
  if (output_path_.empty() || !PathExists(output_path_)) return {};
  return ReadFileBytes(output_path_);
}

ChildResult ChildProcess::result() const {
  ChildResult result = result_;
  result.output = output();
  return result;
}

ChildResult RunChild(const ChildOptions& Options, int LimitMs) {
  ChildProcess child;
  if (!child.Start(Options)) {
    ChildResult failed = child.result();
    failed.output = "could not start " + Options.program + "\n" + failed.output;
    return failed;
  }
  child.Wait(LimitMs);
  // Copied before Kill, so a child past its limit is reported with ended false and the output it
  // had written by then.
  ChildResult result = child.result();
  child.Kill();
  return result;
}

std::string SelfPath() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace quilltest
