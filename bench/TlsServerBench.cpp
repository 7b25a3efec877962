// New server connections per second: a server context made by
// TSSLCtx::CreateServer from a certificate-store entry, each connection
// accepted with the socket's AcceptTLS, against a server written directly
// against OpenSSL with the same certificate and settings (the options,
// session cache, key-exchange group and session-id context that the
// library's contexts carry) and SSL_new/SSL_set_fd/SSL_accept. The client
// is the same in-process loop for both: connect, handshake, read the one
// byte each server sends after its handshake.
//
// With --serve=store or --serve=openssl the program serves one of the two
// on 127.0.0.1 (printing "PORT <n>") until it is stopped, so that
// "openssl s_time -connect 127.0.0.1:<n> -new" can measure both from outside.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/CertificateClassUnit.h"
#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLContexts.h"
#include "crypto/SSLKeyTools.h"
#include "net/ClientSocket.h"

namespace {

enum TServerKind { skStore, skOpenSSL };

// The PEM text of one ECDSA P-256 key and its self-signed certificate.
const std::string& KeyAndCertificate() {
  static const std::string text = [] {
    crypto::EVPKeyPtr key(EVP_EC_gen("P-256"));
    std::string key_pem, cert_pem;
    crypto::CreateCertificateWithKey(key_pem, cert_pem, key.get(), 30, "CZ", "", "", "Quill Bench",
                                     "", "localhost", "", false, "DNS:localhost");
    return cert_pem + key_pem;
  }();
  return text;
}

// The server context of the certificate store.
SSL_CTX* StoreContext() {
  static const core::Ref<crypto::TSSLCtx> ctx = [] {
    char folder[] = "/tmp/quill-tls-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    static core::Ref<crypto::TCertStore> store = core::MakeRef<crypto::TCertStore>();
    store->Initialize("bench key", std::string(folder) + "/");
    auto object = core::MakeRef<crypto::TCertObject>(store.get(), crypto::citNormal);
    object->SetData(KeyAndCertificate());
    core::Ref<crypto::TSSLCtx> made =
        crypto::TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get());
    rmdir(folder);
    if (!made) abort();
    return made;
  }();
  return ctx->GetHandle();
}

// The same server context, written directly against OpenSSL.
SSL_CTX* OpenSSLContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    crypto::BioPtr bio = crypto::MemoryBio(KeyAndCertificate());
    crypto::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    crypto::EVPKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (SSL_CTX_use_certificate(c, cert.get()) != 1 || SSL_CTX_use_PrivateKey(c, key.get()) != 1)
      abort();
    SSL_CTX_set_options(c, crypto::SSLMethodOptions(crypto::smTLSv12_or_higher_method));
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set1_groups_list(c, "P-256");
    SSL_CTX_set_session_id_context(c, reinterpret_cast<const unsigned char*>("NorvaneServer"), 13);
    return c;
  }();
  return ctx;
}

// One server on 127.0.0.1 serving connections one at a time on its own
// thread until the program ends.
class TServer {
 public:
  TServer(TServerKind Kind, bool Detach = true) : kind_(Kind) {
    // Both contexts are made before the first connection.
    ctx_ = Kind == skStore ? StoreContext() : OpenSSLContext();
    listener_.TryListen("", "127.0.0.1", 0, 128);
    port_ = uint16_t(listener_.GetLocalPort());
    if (Detach) std::thread([this] { Serve(); }).detach();
  }
  uint16_t Port() const { return port_; }

  void Serve() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
      int error = 0;
      const int fd = listener_.AcceptConnection(listener_.GetHandle(), error);
      if (fd < 0) continue;
      if (kind_ == skStore) {
        net::TCustomWinSocket socket(fd);
        if (socket.AcceptTLS(ctx_) > 0) socket.SendBuf("k", 1);
      } else {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) SSL_write(ssl, "k", 1);
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
      }
    }
  }

 private:
  TServerKind kind_;
  SSL_CTX* ctx_ = nullptr;
  net::TCustomWinSocket listener_;
  uint16_t port_ = 0;
};

TServer& Server(TServerKind Kind) {
  static TServer store(skStore);
  static TServer openssl(skOpenSSL);
  return Kind == skStore ? store : openssl;
}

SSL_CTX* ClientContext() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set1_groups_list(c, "P-256");
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    return c;
  }();
  return ctx;
}

// One connection: connect, handshake, read the server's byte.
bool OneConnection(uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(Port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  SSL* ssl = SSL_new(ClientContext());
  SSL_set_fd(ssl, fd);
  char byte = 0;
  ok = ok && SSL_connect(ssl) == 1 && SSL_read(ssl, &byte, 1) == 1 && byte == 'k';
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
  return ok;
}

void ServerConnections(benchmark::State& state, TServerKind Kind) {
  const uint16_t port = Server(Kind).Port();
  for (auto _ : state) {
    if (!OneConnection(port)) {
      state.SkipWithError("connection failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ServerConnections_CreateServer(benchmark::State& state) {
  ServerConnections(state, skStore);
}
BENCHMARK(BM_ServerConnections_CreateServer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ServerConnections_OpenSSL(benchmark::State& state) {
  ServerConnections(state, skOpenSSL);
}
BENCHMARK(BM_ServerConnections_OpenSSL)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* kind = nullptr;
    if (std::strcmp(argv[i], "--serve=store") == 0) kind = "store";
    if (std::strcmp(argv[i], "--serve=openssl") == 0) kind = "openssl";
    if (kind == nullptr) continue;
    TServer server(std::strcmp(kind, "store") == 0 ? skStore : skOpenSSL, false);
    std::printf("PORT %u\n", unsigned(server.Port()));
    std::fflush(stdout);
    server.Serve();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
