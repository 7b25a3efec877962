// The one way the library starts a child process: fork, a few
// async-signal-safe steps in the child, execve, and the exec failure reported
// back to the parent through a close-on-exec pipe. The detached start of the
// file library and the shell runner build on it. System services.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sys {

// How a detached server start treats the standard descriptors.
enum TStdIOBehavior : int32_t {
  // Nothing of this process's standard descriptors reaches the child: 0, 1
  // and 2 are opened on "/dev/null" (so the child's first opened files can
  // never become its standard output or error).
  siobCloseAll = 0,
  // 0, 1 and 2 are kept.
  siobNoStdClose = 1,
  // 0 is kept; standard output and standard error go to "/dev/null".
  siobRedirectOutput = 2,
};

// Receives the text of a failed start. Called in the parent process, after
// the child reported that its exec failed.
using TExecuteFileError = std::function<void(const std::string& Text)>;

// What the child does with one of the descriptors 0, 1 and 2.
enum TChildStdHandle : int32_t {
  chKeep = 0,     // inherit it as it is
  chDevNull = 1,  // open it on "/dev/null"
  chDup = 2,      // dup2 the descriptor given in TChildStdSetup::Fd onto it
};

struct TChildStdSetup {
  TChildStdHandle Action = chKeep;
  int Fd = -1;  // for chDup
};

// Everything the child does between fork and exec, fixed before the fork.
struct TChildStartOptions {
  // The program: a path (holding a "/") is executed as it is; a bare name is
  // looked up in the directories of $PATH (an empty $PATH means
  // "/bin:/usr/bin"), as execvp does; the candidates are listed before the
  // fork. Give absolute paths wherever the program is known.
  std::string Program;
  // argv, argv[0] included. Empty: Program alone.
  std::vector<std::string> Arguments;
  // The environment as NAME=VALUE texts; UseEnvironment false passes this
  // process's environment.
  bool UseEnvironment = false;
  std::vector<std::string> Environment;
  // setsid() (a new session and process group) or setpgid(0, 0) (a new
  // process group in this session); neither when both are false.
  bool NewSession = false;
  bool NewProcessGroup = false;
  // The standard descriptors 0, 1 and 2.
  TChildStdSetup StdIn, StdOut, StdErr;
  // chdir() before exec when not empty; a failure is ignored (the program
  // then runs in this process's current directory).
  std::string WorkingDir;
};

// The outcome of StartChild.
struct TChildStartResult {
  // The child's pid; -1 when no child was made (pipe or fork failed).
  pid_t Pid = -1;
  // errno of the failed pipe or fork (Pid -1), else 0.
  int StartErrno = 0;
  // errno of the failed exec (the child then ends by SIGKILL; the caller
  // reaps it), 0 when the program runs.
  int ExecErrno = 0;
};

// Starts a child as Options say. In the child, in this order and with
// async-signal-safe calls only: the signal mask of the calling thread is
// restored, the session or process group is made, descriptors 0 to 2 are set
// up, the working directory is changed, every descriptor from 3 up is closed
// (close_range), and the program is executed with execve. All signals are
// blocked in the calling thread across fork, so no handler runs in the child
// before exec. Returns once the child has executed the program or failed to;
// never raises. The child is not waited for.
TChildStartResult StartChild(const TChildStartOptions& Options);

}  // namespace sys
