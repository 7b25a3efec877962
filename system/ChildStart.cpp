#include "system/ChildStart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/SafeCalls.h"

extern char** environ;

namespace sys {

namespace {

// The candidates execvp would try, in order.
std::vector<std::string> ProgramCandidates(const std::string& program) {
  std::vector<std::string> result;
  if (program.empty()) return result;
  if (program.find('/') != std::string::npos) {
    result.push_back(program);
    return result;
  }
  const char* env_path = getenv("PATH");
  const std::string_view path =
      env_path != nullptr && *env_path != '\0' ? env_path : "/bin:/usr/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == path.npos ? path.npos : colon - start);
    if (dir.empty()) dir = ".";  // an empty entry is the current directory
    std::string candidate;
    candidate.reserve(dir.size() + 1 + program.size());
    candidate.append(dir).append(1, '/').append(program);
    result.push_back(std::move(candidate));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return result;
}

// --- Child side: async-signal-safe calls only from here on.

int RawCloseRange(unsigned first, unsigned last) {
  return int(syscall(SYS_close_range, first, last, 0));
}

// Closes every descriptor from First up except Keep.
void CloseFrom(int first, int keep, int max_fd) {
  auto close_span = [max_fd](int lo, int hi) {  // hi < 0: to the top
    if (hi >= 0 && hi < lo) return;
    if (RawCloseRange(unsigned(lo), hi < 0 ? ~0U : unsigned(hi)) == 0) return;
    // A kernel without close_range: close one by one up to the limit read
    // before the fork.
    const int top = hi < 0 ? max_fd - 1 : hi;
    for (int fd = lo; fd <= top; ++fd) close(fd);
  };
  if (keep >= first) {
    close_span(first, keep - 1);
    close_span(keep + 1, -1);
  } else {
    close_span(first, -1);
  }
}

[[noreturn]] void ChildFail(int error_pipe, int error) {
  const char* p = reinterpret_cast<const char*>(&error);
  size_t left = sizeof error;
  while (left > 0) {
    const ssize_t n = write(error_pipe, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
  kill(getpid(), SIGKILL);
  _exit(127);
}

[[noreturn]] void RunChild(const TChildStartOptions& options, char* const* argv, char* const* envp,
                           const std::vector<const char*>& candidates, const sigset_t& old_mask,
                           int error_pipe, int max_fd) {
  // Handlers of this process must not run here: back to the defaults (exec
  // would reset them anyway).
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) != 0) continue;
    if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) continue;
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }

  if (options.NewSession) {
    setsid();
  } else if (options.NewProcessGroup) {
    setpgid(0, 0);
  }

  // Standard descriptors. Sources below 3 move up first, so that setting up
  // one target cannot overwrite the source of another.
  const TChildStdSetup* setups[3] = {&options.StdIn, &options.StdOut, &options.StdErr};
  int sources[3] = {-1, -1, -1};
  int dev_null = -1;
  for (int target = 0; target < 3; ++target) {
    const TChildStdSetup& s = *setups[target];
    if (s.Action == chDup) {
      int fd = s.Fd;
      if (fd >= 0 && fd < 3) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      sources[target] = fd;
    } else if (s.Action == chDevNull && dev_null < 0) {
      do {
        dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
      } while (dev_null < 0 && errno == EINTR);
      if (dev_null >= 0 && dev_null < 3) {
        const int moved = fcntl(dev_null, F_DUPFD_CLOEXEC, 3);
        if (moved >= 0) dev_null = moved;
      }
    }
  }
  for (int target = 0; target < 3; ++target) {
    const TChildStdSetup& s = *setups[target];
    const int source = s.Action == chDup ? sources[target] : s.Action == chDevNull ? dev_null : -1;
    if (source < 0) continue;
    while (dup2(source, target) < 0 && errno == EINTR) {
    }
  }

  if (!options.WorkingDir.empty()) {
    if (chdir(options.WorkingDir.c_str()) != 0) {
      // Ignored: the program runs in the current directory.
    }
  }

  CloseFrom(3, error_pipe, max_fd);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  int error = ENOENT;
  bool saw_eacces = false;
  for (const char* candidate : candidates) {
    execve(candidate, argv, envp);
    error = errno;
    if (error == EACCES) {
      saw_eacces = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT) {
      break;
    }
  }
  if (saw_eacces && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  ChildFail(error_pipe, error);
}

}  // namespace

TChildStartResult StartChild(const TChildStartOptions& Options) {
  TChildStartResult result;

  // Everything the child needs, made before the fork.
  const std::vector<std::string> candidate_texts = ProgramCandidates(Options.Program);
  std::vector<const char*> candidates;
  for (const std::string& c : candidate_texts) candidates.push_back(c.c_str());

  std::vector<std::string> arg_texts = Options.Arguments;
  if (arg_texts.empty()) arg_texts.push_back(Options.Program);
  std::vector<char*> argv;
  for (std::string& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  std::vector<char*> envp_vector;
  char* const* envp = environ;
  if (Options.UseEnvironment) {
    env_texts = Options.Environment;
    for (std::string& e : env_texts) envp_vector.push_back(e.data());
    envp_vector.push_back(nullptr);
    envp = envp_vector.data();
  }

  int max_fd = 1024;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    max_fd = int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));

  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    result.StartErrno = errno;
    return result;
  }
  // With a standard descriptor closed in this process the pipe may have got
  // it; the child's set-up of 0 to 2 would then overwrite the pipe.
  for (int& end : error_pipe) {
    if (end >= 3) continue;
    const int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      result.StartErrno = errno;
      SafeClose(error_pipe[0]);
      SafeClose(error_pipe[1]);
      return result;
    }
    SafeClose(end);
    end = moved;
  }

  sigset_t all, old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t pid = fork();
  if (pid == 0) RunChild(Options, argv.data(), envp, candidates, old_mask, error_pipe[1], max_fd);
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  SafeClose(error_pipe[1]);
  if (pid < 0) {
    SafeClose(error_pipe[0]);
    result.StartErrno = fork_errno;
    return result;
  }
  result.Pid = pid;

  // The pipe closes when the child executes the program (close-on-exec);
  // before that it carries the errno of a failed exec.
  int child_errno = 0;
  size_t got = 0;
  while (got < sizeof child_errno) {
    const int64_t n = SafeRead(error_pipe[0], reinterpret_cast<char*>(&child_errno) + got,
                               sizeof child_errno - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  SafeClose(error_pipe[0]);
  if (got == sizeof child_errno) result.ExecErrno = child_errno == 0 ? ENOEXEC : child_errno;
  return result;
}

}  // namespace sys
