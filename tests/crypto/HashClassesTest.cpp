// The hash algorithm classes against the published vectors of their
// algorithms and against independent implementations: OpenSSL (MD4, MD5,
// RIPEMD-160, SHA-1), Crypto++ (RIPEMD-128, -256, -320) and rhash (standard
// Snefru over this library's S-box table).
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>
#include <rhash.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/Cipher.h"
#include "crypto/Hash.h"
#include "crypto/HashCores.h"
#include "crypto/HashTables.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::ToHex;
using cryptotest::Unhex;

namespace {

// The lower-case hexadecimal digest of Data under Class, absorbed in one Calc.
std::string HexDigest(const THashClass& Class, std::string_view Data) {
  // Init, Calc, Done and DigestStr run in this order: Done pads and compresses what is left, so
  // the digest can be read only after it. The argument 16 asks for hexadecimal text.
  std::unique_ptr<THash> hash = Class.Create();
  hash->Init();
  hash->Calc(Data.data(), int64_t(Data.size()));
  hash->Done();
  return hash->DigestStr(16);
}

// The same, absorbed in the given pieces.
std::string HexDigestInPieces(const THashClass& Class, std::string_view Data,
                              const std::vector<size_t>& Pieces) {
  // Pieces must add up to Data.size(). A smaller sum would hash only the front of the data, and a
  // larger one would read past its end, as nothing here checks the bounds.
  std::unique_ptr<THash> hash = Class.Create();
  hash->Init();
  size_t pos = 0;
  for (size_t n : Pieces) {
    hash->Calc(Data.data() + pos, int64_t(n));
    pos += n;
  }
  hash->Done();
  return hash->DigestStr(16);
}

// The input of a published vector; the two long ones by name.
std::string Input(std::string_view Text) {
  // The vector tables hold short names for the two long inputs, which are expanded here; other
  // text is hashed as written. The names must match exactly, or the name itself would be hashed.
  if (Text == "1M*a") return cryptotest::MillionA();
  if (Text == "8*1234567890") return cryptotest::EightTimes1234567890();
  return std::string(Text);
}

// Keeps a test's choice of compression code and restores the default.
class HardwareShaChoice {
 public:
  // The setting is shared by the whole process. The member initialiser reads the old value before
  // the body changes it, and the destructor puts that value back, also when a test leaves its
  // scope early. Nested choices therefore unwind in reverse order.
  explicit HardwareShaChoice(bool Enabled) : saved_(cores::HardwareShaEnabled()) {
    cores::SetHardwareShaEnabled(Enabled);
  }
  ~HardwareShaChoice() { cores::SetHardwareShaEnabled(saved_); }

 private:
  bool saved_;
};

}  // namespace

// The inputs also vary the padding. With 64-byte blocks, the marker byte and the 8-byte length fit
// behind at most 55 bytes, so the 62-character input needs a second block for padding, and the
// 80-character one fills one block and leaves 16 bytes for the next.
TEST(HashVectors, MD4AndMD5OfRFC1320AndRFC1321) {
  const struct {
    const char* input;
    const char* md4;
    const char* md5;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9",
       "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"8*1234567890", "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(HexDigest(THash_MD4::Class(), Input(c.input)), c.md4);
    EXPECT_EQ(HexDigest(THash_MD5::Class(), Input(c.input)), c.md5);
  }
}

// The third input is 56 bytes long, one more than fits in a single block with its padding, so it
// takes two compressions. The million bytes keep the chaining going over 15625 full blocks.
TEST(HashVectors, SHA0AndSHA1OfFIPS180) {
  const struct {
    const char* input;
    const char* sha1;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"1M*a", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The choice is constructed inside the loop body, so each pass restores the earlier setting
  // before the next one begins, and the checks after the loop run under the setting the test
  // started with.
  for (bool hardware : {true, false}) {
    HardwareShaChoice choice(hardware);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.input);
      EXPECT_EQ(HexDigest(THash_SHA1::Class(), Input(c.input)), c.sha1);
    }
  }
  // SHA-0 is checked once, outside the loop over the hardware setting.
  EXPECT_EQ(HexDigest(THash_SHA::Class(), "abc"), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
  // The two differ only in the rotation of the schedule.
  EXPECT_NE(HexDigest(THash_SHA::Class(), ""), HexDigest(THash_SHA1::Class(), ""));
}

// RIPEMD-256 and RIPEMD-320 are not longer outputs of the 128 and 160 forms but functions of their
// own, so each size has its own expected column and none can be derived from another.
TEST(HashVectors, RipeMDOfTheAuthorsVectors) {
  const struct {
    const char* input;
    const char* rmd128;
    const char* rmd160;
    const char* rmd256;
    const char* rmd320;
  } cases[] = {
      {"", "cdf26213a150dc3ecb610f18f6b38b46", "9c1185a5c5e9fc54612808977ee8f548b2258d31",
       "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d",
       "22d65d5661536cdc75c1fdf5c6de7b41b9f27325ebc61e8557177d705a0ec880151c3a32a00899b8"},
      {"a", "86be7afa339d0fc7cfc785e72f578d33", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe",
       "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925",
       "ce78850638f92658a5a585097579926dda667a5716562cfcf6fbe77f63542f99b04705d6970dff5d"},
      {"abc", "c14a12199c66e4ba84636b0f69144c77", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc",
       "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65",
       "de4c01b3054f8930a79d09ae738e92301e5a17085beffdc1b8d116713e74f82fa942d64cdbc4682d"},
      {"message digest", "9e327b3d6e523062afc1132d7df9d1b8",
       "5d0689ef49d2fae572b881b123a85ffa21595f36",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e",
       "3a8e28502ed45d422f68844f9dd316e7b98533fa3f2a91d29f84d425c88d6b4eff727df66a7c0197"},
      {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e",
       "f71c27109c692c1b56bbdceb5b9d2865b3708dbc",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133",
       "cabdb1810b92470a2093aa6bce05952c28348cf43ff60841975166bb40ed234004b8824463e6b009"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "a1aa0689d0fafa2ddc22e88b49133a06", "12a053384a9c0c88e405a06c27dcf49ada62eb2b",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f",
       "d034a7950cf722021ba4b84df769a5de2060e259df4c9bb4a4268c0e935bbc7470a969c9d072a1ac"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d1e959eb179c911faea4624c60c5c702", "b0e20b6e3116640286ed3a87a5713079b21f5189",
       "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8",
       "ed544940c86d67f250d232c30b7b3e5770e0c60c8cb9a4cafe3b11388af9920e1b99230b843c86a4"},
      {"8*1234567890", "3f45ef194732c2dbb2c4a2c769795fa3",
       "9b752e45573d4b39f4dbd3323cab82bf63326bfb",
       "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd",
       "557888af5f6d8ed62ab66945c6d2a0a47ecd5341e915eb8fea1d0524955f825dc717e4a008ab2d42"},
      {"1M*a", "4a7f5723f954eba1216c9d8f6320431f", "52783243c1697bdbe16d37f97f68f08325dc1528",
       "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978",
       "bdee37f4371e20646b8b0d862dda16292ae36f40965e8c8509e63d1dbddecc503e2b63eb9245bb66"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Expanded once per case because four classes hash it, and the last case is a million bytes
    // long.
    const std::string input = Input(c.input);
    EXPECT_EQ(HexDigest(THash_RipeMD128::Class(), input), c.rmd128);
    EXPECT_EQ(HexDigest(THash_RipeMD160::Class(), input), c.rmd160);
    EXPECT_EQ(HexDigest(THash_RipeMD256::Class(), input), c.rmd256);
    EXPECT_EQ(HexDigest(THash_RipeMD320::Class(), input), c.rmd320);
  }
}

TEST(HashVectors, HavalOfTheAuthorsVectorsForEachPassCountAndSize) {
  // HAVAL-128 and -160 run 3 passes, -192 and -224 four, -256 five.
  const struct {
    const char* input;
    const char *h128, *h160, *h192, *h224, *h256;
  } cases[] = {
      {"", "c68f39913f901f3ddf44c707357a7d70", "d353c3ae22a25401d257643836d7231a9a95f953",
       "4a8372945afa55c7dead800311272523ca19d42ea47b72da",
       "3e56243275b3b81561750550e36fcd676ad2f5dd9e15f2e89e6ed78e",
       "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"},
      {"a", "0cd40739683e15f01ca5dbceef4059f1", "4da08f514a7275dbc4cece4a347385983983a830",
       "856c19f86214ea9a8a2f0c4b758b973cce72a2d8ff55505c",
       "742f1dbeeaf17f74960558b44f08aa98bdc7d967e6c0ab8f799b3ac1",
       "de8fd5ee72a5e4265af0a756f4e1a1f65c9b2b2f47cf17ecf0d1b88679a3e22f"},
      {"HAVAL", "dc1f3c893d17cc4edd9ae94af76a0af0", "8822bc6f3e694e73798920c77ce3245120dd8214",
       "0c1396d7772689c46773f3daaca4efa982adbfb2f1467eea",
       "85538ffc06f3b1c693c792c49175639666f1dde227da8bd000c1e6b4",
       "153d2c81cd3c24249ab7cd476934287af845af37f53f51f5c7e2be99ba28443f"},
      {"0123456789", "d4be2164ef387d9f4d46ea8efb180cf5", "be68981eb3ebd3f6748b081ee5d4e1818f9ba86c",
       "c3a5420bb9d7d82a168f6624e954aaa9cdc69fb0f67d785e",
       "bebd7816f09baeecf8903b1b9bc672d9fa428e462ba699f814841529",
       "357e2032774abbf5f04d5f1dec665112ea03b23e6e00425d0df75ea155813126"},
      {"abcdefghijklmnopqrstuvwxyz", "dc502247fb3eb8376109eda32d361d82",
       "eba9fa6050f24c07c29d1834a60900ea4e32e61b",
       "2e2e581d725e799fda1948c75e85a28cfe1cf0c6324a1ada",
       "a0ac696cdb2030fa67f6cc1d14613b1962a7b69b4378a9a1b9738796",
       "c9c7d8afa159fd9e965cb83ff5ee6f58aeda352c0eff005548153a61551c38ee"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "de5eb3f7d9eb08fae7a07d68e3047ec6", "97dc988d97caae757be7523c4e8d4ea63007a4b9",
       "e5c9f81ae0b31fc8780fc37cb63bb4ec96496f79a9b58344",
       "3e63c95727e0cd85d42034191314401e42ab9063a94772647e3e8e0f",
       "b45cb6e62f2b1320e4f8f1b0b273d45add47c321fd23999dcf403ac37636d963"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The inputs go in directly, without Input(), as this table uses neither of the long names. A
    // row added with such a name would hash the name's own characters.
    EXPECT_EQ(HexDigest(THash_Haval128::Class(), c.input), c.h128);
    EXPECT_EQ(HexDigest(THash_Haval160::Class(), c.input), c.h160);
    EXPECT_EQ(HexDigest(THash_Haval192::Class(), c.input), c.h192);
    EXPECT_EQ(HexDigest(THash_Haval224::Class(), c.input), c.h224);
    EXPECT_EQ(HexDigest(THash_Haval256::Class(), c.input), c.h256);
  }
}

TEST(HashClasses, AgreeWithOpenSSLAndCryptoPPOnRandomData) {
  cryptotest::RandomData random(2024);
  for (int round = 0; round < 60; ++round) {
    const std::string data = random.Bytes(random.Below(3000));
    // On a failure the trace shows the length only. That is what decides the number of blocks and
    // the form of the padding.
    SCOPED_TRACE(data.size());
    EXPECT_EQ(HexDigest(THash_MD4::Class(), data), ToHex(cryptotest::OpenSSLDigest("MD4", data)));
    EXPECT_EQ(HexDigest(THash_MD5::Class(), data), ToHex(cryptotest::OpenSSLDigest("MD5", data)));
    EXPECT_EQ(HexDigest(THash_RipeMD160::Class(), data),
              ToHex(cryptotest::OpenSSLDigest("RIPEMD160", data)));
    EXPECT_EQ(HexDigest(THash_SHA1::Class(), data), ToHex(cryptotest::OpenSSLDigest("SHA1", data)));
    // The hash object comes in by value, a fresh temporary for each call, so no state passes
    // between algorithms or rounds. DigestSize() sizes the output before CalculateDigest writes to
    // it: 16, 32 or 40 bytes for the three types used below.
    const auto cryptopp = [&data](auto hash) {
      std::string out(hash.DigestSize(), '\0');
      hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
                           reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
      return ToHex(out);
    };
    EXPECT_EQ(HexDigest(THash_RipeMD128::Class(), data), cryptopp(CryptoPP::RIPEMD128()));
    EXPECT_EQ(HexDigest(THash_RipeMD256::Class(), data), cryptopp(CryptoPP::RIPEMD256()));
    EXPECT_EQ(HexDigest(THash_RipeMD320::Class(), data), cryptopp(CryptoPP::RIPEMD320()));
  }
}

TEST(HashClasses, SplittingTheDataChangesNoDigest) {
  cryptotest::RandomData random(99);
  const std::string data = random.Bytes(1500);
  // The list holds addresses of the class descriptors, so one loop can drive algorithms with
  // different block and digest sizes. A new hash class needs an entry here to be covered.
  for (const THashClass* cls :
       {&THash_MD4::Class(), &THash_MD5::Class(), &THash_RipeMD128::Class(),
        &THash_RipeMD160::Class(), &THash_RipeMD256::Class(), &THash_RipeMD320::Class(),
        &THash_SHA::Class(), &THash_SHA1::Class(), &THash_Haval256::Class(),
        &THash_Haval224::Class(), &THash_Haval192::Class(), &THash_Haval160::Class(),
        &THash_Haval128::Class(), &THash_Snefru::Class(), &THash_Sapphire320::Class(),
        &THash_Sapphire256::Class(), &THash_Sapphire128::Class(), &THash_Square::Class()}) {
    SCOPED_TRACE(std::string(cls->ClassName()));
    const std::string whole = HexDigest(*cls, data);
    // The limits cover single bytes, sizes that do not divide a 64-byte block (7 and 31), the
    // block size itself, and pieces that can span several blocks, so both the buffering and the
    // direct path over whole blocks are reached.
    for (size_t max_piece : {1u, 7u, 31u, 64u, 200u}) {
      EXPECT_EQ(HexDigestInPieces(*cls, data, random.Pieces(data.size(), max_piece)), whole);
    }
    // The first empty piece arrives before any data, the last with a block partly filled: for
    // 64-byte blocks, 1500 = 23 * 64 + 28, so 28 bytes are waiting then.
    EXPECT_EQ(HexDigestInPieces(*cls, data, {0, 1500, 0}), whole);  // empty pieces absorb nothing
  }
}

TEST(HashClasses, FinalBlockBoundaries) {
  // Lengths around the point where the padding needs a block of its own, for
  // each block size, checked against the independent implementations.
  cryptotest::RandomData random(5);
  // For 64-byte blocks, 55 + 1 marker byte + 8 length bytes = 64 just fits, while 56 needs one
  // more block. The same step comes a block later, at 119 and 120. At 63 the marker takes the last
  // byte, and at 64 it opens a new block.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u}) {
    const std::string data = random.Bytes(len);
    EXPECT_EQ(HexDigest(THash_MD5::Class(), data), ToHex(cryptotest::OpenSSLDigest("MD5", data)));
    EXPECT_EQ(HexDigest(THash_SHA1::Class(), data), ToHex(cryptotest::OpenSSLDigest("SHA1", data)));
    EXPECT_EQ(HexDigest(THash_RipeMD160::Class(), data),
              ToHex(cryptotest::OpenSSLDigest("RIPEMD160", data)));
  }
  // HAVAL (117 bytes one final block, 118 two) and Snefru (23 and 24): the
  // digests across the boundary are those of split absorption too.
  for (size_t len : {117u, 118u, 23u, 24u, 7u, 8u}) {
    const std::string data = random.Bytes(len);
    for (const THashClass* cls :
         {&THash_Haval256::Class(), &THash_Snefru::Class(), &THash_Square::Class()}) {
      // The first piece leaves one byte buffered, so the rest has to be joined to it at an offset
      // before a block is complete. This compares the class with itself; the Square lengths 7 and
      // 8 are compared with a separate reference further down.
      EXPECT_EQ(HexDigest(*cls, data), HexDigestInPieces(*cls, data, {1, len - 1}));
    }
  }
}

TEST(HashClasses, HardwareAndPortableShaAgree) {
  // GTEST_SKIP returns from the test body, so nothing below runs without the extensions, where
  // both settings could not be compared.
  if (!cores::HardwareShaAvailable()) GTEST_SKIP() << "no SHA extensions on this processor";
  cryptotest::RandomData random(17);
  for (int round = 0; round < 40; ++round) {
    const std::string data = random.Bytes(random.Below(5000));
    // Declared outside the two scopes so that the digests outlive the choices. Each scope ends
    // before the next choice is made, which restores the setting in between.
    std::string with, without;
    {
      HardwareShaChoice choice(true);
      with = HexDigest(THash_SHA1::Class(), data);
    }
    {
      HardwareShaChoice choice(false);
      without = HexDigest(THash_SHA1::Class(), data);
    }
    EXPECT_EQ(with, without);
    // Agreement between the two code paths would not show an error they share; the OpenSSL digest
    // does.
    EXPECT_EQ(with, ToHex(cryptotest::OpenSSLDigest("SHA1", data)));
  }
}

namespace {

// Standard Snefru-256 (eight passes, big-endian words, the original input
// XORed into the output, a final length block) over this library's S-box
// table: what rhash computes when the table is right.
std::string StandardSnefru256(std::string_view Data) {
  // The chaining value starts as eight zero words and is carried from block to block by process,
  // which captures it by reference.
  uint32_t hash[8] = {};
  auto process = [&hash](const uint8_t* block) {
    uint32_t w[16];
    // The 16-word state is the chaining value in words 0 to 7 and the 32-byte message block in
    // words 8 to 15.
    for (int i = 0; i < 8; ++i) w[i] = hash[i];
    for (int i = 0; i < 8; ++i) {
      w[8 + i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
                 uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    }
    // The mixing below overwrites w, so the state is copied first for the final XOR.
    uint32_t input[16];
    std::memcpy(input, w, sizeof w);
    for (int pass = 0; pass < 8; ++pass) {
      // Before the four rounds the words have been turned by 0, 16, 24 and 40 (that is 8) bits in
      // all, so each byte of a word serves once as the low byte that selects an S-box entry. The
      // shifts add up to 64, which brings the words back to their alignment after each pass.
      for (int shift : {16, 8, 16, 24}) {
        for (int j = 0; j < 16; ++j) {
          // Each pass has two S-boxes of its own, used for pairs of words in turn: words 0 and 1
          // take the first, 2 and 3 the second, 4 and 5 the first again.
          const uint32_t e = tables::kSnefruSBoxes[2 * pass + ((j / 2) % 2)][w[j] & 0xFF];
          // Both neighbours change in place, with wrap-around: word 0 alters words 1 and 15. Word
          // 1 is then looked up with its new value, so the words must be taken in ascending order.
          w[(j + 1) % 16] ^= e;
          w[(j + 15) % 16] ^= e;
        }
        for (uint32_t& word : w) word = (word >> shift) | (word << (32 - shift));
      }
    }
    // Only the first eight saved words, the old chaining value, enter here, combined with the last
    // eight mixed words in reverse: hash[0] takes w[15], hash[7] takes w[8].
    for (int i = 0; i < 8; ++i) hash[i] = input[i] ^ w[15 - i];
  };
  size_t pos = 0;
  for (; pos + 32 <= Data.size(); pos += 32) process(reinterpret_cast<const uint8_t*>(&Data[pos]));
  uint8_t block[32] = {};
  // The tail is filled up with zeros and no marker byte. Data whose length is a multiple of 32, or
  // empty, gets no such block; the length block tells the cases apart.
  if (pos < Data.size()) {
    std::memcpy(block, Data.data() + pos, Data.size() - pos);
    process(block);
  }
  std::memset(block, 0, sizeof block);
  const uint64_t bits = uint64_t(Data.size()) * 8;
  // The bit count is stored big-endian in the last 8 bytes. For 33 bytes it is 264 = 0x0108, so
  // block[30] is 1 and block[31] is 8.
  for (int i = 0; i < 8; ++i) block[24 + i] = uint8_t(bits >> (56 - 8 * i));
  process(block);
  std::string out;
  for (uint32_t word : hash) {
    for (int k = 3; k >= 0; --k) out += char(word >> (8 * k));
  }
  return ToHex(out);
}

std::string RhashSnefru256(std::string_view Data) {
  // The library has to be initialised before rhash_msg is called; a function-local static does
  // this once, on the first call.
  static const bool initialised = [] {
    rhash_library_init();
    return true;
  }();
  (void)initialised;
  unsigned char out[32];
  // The text cannot equal a digest of 64 hexadecimal digits, so a failing call shows up as a
  // mismatch in the test.
  if (rhash_msg(RHASH_SNEFRU256, Data.data(), Data.size(), out) < 0) return "rhash failed";
  return ToHex(std::string(reinterpret_cast<char*>(out), 32));
}

}  // namespace

TEST(HashClasses, SnefruSBoxTableGivesRhashsStandardSnefru) {
  cryptotest::RandomData random(31);
  // Zero bytes leave the length block alone; 31, 32 and 33 lie around the 32-byte block, and 64
  // ends exactly on one.
  for (size_t len : {0u, 1u, 23u, 24u, 31u, 32u, 33u, 64u, 100u, 1000u}) {
    const std::string data = random.Bytes(len);
    EXPECT_EQ(StandardSnefru256(data), RhashSnefru256(data)) << len;
  }
  // The library's own construction on the same table meets its self-test value.
  EXPECT_TRUE(THash_Snefru::Class().SelfTest());
}

TEST(HashClasses, ShorterSapphireDigestsAreNoPrefixOfLongerOnes) {
  const std::string h320 = HexDigest(THash_Sapphire320::Class(), "some data");
  const std::string h128 = HexDigest(THash_Sapphire128::Class(), "some data");
  // Two hexadecimal digits per byte: 320 bits give 80 characters and 128 bits give 32, which is
  // the length of the prefix compared below.
  EXPECT_EQ(h320.size(), 80u);
  EXPECT_EQ(h128.size(), 32u);
  EXPECT_NE(h320.substr(0, 32), h128);
}

TEST(HashClasses, SquareChainsTheSquareCipher) {
  // Each block is coded by the Square cipher under the chaining value; the
  // padding blocks of Done also xor their first four bytes into the low
  // bytes of the output words. 7 bytes take one final block, 8 two.
  auto reference = [](const std::string& data) {
    std::string chain = Unhex("0123456789abcdeffedcba9876543210");
    auto compress = [&chain](std::string block, bool final) {
      // A new cipher is set up for each block because the key is the chaining value the previous
      // block left. ECB mode with no initial vector leaves just the plain block operation.
      TCipher_Square cipher;
      cipher.SetMode(cmECB);
      cipher.Init(chain.data(), 16, nullptr);
      chain = cipher.EncodeString(block);
      if (final) {
        // block still holds the plain padding block here, as EncodeString returned its result
        // separately. Byte j goes to chain[4 * j], so block[1] changes chain[4].
        for (int j = 0; j < 4; ++j) chain[size_t(4 * j)] ^= block[size_t(j)];
      }
    };
    size_t pos = 0;
    for (; pos + 16 <= data.size(); pos += 16) compress(data.substr(pos, 16), false);
    // The marker is added even when no data is left, so tail holds between 1 and 16 bytes here.
    std::string tail = data.substr(pos) + '\x80';
    // More than 8 bytes leave no room for the length. With 8 bytes left the tail is 9 long, so it
    // is filled to 16 and compressed alone, and the length follows in a block that starts with 8
    // zeros. With 7 left, marker and length fill one block.
    if (tail.size() > 8) {
      tail.resize(16, '\0');
      compress(tail, true);
      tail.clear();
    }
    tail.resize(8, '\0');
    const uint64_t bits = uint64_t(data.size()) * 8;
    // The bit count is little-endian here, unlike in the Snefru code above: 40 bytes are 320 =
    // 0x0140 bits, stored as 40 01 and six zero bytes.
    for (int k = 0; k < 8; ++k) tail += char(bits >> (8 * k));
    compress(tail, true);
    return ToHex(chain);
  };
  cryptotest::RandomData random(16);
  // 0 and 16 leave only the marker for the tail, 7 and 8 lie on either side of the extra padding
  // block, and 40 is two full blocks and a tail of 8 that needs that block.
  for (size_t len : {0u, 7u, 8u, 15u, 16u, 17u, 40u}) {
    const std::string data = random.Bytes(len);
    EXPECT_EQ(HexDigest(THash_Square::Class(), data), reference(data)) << len;
  }
  // CalcBuffer writes the raw digest into memory the caller supplies, so the string must already
  // have its 16 bytes.
  std::string raw(16, '\0');
  THash_Square::Class().CalcBuffer(raw.data(), HashTestInput(), 32);
  EXPECT_EQ(ToHex(raw), "808f35ea00a7773337ce559826ddb324");
}
