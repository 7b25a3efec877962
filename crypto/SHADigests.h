// SHA-1, SHA-256 and SHA-512 (FIPS 180-4) as plain routines over byte strings
// with their context records, HMAC-SHA1 and HMAC-SHA256 (RFC 2104), and a
// random SHA-1 token. Cryptography (unit DigestUnit).
//
// Contexts live in the caller's storage; nothing is allocated and nothing
// keeps state between calls, so every routine may run on any thread. A Hex
// flag selects raw bytes or lower-case hexadecimal, except SHA512OfString,
// whose text is upper-case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

// SHA-1 of Data through a THash_SHA1 object: 20 raw bytes, or with Hex 40
// lower-case hexadecimal characters.
std::string SHA1OfString(std::string_view Data, bool Hex);
// The 20 raw bytes of HMAC-SHA1.
std::string HMACSHA1(std::string_view Key, std::string_view Message);
// 40 lower-case hexadecimal characters: the SHA-1 of 20 random capital letters
// from the kernel's generator.
std::string RandomSHA1Token();

// The SHA-256 state.
struct TSHA256Ctx {
  // Chaining values H0 to H7.
  uint32_t Chain[8];
  // Bits of all compressed blocks; SHA256Final adds the pending bits.
  uint64_t BitLen;
  // Pending bytes in Buffer (0 to 63).
  int64_t Pos;
  // Pending input.
  uint8_t Buffer[64];
};

// The FIPS 180-4 starting values; BitLen and Pos 0.
void SHA256Init(TSHA256Ctx& Context);
// Absorbs Len bytes (none for 0 or less): completes the buffered block,
// compresses further whole blocks straight from Data, buffers the rest; the
// digest is that of absorbing the bytes one by one.
void SHA256Update(TSHA256Ctx& Context, const void* Data, int64_t Len);
// Pads, compresses and returns the 32 raw digest bytes; the context stays as
// the last compression left it (initialise it again before reuse).
std::string SHA256Final(TSHA256Ctx& Context);
// SHA-256 of Data: 32 raw bytes, or with Hex 64 lower-case hexadecimal digits.
std::string SHA256OfString(std::string_view Data, bool Hex);
// The 32 raw bytes of HMAC-SHA256.
std::string HMACSHA256(std::string_view Key, std::string_view Message);

// The SHA-512 state.
struct TSHA512Ctx {
  // Chaining values H0 to H7.
  uint64_t Chain[8];
  // Bytes of all compressed blocks: low 64 bits and the carry word.
  uint64_t TotalLow;
  uint64_t TotalHigh;
  // Pending bytes in Buffer (0 to 128).
  int64_t Pos;
  // Pending input, room for two blocks.
  uint8_t Buffer[256];
};

// The FIPS 180-4 starting values; the totals and Pos 0.
void SHA512Init(TSHA512Ctx& Context);
// Absorbs Len bytes (none for 0 or less); whole blocks are compressed
// straight from Data, several in one call.
void SHA512Update(TSHA512Ctx& Context, const void* Data, int64_t Len);
// Pads, compresses and returns the 64 raw digest bytes (initialise the
// context again before reuse).
std::string SHA512Final(TSHA512Ctx& Context);
// SHA-512 of Data: 64 raw bytes, or with Hex 128 upper-case hexadecimal digits.
std::string SHA512OfString(std::string_view Data, bool Hex);

}  // namespace crypto
