// The shared test PKI is what it says: the chains verify, the intermediate's
// revocation list revokes its revoked leaf, and the timed leaves carry their
// times. Other folders' TLS tests rely on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestPki.h"

namespace {

using quilltest::RunOpenSSL;

TEST(TestPki, ChainsVerifyAndTheRevokedLeafIsRevoked) {
  QUILL_TEST_PKI(pki);
  // Only the root is trusted, and the untrusted file merely offers certificates for building the
  // chain. The revoked leaf appears twice: it verifies while no list is consulted and fails once
  // the lists are, so the revocation is its only flaw.
  const struct {
    std::string cert, untrusted;
    bool crl_check;
    bool ok;
  } cases[] = {
      {pki->ServerCert, pki->IntermediateCert, false, true},
      {pki->OtherCert, pki->OtherChain, true, true},
      {pki->ServerCert, pki->ServerKeyAndChain, true, true},
      {pki->ClientCert, pki->ClientChain, true, true},
      {pki->DeepServerCert, pki->DeepServerChain, false, true},  // no CRL of its own
      {pki->RevokedCert, pki->IntermediateCert, false, true},
      {pki->RevokedCert, pki->IntermediateCert, true, false},
      {pki->SelfSignedCert, pki->IntermediateCert, false, false},
      {pki->ExpiredCert, pki->IntermediateCert, false, false},
      {pki->ExpiresIn3DaysCert, pki->IntermediateCert, false, true},
      {pki->ServerCert, pki->RootCert, false, false},  // the intermediate is missing
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"verify", "-CAfile", pki->RootCert, "-untrusted", c.untrusted};
    // -crl_check_all checks every certificate of the chain, so both lists are needed: the root's
    // for the intermediate and the intermediate's for the leaf. With one missing, even good leaves
    // would fail.
    if (c.crl_check) {
      for (const std::string& arg : {std::string("-crl_check_all"), std::string("-CRLfile"),
                                     pki->RootCrl, std::string("-CRLfile"), pki->IntermediateCrl})
        args.push_back(arg);
    }
    args.push_back(c.cert);
    const auto result = RunOpenSSL(args);
    EXPECT_EQ(result.Ok(), c.ok) << c.cert << "\n" << result.Out << result.Err;
  }
  // The table sees only success or failure, and a missing list would fail as well. This run checks
  // that the stated reason is the revocation, searching both output streams for it.
  const auto revoked = RunOpenSSL({"verify", "-crl_check_all", "-CRLfile", pki->RootCrl, "-CRLfile",
                                   pki->IntermediateCrl, "-CAfile", pki->RootCert, "-untrusted",
                                   pki->IntermediateCert, pki->RevokedCert});
  EXPECT_NE((revoked.Out + revoked.Err).find("certificate revoked"), std::string::npos);
}

TEST(TestPki, NamesAndKeys) {
  QUILL_TEST_PKI(pki);
  const auto san = RunOpenSSL({"x509", "-noout", "-ext", "subjectAltName", "-in", pki->ServerCert});
  EXPECT_NE(san.Out.find("DNS:localhost, IP Address:127.0.0.1"), std::string::npos) << san.Out;
  const auto other =
      RunOpenSSL({"x509", "-noout", "-ext", "subjectAltName", "-in", pki->OtherCert});
  EXPECT_NE(other.Out.find("DNS:other.example"), std::string::npos) << other.Out;
  EXPECT_TRUE(RunOpenSSL({"pkey", "-noout", "-in", pki->EncryptedLeafKey, "-passin",
                          "pass:" + pki->EncryptedKeyPassword})
                  .Ok());
  // The wrong password has to fail, otherwise the success above would not show that the key is
  // encrypted.
  EXPECT_FALSE(
      RunOpenSSL({"pkey", "-noout", "-in", pki->EncryptedLeafKey, "-passin", "pass:wrong"}).Ok());
  const auto key = RunOpenSSL({"pkey", "-noout", "-text", "-in", pki->LeafKey});
  // The parenthesis is left open because some versions of the tool print more after the key size.
  EXPECT_NE(key.Out.find("Private-Key: (2048 bit"), std::string::npos);
}

}  // namespace
