// The hash class framework: digest texts, the class-level operations over
// memory, strings, streams and files, the self test, the wiping of digests,
// and the shared bit and text routines.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "core/Streams.h"
#include "crypto/Hash.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace crypto;
using cryptotest::ToHex;
using cryptotest::Unhex;

namespace {

// Every class of the family with the digest size it declares.
struct ClassCase {
  const THashClass& cls;
  int32_t size;
};

std::vector<ClassCase> AllClasses() {
  return {{THash_MD4::Class(), 16},         {THash_MD5::Class(), 16},
          {THash_RipeMD128::Class(), 16},   {THash_RipeMD160::Class(), 20},
          {THash_RipeMD256::Class(), 32},   {THash_RipeMD320::Class(), 40},
          {THash_SHA::Class(), 20},         {THash_SHA1::Class(), 20},
          {THash_Haval256::Class(), 32},    {THash_Haval224::Class(), 28},
          {THash_Haval192::Class(), 24},    {THash_Haval160::Class(), 20},
          {THash_Haval128::Class(), 16},    {THash_Snefru::Class(), 32},
          {THash_Sapphire320::Class(), 40}, {THash_Sapphire288::Class(), 36},
          {THash_Sapphire256::Class(), 32}, {THash_Sapphire224::Class(), 28},
          {THash_Sapphire192::Class(), 24}, {THash_Sapphire160::Class(), 20},
          {THash_Sapphire128::Class(), 16}, {THash_Square::Class(), 16}};
}

}  // namespace

TEST(HashClass, DescriptorsNameTheirClassAndCreateItsObjects) {
  for (const ClassCase& c : AllClasses()) {
    SCOPED_TRACE(std::string(c.cls.ClassName()));
    std::unique_ptr<THash> hash = c.cls.Create();
    EXPECT_EQ(hash->ClassName(), c.cls.ClassName());
    EXPECT_EQ(hash->DigestKeySize(), c.size);
    EXPECT_EQ(c.cls.DigestKeySize(), c.size);
    EXPECT_EQ(c.cls.TestVector(), hash->TestVector());
  }
  EXPECT_EQ(&THash_SHA1::Class(), &HashClassOf<THash_SHA1>());
  EXPECT_NE(&THash_SHA1::Class(), &THash_SHA::Class());
}

TEST(HashClass, SelfTestPassesForEveryClassAndFailsWhileDisabled) {
  const std::vector<ClassCase> classes = AllClasses();
  for (const ClassCase& c : classes) EXPECT_TRUE(c.cls.SelfTest()) << c.cls.ClassName();
  HashSelfTestEnabled = false;
  for (const ClassCase& c : classes) EXPECT_FALSE(c.cls.SelfTest()) << c.cls.ClassName();
  HashSelfTestEnabled = true;
  // The expected digests are each class's own digest of the shared input.
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(HashTestInput()), HashTestInputSize)),
            "3044ed6e45a496f5f635a2eb3d1a5dd6cb1d09822dbdf560c2b858a191f981b1");
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(THash_MD5::Class().TestVector()), 16)),
            "3ed8348cd2a445d6755d4bc9fedcc2c6");
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(THash_SHA1::Class().TestVector()), 20)),
            "9a012e63962a92ebd82ef0bc1ca4516a08692e68");
}

TEST(HashClass, DigestStrFormats) {
  std::unique_ptr<THash> md5 = THash_MD5::Class().Create();
  md5->Init();
  md5->Calc("abc", 3);
  md5->Done();
  EXPECT_EQ(md5->DigestStr(16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5->DigestStr(64), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(md5->DigestStr(0), "kAFQmDzST7DWlj99KOF/cg==");  // 24 characters, two pads
  EXPECT_EQ(md5->DigestStr(-1), Unhex("900150983cd24fb0d6963f7d28e17f72"));

  std::unique_ptr<THash> sha1 = THash_SHA1::Class().Create();
  sha1->Init();
  sha1->Done();
  const std::string text = sha1->DigestStr(0);  // 28 characters, one pad
  EXPECT_EQ(text.size(), 28u);
  EXPECT_EQ(text, "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
  // The raw form is exactly DigestKeySize bytes, zero bytes included.
  std::unique_ptr<THash> sapphire = THash_Sapphire128::Class().Create();
  sapphire->Init();
  sapphire->Done();
  std::memset(sapphire->DigestKey() + 3, 0, 2);
  EXPECT_EQ(sapphire->DigestStr(-1).size(), 16u);
  EXPECT_EQ(sapphire->DigestStr(7).substr(3, 2), std::string(2, '\0'));
}

TEST(HashClass, CalcBufferStringAndStreamAgree) {
  const THashClass& sha1 = THash_SHA1::Class();
  uint8_t raw[20] = {};
  EXPECT_EQ(sha1.CalcString(raw, "abc"), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(raw), 20)),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1.CalcString(nullptr, ""), sha1.CalcBuffer(nullptr, nullptr, 0));
  EXPECT_EQ(sha1.CalcBuffer(nullptr, "abc", 3), sha1.CalcString(nullptr, "abc"));
  EXPECT_EQ(sha1.CalcBuffer(nullptr, "abc", -5), sha1.CalcString(nullptr, ""));

  cryptotest::RandomData random(7);
  const std::string data = random.Bytes(10000);
  core::TMemoryStream stream;
  stream.WriteString(data);
  struct Case {
    int64_t position;
    int64_t size;
    std::string_view expected;  // the bytes of data that are hashed
    int64_t end_position;
  };
  const std::string_view all(data);
  const Case cases[] = {
      {5000, -1, all, 10000},                    // negative: the whole stream from 0
      {0, 0, {}, 0},                             // nothing
      {100, 4096, all.substr(100, 4096), 4196},  // exactly one block
      {100, 5000, all.substr(100, 5000), 5100},  // a partial second block
      {9000, 5000, all.substr(9000), 10000},     // more than remains
      {10000, 10, {}, 10000},                    // at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    SCOPED_TRACE(c.size);
    stream.SetPosition(c.position);
    EXPECT_EQ(sha1.CalcStream(nullptr, stream, c.size), sha1.CalcString(nullptr, c.expected));
    EXPECT_EQ(stream.GetPosition(), c.end_position);
  }
}

TEST(HashClass, CalcFileMatchesTheSystemDigestTools) {
  quilltest::TempDir dir;
  cryptotest::RandomData random(11);
  const std::string path = dir.file("data.bin");
  quilltest::WriteFileBytes(path, random.Bytes(300000));
  const std::string quoted = cryptotest::ShellQuote(path);
  uint8_t md5[16], sha1[20];
  THash_MD5::Class().CalcFile(md5, path);
  THash_SHA1::Class().CalcFile(sha1, path);
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(md5), 16)),
            cryptotest::CommandOutput("md5sum " + quoted));
  EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(sha1), 20)),
            cryptotest::CommandOutput("sha1sum " + quoted));
  // Others may hold the file open for writing meanwhile (no share lock).
  core::TFileStream writer(path, core::fmOpenReadWrite | core::fmShareExclusive);
  EXPECT_NE(THash_MD5::Class().CalcFile(nullptr, path), "");
  EXPECT_EQ(quilltest::MessageOf([&] {
              THash_MD5::Class().CalcFile(nullptr, dir.file("none"));
            }).rfind("EFOpenError: ", 0),
            0u);
}

// Builds a T in the test's own storage, so that its bytes stay readable after
// its destructor has run, and checks that the digest reads as zeros then.
template <class T>
void ExpectDigestWiped() {
  SCOPED_TRACE(std::string(T::StaticClassName));
  alignas(T) unsigned char storage[sizeof(T)];
  T* hash = new (storage) T();
  hash->Init();
  hash->Calc("some data", 9);
  hash->Done();
  const size_t offset = size_t(hash->DigestKey() - storage);
  const size_t size = size_t(hash->DigestKeySize());
  ASSERT_LE(offset + size, sizeof storage);
  ASSERT_NE(std::string(reinterpret_cast<char*>(storage + offset), size), std::string(size, '\0'));
  hash->~T();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage + offset), size), std::string(size, '\0'));
}

template <class... T>
void ExpectDigestsWiped() {
  (ExpectDigestWiped<T>(), ...);
}

TEST(HashClass, DestroyingAnObjectWipesItsDigest) {
  ExpectDigestsWiped<THash_MD4, THash_MD5, THash_RipeMD128, THash_RipeMD160, THash_RipeMD256,
                     THash_RipeMD320, THash_SHA, THash_SHA1, THash_Haval256, THash_Haval224,
                     THash_Haval192, THash_Haval160, THash_Haval128, THash_Snefru,
                     THash_Sapphire320, THash_Sapphire288, THash_Sapphire256, THash_Sapphire224,
                     THash_Sapphire192, THash_Sapphire160, THash_Sapphire128>();
}

TEST(HashBits, RotateReverseAndSwap) {
  EXPECT_EQ(RotateLeftAdd(0x80000001U, 1, 1), 0x00000004U);
  EXPECT_EQ(RotateLeftAdd(0x12345678U, 0xFFFFFFFFU, 36), 0x23456780U);
  EXPECT_EQ(RotateLeftAdd(0x12345678U, 0, 0), 0x12345678U);
  const struct {
    uint32_t in, out;
  } reverse[] = {{0x00000001U, 0x80000000U},
                 {0x80000000U, 0x00000001U},
                 {0x12345678U, 0x1E6A2C48U},
                 {0xFFFF0000U, 0x0000FFFFU},
                 {0, 0}};
  for (const auto& c : reverse) EXPECT_EQ(ReverseBits32(c.in), c.out) << std::hex << c.in;

  unsigned char source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char dest[9] = {};
  SwapWordBuffer(source, dest, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 9), std::string("\4\3\2\1\10\7\6\5\0", 9));
  SwapWordBuffer(source + 1, source + 1, 2);  // in place, unaligned
  EXPECT_EQ(std::string(reinterpret_cast<char*>(source), 9),
            std::string("\1\5\4\3\2\11\10\7\6", 9));
}

TEST(HashText, BufferToBase64AndHex) {
  const struct {
    std::string data;
    std::string base64, hex;
  } cases[] = {
      {"", "", ""},
      {std::string(1, '\0'), "AA==", "00"},
      {std::string(3, '\0'), "AAAA", "000000"},
      {std::string("\x00\xAB", 2), "AKs=", "00ab"},
      {"\xFB\xFF", "+/8=", "fbff"},
      {"abcd", "YWJjZA==", "61626364"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BufferToBase64(c.data), c.base64);
    EXPECT_EQ(BufferToBase64(c.data.data(), int64_t(c.data.size())), c.base64);
    EXPECT_EQ(BufferToHex(c.data.data(), int64_t(c.data.size())), c.hex);
  }
  // Null data, a zero length, and a negative length (up to the first zero).
  EXPECT_EQ(BufferToBase64(nullptr, 5), "");
  EXPECT_EQ(BufferToHex("abc", 0), "");
  EXPECT_EQ(BufferToHex("ab\0cd", -1), "6162");
  EXPECT_EQ(BufferToBase64("ab\0cd", -1), "YWI=");
}

TEST(HashText, Base64ToBufferLaxRule) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"AA==", std::string(1, '\0')},
      {"AAAA", std::string(3, '\0')},
      {"YWJjZA==", "abcd"},
      {"YWJjZA", "abcd"},  // filled up with "=" to a multiple of 4
      {"YWI", "ab"},
      {"+/8=", "\xFB\xFF"},  // "/" is 63, as is every foreign character
      {"+*8=", "\xFB\xFF"},
      {"////", "\xFF\xFF\xFF"},
      {"YW\nJ", "a\x6F\xC9"},  // a line break counts 63, it is not skipped
      {"A===", ""},            // a group drops one byte per pad
      {"====", ""},
      {"QQ==QQ==", "AA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64ToBuffer(c.text), c.bytes);
    EXPECT_EQ(Base64ToBuffer(c.text.data(), int64_t(c.text.size())), c.bytes);
  }
  EXPECT_EQ(Base64ToBuffer(nullptr, 4), "");
  EXPECT_EQ(Base64ToBuffer("YWJjZA==", 4), "abc");
  EXPECT_EQ(Base64ToBuffer("YWJj", -1), "abc");
  // Base64ToBuffer reverses BufferToBase64 on any bytes.
  cryptotest::RandomData random(3);
  for (size_t len = 0; len < 70; ++len) {
    const std::string data = random.Bytes(len);
    EXPECT_EQ(Base64ToBuffer(BufferToBase64(data)), data);
  }
}

TEST(HashText, HexToBufferRule) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"00ab", std::string("\x00\xAB", 2)},
      {"00AB", std::string("\x00\xAB", 2)},
      {"fF", "\xFF"},
      {"abc", "\xAB\xC0"},  // an odd count: the last low nibble is 0
      {"1", "\x10"},
      {"GZ", "\x23"},  // not rejected: G 16, Z 35 give 16 * 16 + 35 mod 256
      {"!!", "\x01"},  // '!' is 33 - 48 = -15: -15 * 16 - 15 mod 256
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexToBuffer(c.text), c.bytes);
    EXPECT_EQ(HexToBuffer(c.text.data(), int64_t(c.text.size())), c.bytes);
  }
  EXPECT_EQ(HexToBuffer(nullptr, 2), "");
  EXPECT_EQ(HexToBuffer("4142", -1), "AB");
  EXPECT_EQ(HexToBuffer("414243", 4), "AB");
}
