// The shell service: /system/bin/sh as the shell user, raw on a socket pair
// (output and errors merged, input from the stream) or on a pty for an
// interactive shell.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/emu/daemon/Device.h"
#include "tools/emu/daemon/DeviceRuntime.h"
#include "tools/emu/daemon/Services.h"
#include "tools/emu/daemon/Stream.h"

namespace emu {

namespace {

// The shell's process, killed as a group when the host closes the stream.
// The group is only signalled while its leader is not yet reaped, so a
// reused process id is never hit.
class ShellProcess {
 public:
  explicit ShellProcess(pid_t pid) : pid_(pid) {}

  void Kill() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (alive_) ::kill(-pid_, SIGKILL);
  }

  void Reap() {
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      alive_ = false;
    }
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  std::mutex mutex_;
  pid_t pid_;
  bool alive_ = true;
};

// Everything the child needs, made before fork (the child only makes system
// calls).
struct ChildSetup {
  std::vector<std::string> arg_strings;
  std::vector<std::string> env_strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int io_fd = -1;
  bool controlling_tty = false;
};

[[noreturn]] void ExecChild(const ChildSetup& setup) {
  ::setsid();
  ::dup2(setup.io_fd, 0);
  ::dup2(setup.io_fd, 1);
  ::dup2(setup.io_fd, 2);
  if (setup.controlling_tty) ::ioctl(0, TIOCSCTTY, 0);
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!SwitchThreadToShellUser()) ::_exit(126);
  if (::chdir("/") != 0) ::_exit(126);
  ::execve(setup.argv[0], setup.argv.data(), setup.envp.data());
  ::_exit(127);
}

}  // namespace

void RunShell(Device& device, Stream& stream, const std::string& command) {
  const bool pty = command.empty();
  ChildSetup setup;
  setup.arg_strings = {"/system/bin/sh"};
  if (pty) {
    setup.arg_strings.push_back("-");
  } else {
    setup.arg_strings.push_back("-c");
    setup.arg_strings.push_back(command);
  }
  setup.env_strings = ShellEnvironment(device.GetProfile());
  for (auto& s : setup.arg_strings) setup.argv.push_back(s.data());
  setup.argv.push_back(nullptr);
  for (auto& s : setup.env_strings) setup.envp.push_back(s.data());
  setup.envp.push_back(nullptr);

  UniqueFd ours;
  UniqueFd theirs;
  if (pty) {
    ours.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128];
    if (!ours.Valid() || ::grantpt(ours.Get()) != 0 || ::unlockpt(ours.Get()) != 0 ||
        ::ptsname_r(ours.Get(), name, sizeof(name)) != 0) {
      stream.Write("error: cannot open a pty\n");
      return;
    }
    theirs.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!theirs.Valid() || ::fchown(theirs.Get(), kShellUid, kShellGid) != 0) {
      stream.Write("error: cannot open the pty's terminal\n");
      return;
    }
  } else {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      stream.Write("error: cannot make a socket pair\n");
      return;
    }
    ours.Reset(pair[0]);
    theirs.Reset(pair[1]);
  }
  setup.io_fd = theirs.Get();
  setup.controlling_tty = pty;
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

  pid_t pid = ::fork();
  if (pid < 0) {
    stream.Write("error: fork failed\n");
    return;
  }
  if (pid == 0) ExecChild(setup);
  theirs.Reset();

  ShellProcess process(pid);
  const int wake_fd = wake.Get();
  stream.SetRemoteCloseHandler([&process, wake_fd]() {
    process.Kill();
    uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof(one));
  });

  // Input from the host goes to the shell on its own thread.
  const int io_fd = ours.Get();
  std::thread input([&stream, io_fd]() {
    std::string packet;
    while (stream.ReadPacket(packet)) {
      if (!WriteFully(io_fd, packet)) break;
    }
  });

  std::string buffer(64 * 1024, '\0');
  while (true) {
    pollfd fds[2] = {{io_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(io_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output (a pty answers EIO once the shell is gone)
    if (!stream.Write(std::string_view(buffer.data(), size_t(n)))) break;
  }
  stream.Close();
  input.join();
  if (stream.ClosedByRemote()) process.Kill();
  process.Reap();
  stream.SetRemoteCloseHandler(nullptr);
}

}  // namespace emu
