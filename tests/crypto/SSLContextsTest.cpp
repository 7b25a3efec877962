// TLS contexts: the method table, client key and certificate files with and
// without passwords, verification against the system trust store, and the
// start-up count the contexts hold. Peers are the openssl tool's s_server.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/OpenSSLHolders.h"
#include "crypto/SSLContexts.h"
#include "crypto/SSLSessions.h"
#include "crypto/SSLStartup.h"
#include "net/ClientSocket.h"
#include "tests/support/OpenSSLPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsTestPeers.h"

namespace {

using crypto::TSSLCtx;
using crypto::TSSLMethod;

// Shortens CreateClient for the tests, which takes the file before the verify flag, the other way
// round from here. The reference is empty when no context could be made, so tests check it before
// they use the handle.
core::Ref<TSSLCtx> Client(TSSLMethod Method, bool Verify = false,
                          const std::string& CertKeyFile = "", const std::string& Password = "") {
  return TSSLCtx::CreateClient(Method, CertKeyFile, Verify, nullptr, nullptr, Password);
}

// The key-exchange groups a client of Ctx offers, as a server made with
// OpenSSL directly sees them.
std::vector<int> OfferedGroups(TSSLCtx& Ctx) {
  const quilltest::TestPki* pki = quilltest::TestPki::Get();
  // An empty list never equals the expected groups, so a failed setup shows up as a failed
  // comparison in the caller.
  if (pki == nullptr) return {};
  quilltest::SslCtxPtr server_ctx = quilltest::MakeServerContext(pki->ServerChain, pki->LeafKey);
  int fds[2];
  if (!server_ctx || !quilltest::SocketPair(fds)) return {};
  std::vector<int> groups;
  // Both ends of a handshake wait for each other, so the server needs its own thread. It captures
  // the locals by reference and must be joined before any of them goes away.
  std::thread server([&] {
    // Writing to a socket whose other end has closed raises SIGPIPE, which would otherwise end the
    // whole test program.
    quilltest::BlockSigPipeInThisThread();
    quilltest::SslPtr ssl = quilltest::AcceptOn(server_ctx.get(), fds[1]);
    if (!ssl) return;
    // With a null pointer SSL_get1_groups only returns the number of groups, which sizes the
    // vector for the second call.
    groups.resize(size_t(SSL_get1_groups(ssl.get(), nullptr)));
    SSL_get1_groups(ssl.get(), groups.data());
    SSL_shutdown(ssl.get());
  });
  SSL* client = crypto::SSLNewSession(Ctx.GetHandle());
  crypto::SSLSetDescriptor(client, fds[0]);
  // The result is not looked at: if the handshake fails, the server thread leaves the list empty.
  crypto::SSLClientHandshake(client);
  // The join comes before the descriptors are closed and before groups is returned, as the thread
  // uses both.
  server.join();
  SSL_free(client);
  close(fds[0]);
  close(fds[1]);
  return groups;
}

// A TLS client connection to 127.0.0.1:Port on Ctx: the handshake result
// and the negotiated version.
struct TClientRun {
  // Above zero after a completed handshake. It stays 0 when not even the TCP connection came
  // about.
  int Result = 0;
  int Version = 0;
  // X509_V_OK is 0, so starting at -1 keeps a run without a connection from looking like a
  // verified one.
  long VerifyResult = -1;
};
TClientRun Handshake(TSSLCtx& Ctx, uint16_t Port, const std::string& ServerName = "localhost") {
  net::TCustomWinSocket socket;
  TClientRun run;
  if (socket.Connect("", "127.0.0.1", Port) != 0) return run;
  run.Result = socket.StartTLS(Ctx.GetHandle(), nullptr, "", ServerName);
  // The version is read whenever a TLS connection exists, whatever the result was, so callers
  // judge success by Result and not by Version.
  if (socket.TLSConnection() != nullptr) {
    run.Version = SSL_version(socket.TLSConnection());
    run.VerifyResult = SSL_get_verify_result(socket.TLSConnection());
  }
  return run;
}

// An environment variable set for one test.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  ScopedEnv(const char* Name, const std::string& Value) : name_(Name) {
    if (const char* old = std::getenv(Name)) old_ = old, had_ = true;
    setenv(Name, Value.c_str(), 1);
  }
  // A variable that did not exist before is removed, not left behind as an empty one.
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(SSLContexts, MethodTable) {
  QUILL_TEST_PKI(pki);
  // Used in two ways: as a mask that hides options unrelated to versions, and as the expected set
  // for method 7, which leaves TLS 1.2 as the only version on.
  constexpr uint64_t versions =
      SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_3;
  const struct {
    int Method;
    uint64_t Options;  // of the version options
  } cases[] = {
      {1, 0},
      {2, 0},
      {3, 0},
      {4, SSL_OP_NO_SSLv3},
      {5, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1},
      {6, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1},
      {7, versions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method);
    auto ctx = Client(TSSLMethod(c.Method));
    ASSERT_TRUE(ctx);
    SSL_CTX* handle = ctx->GetHandle();
    EXPECT_EQ(SSL_CTX_get_options(handle) & versions, c.Options);
    EXPECT_EQ(crypto::SSLMethodOptions(TSSLMethod(c.Method)), c.Options);
    // Checked for each method: no session caching, and P-256 as the one key-exchange group on
    // offer.
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(handle), SSL_SESS_CACHE_OFF);
    EXPECT_EQ(OfferedGroups(*ctx), std::vector<int>{NID_X9_62_prime256v1});
  }
  // Values just outside the table and far from it must give no context at all.
  for (int method : {0, 8, 255}) {
    SCOPED_TRACE(method);
    EXPECT_FALSE(Client(TSSLMethod(method)));
  }
}

TEST(SSLContexts, MethodsOneToThreeGiveIdenticalContexts) {
  QUILL_TEST_PKI(pki);
  auto first = Client(crypto::smSSLv2_method_deprecated);
  ASSERT_TRUE(first);
  // Each is compared with the first context by its options, version limits, cache and verify
  // modes, and by the groups a server really sees.
  for (TSSLMethod method : {crypto::smSSLv2_or_higher_method, crypto::smSSLv3_or_higher_method}) {
    auto other = Client(method);
    ASSERT_TRUE(other);
    SSL_CTX* a = first->GetHandle();
    SSL_CTX* b = other->GetHandle();
    EXPECT_EQ(SSL_CTX_get_options(a), SSL_CTX_get_options(b));
    EXPECT_EQ(SSL_CTX_get_min_proto_version(a), SSL_CTX_get_min_proto_version(b));
    EXPECT_EQ(SSL_CTX_get_max_proto_version(a), SSL_CTX_get_max_proto_version(b));
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(a), SSL_CTX_get_session_cache_mode(b));
    EXPECT_EQ(OfferedGroups(*first), OfferedGroups(*other));
    EXPECT_EQ(SSL_CTX_get_verify_mode(a), SSL_CTX_get_verify_mode(b));
  }
}

TEST(SSLContexts, NegotiatedVersions) {
  QUILL_TEST_PKI(pki);
  quilltest::TempDir dir;
  // The first pair shares no version: the server speaks only TLS 1.3 and the client stops at 1.2.
  // In the third, -no_ssl3 sets no limit that matters, so both sides settle on 1.3.
  const struct {
    TSSLMethod Method;
    const char* ServerFlag;
    bool Works;
    int Version;
  } cases[] = {
      {crypto::smTLSv12_and_not_higher_method, "-tls1_3", false, 0},
      {crypto::smTLSv12_and_not_higher_method, "-tls1_2", true, TLS1_2_VERSION},
      {crypto::smTLSv12_or_higher_method, "-no_ssl3", true, TLS1_3_VERSION},
      {crypto::smSSLv3_or_higher_method, "-tls1_2", true, TLS1_2_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Method) + " " + c.ServerFlag);
    // The braced list stands in parentheses because the preprocessor would otherwise split it into
    // several macro arguments at its commas.
    QUILL_START_OPENSSL_SERVER(
        server, ({"-cert", pki->ServerChain, "-key", pki->LeafKey, c.ServerFlag}), dir.path());
    auto ctx = Client(c.Method);
    ASSERT_TRUE(ctx);
    const TClientRun run = Handshake(*ctx, server->Port());
    EXPECT_EQ(run.Result > 0, c.Works);
    // A failed handshake has no agreed version, so it is compared only on success.
    if (c.Works) {
      EXPECT_EQ(run.Version, c.Version);
    }
  }
}

TEST(SSLContexts, ClientCertificateFromKeyAndChainFile) {
  QUILL_TEST_PKI(pki);
  quilltest::TempDir dir;
  const std::string file = dir.file("client.pem");
  // The context takes a single file name, so the key and the chain go into one file.
  quilltest::WriteFileBytes(
      file, quilltest::ReadFileBytes(pki->LeafKey) + quilltest::ReadFileBytes(pki->ClientChain));
  // With a capital V, -Verify makes the server demand a client certificate, which it then checks
  // against the root.
  QUILL_START_OPENSSL_SERVER(
      server,
      ({"-cert", pki->ServerChain, "-key", pki->LeafKey, "-Verify", "1", "-CAfile", pki->RootCert}),
      dir.path());
  auto ctx = Client(crypto::smSSLv3_or_higher_method, false, file);
  ASSERT_TRUE(ctx);
  EXPECT_NE(SSL_CTX_get0_certificate(ctx->GetHandle()), nullptr);
  net::TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("", "127.0.0.1", server->Port()), 0);
  ASSERT_GT(socket.StartTLS(ctx->GetHandle()), 0);
  // s_server reports the certificate once it has read the first data.
  ASSERT_TRUE(socket.SendText("hello\n"));
  // In TLS 1.3 the client can finish its handshake before the server has read the client
  // certificate, so a good StartTLS alone proves nothing. Waiting for the echoed text makes sure
  // the report is in the output.
  EXPECT_TRUE(server->WaitForOutput("hello"));
  EXPECT_NE(server->Output().find("Client certificate"), std::string::npos) << server->Output();
  EXPECT_NE(server->Output().find("CN = Quill Test Client"), std::string::npos) << server->Output();
}

TEST(SSLContexts, KeyFilesAndPasswords) {
  QUILL_TEST_PKI(pki);
  quilltest::TempDir dir;
  const std::string chain = quilltest::ReadFileBytes(pki->ClientChain);
  // A key encrypted with a password longer than the library's buffer.
  const std::string long_password(3000, 'p');
  std::string long_key;
  {
    crypto::BioPtr in(BIO_new_file(pki->LeafKey.c_str(), "r"));
    crypto::EVPKeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    crypto::BioPtr out(BIO_new(BIO_s_mem()));
    // Here the password is passed directly with its length and not through a callback, so the
    // buffer limit does not apply and the key really is encrypted with all 3000 bytes.
    ASSERT_EQ(
        PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), long_password.data(),
                                      int(long_password.size()), nullptr, nullptr),
        1);
    long_key = crypto::BioPendingText(out.get());
  }
  // A file works only if its key can be read and a matching certificate follows. A password given
  // for a plain key does no harm.
  const struct {
    const char* Name;
    std::string Content;
    std::string Password;
    bool Works;
  } cases[] = {
      {"plain key", quilltest::ReadFileBytes(pki->LeafKey) + chain, "", true},
      {"plain key, password given", quilltest::ReadFileBytes(pki->LeafKey) + chain, "x", true},
      {"key of another certificate",
       quilltest::ReadFileBytes(pki->LeafKey) + quilltest::ReadFileBytes(pki->SelfSignedCert), "",
       false},
      {"key alone", quilltest::ReadFileBytes(pki->LeafKey), "", false},
      {"encrypted, right password", quilltest::ReadFileBytes(pki->EncryptedLeafKey) + chain,
       pki->EncryptedKeyPassword, true},
      {"encrypted, no password", quilltest::ReadFileBytes(pki->EncryptedLeafKey) + chain, "",
       false},
      {"encrypted, wrong password", quilltest::ReadFileBytes(pki->EncryptedLeafKey) + chain,
       "wrong", false},
      {"encrypted, password past the buffer", long_key + chain, long_password, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.file("key.pem");
    quilltest::WriteFileBytes(file, c.Content);
    // Taken before each attempt, so the check below shows that a failed creation gives back any
    // start-up reference it took.
    const int32_t before = crypto::SSLStartupCount();
    auto ctx = Client(crypto::smSSLv3_or_higher_method, false, file, c.Password);
    EXPECT_EQ(bool(ctx), c.Works);
    if (!ctx) {
      EXPECT_EQ(crypto::SSLStartupCount(), before);
    }
    // SSL_get_error looks at this thread's queue, so a leftover entry could make a later,
    // unrelated call look like a failure.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is left empty";
  }
  EXPECT_FALSE(Client(crypto::smSSLv3_or_higher_method, false, dir.file("missing.pem")));
}

TEST(SSLContexts, PassPhraseCallbackCopiesOnlyWhatFits) {
  // Eight characters fill a buffer of size 8 completely, with no room kept for a closing zero.
  // Nine give 0 instead of a shortened password, which would only be a wrong one.
  const struct {
    std::string Password;
    int Size;
    int Result;
  } cases[] = {
      {"secret", 8, 6},    {"12345678", 8, 8},
      {"123456789", 8, 0},  // longer than the buffer: nothing is copied
      {"", 8, 0},          {std::string("ab\0cd", 5), 8, 2},  // up to the first zero byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Password);
    // The buffer is larger than the size announced to the callback, so a write past that size
    // lands on a filler character and is noticed.
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    std::string password = c.Password;
    // The last argument points to a std::string, passed through the library's untyped user data.
    EXPECT_EQ(crypto::PassPhraseCallback(buffer, c.Size, 0, &password), c.Result);
    EXPECT_EQ(std::string(buffer, size_t(c.Result)), c.Password.substr(0, size_t(c.Result)));
    // The filler right behind the password also shows that no closing zero is written.
    EXPECT_EQ(buffer[c.Result], '#') << "nothing is written past the password";
    EXPECT_EQ(buffer[c.Size], '#') << "nothing is written past the buffer";
  }
  char buffer[4];
  EXPECT_EQ(crypto::PassPhraseCallback(buffer, 4, 0, nullptr), 0);
}

TEST(SSLContexts, VerificationAgainstTheSystemStore) {
  QUILL_TEST_PKI(pki);
  quilltest::TempDir dir;
  const struct {
    const char* Name;
    std::string Leaf;
    std::string ServerName;
    bool TrustRoot;  // SSL_CERT_FILE names the PKI's root
    bool Works;
  } cases[] = {
      {"names the host", pki->ServerCert, "localhost", true, true},
      {"names the address", pki->ServerCert, "127.0.0.1", true, true},
      {"names another host", pki->OtherCert, "localhost", true, false},
      {"host name case", pki->ServerCert, "LocalHost", true, true},
      {"unknown root", pki->ServerCert, "localhost", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QUILL_START_OPENSSL_SERVER(
        server, ({"-cert", c.Leaf, "-cert_chain", pki->IntermediateCert, "-key", pki->LeafKey}),
        dir.path());
    // OpenSSL takes its default trust file from this variable, so it is set before the context is
    // made. The other path names a file that does not exist, which leaves no trusted root.
    ScopedEnv cert_file("SSL_CERT_FILE", c.TrustRoot ? pki->RootCert : dir.file("none.pem"));
    // Points the default certificate directory at the test's own folder, so the machine's
    // installed roots cannot affect the result.
    ScopedEnv cert_dir("SSL_CERT_DIR", dir.path());
    auto ctx = Client(crypto::smSSLv3_or_higher_method, true);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx->GetHandle()),
              SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(Handshake(*ctx, server->Port(), c.ServerName).Result > 0, c.Works);
  }
}

TEST(SSLContexts, WithoutVerifyTheResultStillRecordsAMismatch) {
  QUILL_TEST_PKI(pki);
  quilltest::TempDir dir;
  QUILL_START_OPENSSL_SERVER(
      server,
      ({"-cert", pki->OtherCert, "-cert_chain", pki->IntermediateCert, "-key", pki->LeafKey}),
      dir.path());
  // The root is trusted here, so the name the certificate does not carry is meant to be the only
  // thing wrong.
  ScopedEnv cert_file("SSL_CERT_FILE", pki->RootCert);
  auto ctx = Client(crypto::smSSLv3_or_higher_method, false);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx->GetHandle()), SSL_VERIFY_NONE);
  const TClientRun run = Handshake(*ctx, server->Port(), "localhost");
  // Checked together with the next line, since the VerifyResult of a run that never connected
  // would also differ from X509_V_OK.
  EXPECT_GT(run.Result, 0);
  EXPECT_NE(run.VerifyResult, X509_V_OK);
}

TEST(SSLContexts, EachContextHoldsOneStartupReference) {
  // The count is shared by the whole process, so this holds only if earlier tests have released
  // all their contexts.
  EXPECT_EQ(crypto::SSLStartupCount(), 0);
  auto first = Client(crypto::smSSLv3_or_higher_method);
  auto second = Client(crypto::smTLSv12_or_higher_method);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(crypto::SSLStartupCount(), 2);
  // Dropping the last reference destroys the context, and its start-up reference goes with it.
  core::DisposeAndNil(first);
  EXPECT_EQ(crypto::SSLStartupCount(), 1);
  core::DisposeAndNil(second);
  EXPECT_EQ(crypto::SSLStartupCount(), 0);
  // A method that yields no context must leave the count unchanged.
  EXPECT_FALSE(Client(crypto::smAny));
  EXPECT_EQ(crypto::SSLStartupCount(), 0);
}

TEST(SSLContexts, UnitSettingsAndLookup) {
  // These are the defaults of process-wide settings, so the checks rely on no earlier test having
  // left one changed.
  EXPECT_EQ(crypto::SSLCipherList(), "");
  EXPECT_FALSE(crypto::SSLServerPreference());
  EXPECT_EQ(crypto::SSLServerNameHandler(), nullptr);
  EXPECT_FALSE(crypto::SSLNonBlocking());
  EXPECT_FALSE(crypto::SSLStuckRestart());
  crypto::SetSSLCipherList("HIGH");
  EXPECT_EQ(crypto::SSLCipherList(), "HIGH");
  // The list outlives the test, so the empty default is put back for contexts made later.
  crypto::SetSSLCipherList("");

  QUILL_TEST_PKI(pki);
  X509_STORE* store = X509_STORE_new();
  // The store owns the lookup, so freeing the store at the end releases both.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  EXPECT_EQ(crypto::LookupAddDir(lookup, pki->Dir, X509_FILETYPE_PEM), 1);
  EXPECT_EQ(crypto::LookupAddDir(nullptr, pki->Dir, X509_FILETYPE_PEM), 0);
  X509_STORE_free(store);
}

}  // namespace
