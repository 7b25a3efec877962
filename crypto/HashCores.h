// The compression functions of the MD and SHA families, shared by the hash
// classes (crypto/HashClasses.h) and the digest routines (crypto/DigestUnit.h),
// so each algorithm has exactly one compression. Cryptography; private to
// crypto/.
//
// Every function compresses Count consecutive 64-byte (SHA-512: 128-byte)
// blocks at Blocks into the chaining words State, which are kept as native
// 32-bit (64-bit) words. Blocks need no alignment. SHA-1 and SHA-256 run on
// the x86 SHA extensions when the processor has them (decided once, at the
// first call) and on portable code otherwise.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace crypto::cores {

// MD4 (RFC 1320) and MD5 (RFC 1321): four chaining words, blocks read as
// little-endian words.
void MD4Compress(uint32_t* State, const uint8_t* Blocks, size_t Count);
void MD5Compress(uint32_t* State, const uint8_t* Blocks, size_t Count);

// SHA-1 (FIPS 180-1): five chaining words, blocks read as big-endian words.
void SHA1Compress(uint32_t* State, const uint8_t* Blocks, size_t Count);
// SHA-0 (FIPS 180): SHA-1 without the one-bit rotation in the message
// schedule; portable code only.
void SHA0Compress(uint32_t* State, const uint8_t* Blocks, size_t Count);

// SHA-256 (FIPS 180-4): eight chaining words.
void SHA256Compress(uint32_t* State, const uint8_t* Blocks, size_t Count);

// SHA-512 (FIPS 180-4): eight 64-bit chaining words, 128-byte blocks.
void SHA512Compress(uint64_t* State, const uint8_t* Blocks, size_t Count);

// The FIPS 180-4 starting values of SHA-256 and SHA-512.
extern const uint32_t kSHA256Initial[8];
extern const uint64_t kSHA512Initial[8];

// True when the processor offers the SHA extensions (with SSSE3 and SSE4.1).
bool HardwareShaAvailable();
// Whether SHA-1 and SHA-256 use the SHA extensions: true by default when
// available. SetHardwareShaEnabled(false) forces the portable code (tests
// check both paths with it); true re-enables the extensions where available.
bool HardwareShaEnabled();
void SetHardwareShaEnabled(bool Enabled);

// Byte order of words in blocks and digests.
inline uint32_t LoadLE32(const uint8_t* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}
inline uint32_t LoadBE32(const uint8_t* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return std::endian::native == std::endian::big ? v : __builtin_bswap32(v);
}
inline uint64_t LoadBE64(const uint8_t* P) {
  uint64_t v;
  std::memcpy(&v, P, 8);
  return std::endian::native == std::endian::big ? v : __builtin_bswap64(v);
}
inline void StoreLE64(uint8_t* P, uint64_t V) {
  for (int i = 0; i < 8; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
inline void StoreBE64(uint8_t* P, uint64_t V) {
  for (int i = 0; i < 8; ++i) P[i] = static_cast<uint8_t>(V >> (56 - 8 * i));
}
// The chaining words as a digest of Bytes bytes, each word big-endian.
template <class TWord>
std::string BigEndianDigest(const TWord* Chain, size_t Bytes) {
  std::string out(Bytes, '\0');
  for (size_t i = 0; i < Bytes; ++i) {
    out[i] = static_cast<char>(Chain[i / sizeof(TWord)] >>
                               (8 * (sizeof(TWord) - 1 - i % sizeof(TWord))));
  }
  return out;
}
// State[0] += first register, State[1] += the second, and so on.
template <class TWord, class... TRegs>
inline void AddInto(TWord* State, TRegs... Registers) {
  size_t i = 0;
  ((State[i++] += Registers), ...);
}

// Absorbs Len bytes at Data into a hash whose BlockSize-byte buffer Buffer
// holds Pending bytes: completes the buffered block, compresses every further
// whole block straight from Data with Compress(Blocks, Count), and buffers
// the tail. Returns the new pending count (below BlockSize).
template <size_t BlockSize, class TCompress>
size_t AbsorbBlocks(uint8_t* Buffer, size_t Pending, const uint8_t* Data, size_t Len,
                    TCompress&& Compress) {
  if (Len == 0) return Pending;
  if (Pending > 0) {
    const size_t take = std::min(BlockSize - Pending, Len);
    std::memcpy(Buffer + Pending, Data, take);
    Pending += take;
    Data += take;
    Len -= take;
    if (Pending < BlockSize) return Pending;
    Compress(static_cast<const uint8_t*>(Buffer), size_t{1});
  }
  const size_t blocks = Len / BlockSize;
  if (blocks > 0) Compress(Data, blocks);
  Len -= blocks * BlockSize;
  if (Len > 0) std::memcpy(Buffer, Data + blocks * BlockSize, Len);
  return Len;
}

// Overwrites Len bytes at P with zeros in a way the compiler keeps; P may
// be null when Len is 0 (an empty buffer's data()).
inline void WipeBytes(void* P, size_t Len) {
  if (Len > 0) explicit_bzero(P, Len);
}

}  // namespace crypto::cores
