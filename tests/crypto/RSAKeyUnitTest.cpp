// RSA key encoding and generation: DER and PEM round trips, cross-checks with
// the openssl tool, the bounds of the DER reader and the PEM body scanner.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "crypto/OpenSSLHolders.h"
#include "crypto/RSAKeyUnit.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace {

using crypto::BignumPtr;
using crypto::TRSAKey;

std::string Hex(const BIGNUM* n) {
  if (n == nullptr) return "";
  char* text = BN_bn2hex(n);
  std::string result(text);
  OPENSSL_free(text);
  return result;
}

BIGNUM* Number(const std::string& hex) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex.c_str());
  return n;
}

// The DER inside a PEM text (the Base64 between the marker lines).
std::string DerOf(const std::string& pem, const std::string& label) {
  return core::DecodeBase64(crypto::GetPEMBody(pem, "BEGIN " + label, "END " + label, 1));
}

std::string PemOf(const std::string& label, const std::string& der, const std::string& eol) {
  std::string text = "-----BEGIN " + label + "-----" + eol;
  text += core::EncodeBase64(der, eol);
  return text + "-----END " + label + "-----" + eol;
}

std::vector<std::string> NumbersOf(const TRSAKey& key) {
  return {Hex(key.Modulus),   Hex(key.PublicExponent), Hex(key.PrivateExponent),
          Hex(key.Prime1),    Hex(key.Prime2),         Hex(key.Exponent1),
          Hex(key.Exponent2), Hex(key.Coefficient)};
}

// One generated 2048-bit key for the tests that need a real one.
const TRSAKey& Key2048() {
  static TRSAKey key = [] {
    TRSAKey k;
    EXPECT_TRUE(crypto::GenerateRSAKey(k, 2048));
    return k;
  }();
  return key;
}

TEST(RSAKeyGeneration, KeyOf1024BitsIsConsistent) {
  TRSAKey key;
  ASSERT_TRUE(crypto::GenerateRSAKey(key, 1024));
  EXPECT_EQ(BN_num_bits(key.Modulus), 1024);
  EXPECT_EQ(key.Bits, 0);
  crypto::BnCtxPtr ctx(BN_CTX_new());
  for (const BIGNUM* prime : {key.Prime1, key.Prime2}) {
    EXPECT_EQ(BN_num_bits(prime), 512);
    unsigned char top[64];
    ASSERT_EQ(BN_bn2bin(prime, top), 64);
    EXPECT_EQ(top[0], 0xFF);
    EXPECT_EQ(BN_check_prime(prime, ctx.get(), nullptr), 1);
  }
  // n = pq, de = 1 mod (p-1)(q-1), the CRT values and q^-1 mod p.
  BignumPtr n(BN_new()), p1(BN_dup(key.Prime1)), q1(BN_dup(key.Prime2)), phi(BN_new()), r(BN_new());
  BN_mul(n.get(), key.Prime1, key.Prime2, ctx.get());
  EXPECT_EQ(BN_cmp(n.get(), key.Modulus), 0);
  BN_sub_word(p1.get(), 1);
  BN_sub_word(q1.get(), 1);
  BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
  BN_mod_mul(r.get(), key.PrivateExponent, key.PublicExponent, phi.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(r.get()));
  BN_mod(r.get(), key.PrivateExponent, p1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(r.get(), key.Exponent1), 0);
  BN_mod(r.get(), key.PrivateExponent, q1.get(), ctx.get());
  EXPECT_EQ(BN_cmp(r.get(), key.Exponent2), 0);
  BN_mod_mul(r.get(), key.Coefficient, key.Prime2, key.Prime1, ctx.get());
  EXPECT_TRUE(BN_is_one(r.get()));
  // 65537 unless it shares a factor with phi; then the next odd coprime one.
  BignumPtr gcd(BN_new());
  BN_gcd(gcd.get(), key.PublicExponent, phi.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(gcd.get()));
  EXPECT_GE(BN_get_word(key.PublicExponent), 65537u);
  EXPECT_TRUE(BN_is_odd(key.PublicExponent));
}

TEST(RSAKeyGeneration, BitCountsOutsideTheRule) {
  const struct {
    int32_t bits;
    bool result;
  } cases[] = {{-16, true}, {0, true},   {8, true},   {15, true},    {16, false},
               {24, false}, {31, false}, {40, false}, {1000, false}, {16400, false}};
  for (const auto& c : cases) {
    TRSAKey key;
    ASSERT_TRUE(crypto::GenerateRSAKey(key, 32));  // a full key that the call must clear
    EXPECT_EQ(crypto::GenerateRSAKey(key, c.bits), c.result) << c.bits;
    EXPECT_EQ(key.Modulus, nullptr) << c.bits;
    EXPECT_EQ(key.Coefficient, nullptr) << c.bits;
  }
  TRSAKey small;
  ASSERT_TRUE(crypto::GenerateRSAKey(small, 32));
  EXPECT_EQ(BN_num_bits(small.Modulus), 32);
}

TEST(RSAKeyPem, RoundTripKeepsTheNumbers) {
  const TRSAKey& key = Key2048();
  const std::string priv = crypto::WriteRSAPrivateKeyPEM(key, "", true);
  EXPECT_EQ(priv.rfind("-----BEGIN RSA PRIVATE KEY-----\r\n", 0), 0u);
  TRSAKey back;
  ASSERT_TRUE(crypto::ReadRSAPrivateKeyPEM(priv, back, true, false));
  EXPECT_EQ(NumbersOf(back), NumbersOf(key));
  EXPECT_EQ(back.Bits, 2048);

  const std::string pub = crypto::WriteRSAPublicKeyPEM(key, "", true);
  TRSAKey pub_back;
  ASSERT_TRUE(crypto::ReadRSAPublicKeyPEM(pub, pub_back, true, false));
  EXPECT_EQ(Hex(pub_back.Modulus), Hex(key.Modulus));
  EXPECT_EQ(Hex(pub_back.PublicExponent), Hex(key.PublicExponent));
  EXPECT_EQ(pub_back.PrivateExponent, nullptr);
  EXPECT_EQ(pub_back.Bits, 2048);

  // Lines of 72 characters ending in CR LF.
  size_t start = priv.find("\r\n") + 2;
  const size_t first_line_end = priv.find("\r\n", start);
  EXPECT_EQ(first_line_end - start, 72u);
}

TEST(RSAKeyPem, ModulusIntegerOf2048BitsHas257Bytes) {
  const std::string der =
      DerOf(crypto::WriteRSAPrivateKeyPEM(Key2048(), "", true), "RSA PRIVATE KEY");
  int32_t pos = 1, type = 0;
  crypto::ReadDERItemContent(pos, der, type);  // SEQUENCE
  crypto::ReadDERItemContent(pos, der, type);  // version
  const std::string n = crypto::ReadDERItemContent(pos, der, type);
  EXPECT_EQ(type, 0x02);
  ASSERT_EQ(n.size(), 257u);
  EXPECT_EQ(n[0], '\0');
}

TEST(RSAKeyPem, LineEndsAndBareBase64) {
  const std::string der =
      DerOf(crypto::WriteRSAPrivateKeyPEM(Key2048(), "", true), "RSA PRIVATE KEY");
  const std::string modulus = Hex(Key2048().Modulus);
  const struct {
    std::string text;
    bool bare;
    bool result;
  } cases[] = {
      {PemOf("RSA PRIVATE KEY", der, "\n"), false, true},
      {PemOf("RSA PRIVATE KEY", der, "\r\n"), false, true},
      {"  \n" + PemOf("RSA PRIVATE KEY", der, "\n") + "trailing", false, true},
      {core::EncodeBase64(der, "\n"), false, false},
      {core::EncodeBase64(der, "\n"), true, true},
      {PemOf("PUBLIC KEY", der, "\n"), false, false},
      {"-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n", false, false},
      {"-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n", true, false},
      {"-----BEGIN RSA PRIVATE KEY-----\n" + core::EncodeBase64(der, "\n"), true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    TRSAKey key;
    EXPECT_EQ(crypto::ReadRSAPrivateKeyPEM(c.text, key, true, c.bare), c.result) << c.text;
    if (c.result) {
      EXPECT_EQ(Hex(key.Modulus), modulus);
    }
  }
}

TEST(RSAKeyPem, ReadsFilesAndSavesThePrivateKeyPrivately) {
  quilltest::TempDir dir;
  const std::string priv_file = dir.file("key.pem"), pub_file = dir.file("pub.pem");
  const std::string priv = crypto::WriteRSAPrivateKeyPEM(Key2048(), priv_file, false);
  const std::string pub = crypto::WriteRSAPublicKeyPEM(Key2048(), pub_file, false);
  EXPECT_EQ(quilltest::ReadFileBytes(priv_file), priv);
  EXPECT_EQ(quilltest::ReadFileBytes(pub_file), pub);
  struct stat st {};
  ASSERT_EQ(stat(priv_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TRSAKey key;
  EXPECT_TRUE(crypto::ReadRSAPrivateKeyPEM(priv_file, key, false, false));
  EXPECT_TRUE(crypto::ReadRSAPublicKeyPEM(pub_file, key, false, false));
  EXPECT_FALSE(crypto::ReadRSAPrivateKeyPEM(dir.file("missing.pem"), key, false, true));
  EXPECT_EQ(key.Modulus, nullptr);
}

// The public key's modulus INTEGER gets a 0x00 byte only when its first byte
// has the top bit set: a modulus starting below 0x80 is written as it is.
TEST(RSAKeyPem, PublicModulusIsMinimalDer) {
  const struct {
    std::string n;
    std::string first_bytes;
  } cases[] = {{"7FEDCBA987654321", std::string("\x7F\xED", 2)},
               {"80EDCBA987654321", std::string("\x00\x80", 2)},
               {"01", std::string("\x01", 1)}};
  for (const auto& c : cases) {
    TRSAKey key;
    key.Modulus = Number(c.n);
    key.PublicExponent = Number("010001");
    const std::string der = DerOf(crypto::WriteRSAPublicKeyPEM(key, "", true), "PUBLIC KEY");
    const std::string rsa = crypto::ExtractPublicKeyBitString(der);
    int32_t pos = 1, type = 0;
    crypto::ReadDERItemContent(pos, rsa, type);
    const std::string n = crypto::ReadDERItemContent(pos, rsa, type);
    EXPECT_EQ(n.substr(0, c.first_bytes.size()), c.first_bytes) << c.n;
    TRSAKey back;
    ASSERT_TRUE(crypto::ReadRSAPublicKeyPEM(crypto::WriteRSAPublicKeyPEM(key, "", true), back, true,
                                            false));
    EXPECT_EQ(Hex(back.Modulus), c.n);
  }
}

// Malformed DER: a length that does not fit ends the read; the fields before
// it stay.
TEST(RSAKeyPem, MalformedDerKeepsWhatWasRead) {
  const auto seq = [](const std::string& content) {
    return std::string("\x30", 1) + char(content.size()) + content;
  };
  const std::string version("\x02\x01\x00", 3);
  const std::string n("\x02\x02\x00\xC5", 4), e("\x02\x01\x03", 3);
  const struct {
    std::string name;
    std::string der;
    bool result;
    std::string modulus, exponent, private_exponent;
  } cases[] = {
      {"whole", seq(version + n + e + std::string("\x02\x01\x07", 3)), true, "C5", "03", "07"},
      {"third too long", seq(version + n + e + std::string("\x02\x20\x07", 3)), true, "C5", "03",
       ""},
      {"five length bytes",
       seq(version + n + e + std::string("\x02\x85\x00\x00\x00\x00\x01\x07", 8)), true, "C5", "03",
       ""},
      {"indefinite", seq(version + n + std::string("\x02\x80\x03", 3)), true, "C5", "", ""},
      {"huge length", seq(version + std::string("\x02\x84\x7F\xFF\xFF\xFF\x01", 7)), false, "", "",
       ""},
      {"outer too long", std::string("\x30\x40", 2) + version + n, false, "", "", ""},
      {"tag only", std::string("\x30", 1), false, "", "", ""},
  };
  for (const auto& c : cases) {
    TRSAKey key;
    EXPECT_EQ(crypto::ReadRSAPrivateKeyPEM(core::EncodeBase64(c.der), key, true, true), c.result)
        << c.name;
    EXPECT_EQ(Hex(key.Modulus), c.modulus) << c.name;
    EXPECT_EQ(Hex(key.PublicExponent), c.exponent) << c.name;
    EXPECT_EQ(Hex(key.PrivateExponent), c.private_exponent) << c.name;
    EXPECT_EQ(key.Prime1, nullptr) << c.name;
  }
}

TEST(RSAKeyDer, ReadDERItemContentSteps) {
  // SEQUENCE { INTEGER 5, NULL }, then a truncated OCTET STRING.
  const std::string data("\x30\x05\x02\x01\x05\x05\x00\x04\x05\x01", 10);
  const struct {
    int32_t pos;
    std::string value;
    int32_t type;
    int32_t next;
  } cases[] = {
      {1, std::string("\x02\x01\x05\x05\x00", 5), 0x30, 3},  // stepped into
      {3, "\x05", 0x02, 6},                                  // stepped over
      {6, "", 0x05, 8},
      {8, "", 0x04, 8},  // does not fit
      {11, "", 0, 11},   // past the data
      {0, "", 0, 0},
  };
  for (const auto& c : cases) {
    int32_t pos = c.pos, type = -1;
    EXPECT_EQ(crypto::ReadDERItemContent(pos, data, type), c.value) << c.pos;
    EXPECT_EQ(type, c.type) << c.pos;
    EXPECT_EQ(pos, c.next) << c.pos;
  }
  EXPECT_EQ(crypto::ExtractPublicKeyBitString(data), "");
}

TEST(RSAKeyPem, GetPEMBodyWalksTheBlocks) {
  const std::string text =
      "junk\n-----BEGIN CERTIFICATE-----\nAAAA\nBBBB\n-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\r\nCCCC\r\n-----END CERTIFICATE-----\r\n";
  int32_t next = -1;
  EXPECT_EQ(crypto::GetPEMBody(text, "BEGIN CERTIFICATE", "END CERTIFICATE", -5, &next),
            "AAAA\nBBBB");
  const int32_t second_start = next;
  EXPECT_EQ(text[size_t(next) - 1], '\n');
  EXPECT_EQ(crypto::GetPEMBody(text, "BEGIN CERTIFICATE", "END CERTIFICATE", next, &next), "CCCC");
  EXPECT_GT(next, second_start);
  const int32_t after_last = next;
  EXPECT_EQ(crypto::GetPEMBody(text, "BEGIN CERTIFICATE", "END CERTIFICATE", next, &next), "");
  EXPECT_EQ(next, after_last);  // no begin marker: untouched

  next = -1;
  EXPECT_EQ(crypto::GetPEMBody("-----BEGIN X-----\nAAAA\n", "BEGIN X", "END X", 1, &next), "");
  EXPECT_EQ(next, 0);  // no end marker
  next = -1;
  EXPECT_EQ(crypto::GetPEMBody("-----BEGIN X-----", "BEGIN X", "END X", 1, &next), "");
  EXPECT_EQ(next, 0);
  EXPECT_EQ(crypto::GetPEMBody(text, "BEGIN CERTIFICATE", "END CERTIFICATE", 10000, &next), "");
}

// ---------------------------------------------------------------------------
// Cross-checks with the openssl tool

TEST(RSAKeyOpenSSL, ToolReadsOurKeys) {
  if (!quilltest::HaveOpenSSLTool()) GTEST_SKIP() << "the openssl tool is not installed";
  quilltest::TempDir dir;
  const std::string priv = dir.file("priv.pem"), pub = dir.file("pub.pem");
  crypto::WriteRSAPrivateKeyPEM(Key2048(), priv, false);
  crypto::WriteRSAPublicKeyPEM(Key2048(), pub, false);

  const auto check = quilltest::RunOpenSSL({"rsa", "-check", "-noout", "-in", priv});
  EXPECT_TRUE(check.Ok()) << check.Err;
  EXPECT_NE(check.Out.find("RSA key ok"), std::string::npos);
  const auto modulus = quilltest::RunOpenSSL({"rsa", "-modulus", "-noout", "-in", priv});
  EXPECT_EQ(modulus.Out, "Modulus=" + Hex(Key2048().Modulus) + "\n");
  const auto text = quilltest::RunOpenSSL({"pkey", "-pubin", "-text", "-noout", "-in", pub});
  EXPECT_TRUE(text.Ok()) << text.Err;
  EXPECT_NE(text.Out.find("Public-Key: (2048 bit)"), std::string::npos);

  // Every INTEGER is proper DER: 257 bytes for the modulus, never "BAD INTEGER".
  const auto parsed = quilltest::RunOpenSSL({"asn1parse", "-in", priv});
  EXPECT_NE(parsed.Out.find("l= 257 prim: INTEGER"), std::string::npos) << parsed.Out;
  EXPECT_EQ(parsed.Out.find("BAD INTEGER"), std::string::npos);
  const auto inner = quilltest::RunOpenSSL({"asn1parse", "-in", pub, "-strparse", "19"});
  EXPECT_TRUE(inner.Ok()) << inner.Err;
  EXPECT_NE(inner.Out.find("l= 257 prim: INTEGER"), std::string::npos) << inner.Out;
  EXPECT_EQ(inner.Out.find("BAD INTEGER"), std::string::npos);
}

// Keys the tool writes read back, and our writer gives the very DER the
// tool wrote, also for a modulus whose first byte is below 0x80.
TEST(RSAKeyOpenSSL, WeReadToolKeysAndWriteTheSameDer) {
  if (!quilltest::HaveOpenSSLTool()) GTEST_SKIP() << "the openssl tool is not installed";
  quilltest::TempDir dir;
  for (const char* bits : {"1024", "1020"}) {
    const std::string priv = dir.file(std::string("genrsa") + bits + ".pem");
    const std::string pub = dir.file(std::string("pubout") + bits + ".pem");
    ASSERT_TRUE(quilltest::RunOpenSSL({"genrsa", "-traditional", "-out", priv, bits}).Ok());
    ASSERT_TRUE(quilltest::RunOpenSSL({"rsa", "-in", priv, "-pubout", "-out", pub}).Ok());
    const std::string tool_priv = quilltest::ReadFileBytes(priv);
    const std::string tool_pub = quilltest::ReadFileBytes(pub);

    TRSAKey key;
    ASSERT_TRUE(crypto::ReadRSAPrivateKeyPEM(tool_priv, key, true, false)) << bits;
    EXPECT_EQ(DerOf(crypto::WriteRSAPrivateKeyPEM(key, "", true), "RSA PRIVATE KEY"),
              DerOf(tool_priv, "RSA PRIVATE KEY"))
        << bits;
    TRSAKey pub_key;
    ASSERT_TRUE(crypto::ReadRSAPublicKeyPEM(tool_pub, pub_key, true, false)) << bits;
    EXPECT_EQ(Hex(pub_key.Modulus), Hex(key.Modulus));
    EXPECT_EQ(DerOf(crypto::WriteRSAPublicKeyPEM(pub_key, "", true), "PUBLIC KEY"),
              DerOf(tool_pub, "PUBLIC KEY"))
        << bits;
  }
}

}  // namespace
