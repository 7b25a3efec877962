// The traditional ZIP encryption of the internal packer (the three keys of
// the ZIP format's published algorithm, stepped by the CRC-32 register
// update): byte-string routines for entries held in memory, and encryptor and
// decryptor objects for entries streamed piece by piece. Streams (unit
// DataUnit).
//
// An encrypted entry is a 12-byte header followed by the data, both coded
// with one key stream: header bytes 0 to 9 are random (from the kernel's
// generator; readers ignore them), bytes 10 and 11 the entry's CRC-32 bits 16
// to 23 and 24 to 31. Readers check byte 11 only, so a wrong password passes
// with a probability of about 1 in 256 and the entry's CRC-32 check after
// decompression then fails. The format itself is weak against known plain
// text; it is kept because ZIP readers expect it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Object.h"

namespace streams {

// The key state: Key0, Key1, Key2, and the header of the entry.
class TZIPEncryptDecrypt : public core::TObject {
 public:
  QUILL_CLASS_NAME(TZIPEncryptDecrypt)
  // Wipes the keys and the header.
  ~TZIPEncryptDecrypt() override;

  // Keys := 0x12345678, 0x23456789, 0x34567890, then UpdateKeys with every
  // byte of Password in order.
  void InitKeys(std::string_view Password);
  // Key0 := the CRC-32 register step of Key0 with B (no inversion); Key1 :=
  // (Key1 + (Key0 and 0xFF)) * 134775813 + 1; Key2 := the register step of
  // Key2 with Key1 >> 24.
  void UpdateKeys(uint8_t B);
  // The key-stream byte of Key2: T := (Key2 or 2) and 0xFFFF; ((T * (T xor
  // 1)) >> 8) and 0xFF.
  uint8_t KeyStreamByte() const;
  // P xor KeyStreamByte, then UpdateKeys(P).
  uint8_t EncryptByte(uint8_t P);
  // Encrypts Len bytes at Buffer in place (nothing for Len 0 or less).
  void EncryptBuffer(void* Buffer, int64_t Len);
  // The 12-byte header for an entry with CRC-32 CRC, not yet encrypted.
  static std::string MakeHeader(uint32_t CRC);

  uint32_t Key0() const { return key0_; }
  uint32_t Key1() const { return key1_; }
  uint32_t Key2() const { return key2_; }

 protected:
  uint32_t key0_ = 0;
  uint32_t key1_ = 0;
  uint32_t key2_ = 0;
  // Encryptor: the encrypted header not yet handed out; decryptor: the
  // decrypted header, once read.
  std::string header_;
};

// Encrypts one entry given piece by piece.
class TZIPEncryptor : public TZIPEncryptDecrypt {
 public:
  QUILL_CLASS_NAME(TZIPEncryptor)
  // Keys from Password; the header for CRC made and encrypted (the keys move
  // on by 12 bytes).
  TZIPEncryptor(uint32_t CRC, std::string_view Password);

  // Encrypts the Len bytes at Buffer in place and returns them, behind the
  // 12 header bytes on the first call only.
  std::string Encrypt(void* Buffer, int64_t Len);
  // Encrypt over a copy of Data.
  std::string EncryptString(std::string_view Data);
};

// Decrypts one entry given piece by piece.
class TZIPDecryptor : public TZIPEncryptDecrypt {
 public:
  QUILL_CLASS_NAME(TZIPDecryptor)
  // Keys from Password. CheckValue is the entry's CRC-32; 0 turns the
  // password check off.
  TZIPDecryptor(std::string_view Password, uint32_t CheckValue);

  // B := B xor KeyStreamByte, then UpdateKeys with the plain byte.
  void DecryptByte(uint8_t& B);
  // Decrypts Len bytes at Buffer in place.
  void DecryptBuffer(void* Buffer, int64_t Len);
  // Decrypts the Len bytes at Buffer in place and returns how many of them
  // the caller skips: 12 on the first call (the header, kept), 0 after. The
  // first call must cover the whole header: with fewer than 12 bytes it
  // raises core::Exception "Wrong password" and decrypts nothing. With a
  // CheckValue other than 0 the first call raises "Wrong password" when
  // header byte 11 differs from CheckValue >> 24.
  int32_t Decrypt(void* Buffer, int64_t Len);

 private:
  bool first_block_ = true;
  uint32_t check_value_;
};

// The encrypted header for CRC followed by Data encrypted with the
// continuing key stream (12 bytes longer than Data).
std::string ZipEncryptString(std::string_view Data, std::string_view Password, uint32_t CRC);
// The data behind the 12-byte header of Data, decrypted; "" when header byte
// 11 differs from CheckValue >> 24 (checked always, also for a CheckValue of
// 0) and for fewer than 12 bytes.
std::string ZipDecryptString(std::string_view Data, std::string_view Password, uint32_t CheckValue);

}  // namespace streams
