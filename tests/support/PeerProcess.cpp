/*
 * Starts an external program as a child, waits until it is ready on its port and ends it again.
 * PeerProcess::Start resolves the path, picks a port, fills it into the arguments and calls
 * SpawnChild, then polls for readiness while watching for an early exit. An attempt that fails is
 * cleaned up before the next one. The child writes to a file instead of a pipe, so no reader is
 * needed and Output can be called at any time. pid_ is positive only while a child remains to be
 * reaped, and Stop relies on that.
 */
#include "tests/support/PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quilltest {

namespace {

using Clock = std::chrono::steady_clock;

bool IsExecutable(const std::string& Path) {
  struct stat info {};
  // Directories usually pass the X_OK test as well, hence the check for a regular file.
  return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(Path.c_str(), X_OK) == 0;
}

bool MakeAddress(const std::string& Address, uint16_t Port, sockaddr_in& Out) {
  Out = sockaddr_in{};
  Out.sin_family = AF_INET;
  Out.sin_port = htons(Port);
  return ::inet_pton(AF_INET, Address.c_str(), &Out.sin_addr) == 1;
}

// Binds a socket of Type to Address:Port; the port bound (0 on failure).
uint16_t TryBind(const std::string& Address, uint16_t Port, int Type) {
  sockaddr_in address{};
  if (!MakeAddress(Address, Port, address)) return 0;
  const int fd = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  uint16_t bound = 0;
  socklen_t length = sizeof(address);
  // getsockname replaces the port in address with the one really bound, so a request for port 0
  // returns the system's choice.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    bound = ntohs(address.sin_port);
  ::close(fd);
  // The socket is closed by now, so nothing reserves the port; another process can take it before
  // the child binds, which is why Start makes several attempts.
  return bound;
}

// The probe is a real connection closed without sending anything, and the peer sees it as such. A
// ready function in PeerOptions replaces it.
bool TcpAnswers(const std::string& Address, uint16_t Port) {
  sockaddr_in address{};
  if (!MakeAddress(Address, Port, address)) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

std::string Replace(std::string Text, const std::string& From, const std::string& To) {
  // The search resumes behind the inserted text, so a To that contains From can't loop. From must
  // not be empty.
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

}  // namespace

std::string FindProgram(const std::string& Program) {
  if (Program.find('/') != std::string::npos) return IsExecutable(Program) ? Program : "";
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Server programs often live in the sbin folders, which a normal user's PATH may lack.
  path += ":/usr/sbin:/sbin";
  std::stringstream parts(path);
  std::string dir;
  while (std::getline(parts, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + Program;
    if (IsExecutable(candidate)) return candidate;
  }
  return "";
}

uint16_t FreePort(const std::string& Address) {
  for (int i = 0; i < 50; ++i) {
    const uint16_t port = TryBind(Address, 0, SOCK_STREAM);
    // The system picks a port free for TCP, say 40123, and the same number is then tried for UDP;
    // if that is taken, the loop asks for another.
    if (port != 0 && TryBind(Address, port, SOCK_DGRAM) == port) return port;
  }
  return 0;
}

std::string PeerProcess::Start(const PeerOptions& Options, const std::string& Dir) {
  // Ends an earlier child first, since its pid would be overwritten below and it could no longer
  // be reaped.
  Stop();
  const std::string path = FindProgram(Options.program);
  if (path.empty())
    return Options.program + " is missing: install the Debian package " + Options.package;
  output_path_ = Dir + "/" + Options.program + ".out";
  for (int attempt = 0; attempt < std::max(Options.attempts, 1); ++attempt) {
    const uint16_t port = Options.port != 0 ? Options.port : FreePort(Options.address);
    if (port == 0) continue;
    std::vector<std::string> args{path};
    // "{port}" is replaced before "{dir}", so a folder name that happens to contain "{port}" stays
    // as it is.
    for (const std::string& arg : Options.args)
      args.push_back(Replace(Replace(arg, "{port}", std::to_string(port)), "{dir}", Dir));
    const pid_t pid = SpawnChild(path, args, Dir, output_path_);
    if (pid < 0) return Options.program + " could not be started (fork failed)";
    pid_ = pid;
    port_ = port;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Options.ready_ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid_ = -1;  // exited: most likely the port was taken meanwhile
        break;
      }
      bool ready = false;
      if (Options.ready) {
        ready = Options.ready(port);
      } else if (Options.protocol == PeerProtocol::Tcp) {
        ready = TcpAnswers(Options.address, port);
      } else {
        // UDP has no connection to try, so a failing bind is taken as the sign that the child
        // holds the port.
        ready = TryBind(Options.address, port, SOCK_DGRAM) == 0;
      }
      if (ready) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends a child that ran past the deadline; after an early exit pid_ is -1 and this does
    // nothing.
    Stop();
  }
  return Options.program + " (Debian package " + Options.package + ") did not come up: " + Output();
}

void PeerProcess::Stop() {
  // kill with pid -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
  while (Clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means the child was already reaped elsewhere, so there is nothing left to wait for.
    if (done == pid || (done < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string PeerProcess::Output() const {
  if (output_path_.empty()) return "";
  std::ifstream in(output_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t SpawnChild(const std::string& Path, const std::vector<std::string>& Args,
                 const std::string& Dir, const std::string& OutputPath, int PassFd, int AsFd) {
  // argv points into this copy, and both are built before the fork because allocating in the child
  // of a threaded process can deadlock.
  std::vector<std::string> args = Args;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Opened before the child's chdir, so a relative OutputPath counts from the caller's folder.
  const int out = ::open(OutputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no signal, so the child checks for
    // that itself. Linux ties the signal to the forking thread: the child also dies when that
    // thread ends.
    if (::getppid() != parent) ::_exit(127);
    if (!Dir.empty() && ::chdir(Dir.c_str()) != 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The copy made by dup2 has no close-on-exec flag. Closing then starts just above it, at 4 for
    // AsFd 3, or at 3 when nothing is passed.
    if (PassFd >= 0) ::dup2(PassFd, AsFd);
    ::syscall(SYS_close_range, PassFd >= 0 ? unsigned(AsFd + 1) : 3u, ~0u, 0u);
    ::execve(Path.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (null >= 0) ::close(null);
  // A failed exec is not visible here; it shows up later as a child that exited with 127.
  return pid;
}

}  // namespace quilltest
