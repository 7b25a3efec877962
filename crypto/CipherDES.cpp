// The DES family of cipher classes: DES, the triple forms over one, two and
// three sub-blocks, and DESX.
#include <bit>
#include <cstring>

#include "crypto/CipherClasses.h"
#include "crypto/CipherTables.h"
#include "crypto/HashCores.h"

namespace crypto {

namespace {

// clang-format off
constexpr uint8_t kTest1DES[32] = {
    0xAD, 0x69, 0x42, 0xBB, 0xF6, 0x68, 0x20, 0x4D, 0x53, 0xCD, 0xC7, 0x62, 0x13, 0x93, 0x98, 0xC0,
    0x30, 0x0D, 0x85, 0x0B, 0xE2, 0xAA, 0x72, 0x09, 0x6F, 0xDB, 0x5F, 0x8E, 0xD3, 0xE4, 0xCF, 0x8A};
constexpr uint8_t kTest2DES[32] = {
    0x66, 0x5C, 0x79, 0x27, 0xE9, 0x1C, 0x8B, 0xA0, 0xA9, 0xE4, 0x99, 0x5A, 0x15, 0x8C, 0xBD, 0x46,
    0x5C, 0x9C, 0x75, 0x91, 0x3C, 0x38, 0x06, 0x9D, 0x75, 0xB4, 0x7E, 0x68, 0xE9, 0x47, 0xFD, 0xAB};
constexpr uint8_t kTest3DES[32] = {
    0x07, 0x4C, 0x14, 0xF3, 0xE2, 0x2E, 0x08, 0xD9, 0x64, 0xBF, 0x6F, 0x82, 0xB5, 0xDF, 0xF0, 0xA2,
    0x2F, 0x2D, 0x3B, 0xDB, 0x17, 0xDB, 0x25, 0xB6, 0xB5, 0x1E, 0xFA, 0x71, 0x37, 0x2F, 0xD1, 0x72};
constexpr uint8_t kTest2DDES[32] = {
    0x93, 0x6C, 0xF6, 0x43, 0xC6, 0xA7, 0x7F, 0xED, 0x4D, 0xB4, 0x70, 0x4A, 0xE2, 0xA6, 0x06, 0x8B,
    0x75, 0x13, 0x19, 0xAF, 0xE1, 0x82, 0xED, 0x35, 0x4E, 0x13, 0xF6, 0x88, 0xA4, 0x6B, 0x33, 0x26};
constexpr uint8_t kTest3DDES[32] = {
    0x2F, 0x5A, 0x5E, 0xD4, 0x5E, 0x8A, 0xAA, 0x4E, 0xD2, 0x66, 0x59, 0x48, 0x1D, 0xE1, 0x95, 0x94,
    0x2A, 0x9F, 0xCC, 0x1F, 0x4D, 0xE6, 0x14, 0xF0, 0x50, 0x04, 0x03, 0x64, 0x66, 0x9A, 0x77, 0x8E};
constexpr uint8_t kTest3TDES[32] = {
    0x0B, 0x12, 0xE4, 0x8B, 0xD9, 0xCD, 0x08, 0xBF, 0xCA, 0xAE, 0x3E, 0x5F, 0xF6, 0xFE, 0x13, 0xCD,
    0x3F, 0x70, 0x6E, 0xCD, 0x53, 0x56, 0x3F, 0x5A, 0x80, 0x0F, 0x1B, 0x1E, 0xFB, 0x9A, 0x57, 0x96};
constexpr uint8_t kTestDESX[32] = {
    0x39, 0x49, 0xEC, 0x5B, 0x65, 0x1B, 0x1E, 0x1F, 0x8E, 0x85, 0xFD, 0xD9, 0x6F, 0xD1, 0xD5, 0xFB,
    0x15, 0x03, 0x09, 0x27, 0xB0, 0x69, 0x67, 0xF9, 0xA6, 0xC8, 0x1C, 0x2A, 0x9F, 0x8E, 0x4F, 0x6E};

// FIPS 46-3: permuted choice 1 (0-based bit numbers), the left rotations of
// the 16 rounds accumulated, and permuted choice 2.
constexpr uint8_t kPC1[56] = {56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42,
                              34, 26, 18, 10, 2, 59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6, 61,
                              53, 45, 37, 29, 21, 13, 5, 60, 52, 44, 36, 28, 20, 12, 4, 27, 19, 11, 3};
// Because the totals count from the start, a round can take its bits straight from the PC1 output
// without the previous round's state. The last total, 28, is a full turn, so round 16 sees both
// halves as PC1 left them.
constexpr uint8_t kTotalRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
// The first 24 entries stay below 28 and the last 24 lie in 28 to 55, so each 24-bit half of a
// round key draws on one rotated half only.
constexpr uint8_t kPC2[48] = {13, 16, 10, 23, 0, 4, 2, 27, 14, 5, 20, 9, 22, 18, 11, 3,
                              25, 7, 15, 6, 26, 19, 12, 1, 40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// clang-format on

inline uint32_t BE32(const uint8_t* P) {
  // The casts come before the shifts because a byte promotes to int, where shifting 0x80 or more
  // left by 24 would reach the sign bit. Bytes 01 02 03 04 give 0x01020304.
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}
inline void PutBE32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V >> 24), P[1] = uint8_t(V >> 16), P[2] = uint8_t(V >> 8), P[3] = uint8_t(V);
}

// Exchanges 32-bit words 1 and 2 of a block (bytes 4 to 7 and 8 to 11).
inline void SwapWords12(uint8_t* B) {
  uint8_t t[4];
  std::memcpy(t, B + 4, 4);
  std::memcpy(B + 4, B + 8, 4);
  std::memcpy(B + 8, t, 4);
}

// A 24-byte copy of the key, zero-filled behind its end, so that MakeSchedule can read 8 bytes per
// DES key whatever length the caller gave. A 10-byte key makes a second DES key of two key bytes
// and six zeros. Longer input is cut at 24, and Key is not read when Size is zero or less.
struct TPaddedDESKey {
  uint8_t bytes[24] = {};
  TPaddedDESKey(const void* Key, int64_t Size) {
    if (Size > 0) std::memcpy(bytes, Key, size_t(Size > 24 ? 24 : Size));
  }
  ~TPaddedDESKey() { cores::WipeBytes(bytes, sizeof bytes); }
};

}  // namespace

#define QUILL_DES_DESCRIPTION(Name, Block, Key, Schedule, Test) \
  TCipherContext Name::GetContext() {                           \
    return {Block, Key, Schedule, 0};                           \
  }                                                             \
  const uint8_t* Name::StaticTestVector() {                     \
    return Test;                                                \
  }

// One DES key needs 256 schedule bytes: 32 words for encoding and 32 for decoding. Hence 512 for
// two keys and 768 for three, while DESX adds two 8-byte XOR keys to one schedule, 256 + 16 = 272.
// Blocks of 16 and 24 bytes are two and three DES sub-blocks.
QUILL_DES_DESCRIPTION(TCipher_1DES, 8, 8, 256, kTest1DES)
QUILL_DES_DESCRIPTION(TCipher_2DES, 8, 16, 512, kTest2DES)
QUILL_DES_DESCRIPTION(TCipher_3DES, 8, 24, 768, kTest3DES)
QUILL_DES_DESCRIPTION(TCipher_2DDES, 16, 16, 512, kTest2DDES)
QUILL_DES_DESCRIPTION(TCipher_3DDES, 16, 24, 768, kTest3DDES)
QUILL_DES_DESCRIPTION(TCipher_3TDES, 24, 24, 768, kTest3TDES)
QUILL_DES_DESCRIPTION(TCipher_DESX, 8, 16, 272, kTestDESX)

// The 16 round keys of 48 bits, each cut into two words of four 6-bit
// groups in the order the substitution-permutation tables take them.
void TCipher_1DES::MakeSchedule(const uint8_t* Key, bool Encoding, uint32_t* Schedule) {
  uint8_t pc1m[56], pcr[56];
  uint32_t kn[32];
  // Bit numbers count from the top bit of byte 0, so the first entry, 56, picks the top bit of
  // Key[7]. No entry has 7 as its remainder by 8, so the lowest bit of each key byte, the parity
  // bit of DES, has no effect.
  for (int j = 0; j < 56; ++j) {
    const int l = kPC1[j];
    pc1m[j] = (Key[l >> 3] >> (7 - (l & 7))) & 1;
  }
  for (int i = 0; i < 16; ++i) {
    // Decoding stores the same round keys in reverse order, the first one at words 30 and 31, so
    // DESFunc can walk forward through either schedule.
    const int m = Encoding ? 2 * i : 2 * (15 - i);
    kn[m] = kn[m + 1] = 0;
    for (int j = 0; j < 56; ++j) {
      // Each 28-bit half rotates within itself. With a rotation of 1, j = 27 gives l = 28 and
      // wraps to 0, while j = 55 gives 56 and wraps to 28.
      const int half = j < 28 ? 0 : 28;
      const int l = j + kTotalRotations[i];
      pcr[j] = pc1m[l < half + 28 ? l : l - 28];
    }
    for (int j = 0; j < 24; ++j) {
      if (pcr[kPC2[j]]) kn[m] |= 1u << (23 - j);
      if (pcr[kPC2[j + 24]]) kn[m + 1] |= 1u << (23 - j);
    }
  }
  // A raw word holds four 6-bit groups from bit 23 down. The first schedule word collects groups
  // 1, 3, 5 and 7, the second groups 2, 4, 6 and 8, one group in the low six bits of each byte.
  // The lookups in DESFunc depend on exactly this layout.
  for (int i = 0; i < 16; ++i) {
    const uint32_t raw0 = kn[2 * i], raw1 = kn[2 * i + 1];
    Schedule[2 * i] = (raw0 & 0x00FC0000) << 6 | (raw0 & 0x00000FC0) << 10 |
                      (raw1 & 0x00FC0000) >> 10 | (raw1 & 0x00000FC0) >> 6;
    Schedule[2 * i + 1] = (raw0 & 0x0003F000) << 12 | (raw0 & 0x0000003F) << 16 |
                          (raw1 & 0x0003F000) >> 4 | (raw1 & 0x0000003F);
  }
  // These arrays hold the key's bits in plain or permuted form and would otherwise stay on the
  // stack.
  cores::WipeBytes(pc1m, sizeof pc1m);
  cores::WipeBytes(pcr, sizeof pcr);
  cores::WipeBytes(kn, sizeof kn);
}

// Codes the 8 bytes at Data in place. The routine is the same in both directions; only the order
// of the round keys in Schedule decides whether it encodes or decodes.
void TCipher_1DES::DESFunc(const uint32_t* Schedule, uint8_t* Data) {
  const auto& sp = tables::DesTables().SP;
  uint32_t left = BE32(Data), right = BE32(Data + 4), work;
  // The initial permutation as bit-group exchanges; both halves rotated left
  // by one, as the tables expect.
  work = ((left >> 4) ^ right) & 0x0F0F0F0F, right ^= work, left ^= work << 4;
  work = ((left >> 16) ^ right) & 0x0000FFFF, right ^= work, left ^= work << 16;
  work = ((right >> 2) ^ left) & 0x33333333, left ^= work, right ^= work << 2;
  work = ((right >> 8) ^ left) & 0x00FF00FF, left ^= work, right ^= work << 8;
  right = std::rotl(right, 1);
  work = (left ^ right) & 0xAAAAAAAA, left ^= work, right ^= work;
  left = std::rotl(left, 1);
  // The round function. Neighbouring 6-bit groups of the DES expansion overlap by two bits, so
  // they are read in two passes: r rotated by 4 supplies the odd groups for k[0], and r itself the
  // even groups for k[1]. No expanded 48-bit value is ever built.
  auto f = [&sp](uint32_t r, const uint32_t* k) {
    uint32_t w = std::rotr(r, 4) ^ k[0];
    uint32_t v = sp[6][w & 0x3F] | sp[4][(w >> 8) & 0x3F] | sp[2][(w >> 16) & 0x3F] |
                 sp[0][(w >> 24) & 0x3F];
    w = r ^ k[1];
    v |= sp[7][w & 0x3F] | sp[5][(w >> 8) & 0x3F] | sp[3][(w >> 16) & 0x3F] |
         sp[1][(w >> 24) & 0x3F];
    return v;
  };
  // One pass does two rounds, with the halves trading roles instead of being swapped. Eight passes
  // of four words use up the 32 words of one schedule.
  for (int round = 0; round < 8; ++round, Schedule += 4) {
    left ^= f(right, Schedule);
    right ^= f(left, Schedule + 2);
  }
  // From here the opening exchanges are undone in reverse order, which amounts to the final
  // permutation.
  right = std::rotr(right, 1);
  work = (left ^ right) & 0xAAAAAAAA, left ^= work, right ^= work;
  left = std::rotr(left, 1);
  work = ((left >> 8) ^ right) & 0x00FF00FF, right ^= work, left ^= work << 8;
  work = ((left >> 2) ^ right) & 0x33333333, right ^= work, left ^= work << 2;
  work = ((right >> 16) ^ left) & 0x0000FFFF, left ^= work, right ^= work << 16;
  work = ((right >> 4) ^ left) & 0x0F0F0F0F, left ^= work, right ^= work << 4;
  // After 16 rounds DES puts out its halves exchanged, so right goes first. Writing left first
  // would break both the standard result and the use of one routine for decoding.
  PutBE32(Data, right);
  PutBE32(Data + 4, left);
}

// Keys is the number of 8-byte DES keys to expand, and the class must have reserved 256 user bytes
// for each of them.
void TCipher_1DES::InitKeys(const void* Key, int64_t Size, const void* IVector, int Keys) {
  // Comes before the schedules are built, because it wipes the user buffer, may shorten Size, and
  // throws on a length it rejects.
  InitBegin(Size);
  const TPaddedDESKey key(Key, Size);
  uint32_t* u = UserAs<uint32_t>();
  for (int k = 0; k < Keys; ++k) {
    MakeSchedule(key.bytes + 8 * k, true, u + 64 * k);
    MakeSchedule(key.bytes + 8 * k, false, u + 64 * k + 32);
  }
  // Comes last, because without an IVector it calls Encode, which already needs the finished
  // schedules.
  InitEnd(IVector);
}

void TCipher_1DES::Init(const void* Key, int64_t Size, const void* IVector) {
  InitKeys(Key, Size, IVector, 1);
}

void TCipher_1DES::Encode(void* Block) {
  DESFunc(UserAs<uint32_t>(), static_cast<uint8_t*>(Block));
}

void TCipher_1DES::Decode(void* Block) {
  DESFunc(UserAs<uint32_t>() + 32, static_cast<uint8_t*>(Block));
}

// Key k's encoding schedule is at words 64k, its decoding one at 64k + 32.
#define QUILL_DES_E(k) (UserAs<uint32_t>() + 64 * (k))
#define QUILL_DES_D(k) (UserAs<uint32_t>() + 64 * (k) + 32)

void TCipher_2DES::Init(const void* Key, int64_t Size, const void* IVector) {
  InitKeys(Key, Size, IVector, 2);
}

// Encode with key 0, decode with key 1, encode with key 0 again. If both keys are equal the first
// two stages cancel and the result is that of single DES.
void TCipher_2DES::Encode(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  DESFunc(QUILL_DES_E(0), b);
  DESFunc(QUILL_DES_D(1), b);
  DESFunc(QUILL_DES_E(0), b);
}

void TCipher_2DES::Decode(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  DESFunc(QUILL_DES_D(0), b);
  DESFunc(QUILL_DES_E(1), b);
  DESFunc(QUILL_DES_D(0), b);
}

void TCipher_3DES::Init(const void* Key, int64_t Size, const void* IVector) {
  InitKeys(Key, Size, IVector, 3);
}

void TCipher_3DES::Encode(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  DESFunc(QUILL_DES_E(0), b);
  DESFunc(QUILL_DES_D(1), b);
  DESFunc(QUILL_DES_E(2), b);
}

// Undoes Encode from its last stage back, with the opposite schedule for each key.
void TCipher_3DES::Decode(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  DESFunc(QUILL_DES_D(2), b);
  DESFunc(QUILL_DES_E(1), b);
  DESFunc(QUILL_DES_D(0), b);
}

namespace {

// Three DES stages over Count sub-blocks with words 1 and 2 exchanged
// between the stages.
void SubBlockStages(uint8_t* B, int Count, const uint32_t* S1, const uint32_t* S2,
                    const uint32_t* S3, void (*Func)(const uint32_t*, uint8_t*)) {
  // With two sub-blocks of words a b and c d, the exchange makes them a c and b d, so each DES
  // call of the second stage takes a word from both first-stage results. The exchange is its own
  // inverse, which lets decoding use this same function with the opposite schedules in reverse
  // order.
  for (int i = 0; i < Count; ++i) Func(S1, B + 8 * i);
  SwapWords12(B);
  for (int i = 0; i < Count; ++i) Func(S2, B + 8 * i);
  SwapWords12(B);
  for (int i = 0; i < Count; ++i) Func(S3, B + 8 * i);
}

}  // namespace

void TCipher_2DDES::Encode(void* Block) {
  SubBlockStages(static_cast<uint8_t*>(Block), 2, QUILL_DES_E(0), QUILL_DES_D(1), QUILL_DES_E(0),
                 DESFunc);
}

void TCipher_2DDES::Decode(void* Block) {
  SubBlockStages(static_cast<uint8_t*>(Block), 2, QUILL_DES_D(0), QUILL_DES_E(1), QUILL_DES_D(0),
                 DESFunc);
}

void TCipher_3DDES::Encode(void* Block) {
  SubBlockStages(static_cast<uint8_t*>(Block), 2, QUILL_DES_E(0), QUILL_DES_D(1), QUILL_DES_E(2),
                 DESFunc);
}

void TCipher_3DDES::Decode(void* Block) {
  SubBlockStages(static_cast<uint8_t*>(Block), 2, QUILL_DES_D(2), QUILL_DES_E(1), QUILL_DES_D(0),
                 DESFunc);
}

void TCipher_3TDES::Encode(void* Block) {
  SubBlockStages(static_cast<uint8_t*>(Block), 3, QUILL_DES_E(0), QUILL_DES_D(1), QUILL_DES_E(2),
                 DESFunc);
}

void TCipher_3TDES::Decode(void* Block) {
  SubBlockStages(static_cast<uint8_t*>(Block), 3, QUILL_DES_D(2), QUILL_DES_E(1), QUILL_DES_D(0),
                 DESFunc);
}

// DESX: the DES schedules (words 0 to 63), then K1 and K2 (bytes 256 to 271).
void TCipher_DESX::Init(const void* Key, int64_t Size, const void* IVector) {
  InitBegin(Size);
  const TPaddedDESKey key(Key, Size);
  uint32_t* u = UserAs<uint32_t>();
  MakeSchedule(key.bytes, true, u);
  MakeSchedule(key.bytes, false, u + 32);
  uint8_t* k1 = User() + 256;
  uint8_t* k2 = User() + 264;
  // K1 is the second half of the 16-byte key; the first half is the DES key. For a short key the
  // missing bytes are zeros from the padding.
  std::memcpy(k1, key.bytes + 8, 8);
  uint8_t b[8] = {};
  // K2 depends on all 16 key bytes. b works as an 8-byte shift register: a table entry chosen by
  // its two oldest bytes is XORed with the next key byte and enters at the end. The first seven
  // steps look up entry 0, since the first new byte reaches b[1] only for the eighth. The last
  // eight results remain as K2.
  for (int i = 0; i < 16; ++i) {
    const uint8_t t = tables::kDesxW[b[0] ^ b[1]] ^ key.bytes[i];
    std::memmove(b, b + 1, 7);
    b[7] = t;
  }
  std::memcpy(k2, b, 8);
  cores::WipeBytes(b, sizeof b);
  InitEnd(IVector);
}

// XORs K1 in before the DES call and K2 after it. Decode removes them in the opposite order, K2
// first, around the decoding schedule.
void TCipher_DESX::Encode(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  XORBuffers(b, User() + 256, 8, b);
  DESFunc(UserAs<uint32_t>(), b);
  XORBuffers(b, User() + 264, 8, b);
}

void TCipher_DESX::Decode(void* Block) {
  uint8_t* b = static_cast<uint8_t*>(Block);
  XORBuffers(b, User() + 264, 8, b);
  DESFunc(UserAs<uint32_t>() + 32, b);
  XORBuffers(b, User() + 256, 8, b);
}

#undef QUILL_DES_E
#undef QUILL_DES_D

}  // namespace crypto
