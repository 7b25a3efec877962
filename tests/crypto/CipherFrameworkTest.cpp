// The cipher framework: the five modes against OpenSSL 3's EVP (directly or
// recomputed from its ECB primitive with the modes' own rules), keying and
// its errors, strings, streams with the key check, files, the self test's
// independence from StrictKeySize, and wiping.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Streams.h"
#include "crypto/Cipher.h"
#include "crypto/Hash.h"
#include "tests/crypto/CipherTestSupport.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace crypto;
using cryptotest::ToHex;
using cryptotest::Unhex;

namespace {

// OpenSSL's cipher Name (EVP, no padding) over Data.
std::string OpenSSLCode(const char* Name, std::string_view Key, std::string_view IV,
                        std::string_view Data, bool Encoding) {
  cryptotest::LoadLegacyProviders();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, Name, nullptr);
  if (cipher == nullptr) return "no such cipher";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, Encoding ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, int(Key.size()));
  EVP_CipherInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(Key.data()),
                     IV.empty() ? nullptr : reinterpret_cast<const unsigned char*>(IV.data()),
                     Encoding ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(Data.size() + 64, '\0');
  int len = 0, tail = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(Data.data()), int(Data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  out.resize(size_t(len + tail));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// One block through OpenSSL's ECB primitive Name.
std::string Block(const char* Name, std::string_view Key, std::string_view In) {
  return OpenSSLCode(Name, Key, "", In, true);
}

std::string Xor(std::string_view A, std::string_view B) {
  std::string out(A.size(), '\0');
  for (size_t i = 0; i < A.size(); ++i) out[i] = char(A[i] ^ B[i]);
  return out;
}

// The modes' own rules over OpenSSL's ECB primitive, for the checks of the
// modes OpenSSL lacks: cmCTS (whole blocks chained through the running xor,
// the tail coded with E(F)) and the 8-bit cmOFB.
std::string ReferenceCTS(const char* Name, std::string_view Key, std::string F,
                         std::string_view Data) {
  const size_t n = F.size();
  std::string out;
  size_t pos = 0;
  for (; pos + n <= Data.size(); pos += n) {
    const std::string c = Block(Name, Key, Xor(Data.substr(pos, n), F));
    out += c;
    F = Xor(c, F);
  }
  if (pos < Data.size()) out += Xor(Data.substr(pos), Block(Name, Key, F));
  return out;
}

std::string ReferenceOFB8(const char* Name, std::string_view Key, std::string F,
                          std::string_view Data) {
  std::string out;
  for (char c : Data) {
    const char k = Block(Name, Key, F)[0];
    out += char(c ^ k);
    F = F.substr(1) + k;
  }
  return out;
}

// A keyed AES-192 cipher in Mode with an explicit initial vector.
std::unique_ptr<TCipher> Aes192(TCipherMode Mode, const std::string& Key, const std::string& IV) {
  std::unique_ptr<TCipher> cipher = TCipher_Rijndael::Class().Create();
  cipher->SetMode(Mode);
  cipher->Init(Key.data(), int64_t(Key.size()), IV.data());
  return cipher;
}

}  // namespace

TEST(CipherModes, AgreeWithOpenSSL) {
  cryptotest::RandomData random(192);
  for (int round = 0; round < 8; ++round) {
    const std::string key = random.Bytes(24), iv = random.Bytes(16);
    const std::string blocks = random.Bytes(16 * (1 + random.Below(20)));
    const std::string any = random.Bytes(1 + random.Below(300));
    EXPECT_EQ(ToHex(Aes192(cmCBC, key, iv)->EncodeString(blocks)),
              ToHex(OpenSSLCode("AES-192-CBC", key, iv, blocks, true)));
    EXPECT_EQ(ToHex(Aes192(cmECB, key, iv)->EncodeString(blocks)),
              ToHex(OpenSSLCode("AES-192-ECB", key, "", blocks, true)));
    EXPECT_EQ(ToHex(Aes192(cmCFB, key, iv)->EncodeString(any)),
              ToHex(OpenSSLCode("AES-192-CFB8", key, iv, any, true)));
    EXPECT_EQ(ToHex(Aes192(cmCFB, key, iv)->DecodeString(any)),
              ToHex(OpenSSLCode("AES-192-CFB8", key, iv, any, false)));
    EXPECT_EQ(ToHex(Aes192(cmCTS, key, iv)->EncodeString(any)),
              ToHex(ReferenceCTS("AES-192-ECB", key, iv, any)));
    EXPECT_EQ(ToHex(Aes192(cmOFB, key, iv)->EncodeString(any)),
              ToHex(ReferenceOFB8("AES-192-ECB", key, iv, any)));
  }
}

TEST(CipherModes, ChainedModesOfTheEightByteClassesAgreeWithOpenSSL) {
  // Blowfish and CAST-128 chain their whole blocks in a loop of their own;
  // triple DES runs the framework's loop. Both rounds counts of CAST-128.
  struct Case {
    const TCipherClass& cls;
    const char* cbc;
    const char* ecb;
    size_t key_size;
  };
  const Case cases[] = {
      {TCipher_Blowfish::Class(), "BF-CBC", "BF-ECB", 16},
      {TCipher_Blowfish::Class(), "BF-CBC", "BF-ECB", 56},
      {TCipher_Cast128::Class(), "CAST5-CBC", "CAST5-ECB", 16},
      {TCipher_Cast128::Class(), "CAST5-CBC", "CAST5-ECB", 10},
      {TCipher_3DES::Class(), "DES-EDE3-CBC", "DES-EDE3-ECB", 24},
  };
  cryptotest::RandomData random(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cbc) + " " + std::to_string(c.key_size));
    const std::string key = random.Bytes(c.key_size), iv = random.Bytes(8);
    const std::string blocks = random.Bytes(8 * (2 + random.Below(40)));
    const std::string any = random.Bytes(1 + random.Below(300));
    auto keyed = [&](TCipherMode Mode) {
      std::unique_ptr<TCipher> cipher = c.cls.Create();
      cipher->SetMode(Mode);
      cipher->Init(key.data(), int64_t(key.size()), iv.data());
      return cipher;
    };
    const std::string cbc = OpenSSLCode(c.cbc, key, iv, blocks, true);
    EXPECT_EQ(ToHex(keyed(cmCBC)->EncodeString(blocks)), ToHex(cbc));
    EXPECT_EQ(ToHex(keyed(cmCBC)->DecodeString(cbc)), ToHex(blocks));
    // In place, in two calls split at a block boundary.
    const std::unique_ptr<TCipher> cipher = keyed(cmCBC);
    std::string in_place = cbc;
    const int64_t first = 8 * int64_t(1 + random.Below(blocks.size() / 8 - 1));
    cipher->DecodeBuffer(in_place.data(), in_place.data(), first);
    cipher->DecodeBuffer(in_place.data() + first, in_place.data() + first,
                         int64_t(in_place.size()) - first);
    EXPECT_EQ(ToHex(in_place), ToHex(blocks));
    // cmCTS, the tail coded with E(F) of the chained register.
    const std::string cts = keyed(cmCTS)->EncodeString(any);
    EXPECT_EQ(ToHex(cts), ToHex(ReferenceCTS(c.ecb, key, iv, any)));
    EXPECT_EQ(ToHex(keyed(cmCTS)->DecodeString(cts)), ToHex(any));
  }
}

TEST(CipherModes, BlowfishSelfTestValueIsBfEcbWithTheCTSRule) {
  // The key is the class name; the initial vector E(FF x 8).
  const std::string key = "TCipher_Blowfish";
  const std::string iv = Block("BF-ECB", key, std::string(8, '\xFF'));
  const std::string input(reinterpret_cast<const char*>(HashTestInput()), 32);
  EXPECT_EQ(
      ToHex(ReferenceCTS("BF-ECB", key, iv, input)),
      ToHex(std::string(reinterpret_cast<const char*>(TCipher_Blowfish::StaticTestVector()), 32)));
}

TEST(CipherModes, SplittingAtBlockBoundariesOrAnywhereInTheByteModes) {
  cryptotest::RandomData random(5);
  const std::string data = random.Bytes(101);
  for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
    SCOPED_TRACE(int(mode));
    TCipher_Cast256 cipher;
    cipher.SetMode(mode);
    cipher.InitKey("split", nullptr);
    const std::string whole = cipher.EncodeString(data);
    cipher.Done();
    const bool bytewise = mode == cmCFB || mode == cmOFB;
    std::string pieces;
    size_t pos = 0;
    for (size_t n : {16u, 32u, 0u, 48u}) {
      const size_t len = bytewise ? n - n / 3 : n;
      pieces += cipher.EncodeString(data.substr(pos, len));
      pos += len;
    }
    pieces += cipher.EncodeString(data.substr(pos));
    EXPECT_EQ(ToHex(pieces), ToHex(whole));
  }
}

TEST(CipherModes, ECBTailIsInvertible) {
  // A tail in cmECB is coded with the cmCBC tail rule (the first r bytes of
  // E(F)), so decoding restores it; whole blocks stay plain ECB.
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f1011121314151617");
  const std::string iv(16, '\x5A');
  const std::string data = "0123456789abcdef0123456789abcdefTAIL!";
  const std::string coded = Aes192(cmECB, key, iv)->EncodeString(data);
  EXPECT_EQ(coded.substr(0, 32), OpenSSLCode("AES-192-ECB", key, "", data.substr(0, 32), true));
  EXPECT_EQ(coded.substr(32), Xor(data.substr(32), Block("AES-192-ECB", key, iv)));
  EXPECT_EQ(Aes192(cmECB, key, iv)->DecodeString(coded), data);
}

TEST(CipherFramework, CodingBeforeKeyingRaisesCode3) {
  TCipher_Cast256 cipher;
  char out[4];
  try {
    cipher.EncodeBuffer("abcd", out, 4);
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_EQ(e.Message(), "TCipher_Cast256 is not initialized call Init() or InitKey() before.");
  }
  // After Protect again, and for the empty string too.
  cipher.InitKey("k", nullptr);
  EXPECT_EQ(cipher.EncodeString("").size(), 0u);
  cipher.Protect();
  EXPECT_FALSE(cipher.Initialized());
  EXPECT_EQ(quilltest::MessageOf([&] { cipher.EncodeString(""); }),
            "ECipherException: TCipher_Cast256 is not initialized call Init() or InitKey() "
            "before.");
  core::TMemoryStream source, dest;
  source.WriteString("data");
  EXPECT_THROW(cipher.EncodeStream(&source, &dest, -1), ECipherException);
  EXPECT_EQ(dest.GetSize(), 0);
}

TEST(CipherFramework, LongKeysAreCutOrRefusedUnderStrictKeySize) {
  const std::string key(20, 'k');
  TCipher_1DES cut;
  cut.SetMode(cmECB);
  cut.Init(key.data(), 20, nullptr);
  EXPECT_EQ(cut.EncodeString("12345678"),
            ciphertest::EcbEncode(TCipher_1DES::Class(), key.substr(0, 8), "12345678"));
  StrictKeySize = true;
  TCipher_1DES strict;
  try {
    strict.Init(key.data(), 20, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_EQ(e.Message(),
              "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_1DES must be to "
              "0-8 bytes");
  }
  EXPECT_FALSE(strict.Initialized());
  // The self test keys its own instance without the check and leaves the
  // switch as it was.
  EXPECT_TRUE(TCipher_Cast256::Class().SelfTest());
  EXPECT_TRUE(StrictKeySize);
  StrictKeySize = false;
}

TEST(CipherFrameworkThreaded, SelfTestsRaceNoKeyingUnderStrictKeySize) {
  // One thread runs self tests while another keys with StrictKeySize on:
  // every long key is refused, every self test passes.
  StrictKeySize = true;
  std::atomic<int> refused{0}, passed{0};
  std::thread tester([&] {
    for (int i = 0; i < 50; ++i) passed += TCipher_1DES::Class().SelfTest() ? 1 : 0;
  });
  std::thread keyer([&] {
    const std::string key(20, 'k');
    for (int i = 0; i < 50; ++i) {
      TCipher_1DES cipher;
      try {
        cipher.Init(key.data(), 20, nullptr);
      } catch (const ECipherException&) {
        ++refused;
      }
    }
  });
  tester.join();
  keyer.join();
  StrictKeySize = false;
  EXPECT_EQ(passed, 50);
  EXPECT_EQ(refused, 50);
}

TEST(CipherFramework, KeyingEdgeCases) {
  // An empty password keys with the digest of zero bytes.
  TCipher_Cast256 empty;
  empty.SetMode(cmECB);
  empty.InitKey("", nullptr);
  std::string digest(20, '\0');
  THash_SHA1::Class().CalcString(digest.data(), "");
  EXPECT_EQ(empty.EncodeString(std::string(16, 'x')),
            ciphertest::EcbEncode(TCipher_Cast256::Class(), digest, std::string(16, 'x')));

  // Two ciphers keyed alike without a vector share E(FF ...) as Vector.
  TCipher_Blowfish a, b;
  a.Init("same key", 8, nullptr);
  b.Init("same key", 8, nullptr);
  EXPECT_EQ(std::memcmp(a.Vector(), b.Vector(), 8), 0);
  EXPECT_EQ(
      ToHex(std::string(reinterpret_cast<const char*>(a.Vector()), 8)),
      ToHex(ciphertest::EcbEncode(TCipher_Blowfish::Class(), "same key", std::string(8, '\xFF'))));

  // Coding zero bytes leaves the feedback alone; Done restores it after
  // coding.
  const std::string before(reinterpret_cast<const char*>(a.Feedback()), 8);
  a.EncodeBuffer("", nullptr, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Feedback()), 8), before);
  const std::string first = a.EncodeString("twenty bytes of data");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(a.Feedback()), 8), before);
  a.Done();
  EXPECT_EQ(a.EncodeString("twenty bytes of data"), first);

  // Setting the hash class it already has keeps the hash object; another
  // class replaces it.
  THash* hash = &a.Hash();
  a.SetHashClass(THash_SHA1::Class());
  EXPECT_EQ(&a.Hash(), hash);
  a.SetHashClass(THash_MD5::Class());
  EXPECT_EQ(a.Hash().DigestKeySize(), 16);
}

TEST(CipherFramework, StringsKeepTheirLengthAndDecodeAfterDone) {
  TCipher_Cast256 cipher;
  cipher.InitKey("packer password", nullptr);
  const std::string data = "20 bytes of entry..";
  const std::string coded = cipher.EncodeString(data + "!");
  EXPECT_EQ(coded.size(), 20u);  // one block and a 4-byte tail
  cipher.Done();
  EXPECT_EQ(cipher.DecodeString(coded), data + "!");
}

namespace {

// A keyed cipher with the stream key check on.
std::unique_ptr<TCipher> CheckedCipher(const TCipherClass& Class, const std::string& Password) {
  std::unique_ptr<TCipher> cipher = Class.Create();
  cipher->InitKey(Password, nullptr);
  cipher->SetStoreKeyCheck(true);
  return cipher;
}

std::string StreamText(core::TMemoryStream& Stream) {
  return Stream.DataString();
}

}  // namespace

TEST(CipherStreams, TwoStreamsAndOneStreamWithTheKeyCheck) {
  cryptotest::RandomData random(4096);
  for (const TCipherClass* cls : {&TCipher_Cast256::Class(), &TCipher_3TDES::Class()}) {
    for (size_t len : {0u, 5u, 4096u, 4097u, 9000u}) {
      SCOPED_TRACE(std::string(cls->ClassName()) + " " + std::to_string(len));
      const std::string data = random.Bytes(len);
      // Two streams: the coded digest in front, then the data coded in
      // chunks of 4096 bytes.
      core::TMemoryStream source, coded;
      source.WriteString(data);
      std::unique_ptr<TCipher> cipher = CheckedCipher(*cls, "pw");
      cipher->EncodeStream(&source, &coded, -1);
      ASSERT_EQ(coded.GetSize(), int64_t(len) + 20);
      std::string chunks;
      cipher->Done();
      for (size_t pos = 0; pos < len; pos += 4096) {
        chunks += cipher->EncodeString(data.substr(pos, 4096));
      }
      EXPECT_EQ(ToHex(StreamText(coded).substr(20)), ToHex(chunks));
      // One stream in place gives the same bytes.
      core::TMemoryStream inplace;
      inplace.WriteString(data);
      std::unique_ptr<TCipher> same = CheckedCipher(*cls, "pw");
      same->EncodeStream(&inplace, nullptr, -1);
      EXPECT_EQ(ToHex(StreamText(inplace)), ToHex(StreamText(coded)));
      // And back, in place and into another stream.
      std::unique_ptr<TCipher> reader = CheckedCipher(*cls, "pw");
      reader->DecodeStream(&inplace, nullptr, -1);
      EXPECT_EQ(StreamText(inplace), data);
      core::TMemoryStream plain;
      reader->Done();
      reader->DecodeStream(&coded, &plain, -1);
      EXPECT_EQ(StreamText(plain), data);
    }
  }
}

TEST(CipherStreams, OneStreamMovesTheRestAlong) {
  // Coding the first DataSize bytes in place with the key check moves the
  // rest of the stream forward by the check's length, and decoding moves it
  // back and cuts the stream.
  const std::string data(5000, 'd'), rest = "uncoded tail";
  core::TMemoryStream stream;
  stream.WriteString(data + rest);
  stream.SetPosition(0);
  CheckedCipher(TCipher_Blowfish::Class(), "pw")->EncodeStream(&stream, nullptr, 5000);
  EXPECT_EQ(stream.GetSize(), int64_t(data.size() + rest.size() + 20));
  EXPECT_EQ(StreamText(stream).substr(5020), rest);
  stream.SetPosition(0);
  CheckedCipher(TCipher_Blowfish::Class(), "pw")->DecodeStream(&stream, nullptr, 5000);
  EXPECT_EQ(StreamText(stream), data + rest);
}

TEST(CipherStreams, AWrongKeyRaisesCode1BeforeWriting) {
  core::TMemoryStream source, coded, out;
  source.WriteString("secret data");
  CheckedCipher(TCipher_Cast256::Class(), "right")->EncodeStream(&source, &coded, -1);
  try {
    CheckedCipher(TCipher_Cast256::Class(), "wrong")->DecodeStream(&coded, &out, -1);
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 1);
    EXPECT_EQ(e.Message(), "Encryptionkey is invalid");
  }
  EXPECT_EQ(out.GetSize(), 0);
  // Without the key check a wrong key gives wrong bytes of the right length.
  std::unique_ptr<TCipher> plain = TCipher_Cast256::Class().Create();
  plain->InitKey("wrong", nullptr);
  coded.SetPosition(0);
  plain->DecodeStream(&coded, &out, -1);
  EXPECT_EQ(out.GetSize(), coded.GetSize());
  // A null source does nothing.
  plain->EncodeStream(nullptr, &out, -1);
}

TEST(CipherFiles, IntoAnotherFileAndInPlace) {
  quilltest::TempDir dir;
  const std::string source = dir.file("plain"), coded = dir.file("coded"), back = dir.file("back");
  const std::string data(10000, 'p');
  quilltest::WriteFileBytes(source, data);
  quilltest::WriteFileBytes(back, std::string(20000, 'o'));  // longer: cut after writing
  TCipher_Cast256 cipher;
  cipher.InitKey("file", nullptr);
  cipher.EncodeFile(source, coded);
  cipher.Done();
  cipher.DecodeFile(coded, back);
  EXPECT_EQ(quilltest::ReadFileBytes(back), data);
  // In place: an empty destination or the same name.
  cipher.Done();
  cipher.EncodeFile(source, "  ");
  EXPECT_EQ(quilltest::ReadFileBytes(source), quilltest::ReadFileBytes(coded));
  cipher.Done();
  cipher.DecodeFile(source, source);
  EXPECT_EQ(quilltest::ReadFileBytes(source), data);
  EXPECT_THROW(cipher.EncodeFile(dir.file("missing"), coded), core::EFOpenError);
}

namespace {

std::atomic<size_t> released_bytes{0}, released_nonzero{0};

void CountRelease(const uint8_t* Data, size_t Size) {
  released_bytes += Size;
  released_nonzero += size_t(std::count_if(Data, Data + Size, [](uint8_t b) { return b != 0; }));
}

}  // namespace

TEST(CipherFramework, ProtectAndDestructionWipeEverySecret) {
  // Protect: flags cleared, Vector and Feedback 0xFF.
  TCipher_Blowfish cipher;
  cipher.InitKey("wipe me", nullptr);
  cipher.EncodeString("some data to code");
  cipher.Protect();
  EXPECT_FALSE(cipher.Initialized());
  EXPECT_FALSE(cipher.GetFlag(TCipher::KeyFromPasswordFlag));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cipher.Vector()), 8), std::string(8, '\xFF'));
  // Destruction: every buffer is zero when its storage goes (seen through
  // the release hook).
  crypto::testing::SetCipherReleaseHook(CountRelease);
  {
    TCipher_Cast256 keyed;
    keyed.InitKey("secret", nullptr);
    keyed.EncodeString("data");
  }
  crypto::testing::SetCipherReleaseHook(nullptr);
  EXPECT_EQ(released_bytes, 16u * 3 + 384u);
  EXPECT_EQ(released_nonzero, 0u);
}
