// The key tools: certificates and requests checked by the openssl tool,
// PKCS#12 import (modern and legacy bundles), PEM keys, RSA strings, SHA-256
// signatures, key-pair details and MD5-crypt.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "crypto/SSLCertInfo.h"
#include "crypto/SSLKeyTools.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using crypto::EVPKeyPtr;
using quilltest::ReadFileBytes;
using quilltest::RunOpenSSL;
using quilltest::WriteFileBytes;

// The PKI's leaf key, read once.
EVP_PKEY* LeafKey(const quilltest::TestPki* pki) {
  static EVPKeyPtr key = crypto::ReadPrivateKeyPEM(ReadFileBytes(pki->LeafKey), "");
  return key.get();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

struct CertificateToolsTest : testing::Test {
  void SetUp() override {
    pki = quilltest::TestPki::Get();
    if (pki == nullptr) {
      if (quilltest::TestPki::ToolMissing()) GTEST_SKIP() << quilltest::TestPki::Problem();
      FAIL() << quilltest::TestPki::Problem();
    }
    key = LeafKey(pki);
    ASSERT_NE(key, nullptr);
  }
  // Writes Text into the test folder and returns the file's name.
  std::string File(const std::string& name, const std::string& text) {
    WriteFileBytes(dir.file(name), text);
    return dir.file(name);
  }

  const quilltest::TestPki* pki = nullptr;
  EVP_PKEY* key = nullptr;
  quilltest::TempDir dir;
};

TEST_F(CertificateToolsTest, SelfSignedCertificateAsTheToolSeesIt) {
  std::string key_pem, cert_pem;
  ASSERT_TRUE(crypto::CreateCertificateWithKey(
      key_pem, cert_pem, key, 30, "CZ", "Praha", "Praha 1", "Quill", "Tests", "quill.example",
      "admin@quill.example", false, "DNS:quill.example,IP:127.0.0.1"));
  const auto text = RunOpenSSL({"x509", "-text", "-noout", "-in", File("c.pem", cert_pem)});
  ASSERT_TRUE(text.Ok()) << text.Err;
  EXPECT_NE(text.Out.find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_NE(text.Out.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  EXPECT_EQ(text.Out.find("Negative"), std::string::npos);
  EXPECT_NE(text.Out.find("Subject: C = CZ, ST = Praha, L = Praha 1, O = Quill, OU = Tests, CN = "
                          "quill.example, emailAddress = admin@quill.example"),
            std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find("X509v3 Subject Alternative Name: \n"
                          "                DNS:quill.example, IP Address:127.0.0.1"),
            std::string::npos)
      << text.Out;
  // A positive serial of 64 random bits, new for every certificate.
  const auto serial = RunOpenSSL({"x509", "-serial", "-noout", "-in", File("c.pem", cert_pem)});
  std::string again_key, again_cert;
  ASSERT_TRUE(crypto::CreateCertificateWithKey(again_key, again_cert, key, 30, "", "", "", "", "",
                                               "x", "", false, ""));
  const auto serial2 = RunOpenSSL({"x509", "-serial", "-noout", "-in", File("d.pem", again_cert)});
  EXPECT_NE(serial.Out, serial2.Out);
  EXPECT_GE(serial.Out.size(), std::string("serial=\n").size() + 14);
  EXPECT_LE(serial.Out.size(), std::string("serial=\n").size() + 18);
  // The key is the caller's key, as unencrypted PKCS #8.
  EXPECT_EQ(key_pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(EVP_PKEY_eq(crypto::ReadPrivateKeyPEM(key_pem, "").get(), key), 1);
}

TEST_F(CertificateToolsTest, RequestVerifiesAndCarriesItsNames) {
  std::string key_pem, csr;
  ASSERT_TRUE(crypto::CreateCertificateWithKey(key_pem, csr, key, 30, "CZ", "", "", "Quill", "",
                                               "req.example", "", true,
                                               "DNS:a.example,DNS:b.example"));
  EXPECT_EQ(csr.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  const auto text = RunOpenSSL({"req", "-verify", "-text", "-noout", "-in", File("r.csr", csr)});
  ASSERT_TRUE(text.Ok()) << text.Err;
  EXPECT_NE((text.Out + text.Err).find("verify OK"), std::string::npos) << text.Err;
  EXPECT_NE(text.Out.find("Requested Extensions:"), std::string::npos);
  EXPECT_NE(text.Out.find("DNS:a.example, DNS:b.example"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Subject: C = CZ, O = Quill, CN = req.example"), std::string::npos);
}

TEST_F(CertificateToolsTest, SubjectValuesAndValidity) {
  std::string key_pem, cert_pem;
  // UTF-8 text stays UTF-8; empty fields are left out.
  ASSERT_TRUE(crypto::CreateCertificateWithKey(key_pem, cert_pem, key, 0, "", "", "",
                                               "M\xC3\xBCller", "", "m\xC3\xBCller.example", "",
                                               false, ""));
  crypto::TCertInfo info;
  ASSERT_TRUE(crypto::ReadFirstCertInfo(cert_pem, info, crypto::citNormal, true));
  EXPECT_EQ(info.SubjectNameInfo.O, "M\xC3\xBCller");
  EXPECT_EQ(info.Subject, info.Issuer);
  EXPECT_EQ(info.SubjectNameInfo.C, "");
  // Days 0: the end is the start.
  EXPECT_EQ(info.notAfterUnixTime, info.notBeforeUnixTime);
  EXPECT_LE(std::abs(info.notBeforeUnixTime - int64_t(time(nullptr))), 5);

  const struct {
    int32_t days;
    int64_t length;
  } validity[] = {{1, 86400}, {-2, -2 * 86400}, {36500, 36500LL * 86400}};
  for (const auto& v : validity) {
    ASSERT_TRUE(crypto::CreateCertificateWithKey(key_pem, cert_pem, key, v.days, "", "", "", "", "",
                                                 "t", "", false, ""));
    ASSERT_TRUE(crypto::ReadFirstCertInfo(cert_pem, info, crypto::citNormal, true));
    EXPECT_EQ(info.notAfterUnixTime - info.notBeforeUnixTime, v.length) << v.days;
  }

  // Refused values fail the call with both outputs empty.
  const struct {
    std::string country, alt_name;
    bool request;
  } refused[] = {{"CZE", "", false},
                 {"CZE", "", true},
                 {"CZ", "bogus", false},
                 {"CZ", "DNS:", true},
                 {"CZ", "IP:999.1.1.1", false}};
  for (const auto& r : refused) {
    key_pem = cert_pem = "old";
    EXPECT_FALSE(crypto::CreateCertificateWithKey(key_pem, cert_pem, key, 1, r.country, "", "", "",
                                                  "", "x", "", r.request, r.alt_name))
        << r.country << " " << r.alt_name;
    EXPECT_EQ(key_pem, "");
    EXPECT_EQ(cert_pem, "");
  }
  EXPECT_FALSE(crypto::CreateCertificateWithKey(key_pem, cert_pem, nullptr, 1, "", "", "", "", "",
                                                "x", "", false, ""));
}

TEST_F(CertificateToolsTest, CertificateFiles) {
  ASSERT_TRUE(crypto::CreateCertificateFilesWithKey(key,
                                                    dir.file("a.key") + ";" + dir.file("a.crt"), 10,
                                                    "", "", "", "", "", "a", "", false, ""));
  const std::string key_text = ReadFileBytes(dir.file("a.key"));
  const std::string cert_text = ReadFileBytes(dir.file("a.crt"));
  EXPECT_EQ(key_text.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(cert_text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_EQ(ModeOf(dir.file("a.key")), 0600u);
  EXPECT_NE(ModeOf(dir.file("a.crt")) & 0044, 0u);  // umask allowing, others may read it

  ASSERT_TRUE(crypto::CreateCertificateFilesWithKey(key, dir.file("a.pem"), 10, "", "", "", "", "",
                                                    "a", "", true, ""));
  const std::string both = ReadFileBytes(dir.file("a.pem"));
  EXPECT_EQ(both.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_NE(both.find("-----BEGIN CERTIFICATE REQUEST-----"), std::string::npos);
  EXPECT_EQ(ModeOf(dir.file("a.pem")), 0600u);

  EXPECT_FALSE(
      crypto::CreateCertificateFilesWithKey(key, "", 10, "", "", "", "", "", "a", "", false, ""));
  EXPECT_FALSE(crypto::CreateCertificateFiles(dir.file("small.pem"), 128, 10, "", "", "", "", "",
                                              "a", "", false, nullptr, ""));
  EXPECT_FALSE(quilltest::PathExists(dir.file("small.pem")));
}

// ---------------------------------------------------------------------------
// PKCS#12

TEST_F(CertificateToolsTest, ImportPKCS12ModernAndLegacyBundles) {
  // Other tests of this program load the legacy provider into the default
  // context for their cross-checks; run alone, this one sees it untouched.
  const bool legacy_loaded_before = OSSL_PROVIDER_available(nullptr, "legacy") == 1;
  const crypto::TCertInfoArray server =
      crypto::ReadCertInfoList(pki->ServerCert, crypto::citNormal, false);
  const crypto::TCertInfoArray inter =
      crypto::ReadCertInfoList(pki->IntermediateCert, crypto::citNormal, false);
  for (const bool legacy : {false, true}) {
    const std::string bundle_file = dir.file(legacy ? "legacy.p12" : "modern.p12");
    std::vector<std::string> args{
        "pkcs12",   "-export",          "-in",       pki->ServerCert,
        "-inkey",   pki->LeafKey,       "-certfile", pki->IntermediateCert,
        "-passout", "pass:bundle pass", "-out",      bundle_file};
    if (legacy) args.push_back("-legacy");
    const auto made = RunOpenSSL(args);
    ASSERT_TRUE(made.Ok()) << made.Err;
    const std::string bundle = ReadFileBytes(bundle_file);

    std::string key_pem, cert_pem;
    core::TAnsiStringArray cas;
    ASSERT_TRUE(crypto::ImportPKCS12(bundle, "bundle pass", key_pem, cert_pem, cas, false))
        << legacy;
    EXPECT_EQ(EVP_PKEY_eq(crypto::ReadPrivateKeyPEM(key_pem, "").get(), key), 1);
    EXPECT_EQ(crypto::ReadCertInfoList(cert_pem, crypto::citNormal, true), server);
    ASSERT_EQ(cas.size(), 1u);
    EXPECT_EQ(crypto::ReadCertInfoList(cas[0], crypto::citNormal, true), inter);

    // Encrypted under the password when asked.
    ASSERT_TRUE(crypto::ImportPKCS12(bundle, "bundle pass", key_pem, cert_pem, cas, true));
    EXPECT_EQ(key_pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_FALSE(crypto::ReadPrivateKeyPEM(key_pem, ""));
    EXPECT_EQ(EVP_PKEY_eq(crypto::ReadPrivateKeyPEM(key_pem, "bundle pass").get(), key), 1);

    // A wrong password: false, all outputs empty.
    key_pem = cert_pem = "old";
    cas = {"old"};
    EXPECT_FALSE(crypto::ImportPKCS12(bundle, "wrong", key_pem, cert_pem, cas, false));
    EXPECT_EQ(key_pem, "");
    EXPECT_EQ(cert_pem, "");
    EXPECT_TRUE(cas.empty());
  }

  // The legacy bundle does not parse in the process's default context (why
  // the import has its own), and the import leaves that context alone: the
  // legacy algorithms stay out of reach there.
  const std::string legacy = ReadFileBytes(dir.file("legacy.p12"));
  crypto::BioPtr in = crypto::MemoryBio(legacy);
  crypto::PKCS12Ptr bundle(d2i_PKCS12_bio(in.get(), nullptr));
  ASSERT_TRUE(bundle);
  if (!legacy_loaded_before) {
    EVP_PKEY* raw_key = nullptr;
    X509* raw_cert = nullptr;
    EXPECT_EQ(PKCS12_parse(bundle.get(), "bundle pass", &raw_key, &raw_cert, nullptr), 0);
    EVP_PKEY_free(raw_key);
    X509_free(raw_cert);
    EVP_MD* md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
    EXPECT_EQ(md4, nullptr);
    EVP_MD_free(md4);
    crypto::ClearOpenSSLErrors();
  }

  std::string key_pem, cert_pem;
  core::TAnsiStringArray cas;
  EXPECT_FALSE(crypto::ImportPKCS12("not a bundle", "", key_pem, cert_pem, cas, false));
}

// ---------------------------------------------------------------------------
// PEM keys and RSA strings

TEST_F(CertificateToolsTest, ReadPEMKeys) {
  const std::string pkcs8 = ReadFileBytes(pki->LeafKey);
  const std::string encrypted = ReadFileBytes(pki->EncryptedLeafKey);
  const auto traditional = RunOpenSSL({"rsa", "-in", pki->LeafKey, "-traditional"});
  ASSERT_TRUE(traditional.Ok());
  const struct {
    std::string pem, password;
    bool reads;
  } cases[] = {
      {pkcs8, "", true},
      {traditional.Out, "", true},
      {encrypted, pki->EncryptedKeyPassword, true},
      {encrypted, "", false},  // no prompt: nothing reads
      {encrypted, "wrong", false},
      {"garbage", "", false},
  };
  for (const auto& c : cases) {
    EVPKeyPtr read = crypto::ReadPrivateKeyPEM(c.pem, c.password);
    EXPECT_EQ(bool(read), c.reads) << c.pem.substr(0, 40) << " / " << c.password;
    if (read) {
      EXPECT_EQ(EVP_PKEY_eq(read.get(), key), 1);
    }
  }
  const auto pub = RunOpenSSL({"pkey", "-in", pki->LeafKey, "-pubout"});
  EXPECT_EQ(EVP_PKEY_eq(crypto::ReadPublicKeyPEM(pub.Out).get(), key), 1);
  EXPECT_FALSE(crypto::ReadPublicKeyPEM(pkcs8));
}

TEST_F(CertificateToolsTest, RSAStringsAgainstTheTool) {
  const std::string plain = "a short secret\x01\x00 with bytes";
  const std::string hex = crypto::RSAEncryptToHex(plain, key);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex, core::BinToHexStr(core::HexStrToBin(hex), true));  // upper case
  EXPECT_EQ(crypto::RSADecryptFromHex(hex, key), plain);

  const std::string cipher_file = File("cipher.bin", crypto::HexToBytes(hex));
  const auto decrypted = RunOpenSSL({"pkeyutl", "-decrypt", "-inkey", pki->LeafKey, "-pkeyopt",
                                     "rsa_padding_mode:pkcs1", "-in", cipher_file});
  ASSERT_TRUE(decrypted.Ok()) << decrypted.Err;
  EXPECT_EQ(decrypted.Out, plain);

  const auto encrypted =
      RunOpenSSL({"pkeyutl", "-encrypt", "-inkey", pki->LeafKey, "-pkeyopt",
                  "rsa_padding_mode:pkcs1", "-in", File("plain.txt", "from the tool")});
  ASSERT_TRUE(encrypted.Ok()) << encrypted.Err;
  EXPECT_EQ(crypto::RSADecryptFromHex(core::BinToHexStr(encrypted.Out), key), "from the tool");

  // The public half from hexadecimal modulus and exponent encrypts alike.
  const auto modulus = RunOpenSSL({"rsa", "-in", pki->LeafKey, "-modulus", "-noout"});
  const std::string n = modulus.Out.substr(8, modulus.Out.size() - 9);
  EVPKeyPtr pub = crypto::RSAPublicKeyFromHex(n, "010001");
  ASSERT_TRUE(pub);
  EXPECT_EQ(crypto::RSADecryptFromHex(crypto::RSAEncryptToHex("via hex", pub.get()), key),
            "via hex");
  EXPECT_FALSE(crypto::RSAPublicKeyFromHex("", "010001"));
  EXPECT_FALSE(crypto::RSAPublicKeyFromHex(n, ""));

  // Limits: at most the key size - 11 bytes; exactly the key size to decrypt.
  EXPECT_EQ(crypto::RSAEncryptToHex(std::string(245, 'x'), key).size(), 512u);
  EXPECT_EQ(crypto::RSAEncryptToHex(std::string(246, 'x'), key), "");
  EXPECT_EQ(crypto::RSADecryptFromHex(hex.substr(0, 510), key), "");
  EXPECT_EQ(crypto::RSADecryptFromHex(hex + "00", key), "");
  EXPECT_EQ(crypto::RSADecryptFromHex("", key), "");
  EXPECT_EQ(crypto::RSADecryptFromHex(std::string(512, '0'), key), "");
  EXPECT_EQ(quilltest::MessageOf([&] { crypto::RSADecryptFromHex("00G1" + hex, key); }),
            "EConvertError: \"$G1\" is an invalid integer");

  // Keys that are no RSA keys give "".
  EVPKeyPtr ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ec);
  EXPECT_EQ(crypto::RSAEncryptToHex("x", ec.get()), "");
  EXPECT_EQ(crypto::RSADecryptFromHex(hex, ec.get()), "");
  EXPECT_EQ(crypto::RSAEncryptToHex("x", nullptr), "");
}

TEST(SSLKeyToolsHex, HexToBytesAndBytesToHex) {
  const struct {
    std::string hex;
    std::string bytes;
  } cases[] = {{"", ""}, {"00ff", std::string("\x00\xFF", 2)}, {"A1b", "\xA1"}, {"7", ""}};
  for (const auto& c : cases) EXPECT_EQ(crypto::HexToBytes(c.hex), c.bytes) << c.hex;
  for (const char* bad : {"G1", "0x", " 1", "-1"})
    EXPECT_EQ(quilltest::MessageOf([&] { crypto::HexToBytes(bad); }),
              std::string("EConvertError: \"$") + bad + "\" is an invalid integer");
  EXPECT_EQ(crypto::BytesToHex("\x0A\xFF", 2), "0AFF");
  EXPECT_EQ(BN_get_word(crypto::HexToBignum("010001").get()), 65537u);
}

TEST_F(CertificateToolsTest, SignSHA256VerifiesWithTheTool) {
  const std::string data = "data to sign\n";
  const std::string signature = crypto::SignSHA256(ReadFileBytes(pki->LeafKey), data);
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(signature.find_first_of("+/="), std::string::npos);
  const auto pub =
      RunOpenSSL({"pkey", "-in", pki->LeafKey, "-pubout", "-out", dir.file("pub.pem")});
  ASSERT_TRUE(pub.Ok());
  const auto verify =
      RunOpenSSL({"dgst", "-sha256", "-verify", dir.file("pub.pem"), "-signature",
                  File("sig.bin", core::DecodeBase64URL(signature)), File("data.bin", data)});
  EXPECT_TRUE(verify.Ok()) << verify.Err;
  EXPECT_EQ(verify.Out, "Verified OK\n");
  EXPECT_EQ(crypto::SignSHA256("not a key", data), "");
  EXPECT_EQ(crypto::SignSHA256(ReadFileBytes(pki->EncryptedLeafKey), data), "");
}

// ---------------------------------------------------------------------------
// Key-pair details and MD5-crypt

// The hexadecimal digits of each field of "openssl rsa -text -noout".
std::map<std::string, std::string> ToolFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::string name;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty()) continue;
    if (line[0] != ' ') {
      name = line.substr(0, line.find(':'));
      fields[name] = line.substr(line.find(':') + 1);
    } else {
      fields[name] += line;
    }
    std::string& v = fields[name];
    std::erase_if(v, [](char c) { return c == ':' || c == ' '; });
  }
  return fields;
}

TEST(SSLKeyToolsDetails, NumbersMatchTheTool) {
  std::unique_ptr<core::TAnsiStringHashObjectCollection> details;
  std::string error;
  ASSERT_EQ(crypto::GenerateKeyPairDetails(details, error, 1024), crypto::rOk) << error;
  ASSERT_TRUE(details);
  EXPECT_EQ(details->GetString("RSA Private-Key"), "(1024 bit, 2 primes)");
  EXPECT_EQ(details->GetString("publicExponent"), "65537 (0x10001)");
  const std::string pem = details->GetString("Private-PEM");
  ASSERT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  if (!quilltest::HaveOpenSSLTool()) GTEST_SKIP() << "the openssl tool is not installed";
  quilltest::TempDir dir;
  WriteFileBytes(dir.file("k.pem"), pem);
  const auto text = RunOpenSSL({"rsa", "-text", "-noout", "-in", dir.file("k.pem")});
  ASSERT_TRUE(text.Ok());
  const auto fields = ToolFields(text.Out);
  for (const char* name : {"modulus", "privateExponent", "prime1", "prime2", "exponent1",
                           "exponent2", "coefficient"}) {
    ASSERT_TRUE(fields.count(name)) << name;
    EXPECT_EQ(details->GetString(name), fields.at(name)) << name;
    EXPECT_GT(details->GetString(name).size(), 60u) << name;
  }
}

TEST(SSLKeyToolsDetails, FailuresGiveFalse) {
  for (const int32_t bits : {0, -1, 128}) {
    std::unique_ptr<core::TAnsiStringHashObjectCollection> details;
    std::string error = "old";
    EXPECT_EQ(crypto::GenerateKeyPairDetails(details, error, bits), crypto::rFalse) << bits;
    ASSERT_TRUE(details);
    EXPECT_EQ(details->GetString("Private-PEM"), "");
    EXPECT_EQ(details->First(), nullptr);
    EXPECT_EQ(error, "");
  }
}

TEST(SSLKeyToolsMD5Crypt, MatchesTheTool) {
  if (!quilltest::HaveOpenSSLTool()) GTEST_SKIP() << "the openssl tool is not installed";
  const struct {
    std::string password, salt;
  } cases[] = {{"password", "a"},
               {"password", "ab"},
               {"", "abc"},
               {"p", "abcd"},
               {"longer pass phrase!", "abcde"},
               {"x", "abcdef"},
               {"pass$word", "ab$de.g"},
               {"0123456789abcdefghij", "12345678"},
               {"cut", "1234567890"}};
  for (const auto& c : cases) {
    for (const char* magic : {"1", "apr1"}) {
      const auto tool =
          RunOpenSSL({"passwd", std::string("-") + magic, "-salt", c.salt, c.password});
      ASSERT_TRUE(tool.Ok()) << tool.Err;
      // "$magic$salt$hash": the hash follows the third "$".
      const std::string out = tool.Out.substr(0, tool.Out.size() - 1);
      size_t third = 0;
      for (int i = 0; i < 3; ++i) third = out.find('$', i == 0 ? 0 : third + 1);
      const std::string expected = c.salt.find('$') == std::string::npos
                                       ? out.substr(third + 1)
                                       : out.substr(out.rfind('$') + 1);
      EXPECT_EQ(crypto::MD5Crypt(c.password, magic, c.salt), expected)
          << magic << " " << c.password << " " << c.salt;
    }
  }
  EXPECT_EQ(crypto::MD5Crypt("p", "apr1$", "ab"), "");
  EXPECT_EQ(crypto::MD5Crypt("p", "2", "ab"), "");
  EXPECT_EQ(crypto::MD5Crypt("p", "1", "ab").size(), 22u);
}

}  // namespace
