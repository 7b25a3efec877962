// In-process TLS peers for the tests, made with OpenSSL directly and
// independent of the code under test: server contexts from PEM files, the
// two handshake sides on a descriptor, whole reads and writes, and a
// connected pair of descriptors.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

namespace quilltest {

struct SslCtxDeleter {
  void operator()(SSL_CTX* Ctx) const { SSL_CTX_free(Ctx); }
};
struct SslDeleter {
  void operator()(SSL* Ssl) const { SSL_free(Ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// A server context with the chain of ChainFile (leaf first) and the key of
// KeyFile; MaxVersion (TLS1_2_VERSION ...) 0 for any. nullptr on failure.
SslCtxPtr MakeServerContext(const std::string& ChainFile, const std::string& KeyFile,
                            int MaxVersion = 0);
// A client context that verifies nothing; MaxVersion as above.
SslCtxPtr MakeClientContext(int MaxVersion = 0);

// A blocking SSL_accept / SSL_connect on Fd (which stays the caller's). The
// session, or nullptr when the handshake failed.
SslPtr AcceptOn(SSL_CTX* Ctx, int Fd);
SslPtr ConnectOn(SSL_CTX* Ctx, int Fd, const std::string& ServerName = "");

// Reads until Count bytes came or the connection ended.
std::string SslReadSome(SSL* Ssl, size_t Count);
// Writes all of Data; false on failure.
bool SslWriteAll(SSL* Ssl, std::string_view Data);

// Blocks SIGPIPE in the calling thread for the rest of its life. The
// library's own socket BIO sends with MSG_NOSIGNAL; OpenSSL's, used by these
// peers, writes with write(), so a peer thread calls this first. A SIGPIPE
// raised for the thread then stays pending and goes with the thread.
void BlockSigPipeInThisThread();

// A connected pair of stream sockets (close-on-exec); false on failure.
bool SocketPair(int Fds[2]);

}  // namespace quilltest
