// A small PKI for the tests, built once per test program with the openssl
// command-line tool (and the OpenSSL API for the certificates with chosen
// validity times) in a temporary folder that is removed at exit. Also the
// runner through which tests call the tool for their cross-checks.
//
//   QUILL_TEST_PKI(pki);                    // skips without the tool
//   ctx.LoadCertificate(pki->ServerChain);
//
// Keys are RSA 2048 (OpenSSL's security level 2); certificates share keys:
// every leaf (servers, client, the revoked one and the validity
// certificates) has LeafKey.
#pragma once

#include <string>
#include <vector>

namespace quilltest {

// What a run of a tool gave.
struct ToolResult {
  int ExitCode = -1;  // the exit status; -1 when it did not run or ended by a signal
  std::string Out;    // standard output
  std::string Err;    // standard error
  bool Ok() const { return ExitCode == 0; }
};

// Runs Args (Args[0] found through $PATH) with standard input from StdinFile
// ("" for /dev/null) and waits for it. Started through sys::StartChild.
ToolResult RunTool(const std::vector<std::string>& Args, const std::string& StdinFile = "");
// RunTool with "openssl" in front of Args.
ToolResult RunOpenSSL(const std::vector<std::string>& Args, const std::string& StdinFile = "");
// Whether the openssl tool can be run.
bool HaveOpenSSLTool();

class TestPki {
 public:
  // The program's PKI, built on first use; nullptr when the tool is missing
  // or the build failed (Problem() says which).
  static const TestPki* Get();
  static bool ToolMissing();
  static const std::string& Problem();

  std::string Dir;  // the folder holding every file, ending without "/"

  // The root CA (self-signed) and its (empty) revocation list.
  std::string RootCert, RootKey, RootCrl;
  // The intermediate CA under the root and its revocation list, which lists
  // RevokedCert.
  std::string IntermediateCert, IntermediateKey, IntermediateCrl;
  // A second intermediate under the first.
  std::string Intermediate2Cert, Intermediate2Key;

  // The key of every leaf.
  std::string LeafKey;
  // Server leaf under the intermediate, subjectAltName DNS:localhost and
  // IP:127.0.0.1: the certificate, the chain (leaf, intermediate) and one file
  // holding key and chain.
  std::string ServerCert, ServerChain, ServerKeyAndChain;
  // Server leaf for DNS:other.example, in the same three forms.
  std::string OtherCert, OtherChain, OtherKeyAndChain;
  // Server leaf (DNS:localhost) under the second intermediate, and its chain
  // (leaf, second intermediate, intermediate).
  std::string DeepServerCert, DeepServerChain;
  // Client leaf under the intermediate (clientAuth).
  std::string ClientCert, ClientChain;
  // A server leaf under the intermediate that its CRL revokes.
  std::string RevokedCert;

  // A self-signed certificate outside the PKI, with its own key.
  std::string SelfSignedCert, SelfSignedKey;
  // LeafKey encrypted (PKCS #8, AES-256) with EncryptedKeyPassword.
  std::string EncryptedLeafKey, EncryptedKeyPassword;

  // Leaves signed by the root with chosen validity times:
  std::string UtcTimesCert;         // 960101000000Z to 491231235959Z (UTCTime)
  std::string GeneralizedTimeCert;  // 960101000000Z to 20500101000000Z (GeneralizedTime)
  std::string ExpiredCert;          // ended a day ago
  std::string ExpiresIn3DaysCert;   // ends in 3 days
};

}  // namespace quilltest

// Declares `const quilltest::TestPki* Var`; skips the test when the openssl
// tool is missing and fails it when the PKI could not be built.
#define QUILL_TEST_PKI(Var)                                                               \
  const quilltest::TestPki* Var = quilltest::TestPki::Get();                              \
  if (Var == nullptr) {                                                                   \
    if (quilltest::TestPki::ToolMissing()) GTEST_SKIP() << quilltest::TestPki::Problem(); \
    FAIL() << quilltest::TestPki::Problem();                                              \
  }
