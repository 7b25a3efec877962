/*
 * Wraps OpenSSL for the peer side of TLS tests: contexts are made first, then a blocking handshake
 * on a connected descriptor gives a session for the read and write loops. Failures come back as
 * nullptr, false or short data, and the thread's OpenSSL error queue is emptied so that they
 * cannot distort later calls.
 */
#include "tests/support/TlsTestPeers.h"

#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>

namespace quilltest {

SslCtxPtr MakeServerContext(const std::string& ChainFile, const std::string& KeyFile,
                            int MaxVersion) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return nullptr;
  if (MaxVersion != 0) SSL_CTX_set_max_proto_version(ctx.get(), MaxVersion);
  // The key check compares what the two loads before it stored. Each loader skips PEM blocks of
  // other kinds, so one file with key and chain can be passed for both.
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), ChainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), KeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

SslCtxPtr MakeClientContext(int MaxVersion) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx && MaxVersion != 0) SSL_CTX_set_max_proto_version(ctx.get(), MaxVersion);
  return ctx;
}

namespace {

SslPtr Handshake(SSL_CTX* Ctx, int Fd, bool Client, const std::string& ServerName) {
  SslPtr ssl(SSL_new(Ctx));
  if (!ssl || SSL_set_fd(ssl.get(), Fd) != 1) return nullptr;
  if (Client && !ServerName.empty()) SSL_set_tlsext_host_name(ssl.get(), ServerName.c_str());
  const int result = Client ? SSL_connect(ssl.get()) : SSL_accept(ssl.get());
  if (result != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return ssl;
}

}  // namespace

SslPtr AcceptOn(SSL_CTX* Ctx, int Fd) {
  return Handshake(Ctx, Fd, false, "");
}

SslPtr ConnectOn(SSL_CTX* Ctx, int Fd, const std::string& ServerName) {
  return Handshake(Ctx, Fd, true, ServerName);
}

std::string SslReadSome(SSL* Ssl, size_t Count) {
  std::string data;
  char buffer[16384];
  // For 20000 bytes the first read asks for 16384. Errors and an orderly close both end the loop
  // early.
  while (data.size() < Count) {
    const size_t want = std::min(sizeof(buffer), Count - data.size());
    const int got = SSL_read(Ssl, buffer, int(want));
    if (got <= 0) break;
    data.append(buffer, size_t(got));
  }
  ERR_clear_error();
  return data;
}

bool SslWriteAll(SSL* Ssl, std::string_view Data) {
  size_t done = 0;
  while (done < Data.size()) {
    // The cap of 1 MiB keeps the length within int.
    const int n =
        SSL_write(Ssl, Data.data() + done, int(std::min<size_t>(Data.size() - done, 1 << 20)));
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void BlockSigPipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool SocketPair(int Fds[2]) {
  return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fds) == 0;
}

}  // namespace quilltest
