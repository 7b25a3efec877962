// Certificate objects in TLS contexts: server contexts from a store entry
// (key, certificate and chain, the log lines of each failure), peer
// verification with CA and revocation lists against the openssl tool's
// s_client and s_server, cross-checked with "openssl verify", and the
// class-level PEM loaders.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/CertificateClassUnit.h"
#include "crypto/SSLContexts.h"
#include "crypto/SSLSessions.h"
#include "crypto/SSLStartup.h"
#include "net/ClientSocket.h"
#include "tests/crypto/CertTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenSSLPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/support/TlsTestPeers.h"

namespace {

using certtest::Occurrences;
using certtest::Pem;
using crypto::TCertObject;
using crypto::TSSLCtx;
using net::TCustomWinSocket;
using quilltest::RunOpenSSL;
using quilltest::WriteFileBytes;

// Adds to the store fixture what a handshake test needs: a loopback listener for the peer process
// to connect to, and helpers that turn PEM texts into store entries and lists.
class CertTls : public certtest::StoreFixture {
 protected:
  // The base set-up comes first because Entry and ListOf build their objects on the store it
  // creates.
  void SetUp() override {
    StoreFixture::SetUp();
    crypto::SetSSLTimeOuts(10000, 5000);
  }
  // The time-outs are set through a free function and outlive the fixture, so they are put back
  // for later tests in the same process. Google Test runs this even after a fatal assertion in the
  // test body.
  void TearDown() override { crypto::SetSSLTimeOuts(300000, 10000); }

  // An entry whose (encrypted) data is Text.
  core::Ref<TCertObject> Entry(const std::string& Text,
                               crypto::TCertInfoType Type = crypto::citNormal) {
    auto object = NewObject(Type);
    object->SetData(Text);
    return object;
  }
  // A list of entries, one per text.
  core::Ref<crypto::TCertObjectList> ListOf(const std::vector<std::string>& Texts,
                                            crypto::TCertInfoType Type) {
    auto list = NewList();
    // Detach takes the entry out of its temporary Ref, which would otherwise release it at the end
    // of the statement; from then on the list holds it. Entries keep the order of Texts, which the
    // CA name checks rely on.
    for (const std::string& text : Texts) list->Add(Entry(text, Type).Detach());
    return list;
  }

  // Port 0 lets the system pick a free port, which is then read back for the client's command
  // line. The method returns void because ASSERT macros need that.
  void Listen() {
    ASSERT_EQ(listener.TryListen("", "127.0.0.1", 0, 16), 0);
    port = uint16_t(listener.GetLocalPort());
  }
  // The wait is bounded, so a client that never connects gives nullptr instead of a hanging test;
  // callers assert the result before using it. The accepted descriptor passes to the returned
  // socket.
  std::unique_ptr<TCustomWinSocket> Accept() {
    if (!listener.WaitForData(10000)) return nullptr;
    int error = 0;
    const int fd = listener.AcceptConnection(listener.GetHandle(), error);
    if (fd < 0) return nullptr;
    return std::make_unique<TCustomWinSocket>(fd);
  }

  TCustomWinSocket listener;
  uint16_t port = 0;
};

// Compares whole lines, not substrings, so an expected text must match to the last character,
// including the trailing blank in ") failed ".
bool LogHas(const quilltest::LogCapture& Log, const std::string& Text) {
  for (const std::string& line : Log.Texts())
    if (line == Text) return true;
  return false;
}

std::string LogDump(const quilltest::LogCapture& Log) {
  std::string all;
  for (const std::string& line : Log.Texts()) all += line + "\n";
  return all;
}

// The chain pointer is borrowed from the context and must not be freed. It stays null when no
// chain was loaded, which counts as 0. The leaf certificate is not part of this count.
int ExtraChainCount(SSL_CTX* Ctx) {
  STACK_OF(X509)* chain = nullptr;
  SSL_CTX_get_extra_chain_certs(Ctx, &chain);
  return chain == nullptr ? 0 : sk_X509_num(chain);
}

// Reads the flags from the context's certificate store, since that is where revocation checking is
// switched on for handshakes. Both pointers on the way are borrowed.
unsigned long StoreFlags(SSL_CTX* Ctx) {
  return X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(SSL_CTX_get_cert_store(Ctx)));
}

// A client certificate under the intermediate and a revocation list of the
// intermediate that revokes it, made with the openssl tool in Dir.
struct TRevokedClient {
  // Paths of the two PEM files; both are empty when a tool run failed, which the caller tests
  // through Cert.
  std::string Cert, Crl;
};
// Signs a client certificate, then writes the CA database by hand with that serial already marked
// R (revoked), so a single "ca -gencrl" run produces the list and no separate revoke step is
// needed. The certificate reuses the leaf key, which is why the client later runs with LeafKey.
TRevokedClient MakeRevokedClient(const quilltest::TestPki& Pki, const std::string& Dir) {
  TRevokedClient made{Dir + "/revoked-client.pem", Dir + "/revoked-client.crl"};
  const std::string subject = "/C=CZ/O=Quill Test/CN=Revoked Client";
  // These extensions make it a proper end-entity certificate for client authentication, leaving
  // revocation as the only ground for refusing it.
  WriteFileBytes(Dir + "/client.ext",
                 "basicConstraints = CA:false\n"
                 "keyUsage = critical, digitalSignature, keyEncipherment\n"
                 "extendedKeyUsage = clientAuth\n"
                 "authorityKeyIdentifier = keyid\n");
  // The serial is fixed so that the database line below can name the certificate without reading
  // it back; the database holds serials in hexadecimal.
  if (!RunOpenSSL({"req", "-new", "-key", Pki.LeafKey, "-subj", subject, "-out", Dir + "/rc.csr"})
           .Ok() ||
      !RunOpenSSL({"x509", "-req", "-in", Dir + "/rc.csr", "-CA", Pki.IntermediateCert, "-CAkey",
                   Pki.IntermediateKey, "-set_serial", "4242", "-days", "30", "-extfile",
                   Dir + "/client.ext", "-out", made.Cert})
           .Ok())
    return {};
  // 4242 is 0x1092.
  WriteFileBytes(Dir + "/index.txt",
                 "R\t301231235959Z\t260101000000Z\t1092\tunknown\t" + subject + "\n");
  WriteFileBytes(Dir + "/crlnumber", "01\n");
  WriteFileBytes(Dir + "/mini-ca.cnf", "[ ca ]\ndefault_ca = mini\n[ mini ]\ndatabase = " + Dir +
                                           "/index.txt\ncrlnumber = " + Dir +
                                           "/crlnumber\ndefault_md = sha256\n"
                                           "default_crl_days = 30\n");
  // The intermediate signs the list because it also issued the certificate: a plain revocation
  // list covers only its own issuer's certificates.
  if (!RunOpenSSL({"ca", "-gencrl", "-config", Dir + "/mini-ca.cnf", "-cert", Pki.IntermediateCert,
                   "-keyfile", Pki.IntermediateKey, "-out", made.Crl})
           .Ok())
    return {};
  return made;
}

// "openssl verify" of Cert with the CA certificates and revocation lists.
bool ToolVerifies(const std::string& Dir, const std::vector<std::string>& CAs,
                  const std::vector<std::string>& CRLs, const std::string& Cert) {
  // The option takes one file, so the CA certificates are joined into a bundle, which each call
  // overwrites.
  std::string bundle;
  for (const std::string& ca : CAs) bundle += Pem(ca);
  WriteFileBytes(Dir + "/verify-cas.pem", bundle);
  // With -crl_check_all the tool wants a revocation list for every certificate of the chain, not
  // just the last one, matching the flag expected in the server's store.
  std::vector<std::string> args = {"verify", "-CAfile", Dir + "/verify-cas.pem", "-crl_check_all"};
  for (const std::string& crl : CRLs) {
    args.push_back("-CRLfile");
    args.push_back(crl);
  }
  args.push_back(Cert);
  return RunOpenSSL(args).Ok();
}

// The client trusts only the root, so its verification can succeed only if the server sends both
// intermediates along with its leaf.
TEST_F(CertTls, ServerSendsLeafAndBothIntermediates) {
  QUILL_TEST_PKI(pki);
  auto object = Entry(Pem(pki->DeepServerCert) + Pem(pki->LeafKey) + Pem(pki->Intermediate2Cert) +
                      Pem(pki->IntermediateCert));
  core::Ref<TSSLCtx> ctx = TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ExtraChainCount(ctx->GetHandle()), 2);
  // Loaded once more into the same context, the chain still holds two.
  ASSERT_TRUE(object->LoadIntoContext(ctx->GetHandle()));
  // A load that appended to the chain instead of replacing it would give 4 here.
  EXPECT_EQ(ExtraChainCount(ctx->GetHandle()), 2);

  Listen();
  QUILL_START_OPENSSL_CLIENT(peer, port,
                             ({"-showcerts", "-servername", "localhost", "-CAfile", pki->RootCert}),
                             dir.path());
  std::unique_ptr<TCustomWinSocket> accepted = Accept();
  ASSERT_TRUE(accepted);
  ASSERT_GT(accepted->AcceptTLS(ctx->GetHandle()), 0);
  // The application data doubles as a signal: once the client has printed it, its handshake report
  // with certificates and verify result is in the output too.
  ASSERT_EQ(accepted->SendBuf("served\n", 7), 7);
  ASSERT_TRUE(peer->WaitForOutput("served")) << peer->Output();
  const std::string out = peer->Output();
  // With -showcerts each received certificate is printed once: the leaf and two intermediates make
  // 3.
  EXPECT_EQ(Occurrences(out, "-----BEGIN CERTIFICATE-----"), 3) << out;
  EXPECT_NE(out.find("Intermediate 2"), std::string::npos);
  EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
}

// Each block provokes one kind of failure under its own log capture, so a line logged by one case
// cannot satisfy the check of another.
TEST_F(CertTls, ServerContextFailures) {
  QUILL_TEST_PKI(pki);
  const std::string load_error = "SSL initialization Error: SSL_CTX_LoadKeyAndCertificate(";
  // Taken before the first attempt and compared after the last, so a start-up reference kept by
  // any failing path shows up as a difference.
  const int32_t started = crypto::SSLStartupCount();
  {
    quilltest::LogCapture log;
    auto object = Entry(Pem(pki->ServerCert) + Pem(pki->EncryptedLeafKey));
    EXPECT_FALSE(TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get()));
    EXPECT_TRUE(LogHas(log,
                       "Load key and certificate: PEM_read_bio_PrivateKey failed - certificate "
                       "with passphrase not supported"))
        << LogDump(log);
    // This entry was never saved and has no file name, so the log line identifies it by subject
    // and fingerprint.
    const crypto::TCertInfo info = object->GetCertInfo();
    EXPECT_TRUE(LogHas(log, load_error + info.Subject + ", " + info.Fingerprint + ") failed "))
        << LogDump(log);
  }
  {
    // Saved to its file, the entry is named by its file.
    quilltest::LogCapture log;
    auto object = Entry(Pem(pki->ServerCert));
    // The ID gives the file its name, 9 becoming 9.pem, so it is set before saving.
    object->SetID(9);
    ASSERT_TRUE(object->SaveToFiles());
    EXPECT_FALSE(TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get()));
    EXPECT_TRUE(LogHas(log, load_error + "9.pem) failed ")) << LogDump(log);
    EXPECT_TRUE(LogHas(log, "Load key and certificate: PEM_read_bio_PrivateKey failed"));
  }
  {
    quilltest::LogCapture log;
    // Certificate and key are both readable but belong to different pairs, so reading succeeds and
    // only the match check fails.
    auto object = Entry(Pem(pki->ServerCert) + Pem(pki->SelfSignedKey));
    EXPECT_FALSE(TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get()));
    EXPECT_TRUE(LogHas(log, "SSL initialization Error: SSL_CTX_check_private_key failed (190)"))
        << LogDump(log);
  }
  {
    quilltest::LogCapture log;
    // The entry is complete and its key matches, so the two refusals that follow come from the
    // method argument alone.
    auto object = Entry(Pem(pki->ServerChain) + Pem(pki->LeafKey));
    EXPECT_FALSE(TSSLCtx::CreateServer(crypto::smAny, object.get()));
    EXPECT_FALSE(TSSLCtx::CreateServer(static_cast<crypto::TSSLMethod>(8), object.get()));
    EXPECT_TRUE(LogHas(log, "SSL initialization Error: SSLvx_method not loaded"));
    // Without an entry there is nothing to name, and the parentheses in the log line stay empty.
    EXPECT_FALSE(TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, nullptr));
    EXPECT_TRUE(LogHas(log, load_error + ") failed ")) << LogDump(log);
  }
  EXPECT_EQ(crypto::SSLStartupCount(), started) << "every failure gave its start-up reference back";
}

TEST_F(CertTls, ServerContextSettings) {
  QUILL_TEST_PKI(pki);
  auto object = Entry(Pem(pki->LeafKey) + Pem(pki->ServerChain));
  crypto::SetSSLCipherList("ECDHE-RSA-AES128-GCM-SHA256");
  crypto::SetSSLServerPreference(true);
  core::Ref<TSSLCtx> ctx = TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get());
  // The settings are global and read when a context is created. They are reset before the
  // assertion, so a failure there cannot leak them into other tests.
  crypto::SetSSLCipherList("");
  crypto::SetSSLServerPreference(false);
  ASSERT_TRUE(ctx);
  EXPECT_NE(SSL_CTX_get_options(ctx->GetHandle()) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
  // TLS 1.3 suites are configured apart from the cipher list and stay in the context, so only the
  // older ones are counted; the single name set above must leave exactly 1.
  int tls12_ciphers = 0;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx->GetHandle());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
    if (SSL_CIPHER_get_version(sk_SSL_CIPHER_value(ciphers, i)) != std::string("TLSv1.3"))
      ++tls12_ciphers;
  EXPECT_EQ(tls12_ciphers, 1);
  // Built after the reset, this context shows that the preference does not carry over; it also
  // serves the handshake at the end.
  core::Ref<TSSLCtx> plain = TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get());
  ASSERT_TRUE(plain);
  EXPECT_EQ(SSL_CTX_get_options(plain->GetHandle()) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
  // OpenSSL returns -1 for the size of a null stack and 0 for an empty one; both mean that no
  // names are sent.
  EXPECT_LE(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(plain->GetHandle())), 0)
      << "no CA list, no client-CA names";

  // Without a handler the server name gets no acknowledgement and the
  // handshake goes on; a handler decides.
  int alert = 0;
  EXPECT_EQ(crypto::SSLServerNameCallback(nullptr, &alert, nullptr), SSL_TLSEXT_ERR_NOACK);
  crypto::SetSSLServerNameHandler([](SSL*, int*, void* Arg) -> int32_t {
    return Arg != nullptr ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_ALERT_FATAL;
  });
  // The address of alert is only a convenient non-null argument, which this handler answers with
  // OK.
  EXPECT_EQ(crypto::SSLServerNameCallback(nullptr, &alert, &alert), SSL_TLSEXT_ERR_OK);
  EXPECT_EQ(crypto::SSLServerNameCallback(nullptr, &alert, nullptr), SSL_TLSEXT_ERR_ALERT_FATAL);
  // Removed before the handshake, so that the unknown server name meets the state without a
  // handler.
  crypto::SetSSLServerNameHandler(nullptr);

  Listen();
  QUILL_START_OPENSSL_CLIENT(peer, port, ({"-servername", "unknown.example"}), dir.path());
  std::unique_ptr<TCustomWinSocket> accepted = Accept();
  ASSERT_TRUE(accepted);
  EXPECT_GT(accepted->AcceptTLS(plain->GetHandle()), 0);
}

TEST_F(CertTls, ServerVerifiesClientsWithCAAndRevocationLists) {
  QUILL_TEST_PKI(pki);
  const TRevokedClient revoked = MakeRevokedClient(*pki, dir.path());
  ASSERT_FALSE(revoked.Cert.empty()) << "the revoked client could not be made";
  // The root comes first; the order is checked again in the names the client receives.
  const std::vector<std::string> ca_files = {pki->RootCert, pki->IntermediateCert};

  // An empty CRLs column stands for one entry holding both lists. The last case refuses a good
  // client: every certificate of the chain needs a list from its issuer, and the root's list,
  // which covers the intermediate, is absent.
  const struct {
    const char* What;
    std::vector<std::string> CRLs;
    std::vector<std::string> ClientArgs;
    std::string ClientCert;  // for "openssl verify"; "" for none
    bool Accepted;
  } cases[] = {
      {"good client",
       {pki->RootCrl, revoked.Crl},
       {"-cert", pki->ClientCert, "-key", pki->LeafKey},
       pki->ClientCert,
       true},
      {"no certificate", {pki->RootCrl, revoked.Crl}, {}, "", false},
      {"revoked client",
       {pki->RootCrl, revoked.Crl},
       {"-cert", revoked.Cert, "-key", pki->LeafKey},
       revoked.Cert,
       false},
      {"both lists in one entry",
       {},
       {"-cert", revoked.Cert, "-key", pki->LeafKey},
       revoked.Cert,
       false},
      {"no revocation list of the root",
       {revoked.Crl},
       {"-cert", pki->ClientCert, "-key", pki->LeafKey},
       pki->ClientCert,
       false},
  };
  Listen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> crl_texts;
    for (const std::string& file : c.CRLs) crl_texts.push_back(Pem(file));
    if (c.CRLs.empty()) crl_texts.push_back(Pem(pki->RootCrl) + Pem(revoked.Crl));
    std::vector<std::string> ca_texts;
    for (const std::string& file : ca_files) ca_texts.push_back(Pem(file));
    // The entry reaches the CA and revocation lists through its store, so they must be in place
    // before the context is created from it.
    store->SetLists(ListOf(ca_texts, crypto::citCA), ListOf(crl_texts, crypto::citCRL));

    auto object = Entry(Pem(pki->ServerChain) + Pem(pki->LeafKey));
    // Makes the server demand a client certificate and verify it; the case without a certificate
    // is refused for this reason.
    object->SetVerify(true);
    core::Ref<TSSLCtx> ctx = TSSLCtx::CreateServer(crypto::smTLSv12_or_higher_method, object.get());
    ASSERT_TRUE(ctx);
    EXPECT_NE(StoreFlags(ctx->GetHandle()) & X509_V_FLAG_CRL_CHECK_ALL, 0u);

    QUILL_START_OPENSSL_CLIENT(peer, port, (c.ClientArgs), dir.path());
    std::unique_ptr<TCustomWinSocket> accepted = Accept();
    ASSERT_TRUE(accepted);
    // The verdict is taken on the server side. In TLS 1.3 a client can finish its handshake before
    // the server has judged its certificate, so the client's view would not settle the case.
    const bool accepted_tls = accepted->AcceptTLS(ctx->GetHandle()) > 0;
    EXPECT_EQ(accepted_tls, c.Accepted);
    if (accepted_tls) {
      ASSERT_EQ(accepted->SendBuf("served\n", 7), 7);
      ASSERT_TRUE(peer->WaitForOutput("served"));
    }
    // Closing the connection lets the client end and finish its report, which is needed for
    // refused handshakes as well. A timed-out wait is not checked here, because the search below
    // fails with the full output.
    accepted.reset();
    peer->WaitForOutput("Acceptable client certificate CA names", 5000);
    const std::string out = peer->Output();
    // The names we sent, in list order.
    const size_t names = out.find("Acceptable client certificate CA names");
    ASSERT_NE(names, std::string::npos) << out;
    // The search begins at the heading, so the same names printed earlier for the server's own
    // chain cannot match.
    const size_t root = out.find("CN = Quill Test Root", names);
    const size_t intermediate = out.find("CN = Quill Test Intermediate", names);
    EXPECT_NE(root, std::string::npos) << out;
    EXPECT_NE(intermediate, std::string::npos) << out;
    EXPECT_LT(root, intermediate);
    if (!c.ClientCert.empty()) {
      std::vector<std::string> crls =
          c.CRLs.empty() ? std::vector<std::string>{pki->RootCrl, revoked.Crl} : c.CRLs;
      // Runs the tool on the same certificates and lists, so that the expected column is confirmed
      // by a second judge and not only by the server under test.
      EXPECT_EQ(ToolVerifies(dir.path(), ca_files, crls, c.ClientCert), c.Accepted)
          << "openssl verify disagrees";
    }
    peer->Stop();
  }
}

TEST_F(CertTls, ClientContextWithCAAndRevocationLists) {
  QUILL_TEST_PKI(pki);
  // Only the root is trusted; the intermediate arrives from the server through -cert_chain. The
  // lists cover both levels: the root's for the intermediate, the intermediate's for the server
  // certificate.
  auto cas = ListOf({Pem(pki->RootCert)}, crypto::citCA);
  auto crls = ListOf({Pem(pki->RootCrl), Pem(pki->IntermediateCrl)}, crypto::citCRL);
  const struct {
    const char* What;
    std::string Cert;
    bool Works;
    long VerifyResult;
  } cases[] = {
      {"good server", pki->ServerCert, true, X509_V_OK},
      {"revoked server", pki->RevokedCert, false, X509_V_ERR_CERT_REVOKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    core::Ref<TSSLCtx> ctx =
        TSSLCtx::CreateClient(crypto::smTLSv12_or_higher_method, "", true, cas.get(), crls.get());
    ASSERT_TRUE(ctx);
    QUILL_START_OPENSSL_SERVER(
        peer, ({"-cert", c.Cert, "-key", pki->LeafKey, "-cert_chain", pki->IntermediateCert}),
        dir.path());
    TCustomWinSocket socket;
    ASSERT_EQ(socket.Connect("", "127.0.0.1", peer->Port()), 0);
    const bool works = socket.StartTLS(ctx->GetHandle(), nullptr, "", "localhost") > 0;
    EXPECT_EQ(works, c.Works);
    // A failed start may leave no connection to ask; then the result of StartTLS alone decides the
    // case.
    if (socket.TLSConnection() != nullptr) {
      EXPECT_EQ(SSL_get_verify_result(socket.TLSConnection()), c.VerifyResult);
    }
    // The tool has no peer to send it the intermediate, so here it is passed as a CA certificate.
    EXPECT_EQ(ToolVerifies(dir.path(), {pki->RootCert, pki->IntermediateCert},
                           {pki->RootCrl, pki->IntermediateCrl}, c.Cert),
              c.Works);
  }
}

TEST_F(CertTls, LoadVerifyLocationAndReadPrivateKey) {
  QUILL_TEST_PKI(pki);
  // A bare OpenSSL context leaves the start-up count untouched, so the comparison below measures
  // LoadVerifyLocation alone.
  quilltest::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  ASSERT_TRUE(ctx);
  const int before = crypto::SSLStartupCount();
  {
    quilltest::LogCapture log;
    EXPECT_FALSE(TCertObject::LoadVerifyLocation(ctx.get(), Pem(pki->LeafKey)));
    EXPECT_TRUE(LogHas(log, "Load SSL verifiy location: PEM_read_bio_X509_AUX failed"))
        << LogDump(log);
  }
  EXPECT_TRUE(TCertObject::LoadVerifyLocation(
      ctx.get(), Pem(pki->RootCert) + Pem(pki->IntermediateCert) + Pem(pki->Intermediate2Cert)));
  // Root and two intermediates make 3, which also shows that the failed call before added nothing.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()))), 3);
  EXPECT_TRUE(TCertObject::LoadVerifyLocation(ctx.get(), Pem(pki->RootCert))) << "already there";
  EXPECT_EQ(crypto::SSLStartupCount(), before) << "the start-up reference is given back";
  // Reading PEM blocks to the end of a text normally leaves a "no start line" error in OpenSSL's
  // queue. Left there, it could be mistaken for the failure of a later TLS call on this thread.
  EXPECT_EQ(ERR_peek_error(), 0u);

  // A password given for a plain key is ignored. An encrypted key needs the right one, and a
  // missing or wrong password yields null, as does a text without a key.
  const struct {
    const char* What;
    std::string PEM, Password;
    bool Key;
  } cases[] = {
      {"plain key", Pem(pki->LeafKey), "", true},
      {"plain key, password given", Pem(pki->LeafKey), "unused", true},
      {"encrypted key, right password", Pem(pki->EncryptedLeafKey), pki->EncryptedKeyPassword,
       true},
      {"encrypted key, wrong password", Pem(pki->EncryptedLeafKey), "wrong", false},
      {"encrypted key, no password", Pem(pki->EncryptedLeafKey), "", false},
      {"no key", Pem(pki->ServerCert), "", false},
  };
  for (const auto& c : cases) {
    crypto::EVPKeyPtr key = TCertObject::ReadPrivateKey(c.PEM, c.Password);
    EXPECT_EQ(key != nullptr, c.Key) << c.What;
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CertTls, KeyBeforeOrAfterTheCertificate) {
  QUILL_TEST_PKI(pki);
  // A PEM search for one kind of block skips the others it passes, so a single forward pass would
  // lose whichever comes first. Both orders are tried, the second with the key between leaf and
  // intermediate.
  for (bool key_first : {true, false}) {
    // A fresh context for each order keeps the first round's key and chain from satisfying the
    // second.
    quilltest::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    const std::string text =
        key_first ? Pem(pki->LeafKey) + Pem(pki->ServerChain)
                  : Pem(pki->ServerCert) + Pem(pki->LeafKey) + Pem(pki->IntermediateCert);
    ASSERT_TRUE(TCertObject::LoadKeyAndCertificate(ctx.get(), text)) << key_first;
    EXPECT_EQ(SSL_CTX_check_private_key(ctx.get()), 1);
    EXPECT_EQ(ExtraChainCount(ctx.get()), 1);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(CertTls, ClientCAListKeepsOrderWithoutRepeats) {
  QUILL_TEST_PKI(pki);
  // The entries yield Intermediate, Root, Intermediate, Intermediate; keeping first occurrences
  // gives Intermediate, Root. Repeats are dropped within an entry's text as well as between
  // entries.
  auto cas = ListOf({Pem(pki->IntermediateCert), Pem(pki->RootCert) + Pem(pki->IntermediateCert),
                     Pem(pki->IntermediateCert)},
                    crypto::citCA);
  STACK_OF(X509_NAME)* names = crypto::BuildClientCAList(cas.get());
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_X509_NAME_num(names), 2);
  char text[256];
  X509_NAME_oneline(sk_X509_NAME_value(names, 0), text, sizeof text);
  EXPECT_STREQ(text, "/C=CZ/O=Quill Test/CN=Quill Test Intermediate");
  X509_NAME_oneline(sk_X509_NAME_value(names, 1), text, sizeof text);
  EXPECT_STREQ(text, "/C=CZ/O=Quill Test/CN=Quill Test Root");
  // The caller owns the returned stack and the names in it, so both are freed together.
  sk_X509_NAME_pop_free(names, X509_NAME_free);
  STACK_OF(X509_NAME)* none = crypto::BuildClientCAList(nullptr);
  // A null stack would count as -1, so 0 shows that a null list still yields a real, empty stack,
  // which the caller frees too.
  EXPECT_EQ(sk_X509_NAME_num(none), 0);
  sk_X509_NAME_pop_free(none, X509_NAME_free);
}

}  // namespace
