// The traditional ZIP encryption: entries made by Info-ZIP's zip decrypted at
// the offsets Python's zipfile reports, round trips of the string and
// streaming forms, the password check, and the random header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "streams/DataUnit.h"
#include "streams/ZlibWrapper.h"
#include "tests/streams/PeerTools.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace streams;

namespace {

std::string Bytes(size_t Len, unsigned Seed) {
  std::string s(Len, '\0');
  for (size_t i = 0; i < Len; ++i) s[i] = char((i * 131 + Seed * 17 + (i >> 3)) & 0xFF);
  return s;
}

}  // namespace

TEST(ZipEncryption, DecryptsEntriesOfInfoZip) {
  if (!streamstest::HaveTool("zip")) GTEST_SKIP() << "zip (Debian package zip) is not installed";
  quilltest::TempDir dir;
  const std::string content = "stored entry " + Bytes(3000, 1);
  quilltest::WriteFileBytes(dir.file("entry.bin"), content);
  ASSERT_EQ(streamstest::RunShell(dir, "zip -q -0 -P 'pa ss' out.zip entry.bin"), 0);
  // Offset of the data, stored size, CRC-32, flags and DOS time of the
  // entry, as zipfile reads them.
  const std::string script =
      "import struct, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1]); i = z.infolist()[0]\n"
      "f = open(sys.argv[1], 'rb'); f.seek(i.header_offset + 26)\n"
      "n, m = struct.unpack('<HH', f.read(4))\n"
      "t = i.date_time; dos = (t[3] << 11) | (t[4] << 5) | (t[5] // 2)\n"
      "print(i.header_offset + 30 + n + m, i.compress_size, i.CRC, i.flag_bits, dos)\n";
  std::string output;
  ASSERT_EQ(streamstest::RunPython(dir, "offsets.py", script, "out.zip", &output), 0);
  std::istringstream fields(output);
  size_t offset = 0, size = 0;
  uint32_t crc = 0, flags = 0, dos_time = 0;
  fields >> offset >> size >> crc >> flags >> dos_time;
  ASSERT_EQ(size, content.size() + 12);
  EXPECT_EQ(crc, CRC32OfString(content));
  const std::string entry = quilltest::ReadFileBytes(dir.file("out.zip")).substr(offset, size);
  // With a data descriptor (flag bit 3) the check byte is the high byte of
  // the entry's DOS time, otherwise that of its CRC-32.
  const uint32_t check = (flags & 8) ? dos_time << 16 : crc;
  EXPECT_EQ(ZipDecryptString(entry, "pa ss", check), content);
  // Streamed in pieces, with the check off.
  TZIPDecryptor decryptor("pa ss", 0);
  std::string piece = entry.substr(0, 100), rest = entry.substr(100);
  const int32_t skip = decryptor.Decrypt(piece.data(), int64_t(piece.size()));
  EXPECT_EQ(skip, 12);
  EXPECT_EQ(decryptor.Decrypt(rest.data(), int64_t(rest.size())), 0);
  EXPECT_EQ(piece.substr(12) + rest, content);
}

TEST(ZipEncryption, StringFormsRoundTrip) {
  for (const std::string& data : {std::string(), std::string("x"), Bytes(5000, 2)}) {
    for (const std::string& password : {std::string(), std::string("secret")}) {
      const uint32_t crc = CRC32OfString(data);
      const std::string coded = ZipEncryptString(data, password, crc);
      ASSERT_EQ(coded.size(), data.size() + 12);
      EXPECT_EQ(ZipDecryptString(coded, password, crc), data);
    }
  }
  // The header's random bytes make two codings differ.
  EXPECT_NE(ZipEncryptString("same", "pw", 0x11223344), ZipEncryptString("same", "pw", 0x11223344));
  // Fewer than 12 bytes hold no header.
  EXPECT_EQ(ZipDecryptString(std::string(11, 'x'), "pw", 0), "");
}

TEST(ZipEncryption, WrongPasswordsFailTheOneByteCheck) {
  const std::string data = Bytes(64, 3);
  const uint32_t crc = CRC32OfString(data);
  const std::string coded = ZipEncryptString(data, "right", crc);
  int passed = 0;
  for (int i = 0; i < 512; ++i) {
    const std::string result = ZipDecryptString(coded, "wrong" + std::to_string(i), crc);
    if (!result.empty()) {
      ++passed;
      EXPECT_NE(result, data);
    }
  }
  EXPECT_LT(passed, 12);  // about 2 in 512
  // The string form checks even against a CheckValue of 0.
  EXPECT_EQ(ZipDecryptString(ZipEncryptString(data, "pw", 0xAB000000), "pw", 0), "");
}

TEST(ZipEncryption, EncryptorAndDecryptorPieceByPiece) {
  const std::string data = Bytes(1000, 4);
  const uint32_t crc = CRC32OfString(data);
  TZIPEncryptor encryptor(crc, "stream");
  std::string coded;
  const std::vector<size_t> pieces = {1, 99, 400, 500};
  size_t pos = 0;
  for (size_t n : pieces) {
    const std::string part = encryptor.EncryptString(data.substr(pos, n));
    EXPECT_EQ(part.size(), n + (pos == 0 ? 12 : 0));
    coded += part;
    pos += n;
  }
  EXPECT_EQ(ZipDecryptString(coded, "stream", crc), data);

  TZIPDecryptor decryptor("stream", crc);
  std::string plain;
  pos = 0;
  for (size_t n : {size_t(13), size_t(400), coded.size() - 413}) {
    std::string part = coded.substr(pos, n);
    const int32_t skip = decryptor.Decrypt(part.data(), int64_t(part.size()));
    EXPECT_EQ(skip, pos == 0 ? 12 : 0);
    plain += part.substr(size_t(skip));
    pos += n;
  }
  EXPECT_EQ(plain, data);
}

TEST(ZipEncryption, DecryptorPasswordCheck) {
  const std::string coded = ZipEncryptString("content", "pw", 0x12345678);
  // The right password with another entry's CRC fails the check.
  {
    TZIPDecryptor decryptor("pw", 0xAB000000);
    std::string buffer = coded;
    EXPECT_EQ(quilltest::MessageOf([&] { decryptor.Decrypt(buffer.data(), 19); }),
              "Exception: Wrong password");
  }
  // CheckValue 0 never raises, whatever the password.
  for (int i = 0; i < 50; ++i) {
    TZIPDecryptor decryptor("guess" + std::to_string(i), 0);
    std::string buffer = coded;
    EXPECT_EQ(decryptor.Decrypt(buffer.data(), int64_t(buffer.size())), 12);
  }
  // A first call shorter than the header has nothing to skip: it raises,
  // also with the check off.
  TZIPDecryptor short_first("pw", 0);
  std::string buffer = coded.substr(0, 11);
  EXPECT_EQ(quilltest::MessageOf([&] { short_first.Decrypt(buffer.data(), 11); }),
            "Exception: Wrong password");
  EXPECT_EQ(buffer, coded.substr(0, 11));  // nothing decrypted
}

TEST(ZipEncryption, KeysFollowTheCRCRegisterAndTheHeaderUsesFullBytes) {
  // UpdateKeys against the formula over CRC32Update itself.
  TZIPEncryptDecrypt keys;
  keys.InitKeys("");
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  for (int b = 0; b < 300; ++b) {
    const uint8_t byte = uint8_t(b * 37);
    keys.UpdateKeys(byte);
    k0 = CRC32Update(k0, &byte, 1);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    const uint8_t high = uint8_t(k1 >> 24);
    k2 = CRC32Update(k2, &high, 1);
  }
  EXPECT_EQ(keys.Key0(), k0);
  EXPECT_EQ(keys.Key1(), k1);
  EXPECT_EQ(keys.Key2(), k2);
  // The random header bytes come from the kernel's generator over the whole
  // byte range (some above 125), the last two from the CRC.
  bool above_125 = false;
  for (int i = 0; i < 50; ++i) {
    const std::string header = TZIPEncryptDecrypt::MakeHeader(0xA1B2C3D4);
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(uint8_t(header[10]), 0xB2);
    EXPECT_EQ(uint8_t(header[11]), 0xA1);
    for (int k = 0; k < 10; ++k) above_125 = above_125 || uint8_t(header[size_t(k)]) > 125;
  }
  EXPECT_TRUE(above_125);
}
