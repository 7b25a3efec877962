// The hash algorithm classes of the THash family: MD4, MD5, RIPEMD-128 to
// -320, SHA-0 and SHA-1 (the MD4 group), HAVAL in five sizes, the Snefru,
// Sapphire and Square constructions. Cryptography (unit Hash).
//
// Every class offers the operations of THash and its descriptor through the
// static Class() (THash_SHA1::Class().CalcString(nullptr, Text)). The block
// classes compress whole blocks straight from the caller's data and buffer
// only the tail; splitting the data over any number of Calc calls gives the
// same digest. Destroying an object overwrites its whole state with zeros.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/HashFramework.h"

namespace crypto {

// ---------------------------------------------------------------------------
// The MD4 group: 64-byte blocks, a 64-bit byte count, ten chaining words (the
// digest is their start), a 64-byte block buffer.

// MD4 (RFC 1320), 16 bytes. Introduces Transform, the group's compression.
class THash_MD4 : public THash {
 public:
  QUILL_HASH_CLASS(THash_MD4)
  ~THash_MD4() override;

  const uint8_t* TestVector() const override;
  // Zeroes the buffer and count; the ten chaining words take 67452301,
  // EFCDAB89, 98BADCFE, 10325476, C3D2E1F0, 76543210, FEDCBA98, 89ABCDEF,
  // 01234567, 3C2D1E0F.
  void Init() override;
  void Calc(const void* Data, int64_t Len) override;
  // 80, zeros to 56 mod 64, the bit count as 64-bit little-endian; the digest
  // is the first DigestKeySize bytes of the chaining words, little-endian.
  void Done() override;
  uint8_t* DigestKey() override { return reinterpret_cast<uint8_t*>(chain_); }
  int32_t DigestKeySize() const override { return 16; }

 protected:
  // Compresses Count consecutive 64-byte blocks into the chaining words.
  virtual void Transform(const uint8_t* Blocks, size_t Count);
  // Pads the buffered tail and compresses it with the bit count stored at
  // bytes 56 to 63 (big-endian when BigEndianCount).
  void FinishBlocks(bool BigEndianCount);

  uint64_t count_ = 0;
  uint32_t chain_[10] = {};
  uint8_t buffer_[64] = {};
};

// MD5 (RFC 1321), 16 bytes.
class THash_MD5 : public THash_MD4 {
 public:
  QUILL_HASH_CLASS(THash_MD5)
  const uint8_t* TestVector() const override;

 protected:
  void Transform(const uint8_t* Blocks, size_t Count) override;
};

// RIPEMD-128, 16 bytes.
class THash_RipeMD128 : public THash_MD4 {
 public:
  QUILL_HASH_CLASS(THash_RipeMD128)
  const uint8_t* TestVector() const override;

 protected:
  void Transform(const uint8_t* Blocks, size_t Count) override;
};

// RIPEMD-160, 20 bytes.
class THash_RipeMD160 : public THash_MD4 {
 public:
  QUILL_HASH_CLASS(THash_RipeMD160)
  const uint8_t* TestVector() const override;
  int32_t DigestKeySize() const override { return 20; }

 protected:
  void Transform(const uint8_t* Blocks, size_t Count) override;
};

// RIPEMD-256, 32 bytes: its Init puts 76543210, FEDCBA98, 89ABCDEF, 01234567
// into chaining words 5 to 8.
class THash_RipeMD256 : public THash_MD4 {
 public:
  QUILL_HASH_CLASS(THash_RipeMD256)
  const uint8_t* TestVector() const override;
  void Init() override;
  int32_t DigestKeySize() const override { return 32; }

 protected:
  void Transform(const uint8_t* Blocks, size_t Count) override;
};

// RIPEMD-320, 40 bytes.
class THash_RipeMD320 : public THash_MD4 {
 public:
  QUILL_HASH_CLASS(THash_RipeMD320)
  const uint8_t* TestVector() const override;
  int32_t DigestKeySize() const override { return 40; }

 protected:
  void Transform(const uint8_t* Blocks, size_t Count) override;
};

// SHA-0 (FIPS 180), 20 bytes: blocks and bit count big-endian; Done
// byte-swaps the five chaining words in place, so Done is not repeatable
// without Init. The rotate flag (off here) selects SHA-1's schedule.
class THash_SHA : public THash_RipeMD160 {
 public:
  QUILL_HASH_CLASS(THash_SHA)
  const uint8_t* TestVector() const override;
  void Done() override;

 protected:
  void Transform(const uint8_t* Blocks, size_t Count) override;

  bool rotate_ = false;
};

// SHA-1 (FIPS 180-1), 20 bytes: THash_SHA with the rotate flag set.
class THash_SHA1 : public THash_SHA {
 public:
  QUILL_HASH_CLASS(THash_SHA1)
  THash_SHA1() { rotate_ = true; }
  const uint8_t* TestVector() const override;
};

// ---------------------------------------------------------------------------
// HAVAL (version 1): 128-byte blocks, eight chaining words (the digest is
// their start), 3, 4 or 5 passes chosen by the digest size.

// HAVAL-256 with 5 passes. Init keeps a pass count of 3, 4 or 5 and otherwise
// sets 5 above 28 digest bytes, 4 above 20, else 3.
class THash_Haval256 : public THash {
 public:
  QUILL_HASH_CLASS(THash_Haval256)
  ~THash_Haval256() override;

  const uint8_t* TestVector() const override;
  void Init() override;
  void Calc(const void* Data, int64_t Len) override;
  // 01, zeros to 118 mod 128, the version, pass count and digest size, the
  // bit count as 64-bit little-endian; then the output tailoring to
  // DigestKeySize bytes.
  void Done() override;
  uint8_t* DigestKey() override { return reinterpret_cast<uint8_t*>(chain_); }
  int32_t DigestKeySize() const override { return 32; }

 protected:
  using TCompress = void (*)(uint32_t* State, const uint8_t* Blocks, size_t Count);

  uint64_t count_ = 0;
  uint8_t buffer_[128] = {};
  uint32_t chain_[8] = {};
  int32_t passes_ = 0;
  TCompress compress_ = nullptr;
};

// HAVAL-224, 4 passes.
class THash_Haval224 : public THash_Haval256 {
 public:
  QUILL_HASH_CLASS(THash_Haval224)
  const uint8_t* TestVector() const override;
  int32_t DigestKeySize() const override { return 28; }
};

// HAVAL-192, 4 passes.
class THash_Haval192 : public THash_Haval256 {
 public:
  QUILL_HASH_CLASS(THash_Haval192)
  const uint8_t* TestVector() const override;
  int32_t DigestKeySize() const override { return 24; }
};

// HAVAL-160, 3 passes.
class THash_Haval160 : public THash_Haval256 {
 public:
  QUILL_HASH_CLASS(THash_Haval160)
  const uint8_t* TestVector() const override;
  int32_t DigestKeySize() const override { return 20; }
};

// HAVAL-128, 3 passes.
class THash_Haval128 : public THash_Haval256 {
 public:
  QUILL_HASH_CLASS(THash_Haval128)
  const uint8_t* TestVector() const override;
  int32_t DigestKeySize() const override { return 16; }
};

// ---------------------------------------------------------------------------
// Snefru construction, 32 bytes: Snefru's sixteen S-boxes and rotation
// schedule over a sixteen-word working block with 32-byte input blocks read
// as little-endian words; eight passes; after the passes word j becomes
// word j xor word 15 - j of the passes' result. Done zero-fills the last
// block and stores the bit count as 64-bit little-endian in bytes 24 to 31
// (in a block of its own when the tail is 24 bytes or more). The digest is
// words 0 to 7, little-endian.
class THash_Snefru : public THash {
 public:
  QUILL_HASH_CLASS(THash_Snefru)
  ~THash_Snefru() override;

  const uint8_t* TestVector() const override;
  void Init() override;
  void Calc(const void* Data, int64_t Len) override;
  void Done() override;
  uint8_t* DigestKey() override { return reinterpret_cast<uint8_t*>(block_); }
  int32_t DigestKeySize() const override { return 32; }

 private:
  void Compress(const uint8_t* Block);

  int32_t passes_ = 8;
  uint64_t count_ = 0;
  uint32_t block_[16] = {};
  uint8_t buffer_[32] = {};
};

// ---------------------------------------------------------------------------
// Sapphire construction: the Sapphire card-shuffling stream cipher run over
// the data byte by byte; Done mixes in 256 bytes derived from the digest size
// and a 40-byte block with the bit count, so a shorter digest is no prefix of
// a longer one. 40 bytes (320 bits) down to 16 bytes (128 bits).
class THash_Sapphire320 : public THash {
 public:
  QUILL_HASH_CLASS(THash_Sapphire320)
  ~THash_Sapphire320() override;

  const uint8_t* TestVector() const override;
  void Init() override;
  void Calc(const void* Data, int64_t Len) override;
  void Done() override;
  uint8_t* DigestKey() override { return digest_; }
  int32_t DigestKeySize() const override { return 40; }

 private:
  uint64_t count_ = 0;
  uint8_t rotor_ = 0;
  uint8_t ratchet_ = 0;
  uint8_t avalanche_ = 0;
  uint8_t last_plain_ = 0;
  uint8_t last_cipher_ = 0;
  uint8_t cards_[256] = {};
  uint8_t digest_[40] = {};
};

#define QUILL_SAPPHIRE_CLASS(Name, Bytes)                    \
  class Name : public THash_Sapphire320 {                    \
   public:                                                   \
    QUILL_HASH_CLASS(Name)                                   \
    const uint8_t* TestVector() const override;              \
    int32_t DigestKeySize() const override { return Bytes; } \
  };

// Sapphire with 36, 32, 28, 24, 20 and 16 digest bytes.
QUILL_SAPPHIRE_CLASS(THash_Sapphire288, 36)
QUILL_SAPPHIRE_CLASS(THash_Sapphire256, 32)
QUILL_SAPPHIRE_CLASS(THash_Sapphire224, 28)
QUILL_SAPPHIRE_CLASS(THash_Sapphire192, 24)
QUILL_SAPPHIRE_CLASS(THash_Sapphire160, 20)
QUILL_SAPPHIRE_CLASS(THash_Sapphire128, 16)

#undef QUILL_SAPPHIRE_CLASS

// ---------------------------------------------------------------------------
// Square construction, 16 bytes: each 16-byte block is coded by the Square
// cipher (8 rounds) under the chaining value as key, and the result is the
// new chaining value. Done pads with 80, zeros to 8 mod 16 and the bit count
// as 64-bit little-endian; its compressions (and only those) also xor the
// first four bytes of the block they compress into the lowest bytes of the
// output words, so the digest never depends on how the data was split.
class THash_Square : public THash {
 public:
  QUILL_HASH_CLASS(THash_Square)
  ~THash_Square() override;

  const uint8_t* TestVector() const override;
  // The chaining value takes 67452301, EFCDAB89, 98BADCFE, 10325476.
  void Init() override;
  void Calc(const void* Data, int64_t Len) override;
  void Done() override;
  uint8_t* DigestKey() override { return reinterpret_cast<uint8_t*>(chain_); }
  int32_t DigestKeySize() const override { return 16; }

 private:
  // Compresses Count blocks; with Final, the padding step above.
  void Compress(const uint8_t* Blocks, size_t Count, bool Final);

  uint64_t count_ = 0;
  uint8_t buffer_[16] = {};
  uint32_t chain_[4] = {};
};

}  // namespace crypto
