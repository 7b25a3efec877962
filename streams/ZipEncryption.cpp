// The traditional ZIP encryption: key state, header, encryptor, decryptor
// and the byte-string forms.
#include "streams/ZipEncryption.h"

#include <cstring>

#include "core/Exceptions.h"
#include "core/StringFormat.h"
#include "streams/ZlibWrapper.h"

namespace streams {

namespace {

constexpr int32_t kHeaderSize = 12;

// The CRC-32 register step of one byte: CRC32Update's own step, taken through
// a table filled from it once (entry i is the step of register i with a zero
// byte).
const uint32_t* CrcTable() {
  // Built on the first call; C++ guards the initialization of a local static, so several threads
  // may make that call at once.
  static const struct TTable {
    uint32_t entry[256];
    TTable() : entry{} {
      const uint8_t zero = 0;
      for (uint32_t i = 0; i < 256; ++i) entry[i] = CRC32Update(i, &zero, 1);
    }
  } table;
  return table.entry;
}

// Works on the register as it stands, without the inversion of a finished CRC-32. Example: CRC 0
// and B 1 give Table[1] ^ 0 = 0x77073096.
inline uint32_t CrcStep(const uint32_t* Table, uint32_t CRC, uint8_t B) {
  return Table[(CRC ^ B) & 0xFF] ^ (CRC >> 8);
}

// Unlike memset, explicit_bzero stays in place even where the memory is never read again, as in a
// destructor.
void Wipe(void* P, size_t Len) {
  explicit_bzero(P, Len);
}

}  // namespace

TZIPEncryptDecrypt::~TZIPEncryptDecrypt() {
  Wipe(&key0_, sizeof key0_);
  Wipe(&key1_, sizeof key1_);
  Wipe(&key2_, sizeof key2_);
  Wipe(header_.data(), header_.size());
}

void TZIPEncryptDecrypt::InitKeys(std::string_view Password) {
  key0_ = 0x12345678;
  key1_ = 0x23456789;
  key2_ = 0x34567890;
  for (char c : Password) UpdateKeys(uint8_t(c));
}

void TZIPEncryptDecrypt::UpdateKeys(uint8_t B) {
  const uint32_t* table = CrcTable();
  key0_ = CrcStep(table, key0_, B);
  // The order matters: this takes the Key0 just stepped, and the next line takes the Key1 just
  // computed. The product wraps modulo 2^32.
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = CrcStep(table, key2_, uint8_t(key1_ >> 24));
}

uint8_t TZIPEncryptDecrypt::KeyStreamByte() const {
  // t is at most 0xFFFF, so the product fits 32 unsigned bits. For the starting Key2 0x34567890, t
  // is 0x7892, the product 952740822 and the result 0xAB.
  const uint32_t t = (key2_ | 2) & 0xFFFF;
  return uint8_t((t * (t ^ 1)) >> 8);
}

uint8_t TZIPEncryptDecrypt::EncryptByte(uint8_t P) {
  const uint8_t c = P ^ KeyStreamByte();
  // The plain byte moves the keys, and only after the key-stream byte was taken; the decryptor
  // does the same and so stays in step.
  UpdateKeys(P);
  return c;
}

void TZIPEncryptDecrypt::EncryptBuffer(void* Buffer, int64_t Len) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  for (int64_t i = 0; i < Len; ++i) p[i] = EncryptByte(p[i]);
}

std::string TZIPEncryptDecrypt::MakeHeader(uint32_t CRC) {
  std::string header = core::RandomBytes(kHeaderSize - 2);
  // With CRC 0xAABBCCDD, byte 10 becomes 0xBB and byte 11 becomes 0xAA.
  header += char(CRC >> 16);
  header += char(CRC >> 24);
  return header;
}

TZIPEncryptor::TZIPEncryptor(uint32_t CRC, std::string_view Password) {
  InitKeys(Password);
  header_ = MakeHeader(CRC);
  // Has to run before any data, which then begins at position 12 of the key stream.
  EncryptBuffer(header_.data(), kHeaderSize);
}

std::string TZIPEncryptor::Encrypt(void* Buffer, int64_t Len) {
  if (Len < 0) Len = 0;
  EncryptBuffer(Buffer, Len);
  std::string out = std::move(header_);
  // A moved-from string has no specified content; clearing it keeps later calls from adding a
  // header.
  header_.clear();
  out.append(static_cast<const char*>(Buffer), size_t(Len));
  return out;
}

std::string TZIPEncryptor::EncryptString(std::string_view Data) {
  std::string copy(Data);
  return Encrypt(copy.data(), int64_t(copy.size()));
}

TZIPDecryptor::TZIPDecryptor(std::string_view Password, uint32_t CheckValue)
    : check_value_(CheckValue) {
  InitKeys(Password);
}

void TZIPDecryptor::DecryptByte(uint8_t& B) {
  B ^= KeyStreamByte();
  UpdateKeys(B);
}

void TZIPDecryptor::DecryptBuffer(void* Buffer, int64_t Len) {
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  for (int64_t i = 0; i < Len; ++i) DecryptByte(p[i]);
}

int32_t TZIPDecryptor::Decrypt(void* Buffer, int64_t Len) {
  if (!first_block_) {
    DecryptBuffer(Buffer, Len);
    return 0;
  }
  // Thrown before the keys move and with first_block_ still set, so the call can be repeated with
  // a longer piece.
  if (Len < kHeaderSize) throw core::Exception("Wrong password");
  DecryptBuffer(Buffer, Len);
  header_.assign(static_cast<const char*>(Buffer), kHeaderSize);
  first_block_ = false;
  if (check_value_ != 0 && uint8_t(header_[11]) != uint8_t(check_value_ >> 24)) {
    throw core::Exception("Wrong password");
  }
  return kHeaderSize;
}

std::string ZipEncryptString(std::string_view Data, std::string_view Password, uint32_t CRC) {
  TZIPEncryptor encryptor(CRC, Password);
  return encryptor.EncryptString(Data);
}

std::string ZipDecryptString(std::string_view Data, std::string_view Password,
                             uint32_t CheckValue) {
  if (Data.size() < size_t(kHeaderSize)) return {};
  // The 0 plays no part, since DecryptBuffer bypasses the check in Decrypt; the comparison below
  // takes its place.
  TZIPDecryptor decryptor(Password, 0);
  std::string out(Data);
  decryptor.DecryptBuffer(out.data(), int64_t(out.size()));
  if (uint8_t(out[11]) != uint8_t(CheckValue >> 24)) {
    Wipe(out.data(), out.size());
    return {};
  }
  out.erase(0, kHeaderSize);
  return out;
}

}  // namespace streams
