// Real peer programs from Debian packages (name servers, TLS servers, ...)
// started for one test on loopback: a free port is chosen (another one when
// the program cannot bind it), the program runs in the test's temporary
// folder, dies with the test process (PR_SET_PDEATHSIG) and is stopped and
// reaped when its PeerProcess goes, also when the test failed. A program that
// is missing or does not come up skips the test with a message naming its
// Debian package. Test support for the network tests.
//
//   quilltest::TempDir dir;
//   quilltest::PeerProcess peer;
//   QUILL_START_PEER(peer, quilltest::PeerOptions{...}, dir.path());
//   ... talk to peer.port() ...
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quilltest {

enum class PeerProtocol { Tcp, Udp };

struct PeerOptions {
  // The program: a name searched in PATH, /usr/sbin and /sbin, or a path.
  std::string program;
  // The Debian package that holds it, named in the skip message.
  std::string package;
  // Its arguments; "{port}" in them becomes the chosen port, "{dir}" the
  // folder it runs in.
  std::vector<std::string> args;
  // Where it listens and how readiness is probed by default: a TCP connect
  // that succeeds, or a UDP port that can no longer be bound.
  std::string address = "127.0.0.1";
  PeerProtocol protocol = PeerProtocol::Tcp;
  // A free port is chosen for both TCP and UDP on address (0), or this one.
  uint16_t port = 0;
  // Ports tried when the program exits before it is ready.
  int attempts = 5;
  // How long one start may take to become ready.
  int ready_ms = 10000;
  // A probe of its own (true once the peer answers on port); replaces the
  // default probe.
  std::function<bool(uint16_t port)> ready;
};

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts the program in Dir and waits until it is ready: "" then, else
  // the reason (program missing, or not up after every attempt, with its
  // output), which QUILL_START_PEER turns into a skip.
  std::string Start(const PeerOptions& Options, const std::string& Dir);
  // SIGTERM, a short grace, SIGKILL; then reaped. Nothing when not running.
  void Stop();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  // What the program wrote to its standard output and error so far.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string output_path_;
};

// Starts Path with Args (Args[0] included) in Dir (the current folder when
// empty), standard input from /dev/null, output and errors appended to
// OutputPath. The child dies with the test process, also when that is
// killed. PassFd, when not -1, is handed to the child as descriptor AsFd;
// every other descriptor above 2 is closed. The pid, or -1 when the fork
// failed.
pid_t SpawnChild(const std::string& Path, const std::vector<std::string>& Args,
                 const std::string& Dir, const std::string& OutputPath, int PassFd = -1,
                 int AsFd = 3);

// The full path of Program (PATH, then /usr/sbin and /sbin); "" when missing.
std::string FindProgram(const std::string& Program);

// A port that is free for both TCP and UDP on Address right now; 0 when none
// was found.
uint16_t FreePort(const std::string& Address);

}  // namespace quilltest

// Starts Peer with Options in Dir, or skips the current test with the reason.
#define QUILL_START_PEER(Peer, Options, Dir)                            \
  do {                                                                  \
    const std::string quill_peer_why_ = (Peer).Start((Options), (Dir)); \
    if (!quill_peer_why_.empty()) GTEST_SKIP() << quill_peer_why_;      \
  } while (0)
