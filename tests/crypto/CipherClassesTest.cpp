// The cipher algorithm classes against the published vectors of their
// algorithms, against Crypto++ and OpenSSL as independent implementations of
// the block transforms taken unchanged from their publications, and each
// class's self test and round trips in every mode.
#include <cryptopp/3way.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/gost.h>
#include <cryptopp/mars.h>
#include <cryptopp/rc5.h>
#include <cryptopp/rc6.h>
#include <cryptopp/shark.h>
#include <cryptopp/skipjack.h>
#include <cryptopp/square.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Cipher.h"
#include "crypto/CipherTables.h"
#include "crypto/Hash.h"
#include "crypto/SHADigests.h"
#include "tests/crypto/CipherTestSupport.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using ciphertest::AllCipherClasses;
using ciphertest::EcbDecode;
using ciphertest::EcbEncode;
using cryptotest::ToHex;
using cryptotest::Unhex;

namespace {

// Every 32-bit word of Data with its bytes reversed.
std::string SwapWords(std::string Data) {
  SwapWordBuffer(Data.data(), Data.data(), int32_t(Data.size() / 4));
  return Data;
}

// Crypto++'s encoding of Data (whole blocks) with cipher T under Key.
template <class T>
std::string CryptoPPEncode(std::string_view Key, std::string_view Data) {
  typename T::Encryption cipher(reinterpret_cast<const CryptoPP::byte*>(Key.data()), Key.size());
  std::string out(Data.size(), '\0');
  for (size_t pos = 0; pos < Data.size(); pos += cipher.BlockSize()) {
    cipher.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(Data.data() + pos),
                        reinterpret_cast<CryptoPP::byte*>(out.data() + pos));
  }
  return out;
}

// Crypto++'s RC5 with this library's default of 12 rounds.
std::string CryptoPPRC5(std::string_view Key, std::string_view Data) {
  CryptoPP::RC5::Encryption cipher(reinterpret_cast<const CryptoPP::byte*>(Key.data()), Key.size(),
                                   12);
  std::string out(Data.size(), '\0');
  for (size_t pos = 0; pos < Data.size(); pos += 8) {
    cipher.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(Data.data() + pos),
                        reinterpret_cast<CryptoPP::byte*>(out.data() + pos));
  }
  return out;
}

// How the oracle's bytes map to ours: the same; each 32-bit word reversed
// (its words big-endian where ours are little-endian); the key and each
// 8-byte block reversed (its SKIPJACK, as NIST's example shows).
enum TByteMap { kSame, kSwapWords, kReverseKeyAndBlocks };

std::string Reversed(std::string S, size_t Unit) {
  for (size_t pos = 0; pos < S.size(); pos += Unit) {
    std::reverse(S.begin() + long(pos), S.begin() + long(std::min(S.size(), pos + Unit)));
  }
  return S;
}

// A class, its oracle, the key lengths to try and the byte map.
struct OracleCase {
  const TCipherClass& cls;
  std::string (*oracle)(std::string_view Key, std::string_view Data);
  std::vector<size_t> key_sizes;
  TByteMap map;
};

std::string OracleEncode(const OracleCase& Case, const std::string& Key, const std::string& Data) {
  switch (Case.map) {
    case kSwapWords:
      return SwapWords(Case.oracle(SwapWords(Key), SwapWords(Data)));
    case kReverseKeyAndBlocks:
      return Reversed(Case.oracle(Reversed(Key, Key.size()), Reversed(Data, 8)), 8);
    default:
      return Case.oracle(Key, Data);
  }
}

}  // namespace

TEST(CipherVectors, PublishedKnownAnswers) {
  // Whole blocks through cmECB: key, plain text, cipher text (hex).
  const struct {
    const TCipherClass& cls;
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // FIPS 197 appendix C.1 to C.3.
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {TCipher_Rijndael::Class(),
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // The DES example with every step published; SP 800-67's triple DES
      // example ("The quick brown fox jump").
      {TCipher_1DES::Class(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {TCipher_3DES::Class(), "0123456789abcdef23456789abcdef01456789abcdef0123",
       "54686520717566636b2062726f776e20666f78206a756d70",
       "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
      // Blowfish (Schneier's ECB vectors).
      {TCipher_Blowfish::Class(), "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {TCipher_Blowfish::Class(), "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {TCipher_Blowfish::Class(), "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      // RFC 2144 B.1: 128-, 80- and 40-bit keys.
      {TCipher_Cast128::Class(), "0123456712345678234567893456789a", "0123456789abcdef",
       "238b4fe5847e44b2"},
      {TCipher_Cast128::Class(), "01234567123456782345", "0123456789abcdef", "eb6a711a2c02271b"},
      {TCipher_Cast128::Class(), "0123456712", "0123456789abcdef", "7ac816d16e9b302e"},
      // RFC 2612 appendix.
      {TCipher_Cast256::Class(), "2342bb9efa38542c0af75647f29f615d",
       "00000000000000000000000000000000", "c842a08972b43d20836c91d1b7530f6b"},
      {TCipher_Cast256::Class(), "2342bb9efa38542cbed0ac83940ac298bac77a7717942863",
       "00000000000000000000000000000000", "1b386c0210dcadcbdd0e41aa08a7a7e8"},
      {TCipher_Cast256::Class(), "2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604",
       "00000000000000000000000000000000", "4f6a2038286897b9c9870136553317fa"},
      // RFC 6229, 40-bit key 0102030405: a block of zeros is the key stream.
      {TCipher_RC4::Class(), "0102030405", "00000000000000000000000000000000",
       "b2396305f03dc027ccc3524a0a1118a8"},
      // RC5-32/12/16 and RC6-32/20/16 (the designers' vectors).
      {TCipher_RC5::Class(), "00000000000000000000000000000000", "0000000000000000",
       "21a5dbee154b8f6d"},
      {TCipher_RC5::Class(), "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d",
       "f7c013ac5b2b8952"},
      {TCipher_RC6::Class(), "00000000000000000000000000000000", "00000000000000000000000000000000",
       "8fc3a53656b1f778c129df4e9848a41e"},
      {TCipher_RC6::Class(), "0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
       "524e192f4715c6231f51f6367ea43f18"},
      // RFC 2994 with each 32-bit half byte-reversed: 0123456789abcdef ->
      // 8b1da5f56ab3d07c and fedcba9876543210 -> 04b68240b13be95d.
      {TCipher_Misty::Class(), "00112233445566778899aabbccddeeff", "67452301efcdab89",
       "f5a51d8b7cd0b36a"},
      {TCipher_Misty::Class(), "00112233445566778899aabbccddeeff", "98badcfe10325476",
       "4082b6045de93bb1"},
      // NIST's SKIPJACK example.
      {TCipher_Skipjack::Class(), "00998877665544332211", "33221100ddccbbaa", "2587cae27a12d300"},
      // GOST 28147-89 with the test parameter set's S-boxes, words little-endian.
      {TCipher_Gost::Class(), "be5ec2006cff9dcf52354959f1ff0cbfe95061b5a648c10387069c25997c0672",
       "0df82802b741a292", "07f9027df7f7df89"},
      {TCipher_Gost::Class(), "b385272ac8d72a5a8b344bc80363ac4d09bf58f41f540624cbcb8fdcf55307d7",
       "1354ee9c0a11cd4c", "4fb50536f960a7b1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls.ClassName()) + " key " + c.key);
    EXPECT_EQ(ToHex(EcbEncode(c.cls, Unhex(c.key), Unhex(c.plain))), c.cipher);
    EXPECT_EQ(ToHex(EcbDecode(c.cls, Unhex(c.key), Unhex(c.cipher))), c.plain);
  }
}

TEST(CipherVectors, CryptoPPAgreesOnRandomKeysAndBlocks) {
  // Crypto++'s byte order first, on published vectors: its CAST-128 as
  // RFC 2144 prints it, its SKIPJACK with key and block reversed.
  EXPECT_EQ(ToHex(CryptoPPEncode<CryptoPP::CAST128>(Unhex("0123456712345678234567893456789a"),
                                                    Unhex("0123456789abcdef"))),
            "238b4fe5847e44b2");
  EXPECT_EQ(ToHex(CryptoPPEncode<CryptoPP::SKIPJACK>(Unhex("11223344556677889900"),
                                                     Unhex("aabbccdd00112233"))),
            "00d3127ae2ca8725");
  const OracleCase cases[] = {
      {TCipher_Cast128::Class(), CryptoPPEncode<CryptoPP::CAST128>, {5, 10, 11, 16}, kSame},
      {TCipher_Cast256::Class(), CryptoPPEncode<CryptoPP::CAST256>, {16, 20, 24, 32}, kSame},
      {TCipher_Blowfish::Class(), CryptoPPEncode<CryptoPP::Blowfish>, {4, 8, 20, 56}, kSame},
      {TCipher_RC5::Class(), CryptoPPRC5, {1, 16, 32, 255}, kSame},
      {TCipher_RC6::Class(), CryptoPPEncode<CryptoPP::RC6>, {16, 24, 32}, kSame},
      {TCipher_Square::Class(), CryptoPPEncode<CryptoPP::Square>, {16}, kSame},
      {TCipher_Shark::Class(), CryptoPPEncode<CryptoPP::SHARK>, {16}, kSame},
      {TCipher_3Way::Class(), CryptoPPEncode<CryptoPP::ThreeWay>, {12}, kSwapWords},
      {TCipher_Skipjack::Class(), CryptoPPEncode<CryptoPP::SKIPJACK>, {10}, kReverseKeyAndBlocks},
      {TCipher_Gost::Class(), CryptoPPEncode<CryptoPP::GOST>, {32}, kSame},
      {TCipher_1DES::Class(), CryptoPPEncode<CryptoPP::DES>, {8}, kSame},
      {TCipher_2DES::Class(), CryptoPPEncode<CryptoPP::DES_EDE2>, {16}, kSame},
      {TCipher_3DES::Class(), CryptoPPEncode<CryptoPP::DES_EDE3>, {24}, kSame},
  };
  cryptotest::RandomData random(28);
  for (const OracleCase& c : cases) {
    const int32_t block = c.cls.Context().BufSize;
    for (size_t key_size : c.key_sizes) {
      SCOPED_TRACE(std::string(c.cls.ClassName()) + " key bytes " + std::to_string(key_size));
      for (int round = 0; round < 4; ++round) {
        const std::string key = random.Bytes(key_size);
        const std::string data = random.Bytes(size_t(block) * 3);
        const std::string expected = OracleEncode(c, key, data);
        EXPECT_EQ(ToHex(EcbEncode(c.cls, key, data)), ToHex(expected));
        EXPECT_EQ(ToHex(EcbDecode(c.cls, key, expected)), ToHex(data));
      }
    }
  }
}

namespace {

// MARS's data path with a given expanded key (Crypto++'s own key schedule
// is a later revision than this class's, so only the data path compares).
class MarsWithSchedule : public TCipher_Mars {
 public:
  void SetSchedule(const uint32_t* K) { std::memcpy(User(), K, 160); }
};

struct CryptoPPMarsKey : CryptoPP::MARS::Encryption {
  using CryptoPP::MARS::Encryption::Encryption;
  const CryptoPP::word32* Schedule() const { return m_k; }
};

}  // namespace

TEST(CipherVectors, MarsDataPathAgreesWithCryptoPP) {
  cryptotest::RandomData random(7);
  for (int round = 0; round < 20; ++round) {
    const std::string key = random.Bytes(16 + 8 * random.Below(4));
    const std::string data = random.Bytes(32);
    const CryptoPPMarsKey theirs(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
    MarsWithSchedule ours;
    ours.Init(key.data(), int64_t(key.size()), nullptr);
    ours.SetSchedule(theirs.Schedule());
    ours.SetMode(cmECB);
    const std::string coded = ours.EncodeString(data);
    EXPECT_EQ(ToHex(coded), ToHex(CryptoPPEncode<CryptoPP::MARS>(key, data)));
    ours.Done();
    EXPECT_EQ(ours.DecodeString(coded), data);
  }
}

TEST(CipherVectors, DESXIsDESBetweenTheWhiteningKeys) {
  // Crypto++'s DES-XEX3 with K2 given explicitly: K2 is derived from K and
  // K1 through the whitening table, byte by byte.
  cryptotest::RandomData random(3);
  for (int round = 0; round < 10; ++round) {
    const std::string key = random.Bytes(16);
    uint8_t b[8] = {};
    for (unsigned char x : key) {
      const uint8_t t = tables::kDesxW[b[0] ^ b[1]] ^ x;
      std::memmove(b, b + 1, 7);
      b[7] = t;
    }
    const std::string k2(reinterpret_cast<const char*>(b), 8);
    const std::string xex_key = key.substr(8, 8) + key.substr(0, 8) + k2;
    const std::string data = random.Bytes(24);
    EXPECT_EQ(ToHex(EcbEncode(TCipher_DESX::Class(), key, data)),
              ToHex(CryptoPPEncode<CryptoPP::DES_XEX3>(xex_key, data)));
  }
}

TEST(CipherVectors, TablesFromTheirRules) {
  // Blowfish's initial state is the hexadecimal digits of pi: 243F6A88 is
  // the first digits after the point, the first S-box word D1310BA6.
  EXPECT_EQ(tables::kPiWords[0], 0x243F6A88u);
  EXPECT_EQ(tables::kPiWords[18], 0xD1310BA6u);
  // NewDES's rotor table is a permutation.
  std::vector<int> seen(256);
  for (uint8_t v : tables::kNewDesRotor) ++seen[v];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
  // The Q128 table of this library: its fixed words and a check value of
  // the whole (SHA-256 of the 4096 little-endian bytes).
  const uint32_t* q = tables::Q128Table();
  EXPECT_EQ(q[0], 0xD6D92632u);
  EXPECT_EQ(q[3], 0x71654B06u);
  EXPECT_EQ(q[1023], 0x109C2D17u);
  std::string bytes(reinterpret_cast<const char*>(q), 4096);
  EXPECT_EQ(SHA256OfString(bytes, true), ciphertest::kQ128TableCheck);
}

TEST(CipherClasses, EverySelfTestPasses) {
  for (const TCipherClass* cls : AllCipherClasses()) {
    SCOPED_TRACE(std::string(cls->ClassName()));
    EXPECT_TRUE(cls->SelfTest());
  }
  // Off, every self test fails.
  HashSelfTestEnabled = false;
  EXPECT_FALSE(TCipher_Cast256::Class().SelfTest());
  HashSelfTestEnabled = true;
}

TEST(CipherClasses, RoundTripsInEveryModeAndSizeForEveryClass) {
  cryptotest::RandomData random(11);
  for (const TCipherClass* cls : AllCipherClasses()) {
    const int32_t n = cls->Context().BufSize;
    for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
      SCOPED_TRACE(std::string(cls->ClassName()) + " mode " + std::to_string(int(mode)));
      const std::unique_ptr<TCipher> cipher = cls->Create();
      cipher->SetMode(mode);
      cipher->InitKey(random.Bytes(random.Below(40)), nullptr);
      for (size_t len : {size_t(0), size_t(1), size_t(n - 1), size_t(n), size_t(3 * n + 5)}) {
        const std::string data = random.Bytes(len);
        const std::string coded = cipher->EncodeString(data);
        ASSERT_EQ(coded.size(), data.size());
        cipher->Done();
        EXPECT_EQ(cipher->DecodeString(coded), data);
        cipher->Done();
        if (len >= 4) {
          EXPECT_NE(coded, data);
        }
      }
    }
  }
}

TEST(CipherClasses, KeysTheSchedulesCannotTakeRaiseCode2) {
  // The classes whose schedules cycle over the key refuse an empty key,
  // MARS one of fewer than 4 bytes; the cipher stays unkeyed.
  const struct {
    const TCipherClass& cls;
    int64_t size;
    const char* text;
  } cases[] = {
      {TCipher_Blowfish::Class(), 0, "Keysize for TCipher_Blowfish must be to 1-56 bytes"},
      {TCipher_RC4::Class(), 0, "Keysize for TCipher_RC4 must be to 1-256 bytes"},
      {TCipher_FROG::Class(), 0, "Keysize for TCipher_FROG must be to 1-125 bytes"},
      {TCipher_SCOP::Class(), 0, "Keysize for TCipher_SCOP must be to 1-48 bytes"},
      {TCipher_Mars::Class(), 3, "Keysize for TCipher_Mars must be to 4-156 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls.ClassName()));
    const std::unique_ptr<TCipher> cipher = c.cls.Create();
    try {
      cipher->Init("abc", c.size, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.ErrorCode(), 2);
      EXPECT_EQ(e.Message(), std::string("Length from Encryptionkey is invalid.\r\n") + c.text);
    }
    EXPECT_FALSE(cipher->Initialized());
    // One byte more (or four for MARS) is taken.
    cipher->Init("abcd", c.size + 1, nullptr);
    EXPECT_TRUE(cipher->Initialized());
  }
}

TEST(CipherClasses, RoundsAreClampedAndReadAtInit) {
  TCipher_RC5 rc5;
  rc5.SetRounds(3);
  EXPECT_EQ(rc5.Rounds(), 8);
  rc5.SetRounds(99);
  EXPECT_EQ(rc5.Rounds(), 16);
  TCipher_RC6 rc6;
  rc6.SetRounds(3);
  EXPECT_EQ(rc6.Rounds(), 16);
  TCipher_TEA tea;
  EXPECT_EQ(tea.Rounds(), 16);
  tea.SetRounds(40);
  EXPECT_EQ(tea.Rounds(), 32);

  // A changed count takes effect at the next keying: RC5 with 16 rounds
  // against Crypto++'s RC5-32/16.
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f");
  const std::string block = Unhex("0011223344556677");
  rc5.SetRounds(16);
  rc5.SetMode(cmECB);
  rc5.Init(key.data(), int64_t(key.size()), nullptr);
  CryptoPP::RC5::Encryption theirs(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                                   16);
  std::string expected(8, '\0');
  theirs.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(block.data()),
                      reinterpret_cast<CryptoPP::byte*>(expected.data()));
  const std::string sixteen = rc5.EncodeString(block);
  EXPECT_EQ(ToHex(sixteen), ToHex(expected));
  rc5.SetRounds(8);
  rc5.Done();
  EXPECT_EQ(rc5.EncodeString(block), sixteen);  // still 16 until Init
  // TEA with 32 cycles differs from 16.
  TCipher_TEA tea32;
  tea32.SetRounds(32);
  tea32.SetMode(cmECB);
  tea32.Init(key.data(), 16, nullptr);
  TCipher_TEA tea16;
  tea16.SetMode(cmECB);
  tea16.Init(key.data(), 16, nullptr);
  EXPECT_NE(tea32.EncodeString(block), tea16.EncodeString(block));
}

TEST(CipherClasses, KeyDerivedByInitKeyRunsTheExpectedSchedules) {
  // The 20-byte SHA-1 key of InitKey: AES-192 with four zero bytes,
  // CAST-256 padded to 32 bytes, CAST-128 its first 16 bytes, DES its first
  // 8, SKIPJACK its first 10.
  std::string key(20, '\0');
  THash_SHA1::Class().CalcString(key.data(), "password");
  const std::string block(48, 'x');
  const struct {
    const TCipherClass& cls;
    std::string key;
  } cases[] = {
      {TCipher_Rijndael::Class(), key + std::string(4, '\0')},
      {TCipher_Cast256::Class(), key + std::string(12, '\0')},
      {TCipher_Cast128::Class(), key.substr(0, 16)},
      {TCipher_1DES::Class(), key.substr(0, 8)},
      {TCipher_Skipjack::Class(), key.substr(0, 10)},
      {TCipher_Twofish::Class(), key + std::string(4, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls.ClassName()));
    const std::unique_ptr<TCipher> derived = c.cls.Create();
    derived->SetMode(cmECB);
    derived->InitKey("password", nullptr);
    EXPECT_EQ(derived->EncodeString(block), EcbEncode(c.cls, c.key, block));
  }
}

TEST(CipherClasses, KeystreamClassesRestartAtDone) {
  for (const TCipherClass* cls :
       {&TCipher_RC4::Class(), &TCipher_SCOP::Class(), &TCipher_Sapphire::Class()}) {
    SCOPED_TRACE(std::string(cls->ClassName()));
    const std::unique_ptr<TCipher> cipher = cls->Create();
    cipher->InitKey("key", nullptr);
    const std::string data(300, 'a');
    const std::string first = cipher->EncodeString(data);
    const std::string again = cipher->EncodeString(data);
    EXPECT_NE(first, again);  // the keystream moved on
    cipher->Done();
    EXPECT_EQ(cipher->EncodeString(data), first);
  }
}

TEST(CipherClasses, ThreeTDESNeverMixesItsThirdSubBlock) {
  // Changing the third 8-byte sub-block changes only the third sub-block of
  // the output: only words 1 and 2 are exchanged between the stages.
  const std::string key = Unhex("0123456789abcdef23456789abcdef01456789abcdef0123");
  std::string a(24, 'a'), b = a;
  b[20] = 'b';
  const std::string ca = EcbEncode(TCipher_3TDES::Class(), key, a);
  const std::string cb = EcbEncode(TCipher_3TDES::Class(), key, b);
  EXPECT_EQ(ca.substr(0, 16), cb.substr(0, 16));
  EXPECT_NE(ca.substr(16), cb.substr(16));
  // The third sub-block alone is triple DES.
  EXPECT_EQ(ca.substr(16), EcbEncode(TCipher_3DES::Class(), key, a.substr(16)));
}
