// The SHA-1, SHA-256 and SHA-512 routines with HMAC: FIPS 180-4, RFC 2202 and
// RFC 4231 vectors, and OpenSSL on random data fed in random pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/DigestUnit.h"
#include "crypto/HashCores.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/TempDir.h"

using namespace crypto;
using cryptotest::ToHex;
using cryptotest::Unhex;

namespace {

// The text is 56 bytes, 448 bits. With the 0x80 byte and the 8-byte length that SHA-1 and SHA-256
// append it makes 65 bytes, one more than a 64-byte block, so the padding has to run into a second
// block.
constexpr const char* k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same trick for SHA-512: 112 bytes plus the 0x80 byte and a 16-byte length make 129, one past
// its 128-byte block.
constexpr const char* k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

// The digest of Data absorbed in the given pieces through a context type's
// Init, Update and Final routines.
template <class TContext>
std::string InPieces(void (*Init)(TContext&), void (*Update)(TContext&, const void*, int64_t),
                     std::string (*Final)(TContext&), std::string_view Data,
                     const std::vector<size_t>& Pieces) {
  // There is no bounds check, so the piece sizes must add up to no more than Data.size(). A
  // smaller sum leaves the tail out of the digest, and an empty list gives the digest of no data.
  TContext context;
  Init(context);
  size_t pos = 0;
  for (size_t n : Pieces) {
    Update(context, Data.data() + pos, int64_t(n));
    pos += n;
  }
  return Final(context);
}

// The result is the raw 32 bytes that SHA256Final returns, not hex, so it is compared with other
// raw digests.
std::string SHA256InPieces(std::string_view Data, const std::vector<size_t>& Pieces) {
  return InPieces<TSHA256Ctx>(SHA256Init, SHA256Update, SHA256Final, Data, Pieces);
}

std::string SHA512InPieces(std::string_view Data, const std::vector<size_t>& Pieces) {
  return InPieces<TSHA512Ctx>(SHA512Init, SHA512Update, SHA512Final, Data, Pieces);
}

}  // namespace

// Each vector runs twice, with the hardware switch on and then off, and both passes must give the
// same published digests.
TEST(SHARoutines, VectorsOfFIPS180) {
  const struct {
    std::string input;
    const char* sha1;
    const char* sha256;
    const char* sha512;  // upper case, as SHA512OfString writes it
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877"
       "EEC"
       "2F63B931BD47417A81A538327AF927DA3E"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3F"
       "EEB"
       "BD454D4423643CE80E2A9AC94FA54CA49F"},
      {k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "204A8FC6DDA82F0A0CED7BEB8E08A41657C16EF468B228A8279BE331A703C33596FD15C13B1B07F9AA1D3BEA577"
       "89C"
       "A031AD85C7A71DD70354EC631238CA3445"},
      {k896, "a49b2446a02c645bf419f995b67091253a04a259",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018501D289E4900F7E4331B99DEC4B"
       "543"
       "3AC7D329EEB6DD26545E96E55B874BE909"},
      {cryptotest::MillionA(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EBDE0FF244877EA60A4CB0432CE57"
       "7C3"
       "1BEB009C5C2C49AA2E4EADB217AD8CC09B"},
  };
  for (bool hardware : {true, false}) {
    // The old setting is read before the switch is changed and put back at the end of the pass, so
    // later tests run under it. The checks in between are EXPECT, which do not leave the function
    // on failure, so the restoring line is reached.
    const bool saved = cores::HardwareShaEnabled();
    cores::SetHardwareShaEnabled(hardware);
    for (const auto& c : cases) {
      // The trace is cut to 20 characters because one of the inputs is very long.
      SCOPED_TRACE(c.input.substr(0, 20));
      // The second argument picks the form: true gives hex text, false the raw bytes. One expected
      // string serves both, through Unhex, which here gets lower-case and upper-case digits.
      EXPECT_EQ(SHA1OfString(c.input, true), c.sha1);
      EXPECT_EQ(SHA1OfString(c.input, false), Unhex(c.sha1));
      EXPECT_EQ(SHA256OfString(c.input, true), c.sha256);
      EXPECT_EQ(SHA256OfString(c.input, false), Unhex(c.sha256));
      EXPECT_EQ(SHA512OfString(c.input, true), c.sha512);
      EXPECT_EQ(SHA512OfString(c.input, false), Unhex(c.sha512));
    }
    cores::SetHardwareShaEnabled(saved);
  }
}

TEST(SHARoutines, FinalBlockBoundaries) {
  cryptotest::RandomData random(8);
  // Lengths on both sides of the points where padding changes. For SHA-256, 55 + 1 + 8 = 64 still
  // fits one block and 56 needs a second; for SHA-512, 111 + 1 + 16 = 128 fits and 112 does not.
  // The others sit at or next to a full block.
  for (size_t len : {55u, 56u, 63u, 64u, 111u, 112u, 127u, 128u, 129u}) {
    const std::string data = random.Bytes(len);
    EXPECT_EQ(SHA256OfString(data, false), cryptotest::OpenSSLDigest("SHA256", data)) << len;
    EXPECT_EQ(SHA512OfString(data, false), cryptotest::OpenSSLDigest("SHA512", data)) << len;
  }
}

TEST(SHARoutines, SHA512PiecesOfEverySizeGiveOneDigest) {
  // Apart from the single byte, the sizes lie one below, at and one above one and two 128-byte
  // blocks, so pieces leave the context's buffer partly filled, just full or just overrun.
  const std::vector<size_t> sizes = {1, 127, 128, 129, 255, 256, 257};
  cryptotest::RandomData random(9);
  std::vector<size_t> order = sizes;
  for (int round = 0; round < 12; ++round) {
    // The generator is seeded with the round number, so a failing round shuffles the same way when
    // it is run again.
    std::shuffle(order.begin(), order.end(), std::mt19937(round));
    // One piece is taken for certain and a draw below 7 is added, so a round uses 1 to 7 pieces
    // and the end iterator stays within the vector.
    std::vector<size_t> pieces(order.begin(), order.begin() + 1 + random.Below(order.size()));
    size_t total = 0;
    for (size_t n : pieces) total += n;
    const std::string data = random.Bytes(total);
    // This compares split input with a single Update call. Both sides use the same code and could
    // be wrong alike, which is why the next check brings in OpenSSL.
    EXPECT_EQ(SHA512InPieces(data, pieces), SHA512InPieces(data, {total}));
    EXPECT_EQ(SHA512InPieces(data, pieces), cryptotest::OpenSSLDigest("SHA512", data));
  }
}

TEST(SHARoutines, RandomDataInRandomPiecesMatchOpenSSL) {
  cryptotest::RandomData random(10);
  for (int round = 0; round < 80; ++round) {
    const std::string data = random.Bytes(random.Below(4000));
    // The pieces must cover the whole data, because the digest of the pieces is compared with that
    // of all of it.
    const std::vector<size_t> pieces = random.Pieces(data.size(), 1 + random.Below(300));
    SCOPED_TRACE(data.size());
    EXPECT_EQ(SHA256InPieces(data, pieces), cryptotest::OpenSSLDigest("SHA256", data));
    EXPECT_EQ(SHA512InPieces(data, pieces), cryptotest::OpenSSLDigest("SHA512", data));
    EXPECT_EQ(SHA1OfString(data, false), cryptotest::OpenSSLDigest("SHA1", data));
  }
  // Calls with no bytes or a negative count absorb nothing.
  TSHA256Ctx context;
  SHA256Init(context);
  SHA256Update(context, "abc", 3);
  SHA256Update(context, "xyz", 0);
  SHA256Update(context, "xyz", -3);
  // This is the "abc" vector again, so the two "xyz" calls may change neither the buffered bytes
  // nor the length that goes into the padding.
  EXPECT_EQ(ToHex(SHA256Final(context)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SHARoutines, HMACOfRFC2202AndRFC4231) {
  // The key is the 25 bytes 0x01 to 0x19.
  std::string key25;
  for (int i = 1; i <= 25; ++i) key25 += char(i);
  const struct {
    std::string key, message;
    const char* sha1;    // RFC 2202
    const char* sha256;  // RFC 4231 cases 1 to 4 share these keys and messages
  } sha1_cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
  };
  for (const auto& c : sha1_cases) {
    EXPECT_EQ(ToHex(HMACSHA1(c.key, c.message)), c.sha1);
    EXPECT_EQ(ToHex(HMACSHA256(c.key, c.message)), c.sha256);
  }
  // The first expected value is the full 20-byte HMAC, not a shortened one, in spite of its
  // message. The 80-byte keys are longer than SHA-1's 64-byte block, so HMAC hashes them first.
  const struct {
    std::string key, message;
    const char* hmac;
  } more_sha1[] = {
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : more_sha1) EXPECT_EQ(ToHex(HMACSHA1(c.key, c.message)), c.hmac);
  // At 131 bytes these keys also exceed the 64-byte block of SHA-256.
  const struct {
    std::string key, message;
    const char* hmac;
  } more_sha256[] = {
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : more_sha256) EXPECT_EQ(ToHex(HMACSHA256(c.key, c.message)), c.hmac);
}

TEST(SHARoutines, HMACKeysAndRandomDataMatchOpenSSL) {
  cryptotest::RandomData random(12);
  const std::string message = random.Bytes(90);
  const std::string key65 = random.Bytes(65);
  // 65 bytes is the shortest key that exceeds the block, and HMAC then uses the key's digest in
  // its place. Passing that digest as the key must therefore give the same result. It has to be
  // the raw form, since hex text would be a different key.
  EXPECT_EQ(HMACSHA1(key65, message), HMACSHA1(SHA1OfString(key65, false), message));
  EXPECT_EQ(HMACSHA256(key65, message), HMACSHA256(SHA256OfString(key65, false), message));
  for (int round = 0; round < 30; ++round) {
    // Key lengths run from 0 to 139, so they cover the empty key and both sides of the 64-byte
    // block.
    const std::string key = random.Bytes(random.Below(140));
    const std::string text = random.Bytes(random.Below(400));
    EXPECT_EQ(HMACSHA1(key, text), cryptotest::OpenSSLHmac(EVP_sha1(), key, text));
    EXPECT_EQ(HMACSHA256(key, text), cryptotest::OpenSSLHmac(EVP_sha256(), key, text));
  }
}

TEST(SHARoutines, DigestsOfFilesMatchTheSystemTools) {
  quilltest::TempDir dir;
  cryptotest::RandomData random(13);
  const std::string path = dir.file("data.bin");
  const std::string data = random.Bytes(150000);
  quilltest::WriteFileBytes(path, data);
  // The path becomes part of a shell command line, so it is quoted first.
  const std::string quoted = cryptotest::ShellQuote(path);
  // sha256sum prints the file name after the digest, so this comparison relies on CommandOutput
  // returning the digest alone unless told otherwise.
  EXPECT_EQ(SHA256OfString(data, true), cryptotest::CommandOutput("sha256sum " + quoted));
  EXPECT_EQ(SHA512OfString(data, false), Unhex(cryptotest::CommandOutput("sha512sum " + quoted)));
  // Passing false keeps the whole output, because here the digest comes last on the line.
  const std::string output =
      cryptotest::CommandOutput("openssl dgst -sha256 -hmac 'k3y' " + quoted, false);
  // The label before the equals sign names the algorithm and the file, so only the part from "= "
  // on is looked for.
  EXPECT_NE(output.find("= " + ToHex(HMACSHA256("k3y", data))), std::string::npos) << output;
}

TEST(SHARoutines, RandomToken) {
  const std::string token = RandomSHA1Token();
  // 40 hex digits are the 20 bytes of a SHA-1 digest.
  EXPECT_TRUE(cryptotest::IsLowerHex(token, 40)) << token;
  EXPECT_NE(RandomSHA1Token(), token);
}
