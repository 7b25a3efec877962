// A real TLS peer for the tests: the openssl tool's s_server on 127.0.0.1
// (port chosen by the system, read from its "ACCEPT 127.0.0.1:PORT" line) or
// its s_client, started through sys::StartChild with pipes for its standard
// input and its output (standard output and error together), in a folder of
// the test's choice. The peer stops its own process by its pid at the end:
// SIGTERM, SIGKILL after a second, then it waits for it.
//
//   QUILL_START_OPENSSL_SERVER(peer, {"-cert", pki->ServerCert, ...}, dir.path());
//   socket.Connect("", "127.0.0.1", peer->Port());
//
// The macros skip the test when the tool is missing and fail it when the
// peer does not come up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TestPki.h"

namespace quilltest {

class OpenSSLPeer {
 public:
  // "openssl s_server -accept 127.0.0.1:0" followed by Args, in Dir; waits up
  // to 10 s for its ACCEPT line. nullptr when it does not come (Problem()
  // says why).
  static std::unique_ptr<OpenSSLPeer> StartServer(const std::vector<std::string>& Args,
                                                  const std::string& Dir);
  // "openssl s_client -connect 127.0.0.1:Port" followed by Args, in Dir.
  // nullptr when it cannot be started.
  static std::unique_ptr<OpenSSLPeer> StartClient(uint16_t Port,
                                                  const std::vector<std::string>& Args,
                                                  const std::string& Dir);
  // Why the last start on this thread failed.
  static const std::string& Problem();

  ~OpenSSLPeer();
  OpenSSLPeer(const OpenSSLPeer&) = delete;
  OpenSSLPeer& operator=(const OpenSSLPeer&) = delete;

  // The server's port (0 for a client).
  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }

  // Writes Data to the tool's standard input; false when it is gone.
  bool Write(std::string_view Data);
  // Closes the tool's standard input.
  void CloseInput();
  // Everything the tool has written so far.
  std::string Output() const;
  // Waits up to TimeoutMs for Text to appear in the output.
  bool WaitForOutput(std::string_view Text, int TimeoutMs = 10000) const;
  // Stops the tool (SIGTERM, SIGKILL after a second) and waits for it; also
  // done by the destructor.
  void Stop();

 private:
  OpenSSLPeer() = default;
  static std::unique_ptr<OpenSSLPeer> Start(const std::vector<std::string>& Args,
                                            const std::string& Dir);
  void ReadOutput();

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int input_ = -1;   // our end of the tool's standard input
  int output_ = -1;  // our end of the tool's output
  std::thread reader_;
  mutable std::mutex lock_;
  std::string output_text_;  // under lock_
};

}  // namespace quilltest

// Declares `std::unique_ptr<quilltest::OpenSSLPeer> Var`, an s_server with
// the braced Args in Dir; skips without the tool, fails when it does not
// come up.
#define QUILL_START_OPENSSL_SERVER(Var, Args, Dir)                                    \
  std::unique_ptr<quilltest::OpenSSLPeer> Var =                                       \
      quilltest::OpenSSLPeer::StartServer(std::vector<std::string> Args, Dir);        \
  if (!Var) {                                                                         \
    if (!quilltest::HaveOpenSSLTool()) GTEST_SKIP() << "the openssl tool is missing"; \
    FAIL() << quilltest::OpenSSLPeer::Problem();                                      \
  }

// The same for an s_client connecting to Port.
#define QUILL_START_OPENSSL_CLIENT(Var, Port, Args, Dir)                              \
  std::unique_ptr<quilltest::OpenSSLPeer> Var =                                       \
      quilltest::OpenSSLPeer::StartClient(Port, std::vector<std::string> Args, Dir);  \
  if (!Var) {                                                                         \
    if (!quilltest::HaveOpenSSLTool()) GTEST_SKIP() << "the openssl tool is missing"; \
    FAIL() << quilltest::OpenSSLPeer::Problem();                                      \
  }
