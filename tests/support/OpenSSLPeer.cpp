/*
 * Runs the openssl tool as a child wired to two pipes and gathers its output on a background
 * thread. StartServer and StartClient build the argument list for Start, which makes the pipes,
 * spawns the child and launches the reader; StartServer then polls the gathered text until a port
 * appears. That text is shared under lock_, while the pid and descriptors have no lock. Stop ends
 * the child before joining the reader, which leaves its loop only at end of file or on a read
 * error.
 */
#include "tests/support/OpenSSLPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "system/ChildStart.h"
#include "system/SafeCalls.h"

namespace quilltest {

namespace {

// Kept per thread, so parallel starts don't overwrite each other's reason; the next Start on the
// same thread clears it.
thread_local std::string t_problem;

constexpr int kStartWaitMs = 10000;

// The port of the first "ACCEPT host:PORT" line of Text, 0 while none.
uint16_t AcceptedPort(const std::string& Text) {
  const size_t at = Text.find("ACCEPT ");
  if (at == std::string::npos) return 0;
  const size_t end = Text.find('\n', at);
  if (end == std::string::npos) return 0;
  const std::string line = Text.substr(at, end - at);
  const size_t colon = line.rfind(':');
  if (colon == std::string::npos) return 0;
  const long port = std::strtol(line.c_str() + colon + 1, nullptr, 10);
  return port > 0 && port < 65536 ? uint16_t(port) : 0;
}

}  // namespace

const std::string& OpenSSLPeer::Problem() {
  return t_problem;
}

std::unique_ptr<OpenSSLPeer> OpenSSLPeer::Start(const std::vector<std::string>& Args,
                                                const std::string& Dir) {
  t_problem.clear();
  if (!HaveOpenSSLTool()) {
    t_problem = "the openssl tool is missing";
    return nullptr;
  }
  int in[2], out[2];
  // Close-on-exec keeps our pipe ends out of started programs; a child holding the write end of
  // its own input would not see end of file after CloseInput.
  if (pipe2(in, O_CLOEXEC) != 0) {
    t_problem = "pipe2 failed";
    return nullptr;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    t_problem = "pipe2 failed";
    return nullptr;
  }
  sys::TChildStartOptions options;
  options.Program = "openssl";
  options.Arguments = Args;
  options.Arguments.insert(options.Arguments.begin(), "openssl");
  options.StdIn = {sys::chDup, in[0]};
  options.StdOut = {sys::chDup, out[1]};
  options.StdErr = {sys::chDup, out[1]};
  options.WorkingDir = Dir;
  const sys::TChildStartResult started = sys::StartChild(options);
  // The child has its own copies. If out[1] stayed open here, ReadOutput would never reach end of
  // file and the join in Stop would hang.
  close(in[0]);
  close(out[1]);
  if (started.Pid < 0 || started.ExecErrno != 0) {
    // A failed exec can still leave a child process, which has to be reaped.
    if (started.Pid > 0) sys::SafeWaitPid(started.Pid, nullptr, 0);
    close(in[1]);
    close(out[0]);
    t_problem = "cannot start openssl";
    return nullptr;
  }
  std::unique_ptr<OpenSSLPeer> peer(new OpenSSLPeer());
  peer->pid_ = started.Pid;
  peer->input_ = in[1];
  peer->output_ = out[0];
  // The raw pointer stays valid because the object doesn't move and its destructor joins the
  // thread. output_ must be set before this line.
  peer->reader_ = std::thread([p = peer.get()] { p->ReadOutput(); });
  return peer;
}

std::unique_ptr<OpenSSLPeer> OpenSSLPeer::StartServer(const std::vector<std::string>& Args,
                                                      const std::string& Dir) {
  std::vector<std::string> argv{"s_server", "-accept", "127.0.0.1:0"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  std::unique_ptr<OpenSSLPeer> peer = Start(argv, Dir);
  if (!peer) return nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (std::chrono::steady_clock::now() < until) {
    peer->port_ = AcceptedPort(peer->Output());
    if (peer->port_ != 0) return peer;
    if (sys::SafeWaitPid(peer->pid_, nullptr, WNOHANG) == peer->pid_) {
      // Already reaped, so Stop must not signal this pid, which the system may have given to
      // another process.
      peer->pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string output = peer->Output();
  peer->Stop();
  t_problem = "s_server did not accept: " + output;
  return nullptr;
}

std::unique_ptr<OpenSSLPeer> OpenSSLPeer::StartClient(uint16_t Port,
                                                      const std::vector<std::string>& Args,
                                                      const std::string& Dir) {
  std::vector<std::string> argv{"s_client", "-connect", "127.0.0.1:" + std::to_string(Port)};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return Start(argv, Dir);
}

OpenSSLPeer::~OpenSSLPeer() {
  Stop();
}

void OpenSSLPeer::ReadOutput() {
  char buffer[4096];
  for (;;) {
    // Read without the lock, so Output() isn't blocked while the tool is silent.
    const int64_t got = sys::SafeRead(output_, buffer, sizeof(buffer));
    if (got <= 0) return;
    std::lock_guard hold(lock_);
    output_text_.append(buffer, size_t(got));
  }
}

bool OpenSSLPeer::Write(std::string_view Data) {
  if (input_ < 0) return false;
  return sys::SafeWrite(input_, Data.data(), Data.size()) == int64_t(Data.size());
}

void OpenSSLPeer::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string OpenSSLPeer::Output() const {
  std::lock_guard hold(lock_);
  return output_text_;
}

bool OpenSSLPeer::WaitForOutput(std::string_view Text, int TimeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    // Searches everything since the start, so text printed before the call matches too. Looking
    // before checking the clock gives even a zero timeout one try.
    if (Output().find(Text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void OpenSSLPeer::Stop() {
  CloseInput();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool reaped = false;
    while (std::chrono::steady_clock::now() < until) {
      if (sys::SafeWaitPid(pid_, nullptr, WNOHANG) == pid_) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      sys::SafeWaitPid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // Join before closing output_: a descriptor number closed under a running read could be reused,
  // and the reader would then take another file's data.
  if (reader_.joinable()) reader_.join();
  if (output_ >= 0) close(output_);
  output_ = -1;
}

}  // namespace quilltest
