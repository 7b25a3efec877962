// The socket's TLS layer against loops written directly against OpenSSL with
// the same settings (TLS 1.3, TLS_AES_128_GCM_SHA256, group P-256, session
// cache off, no trace) and the same in-process peer on loopback TCP:
// - new connections per second: a client context from TSSLCtx::CreateClient
//   and a StartTLS per connection, against SSL_new/SSL_set_fd/SSL_connect;
// - bulk throughput in each direction: 1 GiB per iteration in 16 KiB writes
//   through SendBuf/ReceiveBuf, against SSL_write/SSL_read.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSize.h"
#include "bench/TlsBenchClient.h"
#include "crypto/SSLContexts.h"
#include "net/ClientSocket.h"

namespace {

// 16 KiB is the largest plaintext a single TLS record may carry, so each write of one piece can go
// out as one full record.
constexpr int kPiece = 16 * 1024;
// A whole multiple of kPiece in both sizes, 65536 pieces for 1 GiB and 1024 for 16 MiB, so the
// send loops end exactly on it and the byte count they report is what they wrote.
const int64_t kBulkBytes = quillbench::Sized<int64_t>(int64_t(1) << 30, int64_t(16) << 20);

// Serve treats smHandshake and smSink alike, reading until the client goes; only smSource makes
// the peer write.
enum TServerMode { smHandshake, smSink, smSource };

// The in-process peer: a TLS 1.3 server with an ECDSA P-256 certificate made
// at start, serving one connection at a time on its own thread.
class TPeer {
 public:
  // The first call makes the certificate, the listener and the thread; later calls return the same
  // peer, so its port stays the same for the whole run.
  static TPeer& Get() {
    static TPeer peer;
    return peer;
  }
  uint16_t Port() const { return port_; }
  // Serve looks at the mode once per connection, after the handshake, so it has to be set before
  // the client connects. Changing it does not move a connection that is already in its read or
  // write loop.
  void SetMode(TServerMode Mode) { mode_ = Mode; }

 private:
  TPeer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed. Signing comes
    // last because the signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx_, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set1_groups_list(ctx_, "P-256");
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
    // A TLS 1.3 server sends session tickets after the handshake by default; with none, they add
    // neither work for the server nor records for the client to read.
    SSL_CTX_set_num_tickets(ctx_, 0);
    // The context holds its own references to the certificate and the key, so these calls drop
    // only the constructor's.
    X509_free(cert);
    EVP_PKEY_free(key);

    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so bind lets the kernel pick a free one, and getsockname
    // writes the chosen port back into the same structure.
    socklen_t length = sizeof(address);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listen_, 64);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since Serve uses ctx_ and listen_ straight away.
    thread_ = std::thread([this] { Serve(); });
    thread_.detach();  // serves until the program ends
  }

  void Serve() {
    // OpenSSL's socket BIO writes with write(): a client that goes away while
    // the source writes must not end the program.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // The mask applies to this thread alone. With the signal blocked, a write to a closed
    // connection returns an error, SSL_write gives a result of 0 or less and the source loop ends.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::vector<char> buffer(kPiece, 's');
    for (;;) {
      // The next connection is accepted only after the current one is closed; until then new
      // clients wait in the listen backlog.
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        if (mode_ == smSource) {
          while (SSL_write(ssl, buffer.data(), kPiece) > 0) {
          }
        } else {
          while (SSL_read(ssl, buffer.data(), kPiece) > 0) {
          }
        }
      }
      // OpenSSL keeps its error queue per thread and this thread serves every connection, so
      // errors left by one client are cleared before the next.
      ERR_clear_error();
      // SSL_set_fd does not hand the descriptor over to the SSL object, so it is closed
      // separately.
      SSL_free(ssl);
      close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  uint16_t port_ = 0;
  // Atomic because the benchmark's thread sets it while the peer's thread reads it.
  std::atomic<TServerMode> mode_{smHandshake};
  std::thread thread_;
};

crypto::TSSLCtx& LibraryClientContext() {
  static const core::Ref<crypto::TSSLCtx> ctx =
      crypto::TSSLCtx::CreateClient(crypto::smSSLv3_or_higher_method, "", false, nullptr, nullptr);
  return *ctx;
}

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int ConnectDirect(uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(Port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---------------------------------------------------------------------------
// New connections

void BM_NewConnections_Socket(benchmark::State& state) {
  TPeer& peer = TPeer::Get();
  peer.SetMode(smHandshake);
  crypto::TSSLCtx& ctx = LibraryClientContext();
  for (auto _ : state) {
    // Made inside the loop, so setting up and destroying the socket object is part of the measured
    // time.
    net::TCustomWinSocket socket;
    if (socket.Connect("", "127.0.0.1", peer.Port()) != 0 ||
        socket.StartTLS(ctx.GetHandle()) <= 0) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time is used because part of the work runs on the peer's thread, which the CPU time of this
// thread would leave out.
BENCHMARK(BM_NewConnections_Socket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NewConnections_OpenSSL(benchmark::State& state) {
  TPeer& peer = TPeer::Get();
  peer.SetMode(smHandshake);
  SSL_CTX* ctx = quillbench::DirectTlsClientContext();
  for (auto _ : state) {
    const int fd = ConnectDirect(peer.Port());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // With fd at -1 the handshake is not tried, but the SSL object exists either way, so the
    // cleanup below is the same for both outcomes.
    const bool ok = fd >= 0 && SSL_connect(ssl) == 1;
    // The closing alert is sent only on a finished handshake.
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
    if (fd >= 0) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
    if (!ok) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewConnections_OpenSSL)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Bulk transfers

void BM_BulkSend_Socket(benchmark::State& state) {
  TPeer& peer = TPeer::Get();
  peer.SetMode(smSink);
  // One connection serves all iterations, and its handshake is over before the timed loop begins.
  net::TCustomWinSocket socket;
  if (socket.Connect("", "127.0.0.1", peer.Port()) != 0 ||
      socket.StartTLS(LibraryClientContext().GetHandle()) <= 0) {
    state.SkipWithError("handshake failed");
    return;
  }
  const std::string piece(kPiece, 'c');
  for (auto _ : state) {
    for (int64_t sent = 0; sent < kBulkBytes; sent += kPiece) {
      if (socket.SendBuf(piece.data(), kPiece) != kPiece) {
        state.SkipWithError("send failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
}
BENCHMARK(BM_BulkSend_Socket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkSend_OpenSSL(benchmark::State& state) {
  TPeer& peer = TPeer::Get();
  peer.SetMode(smSink);
  const int fd = ConnectDirect(peer.Port());
  SSL* ssl = SSL_new(quillbench::DirectTlsClientContext());
  SSL_set_fd(ssl, fd);
  if (fd < 0 || SSL_connect(ssl) != 1) {
    state.SkipWithError("handshake failed");
  } else {
    const std::string piece(kPiece, 'c');
    for (auto _ : state) {
      for (int64_t sent = 0; sent < kBulkBytes; sent += kPiece) {
        // Without partial writes enabled, SSL_write on a blocking socket succeeds only once the
        // whole piece is written, so any other result is a failure.
        if (SSL_write(ssl, piece.data(), kPiece) != kPiece) {
          state.SkipWithError("send failed");
          break;
        }
      }
    }
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  if (fd >= 0) close(fd);
}
BENCHMARK(BM_BulkSend_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkReceive_Socket(benchmark::State& state) {
  TPeer& peer = TPeer::Get();
  peer.SetMode(smSource);
  net::TCustomWinSocket socket;
  if (socket.Connect("", "127.0.0.1", peer.Port()) != 0 ||
      socket.StartTLS(LibraryClientContext().GetHandle()) <= 0) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    // A read may return less than a piece, so progress is counted by n. After short reads the last
    // one can carry the total past kBulkBytes, by at most 16383 bytes.
    for (int64_t got = 0; got < kBulkBytes;) {
      const int32_t n = socket.ReceiveBuf(buffer.data(), kPiece);
      if (n <= 0) {
        state.SkipWithError("receive failed");
        return;
      }
      got += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
}
BENCHMARK(BM_BulkReceive_Socket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkReceive_OpenSSL(benchmark::State& state) {
  TPeer& peer = TPeer::Get();
  // The peer starts writing as soon as the handshake is done and goes on without a limit, so the
  // client decides when the transfer ends.
  peer.SetMode(smSource);
  const int fd = ConnectDirect(peer.Port());
  SSL* ssl = SSL_new(quillbench::DirectTlsClientContext());
  SSL_set_fd(ssl, fd);
  if (fd < 0 || SSL_connect(ssl) != 1) {
    state.SkipWithError("handshake failed");
  } else {
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
      for (int64_t got = 0; got < kBulkBytes;) {
        const int n = SSL_read(ssl, buffer.data(), kPiece);
        if (n <= 0) {
          state.SkipWithError("receive failed");
          break;
        }
        got += n;
      }
    }
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
  }
  SSL_free(ssl);
  if (fd >= 0) {
    // The peer may be blocked in a write at this point; ending the connection makes that write
    // fail and frees the peer for the next client.
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}
BENCHMARK(BM_BulkReceive_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
