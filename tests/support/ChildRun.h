// Runs a program of the build (a tool, or the test executable itself with a
// filter) as a child of the test through sys::StartChild: its environment
// changed as asked, standard output and error together in a file of a
// temporary folder, waited for with a limit, killed and reaped when its
// ChildProcess goes. Test support.
//
//   quilltest::ChildResult r = quilltest::RunChild({"/proc/self/exe",
//       {"--gtest_filter=Child.Case"}, {{"NVS_MMLEAKS", "2"}}});
//   EXPECT_EQ(r.ExitCode(), 0) << r.output;
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilltest {

struct ChildOptions {
  // The program's path and its arguments (argv[0] is the program).
  std::string program;
  std::vector<std::string> args;
  // Variables set (a value) or removed (nullopt); the rest is inherited.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The child's working directory ("" keeps the test's).
  std::string dir;
  // Adds detect_leaks=0 to ASAN_OPTIONS: for children that leak on purpose
  // or switch users (LeakSanitizer cannot inspect them then).
  bool no_leak_check = true;
};

struct ChildResult {
  bool ended = false;  // false: killed after the limit
  int status = 0;      // the wait status
  std::string output;  // standard output and error

  // The exit code, or -1 when a signal ended the child (or it was killed).
  int ExitCode() const;
  // The signal that ended it, 0 when it exited.
  int Signal() const;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child; false (with the reason in output()) when it could not
  // be started.
  bool Start(const ChildOptions& Options);
  // Waits up to LimitMs for the child to end; true when it ended (then
  // result() holds its status).
  bool Wait(int LimitMs);
  // SIGKILL and reap, when it still runs.
  void Kill();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !result_.ended; }
  // What it wrote so far (and its status once it ended).
  ChildResult result() const;
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string folder_;
  std::string output_path_;
  ChildResult result_;
};

// Starts, waits up to LimitMs (then kills) and returns the outcome.
ChildResult RunChild(const ChildOptions& Options, int LimitMs = 60000);

// The path of the running test executable.
std::string SelfPath();

// Text quoted as one word for /bin/sh.
inline std::string ShellQuote(const std::string& Text) {
  std::string quoted = "'";
  for (const char c : Text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace quilltest
