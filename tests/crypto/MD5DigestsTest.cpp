// The MD5 routines: one-shot digests, file and stream ranges, saved contexts,
// HMAC-MD5 and the nested digest, against RFC 1321 and RFC 2202, OpenSSL, and
// md5sum, dd and openssl on files.
#include <gtest/gtest.h>

#include <string>

#include "core/Base64.h"
#include "core/Streams.h"
#include "crypto/DigestUnit.h"
#include "crypto/Hash.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/TempDir.h"

using namespace crypto;
using cryptotest::ToHex;
using cryptotest::Unhex;

TEST(MD5Routines, DigestsOfStringsAndBuffers) {
  EXPECT_EQ(MD5OfString("", true), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5OfString("abc", true), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5OfString("abc", false), Unhex("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(MD5OfString(cryptotest::MillionA(), true), "7707d6ae4e027c70eea2a935c2296f21");
  cryptotest::RandomData random(1);
  for (size_t len : {0u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
    const std::string data = random.Bytes(len);
    EXPECT_EQ(MD5OfBuffer(data.data(), int32_t(len), true), MD5OfString(data, true)) << len;
    EXPECT_EQ(MD5OfString(data, false), cryptotest::OpenSSLDigest("MD5", data)) << len;
  }
  EXPECT_EQ(MD5OfBuffer(nullptr, -1, true), "d41d8cd98f00b204e9800998ecf8427e");
  const uint8_t digest[16] = {0xD4, 0x1D};
  EXPECT_EQ(MD5DigestText(digest, true), "d41d0000000000000000000000000000");
  EXPECT_EQ(MD5DigestText(digest, false).size(), 16u);
}

TEST(MD5Routines, ContextAbsorbsPiecesAndIsZeroAfterFinal) {
  cryptotest::RandomData random(2);
  for (int round = 0; round < 30; ++round) {
    const std::string data = random.Bytes(random.Below(2000));
    MD5Context context;
    MD5Init(context);
    size_t pos = 0;
    for (size_t n : random.Pieces(data.size(), 150)) {
      MD5Update(context, data.data() + pos, uint32_t(n));
      pos += n;
    }
    EXPECT_EQ(context.Count[0], uint32_t(data.size() * 8));
    uint8_t digest[16];
    MD5Final(context, digest);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 16),
              cryptotest::OpenSSLDigest("MD5", data));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&context), sizeof context),
              std::string(sizeof context, '\0'));
  }
}

TEST(MD5Routines, FileRangesMatchMd5sumOfTheCutBytes) {
  quilltest::TempDir dir;
  cryptotest::RandomData random(3);
  const std::string path = dir.file("data.bin");
  const int64_t size = 200000;  // several 64 KiB reads
  const std::string data = random.Bytes(size_t(size));
  quilltest::WriteFileBytes(path, data);
  const std::string quoted = cryptotest::ShellQuote(path);
  // dd cuts the expected bytes; an empty count cuts none.
  auto cut = [&](int64_t skip, int64_t count) {
    std::string command = "dd if=" + quoted + " iflag=skip_bytes,count_bytes bs=65536 status=none";
    command += " skip=" + std::to_string(skip);
    if (count >= 0) command += " count=" + std::to_string(count);
    return cryptotest::CommandOutput(command + " | md5sum");
  };
  const struct {
    int64_t offset, end_pos;
    int64_t skip, count;  // the bytes expected (count -1: to the end)
  } cases[] = {
      {0, 0, 0, -1},         // the whole file
      {0, 1000, 0, 1000},    // the first EndPos bytes
      {0, 70000, 0, 70000},  // across a 64 KiB read
      {5000, 0, 5000, -1},   // from Offset to the end
      {5000, 140000, 5000, 135000},
      {0, size + 100, 0, -1},  // EndPos past the end stops at the end
      {size + 10, 0, 0, 0},    // Offset past the end: no bytes
      {5000, 5000, 0, 0},      // an empty range
      {5000, 4000, 0, 0},      // EndPos below Offset: no bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.end_pos);
    EXPECT_EQ(MD5OfFile(path, true, c.offset, c.end_pos), cut(c.skip, c.count));
  }
  EXPECT_EQ(MD5OfFile(path, false), Unhex(cut(0, -1)));
  // A file that cannot be opened gives the digest of no data.
  EXPECT_EQ(MD5OfFile(dir.file("missing"), true), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5Routines, StreamRangeDigest) {
  cryptotest::RandomData random(4);
  const std::string data = random.Bytes(10000);
  core::TMemoryStream stream;
  stream.WriteString(data);
  const THashClass& sha1 = THash_SHA1::Class();
  auto expected = [&](std::string_view bytes) {
    return ToHex(cryptotest::OpenSSLDigest("SHA1", bytes));
  };
  const struct {
    int64_t offset, end_pos;
    size_t first, count;
  } cases[] = {
      {0, 0, 0, 10000},        {0, 500, 0, 10000},  // EndPos counts only with an Offset
      {100, 0, 100, 9900},     {100, 5100, 100, 5000},
      {100, 20000, 100, 9900},  // past the end: up to the end
      {5000, 4000, 0, 0},       // EndPos below Offset: nothing
      {20000, 0, 0, 0},         // Offset past the end: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.end_pos);
    stream.SetPosition(1234);
    EXPECT_EQ(StreamRangeDigest(stream, sha1, true, c.offset, c.end_pos),
              expected(std::string_view(data).substr(c.first, c.count)));
  }
  EXPECT_EQ(StreamRangeDigest(stream, THash_MD5::Class(), false, 0, 0),
            cryptotest::OpenSSLDigest("MD5", data));
}

TEST(MD5Routines, SavedContextsResume) {
  cryptotest::RandomData random(5);
  for (size_t first : {0u, 1u, 55u, 64u, 100u}) {
    const std::string a = random.Bytes(first), b = random.Bytes(77);
    const std::string text = MD5ContextText(a);
    EXPECT_EQ(text.size(), 120u);
    EXPECT_EQ(text.substr(118), "==");
    EXPECT_EQ(MD5ResumeContext(text, b), MD5OfString(a + b, false)) << first;
    EXPECT_EQ(MD5ResumeContext(text, b), MD5ResumeContext(text, b));  // resumable again
  }
  const std::string context_bytes = core::DecodeBase64(MD5ContextText("x"));
  ASSERT_EQ(context_bytes.size(), 88u);
  EXPECT_EQ(MD5ResumeContext(core::EncodeBase64(context_bytes.substr(0, 87)), "y"), "");
  EXPECT_EQ(MD5ResumeContext(core::EncodeBase64(context_bytes + "z"), "y"), "");
  EXPECT_EQ(MD5ResumeContext("", "y"), "");
}

TEST(MD5Routines, HMACMD5OfRFC2202) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4 += char(i);
  const struct {
    std::string key, message, hmac;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hmac);
    EXPECT_EQ(HMACMD5Hex(c.key, c.message), c.hmac);
    EXPECT_EQ(HMACMD5Raw(c.message, c.key), Unhex(c.hmac));
    const std::string contexts = HMACMD5ContextText(c.key);
    EXPECT_EQ(contexts.size(), 240u);
    EXPECT_EQ(HMACMD5FromContexts(contexts, c.message), c.hmac);
  }
}

TEST(MD5Routines, HMACMD5KeyPreparationAndContexts) {
  cryptotest::RandomData random(6);
  const std::string message = random.Bytes(100);
  const std::string key65 = random.Bytes(65), key64 = random.Bytes(64);
  EXPECT_EQ(HMACMD5Hex(key65, message), HMACMD5Hex(MD5OfString(key65, false), message));
  EXPECT_EQ(HMACMD5Raw(message, key64), cryptotest::OpenSSLHmac(EVP_md5(), key64, message));
  for (int round = 0; round < 20; ++round) {
    const std::string key = random.Bytes(random.Below(150));
    const std::string text = random.Bytes(random.Below(300));
    EXPECT_EQ(HMACMD5Raw(text, key), cryptotest::OpenSSLHmac(EVP_md5(), key, text));
  }
  // An invalid inner half: the outer context over no data; an invalid outer
  // half: nothing.
  const std::string contexts = HMACMD5ContextText("key");
  const std::string outer = contexts.substr(120);
  EXPECT_EQ(HMACMD5FromContexts(std::string(120, '!') + outer, message),
            ToHex(MD5ResumeContext(outer, "")));
  EXPECT_EQ(HMACMD5FromContexts(contexts.substr(0, 120) + std::string(120, '!'), message), "");
}

TEST(MD5Routines, HMACMD5MatchesOpensslDgst) {
  quilltest::TempDir dir;
  const std::string path = dir.file("message.txt");
  const std::string message = "The quick brown fox jumps over the lazy dog";
  quilltest::WriteFileBytes(path, message);
  const std::string output = cryptotest::CommandOutput(
      "openssl dgst -md5 -hmac 'secret key' " + cryptotest::ShellQuote(path), false);
  EXPECT_NE(output.find("= " + HMACMD5Hex("secret key", message)), std::string::npos) << output;
}

TEST(MD5Routines, NestedDigestAndToken) {
  const std::string inner = cryptotest::OpenSSLDigest("MD5", "one:three");
  const std::string outer =
      cryptotest::OpenSSLDigest("MD5", core::EncodeBase64(inner, "") + ":two");
  EXPECT_EQ(MD5NestedDigest("one", "two", "three", false), outer);
  EXPECT_EQ(MD5NestedDigest("one", "two", "three", true), core::EncodeBase64(outer, ""));
  EXPECT_EQ(MD5NestedDigest("one", "two", "three", true).size(), 24u);

  const std::string token = RandomMD5Token();
  EXPECT_TRUE(cryptotest::IsLowerHex(token, 32)) << token;
  EXPECT_NE(RandomMD5Token(), token);
}
