// The Blowfish string protection: Base64 of Blowfish in cmCTS under the
// SHA-1 of the key text, and back.
#include <gtest/gtest.h>

#include <string>

#include "core/Base64.h"
#include "crypto/Cipher.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;

TEST(BlowfishString, EmptyDataGivesEmptyTextWhateverTheKey) {
  for (const char* key : {"", "store key"}) {
    EXPECT_EQ(BlowfishString(key, "", true), "");
    EXPECT_EQ(BlowfishString(key, "", false), "");
  }
}

TEST(BlowfishString, RoundTripsAndDependsOnlyOnKeyAndData) {
  cryptotest::RandomData random(6);
  for (size_t len : {1u, 7u, 8u, 10u, 100u}) {
    const std::string data = random.Bytes(len);
    const std::string text = BlowfishString("store key", data, true);
    EXPECT_EQ(text, BlowfishString("store key", data, true));
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789+/="),
              std::string::npos);
    EXPECT_EQ(BlowfishString("store key", text, false), data);
    // Another key gives bytes of the same length that differ.
    const std::string other = BlowfishString("other key", text, false);
    EXPECT_EQ(other.size(), len);
    EXPECT_NE(other, data);
  }
  // 10 bytes: one block and a 2-byte tail, 16 Base64 characters.
  EXPECT_EQ(BlowfishString("k", "0123456789", true).size(), 16u);
}

TEST(BlowfishString, IsBlowfishKeyedFromTheKeyText) {
  // An empty key is allowed: the cipher key is the SHA-1 of zero bytes.
  TCipher_Blowfish cipher;
  cipher.InitKey("", nullptr);
  const std::string data = "private key material";
  EXPECT_EQ(BlowfishString("", data, true), core::EncodeBase64(cipher.EncodeString(data), ""));
  // Decoding skips what is not Base64 (line breaks, blanks, stray marks).
  const std::string text = BlowfishString("k", data, true);
  std::string noisy;
  for (size_t i = 0; i < text.size(); ++i)
    noisy += (i % 5 == 0 ? " \r\n!" : "") + text.substr(i, 1);
  EXPECT_EQ(BlowfishString("k", noisy, false), data);
}
