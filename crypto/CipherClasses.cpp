// The cipher algorithm classes but the DES family (crypto/CipherDES.cpp),
// and the Blowfish string protection.
#include "crypto/CipherClasses.h"

#include <bit>
#include <cstring>
#include <utility>

#include "core/Base64.h"
#include "crypto/CipherTables.h"
#include "crypto/HashCores.h"
#include "crypto/SquareCore.h"

namespace crypto {

namespace {

using std::rotl;
using std::rotr;

// Implements the block transforms behind the cipher classes: each Init turns raw key bytes into a
// schedule inside the object, and Encode and Decode then change one block in place with that
// schedule. An Init opens with InitBegin, fills the area reached through User or UserAs, and hands
// the vector to InitEnd, so coding a block before Init has run has no schedule to work with. RC4,
// SCOP and Sapphire change their state while coding; they keep a second copy of it behind the
// first, and Done puts it back. CAST-128 and Blowfish also supply a block function on two words
// for the chained modes. BlowfishString, at the end, drives the Blowfish class over whole strings.
inline uint32_t LE32(const uint8_t* P) {
  uint32_t v;
  // A copy instead of a pointer cast, because P may be unaligned. The bytes are taken in host
  // order, so this and the other helpers count on a little-endian host.
  std::memcpy(&v, P, 4);
  return v;
}
inline void PutLE32(uint8_t* P, uint32_t V) {
  std::memcpy(P, &V, 4);
}
// Swaps what LE32 read: the bytes 01 02 03 04 load as 0x04030201 and come out as 0x01020304.
inline uint32_t BE32(const uint8_t* P) {
  return __builtin_bswap32(LE32(P));
}
inline void PutBE32(uint8_t* P, uint32_t V) {
  PutLE32(P, __builtin_bswap32(V));
}
inline uint64_t BE64(const uint8_t* P) {
  uint64_t v;
  std::memcpy(&v, P, 8);
  return __builtin_bswap64(v);
}
inline void PutBE64(uint8_t* P, uint64_t V) {
  V = __builtin_bswap64(V);
  std::memcpy(P, &V, 8);
}
inline uint8_t* Bytes(void* P) {
  return static_cast<uint8_t*>(P);
}

// The key of Size bytes zero-padded to Len bytes (Len at most 256).
struct TPaddedKey {
  // Starts as zeros, so a short key gives the same words as that key with zero bytes appended.
  uint8_t bytes[256] = {};
  TPaddedKey(const void* Key, int64_t Size, int Len) {
    // Bytes past Len are dropped. With Size 0 nothing is copied, so Key is not read at all.
    if (Size > Len) Size = Len;
    if (Size > 0) std::memcpy(bytes, Key, size_t(Size));
  }
  // Runs when the Init that holds the copy returns, so the padded key is wiped on the way out
  // without a call in each Init.
  ~TPaddedKey() { cores::WipeBytes(bytes, sizeof bytes); }
  // Word counts four-byte groups, so Word 2 covers bytes 8 to 11; words beyond the key read as
  // zero.
  uint32_t LE(int Word) const { return LE32(bytes + 4 * Word); }
  uint32_t BE(int Word) const { return BE32(bytes + 4 * Word); }
};

// The 32 expected self-test bytes of each class.
// clang-format off
constexpr uint8_t kTestGost[32] = {
    0xB3, 0x03, 0xA0, 0x3F, 0xB5, 0x7B, 0x91, 0x4D, 0x97, 0x51, 0x24, 0x40, 0xBD, 0xCF, 0x25, 0x15,
    0x34, 0x05, 0x9C, 0xF8, 0xAB, 0x10, 0x86, 0x9F, 0xF2, 0x80, 0x47, 0x84, 0x47, 0x9B, 0x1A, 0xD1};
constexpr uint8_t kTestCast128[32] = {
    0x6C, 0x27, 0xD1, 0x4C, 0xF6, 0xBA, 0x76, 0xE7, 0xA4, 0x78, 0x1C, 0x20, 0x18, 0x8C, 0x30, 0xBC,
    0xD2, 0x9A, 0xF6, 0x2A, 0x63, 0x1F, 0xFD, 0x04, 0x89, 0x3F, 0xC7, 0x0E, 0x07, 0xA9, 0x94, 0x9B};
constexpr uint8_t kTestCast256[32] = {
    0xC5, 0xF1, 0x95, 0x87, 0x8A, 0x31, 0x1E, 0x42, 0x1C, 0x45, 0x10, 0x07, 0x49, 0xDF, 0xF2, 0x2D,
    0x75, 0x12, 0x05, 0xB7, 0xA9, 0xA3, 0x30, 0xDA, 0x9E, 0xF1, 0x3B, 0x10, 0xFE, 0x62, 0x4F, 0x79};
constexpr uint8_t kTestBlowfish[32] = {
    0x19, 0x71, 0xCA, 0xCD, 0x2B, 0x9C, 0x85, 0x29, 0xDA, 0x81, 0x47, 0xB7, 0xEB, 0xCE, 0x16, 0xC6,
    0x91, 0x0E, 0x1D, 0xC8, 0x40, 0x12, 0x3E, 0x35, 0x70, 0xED, 0xBC, 0x96, 0x4C, 0x13, 0xD0, 0xB8};
constexpr uint8_t kTestMars[32] = {
    0xD8, 0x6A, 0xDF, 0x0C, 0xB5, 0x66, 0x24, 0x0D, 0xC5, 0x00, 0xE0, 0xA5, 0xD8, 0xC1, 0xC2, 0x13,
    0x45, 0xED, 0xF1, 0x4F, 0xAF, 0x5C, 0x75, 0x02, 0x1D, 0x0A, 0x8D, 0x10, 0x6D, 0x31, 0x5C, 0xD5};
constexpr uint8_t kTestMisty[32] = {
    0x64, 0x7B, 0xC5, 0xC6, 0x49, 0x45, 0xAA, 0x95, 0x5D, 0x64, 0xCD, 0x56, 0x7C, 0x6C, 0xB6, 0x47,
    0x81, 0x57, 0xFE, 0x8C, 0xF4, 0x84, 0x19, 0xBC, 0x27, 0x60, 0x0C, 0xA6, 0x79, 0x85, 0x0F, 0xC9};
constexpr uint8_t kTestRC4[32] = {
    0x2D, 0x8F, 0xEE, 0x42, 0x87, 0x7B, 0xAE, 0x72, 0xF8, 0x2B, 0x8C, 0xA5, 0x12, 0x14, 0xA8, 0x7E,
    0x7E, 0x8C, 0xDB, 0x5E, 0x96, 0x49, 0x6C, 0x9C, 0xEE, 0x5E, 0x20, 0x6C, 0x7A, 0x67, 0x02, 0x5D};
constexpr uint8_t kTestRC5[32] = {
    0x10, 0x39, 0x2C, 0xE0, 0x0B, 0x5F, 0x09, 0x7F, 0xD6, 0xB1, 0x6C, 0x0E, 0xB9, 0x75, 0xD5, 0xCC,
    0xFC, 0xBE, 0xB5, 0x8D, 0x41, 0xAC, 0x54, 0x7C, 0x83, 0x30, 0x26, 0x9D, 0xAC, 0xCB, 0x0A, 0x69};
constexpr uint8_t kTestRC6[32] = {
    0x98, 0x71, 0x65, 0xA1, 0x10, 0xFE, 0xBD, 0xF9, 0x07, 0x85, 0x3E, 0xFC, 0x21, 0xDB, 0xFC, 0xA1,
    0x8F, 0x5F, 0x8B, 0xF7, 0x45, 0x28, 0x81, 0x0D, 0xEF, 0x9A, 0x22, 0x7A, 0xF0, 0x62, 0x2C, 0xC6};
constexpr uint8_t kTestFROG[32] = {
    0x22, 0x2D, 0x06, 0x67, 0x16, 0x31, 0x9C, 0xC8, 0xA5, 0x56, 0x4B, 0x4C, 0xF7, 0x69, 0xB0, 0x7A,
    0xD5, 0x1F, 0x9F, 0xB8, 0xD0, 0x0E, 0xED, 0xD1, 0x70, 0x50, 0x9B, 0xC8, 0x0B, 0x35, 0x28, 0x4A};
constexpr uint8_t kTestRijndael[32] = {
    0x94, 0x6D, 0x2B, 0x5E, 0xE0, 0xAD, 0x1B, 0x5C, 0xA5, 0x23, 0xA5, 0x13, 0x95, 0x8B, 0x3D, 0x2D,
    0x93, 0x87, 0xF3, 0x37, 0x45, 0x51, 0xF6, 0x58, 0x9B, 0xE7, 0x90, 0x1B, 0x36, 0x87, 0xF9, 0xA9};
constexpr uint8_t kTestTEA[32] = {
    0x1D, 0x28, 0xDA, 0x09, 0x24, 0x19, 0x65, 0x80, 0xBA, 0x76, 0x9E, 0x12, 0xCE, 0xF3, 0x1C, 0xC5,
    0xF7, 0xFA, 0x5B, 0xEC, 0x99, 0xFC, 0xE3, 0xC6, 0xD1, 0x30, 0x66, 0x6E, 0x7C, 0x85, 0x4B, 0x23};
constexpr uint8_t kTestTEAN[32] = {
    0xCD, 0x7E, 0xBB, 0xA2, 0x92, 0x1A, 0x4B, 0x3B, 0xE2, 0x9E, 0x62, 0xCF, 0xF7, 0x1D, 0xA5, 0xDF,
    0x63, 0x33, 0x94, 0x29, 0xE2, 0x36, 0x7C, 0x66, 0x3F, 0xF8, 0x1A, 0xF9, 0x02, 0x78, 0xBF, 0xA1};
constexpr uint8_t kTestSCOP[32] = {
    0x14, 0xC0, 0x09, 0xE8, 0x73, 0xB6, 0x53, 0x92, 0x8B, 0x13, 0x69, 0xA9, 0xF2, 0x99, 0xFE, 0x5E,
    0xEE, 0x3B, 0xFD, 0xC1, 0x50, 0x59, 0x0E, 0x94, 0x62, 0x17, 0x08, 0x1E, 0xA4, 0x1A, 0x4D, 0x8F};
constexpr uint8_t kTestSkipjack[32] = {
    0xD5, 0x13, 0xA6, 0x92, 0xEC, 0x24, 0x35, 0xE8, 0x17, 0x4E, 0x2B, 0x55, 0x5E, 0x8D, 0x27, 0xDA,
    0xC9, 0x9A, 0xA9, 0xB9, 0x21, 0x3D, 0xA0, 0x01, 0x18, 0x02, 0xB3, 0x0E, 0xB7, 0xB5, 0x51, 0xEA};
constexpr uint8_t kTestQ128[32] = {
    0x14, 0xB9, 0x80, 0xFB, 0x9F, 0x10, 0x02, 0x81, 0x24, 0x0D, 0xAA, 0xB5, 0xD4, 0x65, 0xC2, 0x31,
    0x6C, 0xE9, 0xF6, 0x09, 0x0F, 0xBD, 0x59, 0x73, 0xE7, 0x82, 0x73, 0x02, 0x48, 0x91, 0x2A, 0x56};
constexpr uint8_t kTest3Way[32] = {
    0x77, 0xFC, 0x77, 0x94, 0x7C, 0x8F, 0xDE, 0x21, 0xE9, 0x81, 0xDF, 0x2A, 0xB1, 0xBC, 0x7E, 0xF8,
    0xA3, 0xB6, 0x44, 0x4B, 0xB6, 0xFC, 0x79, 0xC4, 0x9B, 0x68, 0x4F, 0x09, 0xC7, 0xBF, 0x0E, 0x05};
constexpr uint8_t kTestTwofish[32] = {
    0x4A, 0x07, 0x91, 0xE6, 0xBC, 0x2B, 0x4B, 0xAC, 0xB6, 0x55, 0xAE, 0xA1, 0x7F, 0x7D, 0x19, 0xAA,
    0xCD, 0x88, 0x9D, 0x92, 0x45, 0x8A, 0x40, 0x93, 0x9F, 0x34, 0x32, 0xC0, 0x72, 0xE1, 0x8A, 0xE9};
constexpr uint8_t kTestShark[32] = {
    0xA4, 0xED, 0x5B, 0x63, 0x4C, 0xE2, 0x48, 0x9D, 0x9E, 0x8D, 0x7B, 0xF2, 0x69, 0xAB, 0x29, 0x97,
    0x92, 0xE3, 0xCE, 0xA2, 0xFB, 0x37, 0x31, 0xF4, 0x3E, 0x2C, 0x5E, 0xAC, 0x0D, 0x8F, 0x99, 0xD7};
constexpr uint8_t kTestSquare[32] = {
    0x43, 0x9C, 0xA6, 0xC4, 0x67, 0xE8, 0x2E, 0x47, 0x22, 0x95, 0x66, 0x85, 0x06, 0x39, 0x6A, 0xC9,
    0x18, 0x21, 0x20, 0xF7, 0x44, 0x36, 0xF1, 0x61, 0x7D, 0x14, 0x90, 0xB1, 0xA9, 0x68, 0x56, 0xC7};
constexpr uint8_t kTestNewDES[32] = {
    0xD5, 0x91, 0x4F, 0x9C, 0x74, 0x35, 0x46, 0xFB, 0xD5, 0xAD, 0x91, 0x31, 0x75, 0x14, 0x64, 0xFE,
    0xA7, 0x79, 0x21, 0x6A, 0x29, 0x99, 0x47, 0x89, 0xD2, 0x0D, 0x76, 0x0C, 0x73, 0x9C, 0xCD, 0x17};
constexpr uint8_t kTestSapphire[32] = {
    0x7C, 0x82, 0x28, 0xB7, 0x39, 0x45, 0x43, 0x9D, 0x44, 0xE0, 0x9C, 0x19, 0x83, 0xD0, 0x39, 0xAC,
    0xB9, 0xB7, 0x75, 0x18, 0x2B, 0x5D, 0xF3, 0x6A, 0xB2, 0x2D, 0x24, 0x07, 0x5F, 0x41, 0xCD, 0x73};
// clang-format on

}  // namespace

// Defines the two static members that describe a class: its sizes in bytes with the shortest key,
// and a pointer to its expected self-test bytes, which live as long as the program.
#define QUILL_CIPHER_DESCRIPTION(Name, Block, Key, Schedule, MinKey, Test) \
  TCipherContext Name::GetContext() {                                      \
    return {Block, Key, Schedule, MinKey};                                 \
  }                                                                        \
  const uint8_t* Name::StaticTestVector() {                                \
    return Test;                                                           \
  }

// The schedule size must cover what the class's Init writes: Blowfish needs 4 x 256 + 18 words,
// which is 4168 bytes, and RC4 needs two copies of 256 bytes. The minimum key size is above 0 for
// the classes whose Init divides by the key length or reads key bytes without a check for an empty
// key: Blowfish, RC4, FROG and SCOP need one byte, and Mars needs 4 because it counts whole words.
QUILL_CIPHER_DESCRIPTION(TCipher_Gost, 8, 32, 32, 0, kTestGost)
QUILL_CIPHER_DESCRIPTION(TCipher_Cast128, 8, 16, 128, 0, kTestCast128)
QUILL_CIPHER_DESCRIPTION(TCipher_Cast256, 16, 32, 384, 0, kTestCast256)
QUILL_CIPHER_DESCRIPTION(TCipher_Blowfish, 8, 56, 4168, 1, kTestBlowfish)
QUILL_CIPHER_DESCRIPTION(TCipher_Mars, 16, 156, 160, 4, kTestMars)
QUILL_CIPHER_DESCRIPTION(TCipher_Misty, 8, 16, 128, 0, kTestMisty)
QUILL_CIPHER_DESCRIPTION(TCipher_RC4, 16, 256, 512, 1, kTestRC4)
QUILL_CIPHER_DESCRIPTION(TCipher_RC5, 8, 256, 136, 0, kTestRC5)
QUILL_CIPHER_DESCRIPTION(TCipher_RC6, 16, 256, 272, 0, kTestRC6)
QUILL_CIPHER_DESCRIPTION(TCipher_FROG, 32, 125, 5120, 1, kTestFROG)
QUILL_CIPHER_DESCRIPTION(TCipher_Rijndael, 16, 32, 480, 0, kTestRijndael)
QUILL_CIPHER_DESCRIPTION(TCipher_TEA, 8, 16, 32, 0, kTestTEA)
QUILL_CIPHER_DESCRIPTION(TCipher_TEAN, 8, 16, 32, 0, kTestTEAN)
QUILL_CIPHER_DESCRIPTION(TCipher_SCOP, 128, 48, 3104, 1, kTestSCOP)
QUILL_CIPHER_DESCRIPTION(TCipher_Skipjack, 8, 10, 2560, 0, kTestSkipjack)
QUILL_CIPHER_DESCRIPTION(TCipher_Q128, 16, 16, 256, 0, kTestQ128)
QUILL_CIPHER_DESCRIPTION(TCipher_3Way, 12, 12, 120, 0, kTest3Way)
QUILL_CIPHER_DESCRIPTION(TCipher_Twofish, 16, 32, 4256, 0, kTestTwofish)
QUILL_CIPHER_DESCRIPTION(TCipher_Shark, 8, 16, 112, 0, kTestShark)
QUILL_CIPHER_DESCRIPTION(TCipher_Square, 16, 16, 288, 0, kTestSquare)
QUILL_CIPHER_DESCRIPTION(TCipher_NewDES, 8, 15, 120, 0, kTestNewDES)
QUILL_CIPHER_DESCRIPTION(TCipher_Sapphire, 32, 1024, 522, 0, kTestSapphire)

// ---------------------------------------------------------------------------
// GOST: schedule = the eight key words; the S-box layer and the rotation by
// 11 merged into four 256-word tables.

namespace {

// Built once, by the constructor of a function-local static on the first call; later calls return
// the same array.
const uint32_t (&GostTables())[4][256] {
  static const struct TGost {
    uint32_t t[4][256];
    TGost() {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 256; ++j) {
          // One byte of the input covers two S-boxes: its low four bits index box 2i and its high
          // four bits box 2i + 1, whose result goes four bits higher.
          const uint32_t v = uint32_t(tables::kGostS[2 * i][j & 15]) |
                             uint32_t(tables::kGostS[2 * i + 1][j >> 4]) << 4;
          // Puts the byte at its place in the word and applies the round's rotation in advance.
          // This works because rotating the xor of four words equals xoring the four rotated
          // words. For i = 3 the byte sits at bits 24 to 31 and ends up at bits 3 to 10.
          t[i][j] = rotl(v << (8 * i), 11);
        }
      }
    }
  } tables;
  return tables.t;
}

// X is the half block with the round key already added; the addition wraps at 32 bits.
inline uint32_t GostF(const uint32_t (&T)[4][256], uint32_t X) {
  return T[0][X & 0xFF] ^ T[1][(X >> 8) & 0xFF] ^ T[2][(X >> 16) & 0xFF] ^ T[3][X >> 24];
}

}  // namespace

// Keys under 32 bytes are zero-padded and longer ones cut, so there are exactly eight words
// whatever Size is.
void TCipher_Gost::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 32);
  for (int i = 0; i < 8; ++i) UserAs<uint32_t>()[i] = key.LE(i);
  InitEnd(IVector);
}

void TCipher_Gost::Encode(void* Block) {
  const auto& t = GostTables();
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t n1 = LE32(Bytes(Block)), n2 = LE32(Bytes(Block) + 4);
  // 24 rounds take the key words in the order 0 to 7 three times. Two rounds are done per step
  // with the halves trading roles, so no exchange is needed.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 8; i += 2) {
      n2 ^= GostF(t, n1 + k[i]);
      n1 ^= GostF(t, n2 + k[i + 1]);
    }
  }
  // The last eight rounds take the key words backwards, 7 to 0.
  for (int i = 7; i > 0; i -= 2) {
    n2 ^= GostF(t, n1 + k[i]);
    n1 ^= GostF(t, n2 + k[i - 1]);
  }
  // The halves are written exchanged. Decode can then load them in the normal order and run the
  // same round step with the key order reversed.
  PutLE32(Bytes(Block), n2);
  PutLE32(Bytes(Block) + 4, n1);
}

void TCipher_Gost::Decode(void* Block) {
  const auto& t = GostTables();
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t n1 = LE32(Bytes(Block)), n2 = LE32(Bytes(Block) + 4);
  // Mirrors Encode: its last eight rounds used keys 7 to 0, so undoing starts with 0 to 7 once and
  // goes on with 7 to 0 three times.
  for (int i = 0; i < 8; i += 2) {
    n2 ^= GostF(t, n1 + k[i]);
    n1 ^= GostF(t, n2 + k[i + 1]);
  }
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 7; i > 0; i -= 2) {
      n2 ^= GostF(t, n1 + k[i]);
      n1 ^= GostF(t, n2 + k[i - 1]);
    }
  }
  PutLE32(Bytes(Block), n2);
  PutLE32(Bytes(Block) + 4, n1);
}

// ---------------------------------------------------------------------------
// CAST-128 (RFC 2144): schedule = 16 masking keys, then 16 rotation keys.

namespace {

// The first four boxes serve the round functions of CAST-128 and CAST-256; the other four are used
// by the CAST-128 key schedule.
const uint32_t (&S1)[256] = tables::kCastS[0];
const uint32_t (&S2)[256] = tables::kCastS[1];
const uint32_t (&S3)[256] = tables::kCastS[2];
const uint32_t (&S4)[256] = tables::kCastS[3];
const uint32_t (&S5)[256] = tables::kCastS[4];
const uint32_t (&S6)[256] = tables::kCastS[5];
const uint32_t (&S7)[256] = tables::kCastS[6];
const uint32_t (&S8)[256] = tables::kCastS[7];

// f1, f2 and f3 of the round: with I := rotl(Km op D, Kr), S1[I's top byte]
// and so on down to S4[its low byte]. The input is rotated by Kr + 16 into
// T = rotl(I, 16) instead, so that the byte of I that takes two steps to
// pick out of T (its low byte, at bits 16 to 23 of T) feeds S4, the table
// used last; the others are one step each.
inline uint32_t CastRotated(uint32_t X, uint32_t Kr) {
  // The count may reach 47, which std::rotl takes modulo 32: Kr = 20 gives 36, a rotation by 4,
  // the same as rotating by 20 and then by 16.
  return rotl(X, int(Kr + 16));
}
inline uint32_t CastF1(uint32_t D, uint32_t Km, uint32_t Kr) {
  const uint32_t t = CastRotated(Km + D, Kr);
  return ((S1[(t >> 8) & 0xFF] ^ S2[t & 0xFF]) - S3[t >> 24]) + S4[(t >> 16) & 0xFF];
}
// Combines the key by xor and shifts the order of the three operations by one against f1:
// subtract, add, xor. The brackets matter, since mixing xor with addition is not associative.
inline uint32_t CastF2(uint32_t D, uint32_t Km, uint32_t Kr) {
  const uint32_t t = CastRotated(Km ^ D, Kr);
  return ((S1[(t >> 8) & 0xFF] - S2[t & 0xFF]) + S3[t >> 24]) ^ S4[(t >> 16) & 0xFF];
}
inline uint32_t CastF3(uint32_t D, uint32_t Km, uint32_t Kr) {
  // The data is subtracted from the key, not the key from the data; the two differ, and both
  // directions of the cipher must agree on it.
  const uint32_t t = CastRotated(Km - D, Kr);
  return ((S1[(t >> 8) & 0xFF] + S2[t & 0xFF]) ^ S3[t >> 24]) - S4[(t >> 16) & 0xFF];
}

// Byte n of the 16-byte key register held as four big-endian words.
inline uint32_t KB(const uint32_t* W, int N) {
  // Byte 0 is the top byte of word 0. N = 5 picks W[1] and shifts by 16, its second byte from the
  // top.
  return (W[N / 4] >> (24 - 8 * (N % 4))) & 0xFF;
}

}  // namespace

void TCipher_Cast128::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  // Taken from the real key length, before padding: 10 bytes (80 bits) or fewer give 12 rounds, 11
  // or more give 16. Two keys that pad to the same 16 bytes can therefore still code differently.
  rounds_ = Size <= 10 ? 12 : 16;
  const TPaddedKey key(Key, Size, 16);
  uint32_t x[4], z[4], k[32];
  for (int i = 0; i < 4; ++i) x[i] = key.BE(i);
  // RFC 2144 2.4: four passes of the z/x schedule give 32 subkeys; the
  // first 16 mask, the last 16 (low five bits) rotate.
  for (int half = 0; half < 32; half += 16) {
    // x carries over from the first half to the second, so the same formulas yield new subkeys on
    // the second pass. Only the place the 16 results go to is changed.
    uint32_t* out = k + half;
    z[0] = x[0] ^ S5[KB(x, 13)] ^ S6[KB(x, 15)] ^ S7[KB(x, 12)] ^ S8[KB(x, 14)] ^ S7[KB(x, 8)];
    // Reads bytes 0 to 3 of z, which the statement before has just set. Each group of four
    // assignments depends on its own earlier results in this way, so the statements cannot be
    // reordered.
    z[1] = x[2] ^ S5[KB(z, 0)] ^ S6[KB(z, 2)] ^ S7[KB(z, 1)] ^ S8[KB(z, 3)] ^ S8[KB(x, 10)];
    z[2] = x[3] ^ S5[KB(z, 7)] ^ S6[KB(z, 6)] ^ S7[KB(z, 5)] ^ S8[KB(z, 4)] ^ S5[KB(x, 9)];
    z[3] = x[1] ^ S5[KB(z, 10)] ^ S6[KB(z, 9)] ^ S7[KB(z, 11)] ^ S8[KB(z, 8)] ^ S6[KB(x, 11)];
    out[0] = S5[KB(z, 8)] ^ S6[KB(z, 9)] ^ S7[KB(z, 7)] ^ S8[KB(z, 6)] ^ S5[KB(z, 2)];
    out[1] = S5[KB(z, 10)] ^ S6[KB(z, 11)] ^ S7[KB(z, 5)] ^ S8[KB(z, 4)] ^ S6[KB(z, 6)];
    out[2] = S5[KB(z, 12)] ^ S6[KB(z, 13)] ^ S7[KB(z, 3)] ^ S8[KB(z, 2)] ^ S7[KB(z, 9)];
    out[3] = S5[KB(z, 14)] ^ S6[KB(z, 15)] ^ S7[KB(z, 1)] ^ S8[KB(z, 0)] ^ S8[KB(z, 12)];
    // From here x is rebuilt out of z. The old x[0] is gone after this statement, and KB(x, 0) to
    // KB(x, 3) below mean the new one.
    x[0] = z[2] ^ S5[KB(z, 5)] ^ S6[KB(z, 7)] ^ S7[KB(z, 4)] ^ S8[KB(z, 6)] ^ S7[KB(z, 0)];
    x[1] = z[0] ^ S5[KB(x, 0)] ^ S6[KB(x, 2)] ^ S7[KB(x, 1)] ^ S8[KB(x, 3)] ^ S8[KB(z, 2)];
    x[2] = z[1] ^ S5[KB(x, 7)] ^ S6[KB(x, 6)] ^ S7[KB(x, 5)] ^ S8[KB(x, 4)] ^ S5[KB(z, 1)];
    x[3] = z[3] ^ S5[KB(x, 10)] ^ S6[KB(x, 9)] ^ S7[KB(x, 11)] ^ S8[KB(x, 8)] ^ S6[KB(z, 3)];
    out[4] = S5[KB(x, 3)] ^ S6[KB(x, 2)] ^ S7[KB(x, 12)] ^ S8[KB(x, 13)] ^ S5[KB(x, 8)];
    out[5] = S5[KB(x, 1)] ^ S6[KB(x, 0)] ^ S7[KB(x, 14)] ^ S8[KB(x, 15)] ^ S6[KB(x, 13)];
    out[6] = S5[KB(x, 7)] ^ S6[KB(x, 6)] ^ S7[KB(x, 8)] ^ S8[KB(x, 9)] ^ S7[KB(x, 3)];
    out[7] = S5[KB(x, 5)] ^ S6[KB(x, 4)] ^ S7[KB(x, 10)] ^ S8[KB(x, 11)] ^ S8[KB(x, 7)];
    // The same formulas as at the top of the loop, but on the x just rebuilt, so z gets fresh
    // values for the next four subkeys.
    z[0] = x[0] ^ S5[KB(x, 13)] ^ S6[KB(x, 15)] ^ S7[KB(x, 12)] ^ S8[KB(x, 14)] ^ S7[KB(x, 8)];
    z[1] = x[2] ^ S5[KB(z, 0)] ^ S6[KB(z, 2)] ^ S7[KB(z, 1)] ^ S8[KB(z, 3)] ^ S8[KB(x, 10)];
    z[2] = x[3] ^ S5[KB(z, 7)] ^ S6[KB(z, 6)] ^ S7[KB(z, 5)] ^ S8[KB(z, 4)] ^ S5[KB(x, 9)];
    z[3] = x[1] ^ S5[KB(z, 10)] ^ S6[KB(z, 9)] ^ S7[KB(z, 11)] ^ S8[KB(z, 8)] ^ S6[KB(x, 11)];
    out[8] = S5[KB(z, 3)] ^ S6[KB(z, 2)] ^ S7[KB(z, 12)] ^ S8[KB(z, 13)] ^ S5[KB(z, 9)];
    out[9] = S5[KB(z, 1)] ^ S6[KB(z, 0)] ^ S7[KB(z, 14)] ^ S8[KB(z, 15)] ^ S6[KB(z, 12)];
    out[10] = S5[KB(z, 7)] ^ S6[KB(z, 6)] ^ S7[KB(z, 8)] ^ S8[KB(z, 9)] ^ S7[KB(z, 2)];
    out[11] = S5[KB(z, 5)] ^ S6[KB(z, 4)] ^ S7[KB(z, 10)] ^ S8[KB(z, 11)] ^ S8[KB(z, 6)];
    x[0] = z[2] ^ S5[KB(z, 5)] ^ S6[KB(z, 7)] ^ S7[KB(z, 4)] ^ S8[KB(z, 6)] ^ S7[KB(z, 0)];
    x[1] = z[0] ^ S5[KB(x, 0)] ^ S6[KB(x, 2)] ^ S7[KB(x, 1)] ^ S8[KB(x, 3)] ^ S8[KB(z, 2)];
    x[2] = z[1] ^ S5[KB(x, 7)] ^ S6[KB(x, 6)] ^ S7[KB(x, 5)] ^ S8[KB(x, 4)] ^ S5[KB(z, 1)];
    x[3] = z[3] ^ S5[KB(x, 10)] ^ S6[KB(x, 9)] ^ S7[KB(x, 11)] ^ S8[KB(x, 8)] ^ S6[KB(z, 3)];
    out[12] = S5[KB(x, 8)] ^ S6[KB(x, 9)] ^ S7[KB(x, 7)] ^ S8[KB(x, 6)] ^ S5[KB(x, 3)];
    out[13] = S5[KB(x, 10)] ^ S6[KB(x, 11)] ^ S7[KB(x, 5)] ^ S8[KB(x, 4)] ^ S6[KB(x, 7)];
    out[14] = S5[KB(x, 12)] ^ S6[KB(x, 13)] ^ S7[KB(x, 3)] ^ S8[KB(x, 2)] ^ S7[KB(x, 8)];
    out[15] = S5[KB(x, 14)] ^ S6[KB(x, 15)] ^ S7[KB(x, 1)] ^ S8[KB(x, 0)] ^ S8[KB(x, 13)];
  }
  uint32_t* u = UserAs<uint32_t>();
  for (int i = 0; i < 16; ++i) {
    u[i] = k[i];
    // A rotation needs a count from 0 to 31, so only the low five bits are kept.
    u[16 + i] = k[16 + i] & 31;
  }
  // x, z and k all reveal the key, and none of them is needed once the schedule is filled.
  cores::WipeBytes(x, sizeof x);
  cores::WipeBytes(z, sizeof z);
  cores::WipeBytes(k, sizeof k);
  InitEnd(IVector);
}

namespace {

// Round i of CAST-128 uses f1, f2, f3 in turn; the rounds are unrolled.
template <int I>
inline uint32_t CastRound(uint32_t D, uint32_t Km, uint32_t Kr) {
  // The function is picked at compile time from the round number, so the rounds carry no branch:
  // round 0 uses f1, round 11 f3 and round 15 f1 again.
  if constexpr (I % 3 == 0) {
    return CastF1(D, Km, Kr);
  } else if constexpr (I % 3 == 1) {
    return CastF2(D, Km, Kr);
  } else {
    return CastF3(D, Km, Kr);
  }
}

template <int I, int Rounds>
inline void CastEncodeRounds(const uint32_t* U, uint32_t& L, uint32_t& R) {
  if constexpr (I < Rounds) {
    const uint32_t t = L ^ CastRound<I>(R, U[I], U[16 + I]);
    L = R;
    R = t;
    CastEncodeRounds<I + 1, Rounds>(U, L, R);
  }
}

// The same Feistel step with the subkeys taken from the last round down to round 0; the instance
// for I = -1 is empty and ends the recursion. It undoes the encoding because CastTransform
// exchanges the halves at the end.
template <int I>
inline void CastDecodeRounds(const uint32_t* U, uint32_t& L, uint32_t& R) {
  if constexpr (I >= 0) {
    const uint32_t t = L ^ CastRound<I>(R, U[I], U[16 + I]);
    L = R;
    R = t;
    CastDecodeRounds<I - 1>(U, L, R);
  }
}

// The whole transform of Rounds rounds, encoding or decoding, on a block of
// two words; the halves come out exchanged.
template <bool Encoding, int Rounds>
inline void CastTransform(const uint32_t* U, uint32_t& L, uint32_t& R) {
  if constexpr (Encoding) {
    CastEncodeRounds<0, Rounds>(U, L, R);
  } else {
    CastDecodeRounds<Rounds - 1>(U, L, R);
  }
  // Cancels the exchange made by the last round. The decoding rounds can then start on the halves
  // as they stand, and both directions share one step.
  std::swap(L, R);
}

template <bool Encoding>
void CastCodeBlock(const uint32_t* U, int Rounds, void* Block) {
  uint32_t l = BE32(Bytes(Block)), r = BE32(Bytes(Block) + 4);
  // Turns the round count, known only at run time, into one of the two unrolled transforms. Any
  // value but 12 runs 16 rounds, and Init sets no others.
  if (Rounds == 12) {
    CastTransform<Encoding, 12>(U, l, r);
  } else {
    CastTransform<Encoding, 16>(U, l, r);
  }
  PutBE32(Bytes(Block), l);
  PutBE32(Bytes(Block) + 4, r);
}

// Block(B) of the chained modes, for the rounds count of the key.
template <bool Encoding, int Rounds>
auto CastBlock(const uint32_t* U) {
  // Holds a pointer into the cipher object's schedule, so the function must not be used after the
  // object is gone or given a new key. B is passed by value, so the caller's words stay as they
  // are; byte order is left to the chain routine.
  return [U](TBlockWords B) {
    CastTransform<Encoding, Rounds>(U, B.L, B.R);
    return B;
  };
}

}  // namespace

void TCipher_Cast128::Encode(void* Block) {
  CastCodeBlock<true>(UserAs<uint32_t>(), rounds_, Block);
}

void TCipher_Cast128::Decode(void* Block) {
  CastCodeBlock<false>(UserAs<uint32_t>(), rounds_, Block);
}

int64_t TCipher_Cast128::EncodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts) {
  const uint32_t* u = UserAs<uint32_t>();
  // The round count is tested once for the whole buffer, and each branch compiles the chain loop
  // around its own unrolled transform.
  return rounds_ == 12
             ? EncodeChain64<std::endian::big>(Source, Dest, Size, Cts, CastBlock<true, 12>(u))
             : EncodeChain64<std::endian::big>(Source, Dest, Size, Cts, CastBlock<true, 16>(u));
}

int64_t TCipher_Cast128::DecodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts) {
  const uint32_t* u = UserAs<uint32_t>();
  // The byte order has to match the one CastCodeBlock uses, or the chained path would disagree
  // with block-by-block coding.
  return rounds_ == 12
             ? DecodeChain64<std::endian::big>(Source, Dest, Size, Cts, CastBlock<false, 12>(u))
             : DecodeChain64<std::endian::big>(Source, Dest, Size, Cts, CastBlock<false, 16>(u));
}

// ---------------------------------------------------------------------------
// CAST-256 (RFC 2612): schedule = 48 masking keys, then 48 rotation keys, in
// the order the quad-rounds use them.

void TCipher_Cast256::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 32);
  uint32_t kappa[8];
  for (int i = 0; i < 8; ++i) kappa[i] = key.BE(i);
  // Two running values that are never reset within the setup: 12 quad-rounds of two octaves with
  // eight steps each use 192 values of each.
  uint32_t cm = 0x5A827999, cr = 19;
  uint32_t* km = UserAs<uint32_t>();
  uint32_t* kr = km + 48;
  // References, not copies: the octaves below work straight on kappa, so wiping kappa at the end
  // clears the register.
  uint32_t& a = kappa[0];
  uint32_t& b = kappa[1];
  uint32_t& c = kappa[2];
  uint32_t& d = kappa[3];
  uint32_t& e = kappa[4];
  uint32_t& f = kappa[5];
  uint32_t& g = kappa[6];
  uint32_t& h = kappa[7];
  for (int i = 0; i < 12; ++i) {
    // Two forward octaves with the next sixteen masking and rotation values.
    for (int w = 0; w < 2; ++w) {
      uint32_t tm[8], tr[8];
      for (int j = 0; j < 8; ++j) {
        tm[j] = cm;
        cm += 0x6ED9EBA1;
        tr[j] = cr;
        // Stays within 0 to 31. The first values are 19, then 36 & 31 = 4, then 21.
        cr = (cr + 17) & 31;
      }
      // Each statement uses the word the one before has just changed, going round the register
      // from g down to a and then h. The order is part of the key schedule.
      g ^= CastF1(h, tm[0], tr[0]);
      f ^= CastF2(g, tm[1], tr[1]);
      e ^= CastF3(f, tm[2], tr[2]);
      d ^= CastF1(e, tm[3], tr[3]);
      c ^= CastF2(d, tm[4], tr[4]);
      b ^= CastF3(c, tm[5], tr[5]);
      a ^= CastF1(b, tm[6], tr[6]);
      h ^= CastF2(a, tm[7], tr[7]);
    }
    // Taken after both octaves: rotations from a, c, e and g, masks from h, f, d and b. Twelve
    // groups of four fill the 48 words of each kind.
    kr[4 * i] = a & 31;
    kr[4 * i + 1] = c & 31;
    kr[4 * i + 2] = e & 31;
    kr[4 * i + 3] = g & 31;
    km[4 * i] = h;
    km[4 * i + 1] = f;
    km[4 * i + 2] = d;
    km[4 * i + 3] = b;
  }
  cores::WipeBytes(kappa, sizeof kappa);
  InitEnd(IVector);
}

namespace {

// A forward quad-round: words 2, 1, 0 and 3 change in turn, each from its neighbour as just
// updated.
inline void CastQ(uint32_t* B, const uint32_t* Km, const uint32_t* Kr) {
  B[2] ^= CastF1(B[3], Km[0], Kr[0]);
  B[1] ^= CastF2(B[2], Km[1], Kr[1]);
  B[0] ^= CastF3(B[1], Km[2], Kr[2]);
  B[3] ^= CastF1(B[0], Km[3], Kr[3]);
}

// The four steps of CastQ in reverse order. Each step xors a word with a value that does not
// depend on that word, so running this with the same keys undoes CastQ.
inline void CastQBar(uint32_t* B, const uint32_t* Km, const uint32_t* Kr) {
  B[3] ^= CastF1(B[0], Km[3], Kr[3]);
  B[0] ^= CastF3(B[1], Km[2], Kr[2]);
  B[1] ^= CastF2(B[2], Km[1], Kr[1]);
  B[2] ^= CastF1(B[3], Km[0], Kr[0]);
}

}  // namespace

void TCipher_Cast256::Encode(void* Block) {
  const uint32_t* km = UserAs<uint32_t>();
  const uint32_t* kr = km + 48;
  uint32_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = BE32(Bytes(Block) + 4 * i);
  for (int i = 0; i < 6; ++i) CastQ(b, km + 4 * i, kr + 4 * i);
  // The second six quad-rounds use the reversed form. That symmetry lets Decode work with the same
  // two functions.
  for (int i = 6; i < 12; ++i) CastQBar(b, km + 4 * i, kr + 4 * i);
  for (int i = 0; i < 4; ++i) PutBE32(Bytes(Block) + 4 * i, b[i]);
}

void TCipher_Cast256::Decode(void* Block) {
  const uint32_t* km = UserAs<uint32_t>();
  const uint32_t* kr = km + 48;
  uint32_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = BE32(Bytes(Block) + 4 * i);
  // Walks the keys from the last group to the first. The groups coded with CastQBar are undone by
  // CastQ, and those coded with CastQ by CastQBar.
  for (int i = 11; i >= 6; --i) CastQ(b, km + 4 * i, kr + 4 * i);
  for (int i = 5; i >= 0; --i) CastQBar(b, km + 4 * i, kr + 4 * i);
  for (int i = 0; i < 4; ++i) PutBE32(Bytes(Block) + 4 * i, b[i]);
}

// ---------------------------------------------------------------------------
// Blowfish: schedule = the four S-boxes (4 x 256 words), then the 18 P words.

namespace {

// Laid directly over the schedule bytes, so the order and size of the fields are the storage
// format: 4096 bytes of boxes and 72 of P words.
struct TBlowfishState {
  uint32_t s[4][256];
  uint32_t p[18];
};

// Both additions wrap at 32 bits, and the xor must come between them.
inline uint32_t BlowfishF(const TBlowfishState& K, uint32_t X) {
  return ((K.s[0][X >> 24] + K.s[1][(X >> 16) & 0xFF]) ^ K.s[2][(X >> 8) & 0xFF]) +
         K.s[3][X & 0xFF];
}

// Two rounds per pass with l and r trading roles instead of being exchanged. The loop uses p[0] to
// p[15]. L and R are copied to locals first and written only at the end.
inline void BlowfishEncrypt(const TBlowfishState& K, uint32_t& L, uint32_t& R) {
  uint32_t l = L, r = R;
  for (int i = 0; i < 16; i += 2) {
    l ^= K.p[i];
    r ^= BlowfishF(K, l);
    r ^= K.p[i + 1];
    l ^= BlowfishF(K, r);
  }
  // The halves leave crossed, with the last two P words applied, so BlowfishDecrypt can take them
  // in the same order.
  L = r ^ K.p[17];
  R = l ^ K.p[16];
}

// The same structure with the P words from 17 down to 2 in the loop and 1 and 0 at the end; the
// boxes are used exactly as for encoding.
inline void BlowfishDecrypt(const TBlowfishState& K, uint32_t& L, uint32_t& R) {
  uint32_t l = L, r = R;
  for (int i = 17; i > 1; i -= 2) {
    l ^= K.p[i];
    r ^= BlowfishF(K, l);
    r ^= K.p[i - 1];
    l ^= BlowfishF(K, r);
  }
  L = r ^ K.p[0];
  R = l ^ K.p[1];
}

// Block(B) of the chained modes: B through Blowfish's Encrypt (or Decrypt).
template <void (*Transform)(const TBlowfishState&, uint32_t&, uint32_t&)>
auto BlowfishBlock(const TBlowfishState& K) {
  // Keeps a reference to the state, which lies in the cipher object. The function is made for one
  // chain call and must not outlive the object.
  return [&K](TBlockWords B) {
    Transform(K, B.L, B.R);
    return B;
  };
}

}  // namespace

void TCipher_Blowfish::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  auto& k = *UserAs<TBlowfishState>();
  // The table feeds P first and the boxes from word 18 on, although the struct stores the boxes
  // first.
  std::memcpy(k.p, tables::kPiWords, sizeof k.p);
  std::memcpy(k.s, tables::kPiWords + 18, sizeof k.s);
  const uint8_t* key = static_cast<const uint8_t*>(Key);
  // The key bytes are repeated over all 18 P words. A 5-byte key ABCDE gives the words ABCD, EABC
  // and so on. Size must be at least 1, since key[0] is read before pos is compared with it.
  int64_t pos = 0;
  for (uint32_t& p : k.p) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      w = (w << 8) | key[pos];
      if (++pos == Size) pos = 0;
    }
    p ^= w;
  }
  // One running block goes through both loops below without being reset. Each encryption already
  // uses the words replaced so far, so the order is P first and then the boxes 0 to 3. It takes 9
  // + 512 = 521 encryptions, which makes Init far dearer than coding a block.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncrypt(k, l, r);
    k.p[i] = l;
    k.p[i + 1] = r;
  }
  for (auto& box : k.s) {
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncrypt(k, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
  InitEnd(IVector);
}

void TCipher_Blowfish::Encode(void* Block) {
  uint32_t l = BE32(Bytes(Block)), r = BE32(Bytes(Block) + 4);
  // The schedule is read only here, so blocks can be coded in either direction and any order after
  // one Init.
  BlowfishEncrypt(*UserAs<TBlowfishState>(), l, r);
  PutBE32(Bytes(Block), l);
  PutBE32(Bytes(Block) + 4, r);
}

void TCipher_Blowfish::Decode(void* Block) {
  uint32_t l = BE32(Bytes(Block)), r = BE32(Bytes(Block) + 4);
  BlowfishDecrypt(*UserAs<TBlowfishState>(), l, r);
  PutBE32(Bytes(Block), l);
  PutBE32(Bytes(Block) + 4, r);
}

int64_t TCipher_Blowfish::EncodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size,
                                      bool Cts) {
  return EncodeChain64<std::endian::big>(Source, Dest, Size, Cts,
                                         BlowfishBlock<BlowfishEncrypt>(*UserAs<TBlowfishState>()));
}

int64_t TCipher_Blowfish::DecodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size,
                                      bool Cts) {
  return DecodeChain64<std::endian::big>(Source, Dest, Size, Cts,
                                         BlowfishBlock<BlowfishDecrypt>(*UserAs<TBlowfishState>()));
}

// ---------------------------------------------------------------------------
// MARS: schedule = the 40 expanded key words.

namespace {

// The two halves of one 512-word table: the mixing phases index a half with eight bits, while
// MarsE and the key setup index the whole table with nine.
const uint32_t* const MarsS0 = tables::kMarsS;
const uint32_t* const MarsS1 = tables::kMarsS + 256;

// The mask of the bits of W that lie in a run of ten or more equal bits and
// equal both neighbours (bits 2 to 30).
uint32_t MarsMask(uint32_t W) {
  uint32_t mask = 0;
  int start = 0;
  for (int i = 1; i <= 32; ++i) {
    // i == 32 closes the last run and is tested first, so W is never shifted by 32.
    if (i == 32 || ((W >> i) & 1) != ((W >> start) & 1)) {
      if (i - start >= 10) {
        for (int b = start; b < i; ++b) mask |= 1u << b;
      }
      start = i;
    }
  }
  // Neighbours: the run's own end bits do not count.
  uint32_t inner = 0;
  // Bits 0, 1 and 31 are left out whatever their runs, so the two low bits that the key setup
  // forces to 1 cannot be changed through this mask. Example: 0x00000FFF has runs at bits 0 to 11
  // and 12 to 31, and the result has bits 2 to 10 and 13 to 30.
  for (int b = 2; b <= 30; ++b) {
    const uint32_t bit = (W >> b) & 1;
    if (((mask >> b) & 1) && ((W >> (b - 1)) & 1) == bit && ((W >> (b + 1)) & 1) == bit) {
      inner |= 1u << b;
    }
  }
  return inner;
}

// Expands one data word and two key words into three outputs. The statements overwrite M and R
// step by step, so their order counts: the table index is taken from M before M is rotated, and
// each variable rotation uses the low five bits R has at that moment.
inline void MarsE(uint32_t In, uint32_t K1, uint32_t K2, uint32_t& L, uint32_t& M, uint32_t& R) {
  M = In + K1;
  R = rotl(In, 13) * K2;
  L = tables::kMarsS[M & 511];
  R = rotl(R, 5);
  M = rotl(M, int(R & 31));
  L ^= R;
  R = rotl(R, 5);
  L ^= R;
  L = rotl(L, int(R & 31));
}

}  // namespace

void TCipher_Mars::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  // Counts whole four-byte words of the key. It must be at least 1, because the fill below takes i
  // % n.
  const int n = int(Size / 4);
  const TPaddedKey key(Key, Size, 156);
  uint32_t t[47];  // t[7 + i] is T[i], i = -7 .. 39
  for (int i = 0; i < 7; ++i) t[i] = tables::kMarsS[i];
  for (int i = 0; i < 39; ++i) {
    // With the offset of 7, t[i] is T[i - 7] and t[5 + i] is T[i - 2]. The key words repeat every
    // n steps, and xoring i keeps the repeats from lining up.
    t[7 + i] = rotl(t[i] ^ t[5 + i], 3) ^ key.LE(i % n) ^ uint32_t(i);
  }
  // The word count goes in as the last word, so a 4-byte key and the same four bytes written twice
  // expand differently: n is 1 for one and 2 for the other.
  t[7 + 39] = uint32_t(n);
  uint32_t* T = t + 7;
  for (int pass = 0; pass < 7; ++pass) {
    // Each word is stirred with its predecessor as already updated in this pass; T[0] is done last
    // because it needs the new T[39].
    for (int i = 1; i < 40; ++i) T[i] = rotl(T[i] + tables::kMarsS[T[i - 1] & 511], 9);
    T[0] = rotl(T[0] + tables::kMarsS[T[39] & 511], 9);
  }
  uint32_t* k = UserAs<uint32_t>();
  // 7 and 40 have no common factor, so every slot is filled exactly once: T[1] goes to k[7] and
  // T[6] to k[42 % 40] = k[2].
  for (int i = 0; i < 40; ++i) k[(7 * i) % 40] = T[i];
  // These 16 odd positions are the ones MarsE gets as its multiplier K2 in the core rounds, so
  // they are made odd and their long runs of equal bits are broken up.
  for (int i = 5; i <= 35; i += 2) {
    const uint32_t w = k[i] | 3;
    const uint32_t m = MarsMask(w);
    // The original low two bits choose the pattern, since w has lost them to the forced 1s.
    const uint32_t b = tables::kMarsS[256 + (k[i] & 3)];
    // k[i + 3] has an even index and is not touched by this loop, so the result does not depend on
    // the order of the passes. The mask leaves bits 0 and 1 alone, so the word stays odd.
    k[i] = w ^ (rotl(b, int(k[i + 3] & 31)) & m);
  }
  cores::WipeBytes(t, sizeof t);
  InitEnd(IVector);
}

void TCipher_Mars::Encode(void* Block) {
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t d[4];
  for (int i = 0; i < 4; ++i) d[i] = LE32(Bytes(Block) + 4 * i) + k[i];
  // Forward mixing.
  for (int i = 0; i < 8; ++i) {
    // One word, d[0], drives the other three: each of its bytes selects a table word that is xored
    // into or added to a neighbour. No key is used in this phase beyond the words added at the
    // start.
    d[1] ^= MarsS0[d[0] & 0xFF];
    d[1] += MarsS1[(d[0] >> 8) & 0xFF];
    d[2] += MarsS0[(d[0] >> 16) & 0xFF];
    d[3] ^= MarsS1[d[0] >> 24];
    d[0] = rotr(d[0], 24);
    // Extra feedback in four of the eight steps; the matching subtractions in Decode have to sit
    // on the same step numbers.
    if (i == 0 || i == 4) d[0] += d[3];
    if (i == 1 || i == 5) d[0] += d[1];
    const uint32_t t = d[0];
    // Moves every word one place on, so another word drives the next step. After four steps all
    // are back in place, and after eight each has driven twice.
    d[0] = d[1], d[1] = d[2], d[2] = d[3], d[3] = t;
  }
  // Keyed core.
  for (int i = 0; i < 16; ++i) {
    uint32_t l, m, r;
    // Sixteen rounds take k[4] to k[35] in pairs. MarsE gets the word before it is rotated, and
    // Decode relies on that.
    MarsE(d[0], k[2 * i + 4], k[2 * i + 5], l, m, r);
    d[0] = rotl(d[0], 13);
    d[2] += m;
    // Halfway through, the targets of l and r change places, so the second eight rounds mirror the
    // first.
    if (i < 8) {
      d[1] += l;
      d[3] ^= r;
    } else {
      d[3] += l;
      d[1] ^= r;
    }
    const uint32_t t = d[0];
    d[0] = d[1], d[1] = d[2], d[2] = d[3], d[3] = t;
  }
  // Backward mixing.
  for (int i = 0; i < 8; ++i) {
    if (i == 2 || i == 6) d[0] -= d[3];
    if (i == 3 || i == 7) d[0] -= d[1];
    d[1] ^= MarsS1[d[0] & 0xFF];
    d[2] -= MarsS0[d[0] >> 24];
    // d[3] is changed twice here, first by subtraction and then by xor. The two do not commute, so
    // Decode takes the xor off first.
    d[3] -= MarsS1[(d[0] >> 16) & 0xFF];
    d[3] ^= MarsS0[(d[0] >> 8) & 0xFF];
    d[0] = rotl(d[0], 24);
    const uint32_t t = d[0];
    d[0] = d[1], d[1] = d[2], d[2] = d[3], d[3] = t;
  }
  // The words added at the start were k[0] to k[3]; the last four, k[36] to k[39], are subtracted
  // here.
  for (int i = 0; i < 4; ++i) PutLE32(Bytes(Block) + 4 * i, d[i] - k[36 + i]);
}

void TCipher_Mars::Decode(void* Block) {
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t d[4];
  for (int i = 0; i < 4; ++i) d[i] = LE32(Bytes(Block) + 4 * i) + k[36 + i];
  // Undo the backward mixing.
  for (int i = 7; i >= 0; --i) {
    // Every undo loop first turns the words back one place, so that d[0] is again the word that
    // drove the step, and then reverses the step's statements from last to first.
    const uint32_t t = d[3];
    d[3] = d[2], d[2] = d[1], d[1] = d[0], d[0] = t;
    d[0] = rotr(d[0], 24);
    d[3] ^= MarsS0[(d[0] >> 8) & 0xFF];
    d[3] += MarsS1[(d[0] >> 16) & 0xFF];
    d[2] += MarsS0[d[0] >> 24];
    d[1] ^= MarsS1[d[0] & 0xFF];
    if (i == 2 || i == 6) d[0] += d[3];
    if (i == 3 || i == 7) d[0] += d[1];
  }
  // Undo the core.
  for (int i = 15; i >= 0; --i) {
    const uint32_t t = d[3];
    d[3] = d[2], d[2] = d[1], d[1] = d[0], d[0] = t;
    d[0] = rotr(d[0], 13);
    uint32_t l, m, r;
    // MarsE is computed forwards here too. Its input d[0] was only rotated by the round, so after
    // rotating it back the same three values come out and can be taken off the other words.
    MarsE(d[0], k[2 * i + 4], k[2 * i + 5], l, m, r);
    d[2] -= m;
    if (i < 8) {
      d[1] -= l;
      d[3] ^= r;
    } else {
      d[3] -= l;
      d[1] ^= r;
    }
  }
  // Undo the forward mixing.
  for (int i = 7; i >= 0; --i) {
    const uint32_t t = d[3];
    d[3] = d[2], d[2] = d[1], d[1] = d[0], d[0] = t;
    if (i == 0 || i == 4) d[0] -= d[3];
    if (i == 1 || i == 5) d[0] -= d[1];
    // Restores d[0] before its bytes are used, since encoding picked them before its rotation.
    d[0] = rotl(d[0], 24);
    d[3] ^= MarsS1[d[0] >> 24];
    d[2] -= MarsS0[(d[0] >> 16) & 0xFF];
    d[1] -= MarsS1[(d[0] >> 8) & 0xFF];
    d[1] ^= MarsS0[d[0] & 0xFF];
  }
  for (int i = 0; i < 4; ++i) PutLE32(Bytes(Block) + 4 * i, d[i] - k[i]);
}

// ---------------------------------------------------------------------------
// MISTY1: schedule = the 32 16-bit extended key words EK (K, K', KL parts),
// held as 32-bit words.

namespace {

inline uint32_t MistyFI(uint32_t In, uint32_t Key) {
  // Splits a 16-bit value into nine high and seven low bits. In must not exceed 16 bits, or the
  // index would run past the 512 entries.
  uint32_t d9 = In >> 7;
  uint32_t d7 = In & 0x7F;
  d9 = tables::kMistyS9[d9] ^ d7;
  d7 = (tables::kMistyS7[d7] ^ d9) & 0x7F;
  // The 16-bit key is split the other way round: its top seven bits go to d7 and its low nine to
  // d9. The parts are also put back exchanged, d7 on top.
  d7 ^= Key >> 9;
  d9 ^= Key & 0x1FF;
  d9 = tables::kMistyS9[d9] ^ d7;
  return (d7 << 9) | d9;
}

// EK[0..7] are the key words and EK[8..15] the derived ones. Indices wrap within each group of
// eight before 8 is added: for K = 6 the first inner key is (6 + 5) % 8 + 8 = 11. The result need
// not be inverted, because callers xor it into the other half.
inline uint32_t MistyFO(const uint32_t* EK, uint32_t In, int K) {
  uint32_t t0 = In >> 16, t1 = In & 0xFFFF;
  t0 ^= EK[K];
  t0 = MistyFI(t0, EK[(K + 5) % 8 + 8]) ^ t1;
  t1 ^= EK[(K + 2) % 8];
  t1 = MistyFI(t1, EK[(K + 1) % 8 + 8]) ^ t0;
  t0 ^= EK[(K + 7) % 8];
  t0 = MistyFI(t0, EK[(K + 3) % 8 + 8]) ^ t1;
  t1 ^= EK[(K + 4) % 8];
  return (t1 << 16) | t0;
}

// K runs from 0 to 9, and even and odd layers draw on different key words: K = 8 uses EK[4] and
// EK[10], K = 9 uses EK[14] and EK[0]. d0 is changed with the new d1, so the two statements cannot
// be swapped.
inline uint32_t MistyFL(const uint32_t* EK, uint32_t In, int K) {
  uint32_t d0 = In >> 16, d1 = In & 0xFFFF;
  if (K % 2 == 0) {
    d1 ^= d0 & EK[K / 2];
    d0 ^= d1 | EK[(K / 2 + 6) % 8 + 8];
  } else {
    d1 ^= d0 & EK[((K - 1) / 2 + 2) % 8 + 8];
    d0 ^= d1 | EK[((K - 1) / 2 + 4) % 8];
  }
  return (d0 << 16) | d1;
}

// The two steps of MistyFL in reverse order with the same key words. Each changes one half from
// the other, which makes the pair invertible although the and and or operations alone are not.
inline uint32_t MistyFLInv(const uint32_t* EK, uint32_t In, int K) {
  uint32_t d0 = In >> 16, d1 = In & 0xFFFF;
  if (K % 2 == 0) {
    d0 ^= d1 | EK[(K / 2 + 6) % 8 + 8];
    d1 ^= d0 & EK[K / 2];
  } else {
    d0 ^= d1 | EK[((K - 1) / 2 + 4) % 8];
    d1 ^= d0 & EK[((K - 1) / 2 + 2) % 8 + 8];
  }
  return (d0 << 16) | d1;
}

}  // namespace

void TCipher_Misty::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 16);
  uint32_t* ek = UserAs<uint32_t>();
  for (int i = 0; i < 8; ++i) ek[i] = uint32_t(key.bytes[2 * i]) << 8 | key.bytes[2 * i + 1];
  for (int i = 0; i < 8; ++i) {
    // Each derived word is a key word passed through FI with the next key word as its key; the
    // eighth wraps round to the first.
    ek[i + 8] = MistyFI(ek[i], ek[(i + 1) % 8]);
    ek[i + 16] = ek[i + 8] & 0x1FF;
    ek[i + 24] = ek[i + 8] >> 9;
  }
  InitEnd(IVector);
}

void TCipher_Misty::Encode(void* Block) {
  const uint32_t* ek = UserAs<uint32_t>();
  uint32_t d0 = LE32(Bytes(Block)), d1 = LE32(Bytes(Block) + 4);
  for (int k = 0; k < 8; k += 2) {
    d0 = MistyFL(ek, d0, k);
    d1 = MistyFL(ek, d1, k + 1);
    // d1 takes the function of d0, and then d0 the function of the new d1: two Feistel rounds
    // without an exchange.
    d1 ^= MistyFO(ek, d0, k);
    d0 ^= MistyFO(ek, d1, k + 1);
  }
  d0 = MistyFL(ek, d0, 8);
  d1 = MistyFL(ek, d1, 9);
  // Written exchanged, d1 first. Decode loads them the same way, so the names keep their meaning
  // there.
  PutLE32(Bytes(Block), d1);
  PutLE32(Bytes(Block) + 4, d0);
}

void TCipher_Misty::Decode(void* Block) {
  const uint32_t* ek = UserAs<uint32_t>();
  uint32_t d1 = LE32(Bytes(Block)), d0 = LE32(Bytes(Block) + 4);
  d0 = MistyFLInv(ek, d0, 8);
  d1 = MistyFLInv(ek, d1, 9);
  // The layers are undone from the last to the first, and within a pass in the opposite order: the
  // xors first, d0 before d1, and then the inverse FL layers.
  for (int k = 6; k >= 0; k -= 2) {
    d0 ^= MistyFO(ek, d1, k + 1);
    d1 ^= MistyFO(ek, d0, k);
    d0 = MistyFLInv(ek, d0, k);
    d1 = MistyFLInv(ek, d1, k + 1);
  }
  PutLE32(Bytes(Block), d0);
  PutLE32(Bytes(Block) + 4, d1);
}

// ---------------------------------------------------------------------------
// RC4: schedule = the permutation, then its copy taken at the end of Init.

void TCipher_RC4::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  uint8_t* s = User();
  const uint8_t* key = static_cast<const uint8_t*>(Key);
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The 8-bit sum wraps at 256 by its type. The key repeats through i % Size, so Size must not
    // be 0.
    j = uint8_t(j + s[i] + key[i % Size]);
    std::swap(s[i], s[j]);
  }
  // Reset before InitEnd, so that anything coded there starts at the beginning of the keystream.
  i_ = j_ = 0;
  InitEnd(IVector);
  // Copied only after InitEnd, together with the two indices below: Done goes back to the state
  // Init leaves behind, not to the bare key setup.
  std::memcpy(s + 256, s, 256);
  saved_i_ = i_;
  saved_j_ = j_;
}

void TCipher_RC4::Encode(void* Block) {
  uint8_t* s = User();
  uint8_t* b = Bytes(Block);
  // The indices are worked on as locals and stored back after the block, so each call continues
  // the keystream where the last one stopped. Blocks must therefore be decoded in the order they
  // were encoded.
  uint8_t i = i_, j = j_;
  for (int k = 0; k < 16; ++k) {
    i = uint8_t(i + 1);
    j = uint8_t(j + s[i]);
    std::swap(s[i], s[j]);
    // The output index is the sum of the two entries after their exchange.
    b[k] ^= s[uint8_t(s[i] + s[j])];
  }
  i_ = i;
  j_ = j;
}

void TCipher_RC4::Decode(void* Block) {
  // The keystream does not depend on the data and is xored in, so the same operation from the same
  // state turns the cipher text back.
  Encode(Block);
}

void TCipher_RC4::Done() {
  // The base class goes first and the state is restored after it, so the next message starts from
  // the saved state whatever the base call did with it.
  TCipher::Done();
  std::memcpy(User(), User() + 256, 256);
  i_ = saved_i_;
  j_ = saved_j_;
}

// ---------------------------------------------------------------------------
// RC5 and RC6: the RC5 key expansion into 2r + 2 or 2r + 4 subkeys.

namespace {

void RC5Expand(const void* Key, int64_t Size, uint32_t* S, int Words) {
  // The number of key words, rounded up: 5 bytes make 2. An empty key counts as one zero word,
  // which keeps the % c below from dividing by 0.
  const int c = Size > 0 ? int((Size + 3) / 4) : 1;
  // Room for 256 bytes, the longest key RC5 and RC6 declare; unused bytes of the last word stay
  // zero.
  uint32_t l[64] = {};
  std::memcpy(l, Key, size_t(Size));
  S[0] = 0xB7E15163;
  for (int i = 1; i < Words; ++i) S[i] = S[i - 1] + 0x9E3779B9;
  uint32_t a = 0, b = 0;
  int i = 0, j = 0;
  // Three passes over the longer of the two arrays, the shorter being repeated. 12 rounds of RC5
  // with a 16-byte key have 26 subkeys and 4 key words, so there are 78 steps.
  for (int k = 0; k < 3 * (Words > c ? Words : c); ++k) {
    a = S[i] = rotl(S[i] + a + b, 3);
    // Uses the a just computed for both the sum and the rotation count, so every key word affects
    // all the later ones.
    b = l[j] = rotl(l[j] + a + b, int((a + b) & 31));
    i = (i + 1) % Words;
    j = (j + 1) % c;
  }
  cores::WipeBytes(l, sizeof l);
}

}  // namespace

void TCipher_RC5::SetRounds(int32_t Value) {
  // Keeps the count between 8 and 16. The upper limit also bounds the subkeys to 34 words, the 136
  // bytes of schedule the class declares.
  rounds_ = Value < 8 ? 8 : Value > 16 ? 16 : Value;
}

void TCipher_RC5::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  // The count the schedule is built for is kept apart from the setting. A later SetRounds takes
  // effect at the next Init, and coding goes on with subkeys that match. A setting out of range
  // falls back to 12.
  keyed_rounds_ = rounds_ >= 8 && rounds_ <= 16 ? rounds_ : 12;
  RC5Expand(Key, Size, UserAs<uint32_t>(), 2 * (keyed_rounds_ + 1));
  InitEnd(IVector);
}

void TCipher_RC5::Encode(void* Block) {
  const uint32_t* s = UserAs<uint32_t>();
  uint32_t a = LE32(Bytes(Block)) + s[0], b = LE32(Bytes(Block) + 4) + s[1];
  for (int i = 1; i <= keyed_rounds_; ++i) {
    // a is finished first, and b then uses the new a both as data and as rotation count.
    a = rotl(a ^ b, int(b & 31)) + s[2 * i];
    b = rotl(b ^ a, int(a & 31)) + s[2 * i + 1];
  }
  PutLE32(Bytes(Block), a);
  PutLE32(Bytes(Block) + 4, b);
}

void TCipher_RC5::Decode(void* Block) {
  const uint32_t* s = UserAs<uint32_t>();
  uint32_t a = LE32(Bytes(Block)), b = LE32(Bytes(Block) + 4);
  for (int i = keyed_rounds_; i >= 1; --i) {
    // b is undone first, since its rotation count was the a still at hand; the restored b then
    // gives the count for a.
    b = rotr(b - s[2 * i + 1], int(a & 31)) ^ a;
    a = rotr(a - s[2 * i], int(b & 31)) ^ b;
  }
  PutLE32(Bytes(Block), a - s[0]);
  PutLE32(Bytes(Block) + 4, b - s[1]);
}

void TCipher_RC6::SetRounds(int32_t Value) {
  // Keeps the count between 16 and 24, so at most 52 subkeys are written.
  rounds_ = Value < 16 ? 16 : Value > 24 ? 24 : Value;
}

void TCipher_RC6::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  keyed_rounds_ = rounds_ >= 16 && rounds_ <= 24 ? rounds_ : 20;
  // Two subkeys before the rounds, two for each round and two after them: 20 rounds make 44.
  RC5Expand(Key, Size, UserAs<uint32_t>(), 2 * keyed_rounds_ + 4);
  InitEnd(IVector);
}

void TCipher_RC6::Encode(void* Block) {
  const uint32_t* s = UserAs<uint32_t>();
  uint32_t a = LE32(Bytes(Block)), b = LE32(Bytes(Block) + 4) + s[0];
  uint32_t c = LE32(Bytes(Block) + 8), d = LE32(Bytes(Block) + 12) + s[1];
  for (int i = 1; i <= keyed_rounds_; ++i) {
    // The product wraps at 32 bits, and its top five bits land at the bottom after the rotation.
    // Those five bits serve as the rotation count for the other half.
    const uint32_t t = rotl(b * (2 * b + 1), 5);
    const uint32_t u = rotl(d * (2 * d + 1), 5);
    a = rotl(a ^ t, int(u & 31)) + s[2 * i];
    c = rotl(c ^ u, int(t & 31)) + s[2 * i + 1];
    const uint32_t x = a;
    // Passes the roles round the four words. b and d, which this round only read, are the ones the
    // next round changes.
    a = b, b = c, c = d, d = x;
  }
  PutLE32(Bytes(Block), a + s[2 * keyed_rounds_ + 2]);
  PutLE32(Bytes(Block) + 4, b);
  PutLE32(Bytes(Block) + 8, c + s[2 * keyed_rounds_ + 3]);
  PutLE32(Bytes(Block) + 12, d);
}

void TCipher_RC6::Decode(void* Block) {
  const uint32_t* s = UserAs<uint32_t>();
  uint32_t a = LE32(Bytes(Block)) - s[2 * keyed_rounds_ + 2], b = LE32(Bytes(Block) + 4);
  uint32_t c = LE32(Bytes(Block) + 8) - s[2 * keyed_rounds_ + 3], d = LE32(Bytes(Block) + 12);
  for (int i = keyed_rounds_; i >= 1; --i) {
    // Turns the words back first. b and d then hold what the encoding round read, so t and u come
    // out the same and can be removed from a and c.
    const uint32_t x = d;
    d = c, c = b, b = a, a = x;
    const uint32_t u = rotl(d * (2 * d + 1), 5);
    const uint32_t t = rotl(b * (2 * b + 1), 5);
    c = rotr(c - s[2 * i + 1], int(t & 31)) ^ u;
    a = rotr(a - s[2 * i], int(u & 31)) ^ t;
  }
  PutLE32(Bytes(Block), a);
  PutLE32(Bytes(Block) + 4, b - s[0]);
  PutLE32(Bytes(Block) + 8, c);
  PutLE32(Bytes(Block) + 12, d - s[1]);
}

// ---------------------------------------------------------------------------
// FROG with a 32-byte block: each internal key is 8 rounds of xorBu (32
// bytes), SubstPermu (256 bytes) and BombPermu (32 bytes).

namespace {

constexpr int kFrogBlock = 32;
// One round's part of the key: the xor bytes at offset 0, the substitution at 32 and the bomb
// permutation at 288.
constexpr int kFrogRound = kFrogBlock + 256 + kFrogBlock;  // 320
constexpr int kFrogKey = 8 * kFrogRound;                   // 2560

// Turns the Last + 1 bytes at Permu into a permutation of 0 .. Last
// (FROG's makePermutation).
void FrogMakePermutation(uint8_t* Permu, int Last) {
  // The values not handed out yet, kept without gaps in the first last + 1 places.
  uint8_t use[256];
  for (int i = 0; i <= Last; ++i) use[i] = uint8_t(i);
  int last = Last, index = 0;
  for (int i = 0; i < Last; ++i) {
    // Steps on through the remaining values by the raw byte, wrapping at their number. With Last =
    // 3 the bytes 5, 1, 0, 2 become 1, 3, 0, 2: 5 % 4 picks 1, one step on from there picks 3, and
    // after a return to the start 0 is picked; the last place gets the 2 left over.
    index = (index + Permu[i]) % (last + 1);
    Permu[i] = use[index];
    for (int j = index; j < last; ++j) use[j] = use[j + 1];
    --last;
    // After the last remaining value is taken, index would point past the end, so it goes back to
    // the start.
    if (index > last) index = 0;
  }
  Permu[Last] = use[0];
}

// Formats Raw (2560 bytes) into an internal key in place: each round's
// substitution made a permutation (inverted for decoding) and its bomb
// permutation a single cycle that never points to the next byte.
void FrogFormatKey(uint8_t* Raw, bool Decoding) {
  for (int round = 0; round < 8; ++round) {
    uint8_t* subst = Raw + round * kFrogRound + kFrogBlock;
    uint8_t* bomb = subst + 256;
    FrogMakePermutation(subst, 255);
    if (Decoding) {
      // Encoding looks up subst[x], so decoding needs the table that leads back. The inverse is
      // built aside because it cannot be written over the table it is read from.
      uint8_t inverse[256];
      for (int i = 0; i < 256; ++i) inverse[subst[i]] = uint8_t(i);
      std::memcpy(subst, inverse, 256);
    }
    FrogMakePermutation(bomb, kFrogBlock - 1);
    uint8_t used[kFrogBlock] = {};
    int j = 0;
    for (int k = 0; k < kFrogBlock - 1; ++k) {
      // The walk from entry 0 has come back to 0 before visiting all entries. The cycle is then
      // joined to the one holding the next unvisited entry: j is pointed there, and that cycle's
      // last entry is pointed to 0. With four entries, 1 0 3 2 becomes 1 2 3 0.
      if (bomb[j] == 0) {
        int l = j;
        do {
          l = (l + 1) % kFrogBlock;
        } while (used[l] != 0);
        bomb[j] = uint8_t(l);
        int l2 = l;
        while (bomb[l2] != l) l2 = bomb[l2];
        bomb[l2] = 0;
      }
      used[j] = 1;
      j = bomb[j];
    }
    for (int k = 0; k < kFrogBlock; ++k) {
      // An entry must not hit the next byte, which FrogEncrypt already changes. It moves one
      // further, so 31 pointing to 0 is sent to 1. Two entries may then share a target, which does
      // not matter, since the table is used forwards in both directions. It matters that no entry
      // points to itself: that byte would be xored with itself and lost.
      if (bomb[k] == (k + 1) % kFrogBlock) bomb[k] = uint8_t((k + 2) % kFrogBlock);
    }
  }
}

void FrogEncrypt(const uint8_t* Key, uint8_t* B) {
  for (int round = 0; round < 8; ++round) {
    const uint8_t* xor_bu = Key + round * kFrogRound;
    const uint8_t* subst = xor_bu + kFrogBlock;
    const uint8_t* bomb = subst + 256;
    for (int ib = 0; ib < kFrogBlock; ++ib) {
      // Bytes are coded from first to last, and each result is spread at once to the next byte and
      // to its bomb target. Later bytes of the same round therefore already depend on earlier
      // ones.
      B[ib] = subst[B[ib] ^ xor_bu[ib]];
      if (ib < kFrogBlock - 1) {
        B[ib + 1] ^= B[ib];
      } else {
        B[0] ^= B[kFrogBlock - 1];
      }
      B[bomb[ib]] ^= B[ib];
    }
  }
}

void FrogDecrypt(const uint8_t* Key, uint8_t* B) {
  for (int round = 7; round >= 0; --round) {
    const uint8_t* xor_bu = Key + round * kFrogRound;
    const uint8_t* subst = xor_bu + kFrogBlock;
    const uint8_t* bomb = subst + 256;
    // Bytes are undone from the last to the first, and for each the two xors come off before the
    // substitution. subst must be the inverse table here, so Key has to be one formatted for
    // decoding.
    for (int ib = kFrogBlock - 1; ib >= 0; --ib) {
      B[bomb[ib]] ^= B[ib];
      if (ib < kFrogBlock - 1) {
        B[ib + 1] ^= B[ib];
      } else {
        B[0] ^= B[kFrogBlock - 1];
      }
      B[ib] = uint8_t(subst[B[ib]] ^ xor_bu[ib]);
    }
  }
}

}  // namespace

void TCipher_FROG::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const uint8_t* key = static_cast<const uint8_t*>(Key);
  // The simple key: the key bytes cycled, xored with the seed cycled, made
  // an internal key in the first half of the schedule area.
  uint8_t* simple = User();
  for (int i = 0, seed = 0, pos = 0; i < kFrogKey; ++i) {
    // The seed repeats every 251 bytes and the key every Size bytes, each with its own position.
    // Size must be at least 1, since key[0] is read first.
    simple[i] = uint8_t(tables::kFrogSeed[seed] ^ key[pos]);
    seed = seed < 250 ? seed + 1 : 0;
    pos = pos < Size - 1 ? pos + 1 : 0;
  }
  FrogFormatKey(simple, false);
  // The vector in W, encoded again and again into the raw key bytes.
  uint8_t* w = Buffer();
  // The framework's buffer serves as the working block here: up to 32 key bytes, zero-filled.
  std::memset(w, 0, kFrogBlock);
  std::memcpy(w, key, size_t(Size < kFrogBlock ? Size : kFrogBlock));
  // Mixes in the low byte of the key length, so a short key and the same key with zero bytes added
  // start from different blocks.
  w[0] ^= uint8_t(Size);
  uint8_t* raw = User() + kFrogKey;
  // Each of the 80 blocks is the encryption of the one before, because w is coded in place and
  // never reset.
  for (int pos = 0; pos < kFrogKey; pos += kFrogBlock) {
    FrogEncrypt(simple, w);
    std::memcpy(raw + pos, w, kFrogBlock);
  }
  // The raw key is carried across Protect on the stack, since it lies in the schedule area and w
  // in the buffer. It is written back twice, because formatting for encoding and for decoding both
  // start from the same raw bytes and change them in place.
  uint8_t bytes[kFrogKey];
  std::memcpy(bytes, raw, kFrogKey);
  Protect();
  std::memcpy(User(), bytes, kFrogKey);
  std::memcpy(User() + kFrogKey, bytes, kFrogKey);
  cores::WipeBytes(bytes, sizeof bytes);
  FrogFormatKey(User(), false);
  FrogFormatKey(User() + kFrogKey, true);
  InitEnd(IVector);
}

void TCipher_FROG::Encode(void* Block) {
  // Uses the first half of the schedule, whose substitutions are in the forward direction.
  FrogEncrypt(User(), Bytes(Block));
}

void TCipher_FROG::Decode(void* Block) {
  FrogDecrypt(User() + kFrogKey, Bytes(Block));
}

// ---------------------------------------------------------------------------
// Rijndael (AES): schedule = 60 encoding words, then 60 decoding words of the
// equivalent inverse cipher; big-endian column words.

void TCipher_Rijndael::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  // Rounds the key up to 16, 24 or 32 bytes: 17 bytes are zero-padded to 24. This gives 10, 12 or
  // 14 rounds and 44, 52 or 60 schedule words.
  const int nk = Size <= 16 ? 4 : Size <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  const TPaddedKey key(Key, Size, 4 * nk);
  const tables::TAesTables& t = tables::AesTables();
  uint32_t* ek = UserAs<uint32_t>();
  uint32_t* dk = ek + 60;
  const int words = 4 * (rounds_ + 1);
  for (int i = 0; i < nk; ++i) ek[i] = key.BE(i);
  // Puts each of the four bytes of a word through the S-box and leaves it in its place.
  auto sub_word = [&t](uint32_t w) {
    return uint32_t(t.S[w >> 24]) << 24 | uint32_t(t.S[(w >> 16) & 0xFF]) << 16 |
           uint32_t(t.S[(w >> 8) & 0xFF]) << 8 | t.S[w & 0xFF];
  };
  uint32_t rcon = 0x01;
  for (int i = nk; i < words; ++i) {
    uint32_t temp = ek[i - 1];
    if (i % nk == 0) {
      // The first word of each key-length group: turned by one byte, substituted, and marked with
      // a round constant in the top byte so that the groups differ.
      temp = sub_word(rotl(temp, 8)) ^ (rcon << 24);
      // Doubling in the field: 0x40 becomes 0x80, and 0x80 becomes 0x1B instead of overflowing.
      rcon = tables::GFMul(uint8_t(rcon), 2, 0x11B);
    } else if (nk > 6 && i % nk == 4) {
      // Reached with 32-byte keys, where eight words between two substitutions would be too long a
      // linear stretch.
      temp = sub_word(temp);
    }
    ek[i] = ek[i - nk] ^ temp;
  }
  // The decoding keys are stored in the order Decode uses them, last round first, so both
  // directions walk their keys upwards.
  for (int r = 0; r <= rounds_; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = ek[4 * (rounds_ - r) + c];
      // The middle keys need the inverse column mixing, because the equivalent inverse cipher adds
      // them after that step. Td also undoes the S-box, so each byte goes through S first and only
      // the mixing remains. The outer two keys are not next to a mixing step and stay as they are.
      dk[4 * r + c] = (r == 0 || r == rounds_)
                          ? w
                          : t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 0xFF]] ^
                                t.Td[2][t.S[(w >> 8) & 0xFF]] ^ t.Td[3][t.S[w & 0xFF]];
    }
  }
  InitEnd(IVector);
}

void TCipher_Rijndael::Encode(void* Block) {
  const tables::TAesTables& t = tables::AesTables();
  const uint32_t* rk = UserAs<uint32_t>();
  uint8_t* b = Bytes(Block);
  uint32_t s0 = BE32(b) ^ rk[0], s1 = BE32(b + 4) ^ rk[1], s2 = BE32(b + 8) ^ rk[2],
           s3 = BE32(b + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    // Each output column takes its four bytes from four different input columns, which does the
    // row shift; the table supplies the substitution and the column mixing.
    const uint32_t t0 = t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 0xFF] ^ t.Te[2][(s2 >> 8) & 0xFF] ^
                        t.Te[3][s3 & 0xFF] ^ rk[0];
    const uint32_t t1 = t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 0xFF] ^ t.Te[2][(s3 >> 8) & 0xFF] ^
                        t.Te[3][s0 & 0xFF] ^ rk[1];
    const uint32_t t2 = t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 0xFF] ^ t.Te[2][(s0 >> 8) & 0xFF] ^
                        t.Te[3][s1 & 0xFF] ^ rk[2];
    const uint32_t t3 = t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 0xFF] ^ t.Te[2][(s1 >> 8) & 0xFF] ^
                        t.Te[3][s2 & 0xFF] ^ rk[3];
    // The state is replaced only after all four new columns are known, since each of them reads
    // all four old ones.
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The last round has no column mixing, so it uses the plain S-box instead of the tables.
  auto last = [&t](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return uint32_t(t.S[a >> 24]) << 24 | uint32_t(t.S[(b1 >> 16) & 0xFF]) << 16 |
           uint32_t(t.S[(c >> 8) & 0xFF]) << 8 | t.S[d & 0xFF];
  };
  PutBE32(b, last(s0, s1, s2, s3) ^ rk[0]);
  PutBE32(b + 4, last(s1, s2, s3, s0) ^ rk[1]);
  PutBE32(b + 8, last(s2, s3, s0, s1) ^ rk[2]);
  PutBE32(b + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TCipher_Rijndael::Decode(void* Block) {
  const tables::TAesTables& t = tables::AesTables();
  // The decoding keys begin 60 words in, whatever the round count; shorter keys leave the end of
  // each part unused.
  const uint32_t* rk = UserAs<uint32_t>() + 60;
  uint8_t* b = Bytes(Block);
  uint32_t s0 = BE32(b) ^ rk[0], s1 = BE32(b + 4) ^ rk[1], s2 = BE32(b + 8) ^ rk[2],
           s3 = BE32(b + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    // The columns are taken in the order 0, 3, 2, 1, against 0, 1, 2, 3 in Encode: the rows shift
    // back the other way.
    const uint32_t t0 = t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 0xFF] ^ t.Td[2][(s2 >> 8) & 0xFF] ^
                        t.Td[3][s1 & 0xFF] ^ rk[0];
    const uint32_t t1 = t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 0xFF] ^ t.Td[2][(s3 >> 8) & 0xFF] ^
                        t.Td[3][s2 & 0xFF] ^ rk[1];
    const uint32_t t2 = t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 0xFF] ^ t.Td[2][(s0 >> 8) & 0xFF] ^
                        t.Td[3][s3 & 0xFF] ^ rk[2];
    const uint32_t t3 = t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 0xFF] ^ t.Td[2][(s1 >> 8) & 0xFF] ^
                        t.Td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  auto last = [&t](uint32_t a, uint32_t b1, uint32_t c, uint32_t d) {
    return uint32_t(t.SInv[a >> 24]) << 24 | uint32_t(t.SInv[(b1 >> 16) & 0xFF]) << 16 |
           uint32_t(t.SInv[(c >> 8) & 0xFF]) << 8 | t.SInv[d & 0xFF];
  };
  PutBE32(b, last(s0, s3, s2, s1) ^ rk[0]);
  PutBE32(b + 4, last(s1, s0, s3, s2) ^ rk[1]);
  PutBE32(b + 8, last(s2, s1, s0, s3) ^ rk[2]);
  PutBE32(b + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// ---------------------------------------------------------------------------
// TEA and TEAN: schedule = the four key words.

namespace {
constexpr uint32_t kTeaDelta = 0x9E3779B9;
}

void TCipher_TEA::SetRounds(int32_t Value) {
  // Keeps the count between 16 and 32.
  rounds_ = Value < 16 ? 16 : Value > 32 ? 32 : Value;
}

void TCipher_TEA::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  // Passes the current setting through the limits once more, then fixes it for this key. A
  // SetRounds after Init has no effect on coding until the next Init.
  SetRounds(rounds_);
  keyed_rounds_ = rounds_;
  const TPaddedKey key(Key, Size, 16);
  for (int i = 0; i < 4; ++i) UserAs<uint32_t>()[i] = key.LE(i);
  InitEnd(IVector);
}

void TCipher_TEA::Encode(void* Block) {
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t y = LE32(Bytes(Block)), z = LE32(Bytes(Block) + 4), sum = 0;
  for (int n = 0; n < keyed_rounds_; ++n) {
    // The sum grows before it is used, so the first round works with one delta and not with 0. The
    // additions wrap at 32 bits.
    sum += kTeaDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  PutLE32(Bytes(Block), y);
  PutLE32(Bytes(Block) + 4, z);
}

void TCipher_TEA::Decode(void* Block) {
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t y = LE32(Bytes(Block)), z = LE32(Bytes(Block) + 4);
  // Starts from the sum encoding ended with, computed modulo 2^32: 32 rounds give 0xC6EF3720.
  uint32_t sum = kTeaDelta * uint32_t(keyed_rounds_);
  for (int n = 0; n < keyed_rounds_; ++n) {
    // z is undone before y, as it was changed last and from the new y.
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kTeaDelta;
  }
  PutLE32(Bytes(Block), y);
  PutLE32(Bytes(Block) + 4, z);
}

void TCipher_TEAN::Encode(void* Block) {
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t y = LE32(Bytes(Block)), z = LE32(Bytes(Block) + 4), sum = 0;
  for (int n = 0; n < keyed_rounds_; ++n) {
    // The running sum picks the key word. y uses the sum before the delta is added and z the sum
    // after it: the first round takes k[0] for y and, with the sum 0x9E3779B9, k[3] for z; the
    // second round starts with k[1].
    y += ((z << 4) ^ (z >> 5)) + (z ^ sum) + k[sum & 3];
    sum += kTeaDelta;
    z += ((y << 4) ^ (y >> 5)) + (y ^ sum) + k[(sum >> 11) & 3];
  }
  PutLE32(Bytes(Block), y);
  PutLE32(Bytes(Block) + 4, z);
}

void TCipher_TEAN::Decode(void* Block) {
  const uint32_t* k = UserAs<uint32_t>();
  uint32_t y = LE32(Bytes(Block)), z = LE32(Bytes(Block) + 4);
  uint32_t sum = kTeaDelta * uint32_t(keyed_rounds_);
  for (int n = 0; n < keyed_rounds_; ++n) {
    z -= ((y << 4) ^ (y >> 5)) + (y ^ sum) + k[(sum >> 11) & 3];
    // The sum steps back between the two halves, just where encoding stepped forward, so both
    // halves find the same key words again.
    sum -= kTeaDelta;
    y -= ((z << 4) ^ (z >> 5)) + (z ^ sum) + k[sum & 3];
  }
  PutLE32(Bytes(Block), y);
  PutLE32(Bytes(Block) + 4, z);
}

// ---------------------------------------------------------------------------
// SCOP: state = 388 words (i, j, an unused word, t, G[128], V[256]), then its
// copy taken at the end of Init.

namespace {

// 4 + 128 + 256 words. The schedule holds this twice: 2 x 388 x 4 = 3104 bytes.
constexpr int kScopWords = 388;

// One step of SCOP's key generator over the 48-byte key register K.
void ScopExpand(uint8_t* K, uint32_t* Out) {
  uint32_t s[4], t[4];
  // The first 32 bytes of K are coefficients and the last 16 are four state words that change with
  // each call.
  for (int n = 0; n < 4; ++n) s[n] = LE32(K + 32 + 4 * n);
  for (int n = 0; n < 4; ++n) {
    const uint32_t h = s[n] >> 16, l = s[n] & 0xFFFF;
    const uint32_t p = K[8 * n] * h * h * h * h + K[8 * n + 1] * h * h * h + K[8 * n + 2] * h * h +
                       K[8 * n + 3] * h + 1;
    // The coefficients of q lie five bytes apart. For n = 2 and 3 some of them fall into the state
    // bytes, the highest at 8 x 3 + 19 = 43, so the state may be written back only after this
    // loop.
    const uint32_t q = K[8 * n + 4] * l * l * l * l + K[8 * n + 9] * l * l * l +
                       K[8 * n + 14] * l * l + K[8 * n + 19] * l + 1;
    // The low halves of p and q form the output word, while their high halves are kept in t for
    // the next state.
    Out[n] = (p << 16) | (q & 0xFFFF);
    t[n] = (p & 0xFFFF0000) | (q >> 16);
  }
  // The kept halves are regrouped shifted by 16 bits, so every new state word joins results of two
  // neighbouring positions.
  s[0] = (t[3] << 16) | (t[0] >> 16);
  s[1] = (t[0] << 16) | (t[1] >> 16);
  s[2] = (t[1] << 16) | (t[2] >> 16);
  s[3] = (t[2] << 16) | (t[3] >> 16);
  for (int n = 0; n < 4; ++n) PutLE32(K + 32 + 4 * n, s[n]);
}

}  // namespace

void TCipher_SCOP::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const int len = int(Size);
  uint8_t k[48] = {};
  std::memcpy(k, Key, size_t(len));
  // Fills the register by adding neighbouring bytes one key length back: with 3 key bytes, k[3] =
  // k[0] + k[1] and k[5] = k[2] + k[3], modulo 256. The key must have at least one byte and at
  // most 48.
  for (int m = len; m < 48; ++m) k[m] = uint8_t(k[m - len] + k[m - len + 1]);
  for (int m = 0, next = 1; m < 32; ++m) {
    // A zero coefficient would drop its term from the polynomials. The first zero becomes 1, the
    // second 2 and so on.
    if (k[m] == 0) k[m] = uint8_t(next++);
  }
  uint32_t* state = UserAs<uint32_t>();
  uint32_t out[4];
  // The output of these eight steps is discarded; they only stir the state part of the register.
  for (int n = 0; n < 8; ++n) ScopExpand(k, out);
  // Filling starts at word 3, the value t, and runs on into G and V.
  int word = 3;
  for (int group = 0; group < 12; ++group) {
    for (int n = 0; n < 8; ++n) {
      ScopExpand(k, out);
      for (uint32_t v : out) state[word++] = v;
    }
    // After every eight steps that give output, one step is run whose result is not stored.
    ScopExpand(k, out);
  }
  ScopExpand(k, out);
  const uint32_t w = out[3];
  // Sets the low bit of one word among 3 to 130, chosen by the last output.
  state[3 + (w & 127)] |= 1;
  // The starting indices come from the same output word. They are stored unmasked, and ScopCode
  // takes the low eight bits when it loads them.
  state[0] = w >> 24;
  state[1] = w >> 16;
  state[2] = w >> 8;
  cores::WipeBytes(k, sizeof k);
  cores::WipeBytes(out, sizeof out);
  InitEnd(IVector);
  // Taken after InitEnd, so the copy also holds any changes made there. Done goes back to this
  // state.
  std::memcpy(state + kScopWords, state, kScopWords * 4);
}

namespace {

// The 32 keystream words of one block, added (Sign 1) or subtracted.
void ScopCode(uint32_t* State, uint8_t* Block, bool Add) {
  // The indices and t start from the stored values in every block; what carries over from block to
  // block is the changed V.
  uint32_t i = State[0] & 0xFF, j = State[1] & 0xFF, t = State[3];
  uint32_t* g = State + 4;
  uint32_t* v = State + 132;
  for (int n = 0; n < 32; ++n) {
    const uint32_t x = v[j];
    j = (j + t) & 0xFF;
    // i runs over 256 words counted from the start of G, so from 128 on it reads the first half of
    // V, which this loop also rewrites.
    const uint32_t y = g[i];
    const uint32_t z = v[j];
    i = (i + 1) & 0xFF;
    t = z + y;
    v[j] = t;
    j = (j + (z & 0xFF)) & 0xFF;
    const uint32_t word = x + z;
    const uint32_t data = LE32(Block + 4 * n);
    // The keystream word does not depend on the data. Subtracting it from the same state undoes
    // the addition, and one function serves both directions.
    PutLE32(Block + 4 * n, Add ? data + word : data - word);
  }
}

}  // namespace

void TCipher_SCOP::Encode(void* Block) {
  ScopCode(UserAs<uint32_t>(), Bytes(Block), true);
}

void TCipher_SCOP::Decode(void* Block) {
  ScopCode(UserAs<uint32_t>(), Bytes(Block), false);
}

void TCipher_SCOP::Done() {
  TCipher::Done();
  // Overwrites the words changed by coding with the saved ones, after the base class has finished
  // with them.
  std::memcpy(UserAs<uint32_t>(), UserAs<uint32_t>() + kScopWords, kScopWords * 4);
}

// ---------------------------------------------------------------------------
// SKIPJACK: schedule = ten tables F[x xor key[k]].

namespace {

using TSkipjackTables = uint8_t[10][256];

// A four-round Feistel network on two bytes. Each round takes the next of the ten key bytes,
// wrapping round: K = 2 uses the tables 8, 9, 0 and 1.
inline uint32_t SkipjackG(const TSkipjackTables& F, int K, uint32_t W) {
  const int k = 4 * K;
  uint8_t g1 = uint8_t(W >> 8), g2 = uint8_t(W);
  const uint8_t g3 = F[k % 10][g2] ^ g1;
  const uint8_t g4 = F[(k + 1) % 10][g3] ^ g2;
  const uint8_t g5 = F[(k + 2) % 10][g4] ^ g3;
  const uint8_t g6 = F[(k + 3) % 10][g5] ^ g4;
  return uint32_t(g5) << 8 | g6;
}

// Runs the four steps backwards. Each byte is recovered from the two that followed it, so the same
// forward tables are used.
inline uint32_t SkipjackGInv(const TSkipjackTables& F, int K, uint32_t W) {
  const int k = 4 * K;
  const uint8_t g5 = uint8_t(W >> 8), g6 = uint8_t(W);
  const uint8_t g4 = F[(k + 3) % 10][g5] ^ g6;
  const uint8_t g3 = F[(k + 2) % 10][g4] ^ g5;
  const uint8_t g2 = F[(k + 1) % 10][g3] ^ g4;
  const uint8_t g1 = F[k % 10][g2] ^ g3;
  return uint32_t(g1) << 8 | g2;
}

}  // namespace

void TCipher_Skipjack::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 10);
  auto& f = *UserAs<TSkipjackTables>();
  for (int k = 0; k < 10; ++k) {
    // Works the key byte into the index in advance, which saves an xor on every lookup at the
    // price of 2560 bytes.
    for (int x = 0; x < 256; ++x) f[k][x] = tables::kSkipjackF[x ^ key.bytes[k]];
  }
  InitEnd(IVector);
}

void TCipher_Skipjack::Encode(void* Block) {
  const auto& f = *UserAs<TSkipjackTables>();
  uint8_t* b = Bytes(Block);
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = uint32_t(b[2 * i]) << 8 | b[2 * i + 1];
  for (int c = 1; c <= 32; ++c) {
    const uint32_t g = SkipjackG(f, c - 1, w[0]);
    // Steps 1 to 8 and 17 to 24 follow rule A, the others rule B. The counter mixed into the data
    // starts at 1, while the key position starts at 0.
    if (((c - 1) / 8) % 2 == 0) {  // rule A
      const uint32_t w1 = g ^ w[3] ^ uint32_t(c);
      // The words are moved from the last to the first, so each is read before it is overwritten;
      // the new first word was computed beforehand.
      w[3] = w[2], w[2] = w[1], w[1] = g, w[0] = w1;
    } else {  // rule B
      const uint32_t w3 = w[0] ^ w[1] ^ uint32_t(c);
      w[0] = w[3], w[3] = w[2], w[2] = w3, w[1] = g;
    }
  }
  for (int i = 0; i < 4; ++i) b[2 * i] = uint8_t(w[i] >> 8), b[2 * i + 1] = uint8_t(w[i]);
}

void TCipher_Skipjack::Decode(void* Block) {
  const auto& f = *UserAs<TSkipjackTables>();
  uint8_t* b = Bytes(Block);
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = uint32_t(b[2 * i]) << 8 | b[2 * i + 1];
  for (int c = 32; c >= 1; --c) {
    // In both rules the output of G ends up in w[1], so this gives back the old first word before
    // the rule is looked at.
    const uint32_t w1 = SkipjackGInv(f, c - 1, w[1]);
    if (((c - 1) / 8) % 2 == 0) {  // rule A inverted
      // Under rule A the new first word was g xor the old fourth word xor the counter, and g still
      // stands in w[1]. Xoring them gives the old fourth word back.
      const uint32_t w4 = w[0] ^ w[1] ^ uint32_t(c);
      w[0] = w1, w[1] = w[2], w[2] = w[3], w[3] = w4;
    } else {  // rule B inverted
      // Under rule B w[2] holds the old first and second words xored with the counter; with the
      // first word known, the second comes out.
      const uint32_t w2 = w[2] ^ w1 ^ uint32_t(c);
      const uint32_t w4 = w[0];
      w[0] = w1, w[1] = w2, w[2] = w[3], w[3] = w4;
    }
  }
  for (int i = 0; i < 4; ++i) b[2 * i] = uint8_t(w[i] >> 8), b[2 * i + 1] = uint8_t(w[i]);
}

// ---------------------------------------------------------------------------
// Q128: schedule = 16 rounds of four subkeys.

void TCipher_Q128::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 16);
  const uint32_t* t = tables::Q128Table();
  uint32_t x[4] = {key.LE(0), key.LE(1), key.LE(2), key.LE(3)};
  uint32_t* k = UserAs<uint32_t>();
  // The first three steps only mix, and steps 3 to 18 each store all four words, giving 16 groups
  // of subkeys.
  for (int step = 0; step < 19; ++step) {
    x[1] ^= t[x[0] & 1023];
    x[0] = rotr(x[0], 10);
    x[2] ^= t[x[1] & 1023];
    x[1] = rotr(x[1], 10);
    x[3] ^= t[x[2] & 1023];
    x[2] = rotr(x[2], 10);
    x[0] ^= t[x[3] & 1023];
    x[3] = rotr(x[3], 10);
    if (step >= 3) std::memcpy(k + 4 * (step - 3), x, sizeof x);
  }
  cores::WipeBytes(x, sizeof x);
  InitEnd(IVector);
}

void TCipher_Q128::Encode(void* Block) {
  const uint32_t* t = tables::Q128Table();
  const uint32_t* k = UserAs<uint32_t>();
  uint8_t* b = Bytes(Block);
  uint32_t w0 = LE32(b), w1 = LE32(b + 4), w2 = LE32(b + 8), w3 = LE32(b + 12);
  for (int r = 0; r < 16; ++r, k += 4) {
    // The subkey is added to the table word before the xor. The index is taken from w0 before its
    // rotation, so ten other bits are used the next time.
    w1 ^= t[w0 & 1023] + k[0];
    w0 = rotl(w0, 10);
    w2 ^= t[w1 & 1023] + k[1];
    w1 = rotl(w1, 10);
    w3 ^= t[w2 & 1023] + k[2];
    w2 = rotl(w2, 10);
    w0 ^= t[w3 & 1023] + k[3];
    w3 = rotl(w3, 10);
  }
  PutLE32(b, w0), PutLE32(b + 4, w1), PutLE32(b + 8, w2), PutLE32(b + 12, w3);
}

void TCipher_Q128::Decode(void* Block) {
  const uint32_t* t = tables::Q128Table();
  // Word 60 is the last group of four subkeys; the rounds go back from there.
  const uint32_t* k = UserAs<uint32_t>() + 60;
  uint8_t* b = Bytes(Block);
  uint32_t w0 = LE32(b), w1 = LE32(b + 4), w2 = LE32(b + 8), w3 = LE32(b + 12);
  for (int r = 0; r < 16; ++r, k -= 4) {
    // The rotation comes off before the lookup, since encoding took its index from the word as it
    // was before rotating.
    w3 = rotr(w3, 10);
    w0 ^= t[w3 & 1023] + k[3];
    w2 = rotr(w2, 10);
    w3 ^= t[w2 & 1023] + k[2];
    w1 = rotr(w1, 10);
    w2 ^= t[w1 & 1023] + k[1];
    w0 = rotr(w0, 10);
    w1 ^= t[w0 & 1023] + k[0];
  }
  PutLE32(b, w0), PutLE32(b + 4, w1), PutLE32(b + 8, w2), PutLE32(b + 12, w3);
}

// ---------------------------------------------------------------------------
// 3-Way: schedule = the encoding key, the decoding key, then the 12 encoding
// and 12 decoding round constants.

namespace {

void ThreeWayTheta(uint32_t* a) {
  // All three results depend on all three old words, so the old values are saved first.
  const uint32_t a0 = a[0], a1 = a[1], a2 = a[2];
  a[0] = a0 ^ (a0 >> 16) ^ (a1 << 16) ^ (a1 >> 16) ^ (a2 << 16) ^ (a1 >> 24) ^ (a2 << 8) ^
         (a2 >> 8) ^ (a0 << 24) ^ (a2 >> 16) ^ (a0 << 16) ^ (a2 >> 24) ^ (a0 << 8);
  a[1] = a1 ^ (a1 >> 16) ^ (a2 << 16) ^ (a2 >> 16) ^ (a0 << 16) ^ (a2 >> 24) ^ (a0 << 8) ^
         (a0 >> 8) ^ (a1 << 24) ^ (a0 >> 16) ^ (a1 << 16) ^ (a0 >> 24) ^ (a1 << 8);
  a[2] = a2 ^ (a2 >> 16) ^ (a0 << 16) ^ (a0 >> 16) ^ (a1 << 16) ^ (a0 >> 24) ^ (a1 << 8) ^
         (a1 >> 8) ^ (a2 << 24) ^ (a1 >> 16) ^ (a2 << 16) ^ (a1 >> 24) ^ (a2 << 8);
}

void ThreeWayMu(uint32_t* a) {
  // Reverses the order of all 96 bits: the outer words change places and each word is mirrored.
  // Applying it twice gives the input back.
  const uint32_t a0 = a[0];
  a[0] = ReverseBits32(a[2]);
  a[1] = ReverseBits32(a[1]);
  a[2] = ReverseBits32(a0);
}

void ThreeWayRho(uint32_t* a) {
  ThreeWayTheta(a);
  a[0] = rotr(a[0], 10);
  a[2] = rotl(a[2], 1);
  // The non-linear step must see the three words as they stood before any of them changed. The
  // rotations before and after it move the outer words in opposite directions.
  const uint32_t a0 = a[0], a1 = a[1], a2 = a[2];
  a[0] = a0 ^ (a1 | ~a2);
  a[1] = a1 ^ (a2 | ~a0);
  a[2] = a2 ^ (a0 | ~a1);
  a[0] = rotl(a[0], 1);
  a[2] = rotr(a[2], 10);
}

void ThreeWayRun(uint32_t* a, const uint32_t* K, const uint32_t* RCon) {
  // Eleven full rounds, then a last keying followed by the linear step alone. The round constant
  // enters the upper half of word 0 and the lower half of word 2.
  for (int i = 0; i < 11; ++i) {
    a[0] ^= K[0] ^ (RCon[i] << 16);
    a[1] ^= K[1];
    a[2] ^= K[2] ^ RCon[i];
    ThreeWayRho(a);
  }
  a[0] ^= K[0] ^ (RCon[11] << 16);
  a[1] ^= K[1];
  a[2] ^= K[2] ^ RCon[11];
  ThreeWayTheta(a);
}

}  // namespace

void TCipher_3Way::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 12);
  uint32_t* u = UserAs<uint32_t>();
  for (int i = 0; i < 3; ++i) u[i] = u[3 + i] = key.LE(i);
  // The decoding key is the encoding key after the linear step and the bit reversal. With it
  // ThreeWayRun itself can decode, and no inverse round is needed.
  ThreeWayTheta(u + 3);
  ThreeWayMu(u + 3);
  uint32_t e = 0x0B0B, d = 0xB1B1;
  for (int i = 0; i < 12; ++i) {
    u[6 + i] = e;
    u[18 + i] = d;
    e <<= 1;
    // Doubles a 16-bit value with feedback; the xor also clears bit 16, so the constants stay
    // within 16 bits. 0xB0B0 doubles to 0x16160 and becomes 0x7171.
    if (e & 0x10000) e ^= 0x11011;
    d <<= 1;
    if (d & 0x10000) d ^= 0x11011;
  }
  InitEnd(IVector);
}

void TCipher_3Way::Encode(void* Block) {
  uint8_t* b = Bytes(Block);
  uint32_t a[3] = {LE32(b), LE32(b + 4), LE32(b + 8)};
  ThreeWayRun(a, UserAs<uint32_t>(), UserAs<uint32_t>() + 6);
  PutLE32(b, a[0]), PutLE32(b + 4, a[1]), PutLE32(b + 8, a[2]);
}

void TCipher_3Way::Decode(void* Block) {
  uint8_t* b = Bytes(Block);
  uint32_t a[3] = {LE32(b), LE32(b + 4), LE32(b + 8)};
  // Decoding is the encoding run between two bit reversals, with the key and constants prepared
  // for it.
  ThreeWayMu(a);
  ThreeWayRun(a, UserAs<uint32_t>() + 3, UserAs<uint32_t>() + 18);
  ThreeWayMu(a);
  PutLE32(b, a[0]), PutLE32(b + 4, a[1]), PutLE32(b + 8, a[2]);
}

// ---------------------------------------------------------------------------
// Twofish: schedule = the 40 subkeys, then the four key-dependent 256-word
// tables of g.

namespace {

// Laid over the schedule area: 160 bytes of subkeys and 4096 of tables, together the 4256 the
// class declares.
struct TTwofishSchedule {
  uint32_t k[40];
  uint32_t s[4][256];
};

// The byte path of h for byte position B of X under the key words L[0 ..
// N - 1] (each a little-endian word), before the MDS matrix.
uint8_t TwofishPath(const tables::TTwofishTables& T, int B, uint8_t Y, const uint32_t* L, int N) {
  const uint8_t(*q)[256] = T.Q;
  // Byte B of key word i; the four byte positions do not mix until the matrix step.
  auto lb = [L, B](int i) { return uint8_t(L[i] >> (8 * B)); };
  // Which permutation each stage uses for each byte position.
  static constexpr uint8_t kStage4[4] = {1, 0, 0, 1};
  static constexpr uint8_t kStage3[4] = {1, 1, 0, 0};
  static constexpr uint8_t kStage2[4] = {0, 1, 0, 1};
  static constexpr uint8_t kStage1[4] = {0, 0, 1, 1};
  static constexpr uint8_t kStage0[4] = {1, 0, 1, 0};
  // Longer keys only add stages at the front: 16-byte keys start at the lb(1) stage, 24-byte keys
  // one stage earlier and 32-byte keys two.
  if (N == 4) Y = q[kStage4[B]][Y] ^ lb(3);
  if (N >= 3) Y = q[kStage3[B]][Y] ^ lb(2);
  Y = q[kStage2[B]][Y] ^ lb(1);
  Y = q[kStage1[B]][Y] ^ lb(0);
  return q[kStage0[B]][Y];
}

uint32_t TwofishH(const tables::TTwofishTables& T, uint32_t X, const uint32_t* L, int N) {
  uint32_t z = 0;
  // Each table entry is already one matrix column times the byte, so the matrix product comes down
  // to four lookups xored.
  for (int b = 0; b < 4; ++b) z ^= T.Mds[b][TwofishPath(T, b, uint8_t(X >> (8 * b)), L, N)];
  return z;
}

// The RS code of eight key bytes into one word.
uint32_t TwofishRS(const uint8_t* M) {
  static constexpr uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                        {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                        {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                        {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
  uint32_t out = 0;
  for (int row = 0; row < 4; ++row) {
    uint8_t v = 0;
    // A matrix product over the field with the polynomial 0x14D: additions are xors, and row 0
    // gives the lowest byte of the result.
    for (int j = 0; j < 8; ++j) v ^= tables::GFMul(kRS[row][j], M[j], 0x14D);
    out |= uint32_t(v) << (8 * row);
  }
  return out;
}

// Gives the same value as TwofishH with the words s for key, but from the tables Init prepared,
// with one lookup per byte.
inline uint32_t TwofishG(const TTwofishSchedule& K, uint32_t X) {
  return K.s[0][X & 0xFF] ^ K.s[1][(X >> 8) & 0xFF] ^ K.s[2][(X >> 16) & 0xFF] ^ K.s[3][X >> 24];
}

}  // namespace

void TCipher_Twofish::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  // A key is padded to the next of 16, 24 or 32 bytes, which makes n 2, 3 or 4 groups of eight
  // bytes.
  const int len = Size <= 16 ? 16 : Size <= 24 ? 24 : 32;
  const int n = len / 8;
  const TPaddedKey key(Key, Size, len);
  const tables::TTwofishTables& t = tables::TwofishTables();
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < n; ++i) {
    me[i] = key.LE(2 * i);
    mo[i] = key.LE(2 * i + 1);
    // The words for the tables are stored in reverse: with a 16-byte key, bytes 0 to 7 go to s[1]
    // and bytes 8 to 15 to s[0].
    s[n - 1 - i] = TwofishRS(key.bytes + 8 * i);
  }
  auto& k = *UserAs<TTwofishSchedule>();
  constexpr uint32_t rho = 0x01010101;
  for (int i = 0; i < 20; ++i) {
    // Multiplying by rho puts the same number into all four bytes: i = 3 gives 0x06060606. Even
    // numbers go with the even key words and odd ones with the odd.
    const uint32_t a = TwofishH(t, 2 * i * rho, me, n);
    const uint32_t b = rotl(TwofishH(t, (2 * i + 1) * rho, mo, n), 8);
    k.k[2 * i] = a + b;
    k.k[2 * i + 1] = rotl(a + (b >> 1), 9);
  }
  for (int b = 0; b < 4; ++b) {
    for (int x = 0; x < 256; ++x) k.s[b][x] = t.Mds[b][TwofishPath(t, b, uint8_t(x), s, n)];
  }
  cores::WipeBytes(me, sizeof me);
  cores::WipeBytes(mo, sizeof mo);
  cores::WipeBytes(s, sizeof s);
  InitEnd(IVector);
}

void TCipher_Twofish::Encode(void* Block) {
  const auto& k = *UserAs<TTwofishSchedule>();
  uint8_t* b = Bytes(Block);
  uint32_t r0 = LE32(b) ^ k.k[0], r1 = LE32(b + 4) ^ k.k[1], r2 = LE32(b + 8) ^ k.k[2],
           r3 = LE32(b + 12) ^ k.k[3];
  for (int n = 0; n < 15; ++n) {
    uint32_t t0 = TwofishG(k, r0), t1 = TwofishG(k, rotl(r1, 8));
    // One word is xored and then rotated right, while the other is rotated left and then xored.
    // Decode has to swap these two forms to undo them.
    r2 = rotr(r2 ^ (t0 + t1 + k.k[8 + 2 * n]), 1);
    r3 = rotl(r3, 1) ^ (t0 + 2 * t1 + k.k[9 + 2 * n]);
    t0 = TwofishG(k, r2);
    t1 = TwofishG(k, rotl(r3, 8));
    r1 = rotl(r1, 1) ^ (t0 + 2 * t1 + k.k[11 + 2 * n]);
    r0 = rotr(r0 ^ (t0 + t1 + k.k[10 + 2 * n]), 1);
  }
  // The two pairs are written exchanged, and Decode accordingly loads r2 and r3 first.
  PutLE32(b, r2 ^ k.k[4]), PutLE32(b + 4, r3 ^ k.k[5]);
  PutLE32(b + 8, r0 ^ k.k[6]), PutLE32(b + 12, r1 ^ k.k[7]);
}

void TCipher_Twofish::Decode(void* Block) {
  const auto& k = *UserAs<TTwofishSchedule>();
  uint8_t* b = Bytes(Block);
  uint32_t r2 = LE32(b) ^ k.k[4], r3 = LE32(b + 4) ^ k.k[5], r0 = LE32(b + 8) ^ k.k[6],
           r1 = LE32(b + 12) ^ k.k[7];
  for (int n = 14; n >= 0; --n) {
    uint32_t t0 = TwofishG(k, r2), t1 = TwofishG(k, rotl(r3, 8));
    r1 = rotr(r1 ^ (t0 + 2 * t1 + k.k[11 + 2 * n]), 1);
    r0 = rotl(r0, 1) ^ (t0 + t1 + k.k[10 + 2 * n]);
    t0 = TwofishG(k, r0);
    t1 = TwofishG(k, rotl(r1, 8));
    r3 = rotr(r3 ^ (t0 + 2 * t1 + k.k[9 + 2 * n]), 1);
    r2 = rotl(r2, 1) ^ (t0 + t1 + k.k[8 + 2 * n]);
  }
  PutLE32(b, r0 ^ k.k[0]), PutLE32(b + 4, r1 ^ k.k[1]);
  PutLE32(b + 8, r2 ^ k.k[2]), PutLE32(b + 12, r3 ^ k.k[3]);
}

// ---------------------------------------------------------------------------
// SHARK: schedule = 7 encoding and 7 decoding round keys; the block is one
// big-endian 64-bit word.

namespace {

// The inverse matrix applied to a round key.
uint64_t SharkTransform(uint64_t A) {
  uint64_t out = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t v = 0;
    for (int j = 0; j < 8; ++j) {
      // Byte 0 is the top byte of the word, both in A and in the rows of the matrix. Products are
      // in the field with the polynomial 0x1F5.
      v ^= tables::GFMul(uint8_t(tables::kSharkGInv[j] >> (56 - 8 * i)), uint8_t(A >> (56 - 8 * j)),
                         0x1F5);
    }
    out |= uint64_t(v) << (56 - 8 * i);
  }
  return out;
}

uint64_t SharkRun(const uint64_t (&T)[8][256], const uint8_t* S, const uint64_t* K, uint64_t X) {
  // Seven keys are used: one before the rounds, one in each of five table rounds, and one after
  // the closing substitution, which has no matrix step. The direction lies wholly in the tables,
  // the box and the keys passed in.
  X ^= K[0];
  for (int r = 1; r < 6; ++r) {
    uint64_t y = K[r];
    for (int i = 0; i < 8; ++i) y ^= T[i][(X >> (56 - 8 * i)) & 0xFF];
    X = y;
  }
  uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= uint64_t(S[(X >> (56 - 8 * i)) & 0xFF]) << (56 - 8 * i);
  return out ^ K[6];
}

}  // namespace

void TCipher_Shark::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const tables::TSharkTables& t = tables::SharkTables();
  const uint8_t* s = tables::SquareSBox().S;
  // The fixed round keys of the key setup.
  uint64_t fixed[7];
  for (int i = 0; i < 6; ++i) fixed[i] = t.Enc[0][i];
  // The last key follows a round without the matrix, so it is passed through the inverse one, as
  // e[6] is below.
  fixed[6] = SharkTransform(t.Enc[0][6]);
  // The key bytes cycled over 56 bytes, coded in 64-bit CFB from a zero
  // vector under the fixed keys.
  const uint8_t* key = static_cast<const uint8_t*>(Key);
  const TPaddedKey padded(Key, Size, 16);
  // An empty key is coded as 16 zero bytes, taken from the padded copy so that Key itself is not
  // read.
  const int len = Size > 0 ? int(Size) : 16;
  uint64_t* e = UserAs<uint64_t>();
  uint64_t* d = e + 7;
  uint64_t feedback = 0;
  for (int i = 0; i < 7; ++i) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) {
      const int pos = (8 * i + j) % len;
      w = (w << 8) | (Size > 0 ? key[pos] : padded.bytes[pos]);
    }
    // Each round key is eight key bytes xored with the encryption of the round key before it, so a
    // repeated stretch of key bytes does not give a repeated round key.
    feedback = w ^ SharkRun(t.Enc, s, fixed, feedback);
    e[i] = feedback;
  }
  e[6] = SharkTransform(e[6]);
  // Decoding takes the keys in reverse order. It has to be done after e[6] was transformed, since
  // d[0] is that value.
  for (int i = 0; i < 7; ++i) d[i] = e[6 - i];
  // The middle keys pass through the inverse matrix so that decoding can run the same sequence of
  // steps as encoding; the first and last are used as they are.
  for (int i = 1; i < 6; ++i) d[i] = SharkTransform(d[i]);
  cores::WipeBytes(fixed, sizeof fixed);
  feedback = 0;
  InitEnd(IVector);
}

void TCipher_Shark::Encode(void* Block) {
  PutBE64(Bytes(Block), SharkRun(tables::SharkTables().Enc, tables::SquareSBox().S,
                                 UserAs<uint64_t>(), BE64(Bytes(Block))));
}

void TCipher_Shark::Decode(void* Block) {
  // The decoding keys start at the eighth 64-bit word, behind the seven encoding ones.
  PutBE64(Bytes(Block), SharkRun(tables::SharkTables().Dec, tables::SquareSBox().SInv,
                                 UserAs<uint64_t>() + 7, BE64(Bytes(Block))));
}

// ---------------------------------------------------------------------------
// Square: schedule = 9 encoding and 9 decoding round keys.

void TCipher_Square::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 16);
  const uint32_t k[4] = {key.LE(0), key.LE(1), key.LE(2), key.LE(3)};
  // Two sets of nine 16-byte round keys: set 0 for encoding and set 1 for decoding. Both are
  // derived from the key words, not one from the other.
  auto* keys = UserAs<square::TRoundKeys>();
  square::EncodingKeys(k, keys[0]);
  square::DecodingKeys(k, keys[1]);
  InitEnd(IVector);
}

void TCipher_Square::Encode(void* Block) {
  // The block is copied to aligned words and coded with w as both source and target.
  uint32_t w[4];
  std::memcpy(w, Block, 16);
  square::EncodeBlock(UserAs<square::TRoundKeys>()[0], w, w);
  std::memcpy(Block, w, 16);
}

void TCipher_Square::Decode(void* Block) {
  uint32_t w[4];
  std::memcpy(w, Block, 16);
  square::DecodeBlock(UserAs<square::TRoundKeys>()[1], w, w);
  std::memcpy(Block, w, 16);
}

// ---------------------------------------------------------------------------
// NewDES: schedule = the 60 encoding key bytes, then the 60 decoding ones.

namespace {

// Uses up 60 key bytes: seven in each of eight rounds and four at the end. Each half of a round
// changes four bytes using only the other four, so every half undoes itself, and the same routine
// decodes when the key bytes come in the reverse order of the groups.
void NewDESBlock(const uint8_t* K, uint8_t* B) {
  const uint8_t* f = tables::kNewDesRotor;
  for (int round = 0; round < 8; ++round) {
    B[4] ^= f[B[0] ^ *K++];
    B[5] ^= f[B[1] ^ *K++];
    B[6] ^= f[B[2] ^ *K++];
    B[7] ^= f[B[3] ^ *K++];
    B[1] ^= f[B[4] ^ *K++];
    // The one step of the round that takes no key byte: its index is made of two data bytes.
    B[2] ^= f[B[4] ^ B[5]];
    B[3] ^= f[B[6] ^ *K++];
    B[0] ^= f[B[7] ^ *K++];
  }
  B[4] ^= f[B[0] ^ *K++];
  B[5] ^= f[B[1] ^ *K++];
  B[6] ^= f[B[2] ^ *K++];
  B[7] ^= f[B[3] ^ *K++];
}

}  // namespace

void TCipher_NewDES::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedKey key(Key, Size, 15);
  uint8_t* e = User();
  uint8_t* d = User() + 60;
  // The 15 key bytes four times over.
  for (int i = 0; i < 60; ++i) e[i] = key.bytes[i % 15];
  // The encoding groups from last to first, the bytes within a group staying in order. Encoding
  // ends with the key bytes 11 to 14, so decoding starts there; the group before it is 8 to 10 and
  // the next 4 to 7.
  int k = 11;
  for (int group = 0;; ++group) {
    for (int n = 0; n < 3; ++n) {
      *d++ = key.bytes[k];
      k = (k + 1) % 15;
    }
    *d++ = key.bytes[k];
    // From the last byte of a group to the first byte of the one before it. From 14 the step of 9
    // modulo 15 leads to 8, and from 10 it leads to 4.
    k = (k + 9) % 15;
    // Leaves after the ninth group of four: 8 x 7 + 4 = 60 bytes.
    if (group == 8) break;
    for (int n = 0; n < 2; ++n) {
      *d++ = key.bytes[k];
      k = (k + 1) % 15;
    }
    *d++ = key.bytes[k];
    k = (k + 9) % 15;
  }
  InitEnd(IVector);
}

void TCipher_NewDES::Encode(void* Block) {
  NewDESBlock(User(), Bytes(Block));
}

void TCipher_NewDES::Decode(void* Block) {
  NewDESBlock(User() + 60, Bytes(Block));
}

// ---------------------------------------------------------------------------
// Sapphire II: state = rotor, ratchet, avalanche, last plain, last cipher
// and the 256 cards, then its copy taken at the end of Init.

namespace {

// The order of the fields is the layout of the saved copy too, as the whole struct is copied as
// bytes.
struct TSapphireState {
  uint8_t rotor, ratchet, avalanche, last_plain, last_cipher;
  uint8_t cards[256];
};
// Init and Done place the copy directly behind the struct, and the declared 522 bytes are exactly
// two of them, so padding must not creep in.
static_assert(sizeof(TSapphireState) == 261);

// The card shuffle shared by both directions; returns the keystream byte.
inline uint8_t SapphireStep(TSapphireState& S) {
  uint8_t* c = S.cards;
  // The rotor is used and then moved on; like all the indices it wraps from 255 to 0 by its type.
  S.ratchet = uint8_t(S.ratchet + c[S.rotor++]);
  // Passes four cards round in a ring. The card kept here goes to the rotor's place last, so no
  // card is lost when the four places differ.
  const uint8_t swap = c[S.last_cipher];
  c[S.last_cipher] = c[S.ratchet];
  c[S.ratchet] = c[S.last_plain];
  c[S.last_plain] = c[S.rotor];
  c[S.rotor] = swap;
  S.avalanche = uint8_t(S.avalanche + c[swap]);
  // The result depends on the last plain and cipher bytes, so the caller must store both after
  // every byte, before the next call.
  return c[c[uint8_t(c[S.last_plain] + c[S.last_cipher] + c[S.avalanche])]] ^
         c[uint8_t(c[S.ratchet] + c[S.rotor])];
}

}  // namespace

void TCipher_Sapphire::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  auto& s = *UserAs<TSapphireState>();
  if (Size == 0) {
    // An empty key has fixed starting indices and the cards in falling order; the key pointer is
    // not read.
    s.rotor = 1, s.ratchet = 3, s.avalanche = 5, s.last_plain = 7, s.last_cipher = 11;
    for (int n = 0; n < 256; ++n) s.cards[n] = uint8_t(255 - n);
  } else {
    const uint8_t* key = static_cast<const uint8_t*>(Key);
    for (int n = 0; n < 256; ++n) s.cards[n] = uint8_t(n);
    uint8_t rsum = 0;
    int64_t keypos = 0;
    auto key_rand = [&](unsigned limit) {
      // key_rand returns a number from 0 to limit drawn from the key bytes. The mask is the
      // smallest run of 1 bits that covers limit, 7 for a limit of 5 or 255 for 200, so that few
      // draws have to be rejected.
      unsigned mask = 1;
      while (mask < limit) mask = (mask << 1) + 1;
      unsigned u;
      int tries = 0;
      do {
        rsum = uint8_t(rsum + key[keypos]);
        if (++keypos == Size) {
          keypos = 0;
          // Adding the length at every wrap makes the second pass over the key differ from the
          // first, and a key differ from the same key written twice.
          rsum = uint8_t(rsum + uint8_t(Size));
        }
        u = rsum & mask;
        // Ends the search: a draw above limit is repeated, but from the twelfth on the number is
        // reduced below limit, so the loop cannot run forever.
        if (++tries > 11) u %= limit;
      } while (u > limit);
      return u;
    };
    // Shuffles from the top card down. It stops at 1, so limit is never 0 in the remainder above.
    for (unsigned i = 255; i >= 1; --i) std::swap(s.cards[i], s.cards[key_rand(i)]);
    // The starting indices are read from the shuffled cards, and the last one also depends on the
    // running key sum.
    s.rotor = s.cards[1];
    s.ratchet = s.cards[3];
    s.avalanche = s.cards[5];
    s.last_plain = s.cards[7];
    s.last_cipher = s.cards[rsum];
    rsum = 0;
  }
  InitEnd(IVector);
  // The copy is made after InitEnd and so includes any coding of the vector done there.
  std::memcpy(User() + sizeof(TSapphireState), User(), sizeof(TSapphireState));
}

void TCipher_Sapphire::Encode(void* Block) {
  auto& s = *UserAs<TSapphireState>();
  uint8_t* b = Bytes(Block);
  for (int n = 0; n < 32; ++n) {
    const uint8_t in = b[n];
    // The keystream byte is drawn with the previous plain and cipher bytes, and only then are the
    // two replaced. The plain byte was kept in a variable because the block is overwritten in
    // place.
    s.last_cipher = b[n] = in ^ SapphireStep(s);
    s.last_plain = in;
  }
}

void TCipher_Sapphire::Decode(void* Block) {
  auto& s = *UserAs<TSapphireState>();
  uint8_t* b = Bytes(Block);
  for (int n = 0; n < 32; ++n) {
    const uint8_t in = b[n];
    // As in Encode, but the incoming byte is the cipher byte and the result the plain one. The two
    // must be stored in the right fields, as the next keystream byte depends on them; for the same
    // reason Encode cannot serve for decoding.
    s.last_plain = b[n] = in ^ SapphireStep(s);
    s.last_cipher = in;
  }
}

void TCipher_Sapphire::Done() {
  TCipher::Done();
  // Brings back the indices and the cards together, so the next message starts from the state Init
  // left.
  std::memcpy(User(), User() + sizeof(TSapphireState), sizeof(TSapphireState));
}

// ---------------------------------------------------------------------------
// Blowfish string protection

std::string BlowfishString(std::string_view Key, std::string_view Data, bool Encode) {
  // Empty data gives an empty string in both directions, before any key setup is done.
  if (Data.empty()) return {};
  TCipher_Blowfish cipher;
  // Every call sets up a cipher of its own with no vector given, so nothing carries over from one
  // string to the next.
  cipher.InitKey(Key, nullptr);
  if (Encode) return core::EncodeBase64(cipher.EncodeString(Data), "");
  // Takes the layers off in the opposite order: the Base64 text is turned into bytes first and
  // these are then decoded under the key.
  return cipher.DecodeString(core::DecodeBase64(Data));
}

}  // namespace crypto
