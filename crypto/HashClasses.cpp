// The hash algorithm classes: the MD4 group with the RIPEMD and SHA
// compressions, HAVAL, and the Snefru and Sapphire constructions.
#include "crypto/HashClasses.h"

#include <bit>
#include <cstring>

#include "crypto/HashCores.h"
#include "crypto/HashTables.h"
#include "crypto/SquareCore.h"

namespace crypto {

namespace {

using cores::AbsorbBlocks;
using cores::WipeBytes;

using cores::LoadLE32;
using cores::StoreBE64;
using cores::StoreLE64;

// The expected digests of HashTestInput, one per class.
constexpr uint8_t kTestMD4[16] = {0x25, 0xEA, 0xBF, 0xCC, 0x8C, 0xC9, 0x6F, 0xD9,
                                  0x2D, 0xCF, 0x7E, 0xBD, 0x7F, 0x87, 0x7C, 0x7C};
constexpr uint8_t kTestMD5[16] = {0x3E, 0xD8, 0x34, 0x8C, 0xD2, 0xA4, 0x45, 0xD6,
                                  0x75, 0x5D, 0x4B, 0xC9, 0xFE, 0xDC, 0xC2, 0xC6};
constexpr uint8_t kTestRipeMD128[16] = {0xCF, 0xA0, 0x32, 0xCF, 0xD0, 0x8F, 0x87, 0x3A,
                                        0x78, 0xDF, 0x13, 0xE7, 0xEB, 0xCD, 0x98, 0x0F};
constexpr uint8_t kTestRipeMD160[20] = {0x19, 0x54, 0xDE, 0xBC, 0x1B, 0x55, 0x35, 0x30, 0x08, 0x1D,
                                        0x9B, 0x80, 0x70, 0xA0, 0xF2, 0x4A, 0x9D, 0xF7, 0x34, 0x04};
constexpr uint8_t kTestRipeMD256[32] = {
    0xC3, 0xB1, 0xD7, 0xAC, 0xA8, 0x9A, 0x47, 0x7A, 0x38, 0xD3, 0x6D, 0x39, 0xEF, 0x00, 0xFB, 0x45,
    0xFC, 0x4E, 0xC3, 0x1A, 0x71, 0x21, 0xDB, 0x9E, 0x1C, 0x76, 0xC5, 0xDE, 0x99, 0x88, 0x18, 0xC2};
constexpr uint8_t kTestRipeMD320[40] = {0xB7, 0xBD, 0x2C, 0x75, 0xB7, 0x13, 0x50, 0x91, 0xE4, 0x67,
                                        0x09, 0x46, 0xF1, 0x41, 0x5A, 0x48, 0x45, 0xDF, 0x8E, 0x07,
                                        0xBA, 0x67, 0x4E, 0xA9, 0xFD, 0x66, 0xED, 0x01, 0xD9, 0x6F,
                                        0x23, 0x20, 0xB5, 0x11, 0x12, 0xC5, 0xA7, 0x41, 0xA6, 0x5C};
constexpr uint8_t kTestSHA[20] = {0xDC, 0x1F, 0x7D, 0x7C, 0x96, 0xDD, 0xC7, 0xFC, 0x4D, 0x0A,
                                  0xF2, 0xCC, 0x12, 0xE7, 0xF7, 0x66, 0x5B, 0xB1, 0x85, 0xAC};
constexpr uint8_t kTestSHA1[20] = {0x9A, 0x01, 0x2E, 0x63, 0x96, 0x2A, 0x92, 0xEB, 0xD8, 0x2E,
                                   0xF0, 0xBC, 0x1C, 0xA4, 0x51, 0x6A, 0x08, 0x69, 0x2E, 0x68};
constexpr uint8_t kTestHaval256[32] = {
    0xE9, 0x92, 0xC1, 0xFB, 0x79, 0xE9, 0xBA, 0xA8, 0x28, 0x5C, 0x7A, 0x73, 0x0B, 0xEB, 0x0C, 0x7C,
    0xAD, 0xF3, 0xF7, 0xAD, 0x26, 0xD7, 0xEF, 0xE2, 0x1F, 0xF4, 0xBF, 0x67, 0x57, 0x69, 0xD5, 0x9A};
constexpr uint8_t kTestHaval224[28] = {0x32, 0x3A, 0xDC, 0xB3, 0x75, 0xB5, 0x8F, 0x5A, 0x6A, 0xF1,
                                       0x66, 0x89, 0x99, 0x5A, 0x7A, 0x98, 0x71, 0x6E, 0x22, 0x77,
                                       0xBC, 0x02, 0x29, 0x38, 0x67, 0xA5, 0xCC, 0xE1};
constexpr uint8_t kTestHaval192[24] = {0x30, 0xAE, 0xEC, 0x3F, 0xC1, 0x8E, 0x61, 0x18,
                                       0xA4, 0xF2, 0xA3, 0xE8, 0x06, 0x6C, 0x3B, 0x64,
                                       0xA6, 0xA9, 0x2E, 0x7D, 0xE2, 0x52, 0xA0, 0xB5};
constexpr uint8_t kTestHaval160[20] = {0x13, 0xDD, 0xBD, 0x32, 0x33, 0xBC, 0x04, 0x8D, 0x6D, 0xF6,
                                       0x63, 0x56, 0x37, 0xE2, 0xA0, 0xD0, 0x53, 0x1B, 0x99, 0x03};
constexpr uint8_t kTestHaval128[16] = {0xD8, 0xCB, 0xCD, 0xEC, 0x7A, 0xFD, 0xC8, 0xA5,
                                       0xF2, 0x7B, 0xD2, 0x12, 0xB9, 0x33, 0x9A, 0xBD};
constexpr uint8_t kTestSnefru[32] = {
    0xD6, 0x90, 0xEE, 0x67, 0x28, 0xD9, 0xBA, 0x02, 0xA3, 0xC7, 0x90, 0xEE, 0x50, 0x73, 0x19, 0x74,
    0x1F, 0xBF, 0x6B, 0x83, 0xEB, 0x9A, 0x6B, 0xDF, 0xF5, 0x7A, 0xD8, 0xC3, 0x07, 0x8D, 0xA4, 0x34};
constexpr uint8_t kTestSapphire320[40] = {
    0xD8, 0xED, 0xA5, 0x74, 0x99, 0x48, 0xAC, 0x0B, 0x00, 0x90, 0xCD, 0x87, 0x61, 0xF2,
    0x18, 0xDB, 0xA4, 0x1D, 0xCB, 0x73, 0xE4, 0x33, 0x99, 0xDD, 0x37, 0x12, 0x06, 0x93,
    0x97, 0x33, 0x95, 0x00, 0x4A, 0xCF, 0x86, 0xDB, 0x23, 0x6D, 0xE7, 0x6B};
constexpr uint8_t kTestSapphire288[36] = {0x40, 0xF6, 0x5A, 0x37, 0xD8, 0xCB, 0x11, 0x65, 0xDC,
                                          0xFB, 0xDE, 0x63, 0x2B, 0x2C, 0xBE, 0x9C, 0x2B, 0xB7,
                                          0xF3, 0xED, 0x22, 0xD1, 0xEB, 0xEF, 0x0F, 0xA1, 0x88,
                                          0xED, 0x23, 0xF0, 0x7F, 0x9C, 0x7E, 0x61, 0x37, 0x40};
constexpr uint8_t kTestSapphire256[32] = {
    0xE7, 0xC8, 0x2B, 0x6D, 0x25, 0x8A, 0xFD, 0xE0, 0x34, 0x42, 0x93, 0xA3, 0xE2, 0xE5, 0x28, 0x96,
    0xA5, 0x46, 0x50, 0x6B, 0x13, 0x93, 0x86, 0x1B, 0x40, 0xC6, 0x93, 0x4B, 0x51, 0xFA, 0x66, 0xDD};
constexpr uint8_t kTestSapphire224[28] = {
    0x8F, 0x3E, 0xC5, 0x57, 0x92, 0x31, 0x6C, 0xDF, 0xCA, 0x40, 0x18, 0x3A, 0x86, 0x08,
    0x08, 0x99, 0x34, 0xFD, 0xEB, 0x21, 0xAB, 0xA4, 0x52, 0x0F, 0x40, 0x17, 0xD3, 0xD0};
constexpr uint8_t kTestSapphire192[24] = {0x95, 0x41, 0x3F, 0xE0, 0x2B, 0x52, 0x7E, 0x50,
                                          0xB5, 0xFF, 0x57, 0xEB, 0x76, 0x3D, 0x32, 0x51,
                                          0x29, 0xEB, 0x79, 0x6F, 0x4A, 0x64, 0xFB, 0x17};
constexpr uint8_t kTestSapphire160[20] = {0x73, 0xD9, 0x1A, 0xCE, 0xB1, 0x75, 0xFD,
                                          0x04, 0x90, 0x7A, 0x97, 0x41, 0x3C, 0x20,
                                          0x0F, 0x53, 0x2C, 0x22, 0xB3, 0x8C};
constexpr uint8_t kTestSquare[16] = {0x80, 0x8F, 0x35, 0xEA, 0x00, 0xA7, 0x77, 0x33,
                                     0x37, 0xCE, 0x55, 0x98, 0x26, 0xDD, 0xB3, 0x24};
constexpr uint8_t kTestSapphire128[16] = {0x47, 0xAE, 0x16, 0x13, 0xC9, 0x3A, 0x94, 0x2D,
                                          0x26, 0x74, 0x8D, 0x62, 0x43, 0x26, 0x88, 0xD8};

// ---------------------------------------------------------------------------
// RIPEMD: two parallel lines of 16-step rounds. The message word orders
// follow the rule of the design: the left line uses rho^j in round j, the
// right line rho^j after pi(i) = 9i + 5 mod 16; the shift of a step depends
// on its round and message word.

constexpr uint8_t kRipeRho[16] = {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8};
// Indexed by round and message word, not by step. In round 0 the left line starts with word 0 and
// shifts by 11, while the right line starts with word 5 and shifts by 8.
constexpr uint8_t kRipeShift[5][16] = {{11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
                                       {12, 13, 11, 15, 6, 9, 9, 7, 12, 15, 11, 13, 7, 8, 7, 7},
                                       {13, 15, 14, 11, 7, 7, 6, 8, 13, 14, 13, 12, 5, 5, 6, 9},
                                       {14, 11, 12, 14, 8, 6, 5, 5, 15, 12, 15, 14, 9, 9, 8, 6},
                                       {15, 12, 13, 13, 9, 5, 8, 6, 14, 11, 12, 11, 8, 6, 5, 5}};
// One additive constant per round. The left line has zero in its first round and the right lines
// have it in their last; the four-round right line therefore needs its own table instead of a
// prefix of the five-round one.
constexpr uint32_t kRipeLeftK[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kRipeRightK160[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0};
constexpr uint32_t kRipeRightK128[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0};

// The message word used at step 16 * round + i, for each line. Four-round hashes read only the
// first 64 entries.
struct TRipeOrder {
  uint8_t left[80];
  uint8_t right[80];
};

// Runs at compile time. Each round's order is the previous one sent through rho. The right line
// starts with 5, 14, 7, since (9 * 2 + 5) mod 16 is 7; in the next round its first entry is rho[5]
// = 6, and the left line's is rho[0] = 7.
constexpr TRipeOrder MakeRipeOrder() {
  TRipeOrder order{};
  uint8_t left[16] = {}, right[16] = {};
  for (int i = 0; i < 16; ++i) {
    left[i] = static_cast<uint8_t>(i);
    right[i] = static_cast<uint8_t>((9 * i + 5) % 16);
  }
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 16; ++i) {
      order.left[16 * round + i] = left[i];
      order.right[16 * round + i] = right[i];
      left[i] = kRipeRho[left[i]];
      right[i] = kRipeRho[right[i]];
    }
  }
  return order;
}

// Being constexpr, the table needs no start-up initialisation, so a hash may run from another
// file's static constructor.
constexpr TRipeOrder kRipeOrder = MakeRipeOrder();

// The five Boolean functions.
inline uint32_t RipeF(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

// RIPEMD-128 (Wide false, four chaining words) and RIPEMD-256 (Wide true,
// eight; one register swapped between the lines after each round).
void RipeMD4Lines(uint32_t* h, const uint8_t* Blocks, size_t Count, bool Wide) {
  for (; Count > 0; --Count, Blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(Blocks + 4 * i);
    // In the narrow form both lines start from the same four words and differ only by word order,
    // shifts, functions and constants; the wide form gives the right line its own half of the
    // chain.
    uint32_t l[4] = {h[0], h[1], h[2], h[3]};
    uint32_t r[4] = {h[0], h[1], h[2], h[3]};
    if (Wide) {
      for (int i = 0; i < 4; ++i) r[i] = h[4 + i];
    }
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 16; ++i) {
        const int t = 16 * round + i;
        const int wl = kRipeOrder.left[t], wr = kRipeOrder.right[t];
        uint32_t v = std::rotl(l[0] + RipeF(round, l[1], l[2], l[3]) + x[wl] + kRipeLeftK[round],
                               kRipeShift[round][wl]);
        // The registers move one place instead of being renamed at each step: the new value lands
        // in place 1 and the old place 3 becomes the next one to be replaced. The assignments must
        // run in this order, as each reads a register before it is overwritten.
        l[0] = l[3], l[3] = l[2], l[2] = l[1], l[1] = v;
        v = std::rotl(r[0] + RipeF(3 - round, r[1], r[2], r[3]) + x[wr] + kRipeRightK128[round],
                      kRipeShift[round][wr]);
        r[0] = r[3], r[3] = r[2], r[2] = r[1], r[1] = v;
      }
      // Without this exchange the two halves of the wide form would be two unrelated hashes. Round
      // 0 swaps register 0, round 1 register 1, and so on, so each register crosses once.
      if (Wide) std::swap(l[round], r[round]);
    }
    if (Wide) {
      for (int i = 0; i < 4; ++i) h[i] += l[i], h[4 + i] += r[i];
    } else {
      // The narrow form adds the two lines crosswise, each with a different offset. The new h[0]
      // waits in t because the old h[0] is still needed for h[3].
      const uint32_t t = h[1] + l[2] + r[3];
      h[1] = h[2] + l[3] + r[0];
      h[2] = h[3] + l[0] + r[1];
      h[3] = h[0] + l[1] + r[2];
      h[0] = t;
    }
  }
}

// RIPEMD-160 (Wide false, five chaining words) and RIPEMD-320 (Wide true,
// ten; registers B, D, A, C, E swapped between the lines after rounds 1 to 5).
void RipeMD5Lines(uint32_t* h, const uint8_t* Blocks, size_t Count, bool Wide) {
  // The register swapped after each round, as an index into l and r: B is 1, D is 3, A is 0, C is
  // 2 and E is 4.
  constexpr int kSwap[5] = {1, 3, 0, 2, 4};
  for (; Count > 0; --Count, Blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(Blocks + 4 * i);
    uint32_t l[5], r[5];
    for (int i = 0; i < 5; ++i) l[i] = h[i], r[i] = Wide ? h[5 + i] : h[i];
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 16; ++i) {
        const int t = 16 * round + i;
        const int wl = kRipeOrder.left[t], wr = kRipeOrder.right[t];
        uint32_t v = std::rotl(l[0] + RipeF(round, l[1], l[2], l[3]) + x[wl] + kRipeLeftK[round],
                               kRipeShift[round][wl]) +
                     l[4];
        // As in the four-register version, but the former third register is also rotated by 10 on
        // its way, and the fifth one is added after the shift instead of before it.
        l[0] = l[4], l[4] = l[3], l[3] = std::rotl(l[2], 10), l[2] = l[1], l[1] = v;
        v = std::rotl(r[0] + RipeF(4 - round, r[1], r[2], r[3]) + x[wr] + kRipeRightK160[round],
                      kRipeShift[round][wr]) +
            r[4];
        r[0] = r[4], r[4] = r[3], r[3] = std::rotl(r[2], 10), r[2] = r[1], r[1] = v;
      }
      if (Wide) std::swap(l[kSwap[round]], r[kSwap[round]]);
    }
    if (Wide) {
      for (int i = 0; i < 5; ++i) h[i] += l[i], h[5 + i] += r[i];
    } else {
      // The old h[0] is last read for h[4], so its replacement is held in t until then.
      const uint32_t t = h[1] + l[2] + r[3];
      h[1] = h[2] + l[3] + r[4];
      h[2] = h[3] + l[4] + r[0];
      h[3] = h[4] + l[0] + r[1];
      h[4] = h[0] + l[1] + r[2];
      h[0] = t;
    }
  }
}

// ---------------------------------------------------------------------------
// HAVAL

// Message word orders of passes 2 to 5 (pass 1 takes the words in order).
constexpr uint8_t kHavalOrder[4][32] = {
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15}};

// The permutations phi of each pass count: for pass p, the registers that
// enter the Boolean function's arguments x6, x5, ..., x0.
constexpr uint8_t kHavalPhi3[3][7] = {
    {1, 0, 3, 5, 6, 2, 4}, {4, 2, 1, 0, 5, 3, 6}, {6, 1, 2, 3, 4, 5, 0}};
// There is one table per pass count, because the permutation of a pass depends on how many passes
// run in total; the rows cannot be shared between tables.
constexpr uint8_t kHavalPhi4[4][7] = {
    {2, 6, 1, 4, 5, 3, 0}, {3, 5, 2, 0, 1, 6, 4}, {1, 4, 3, 6, 0, 2, 5}, {6, 4, 0, 5, 2, 1, 3}};
constexpr uint8_t kHavalPhi5[5][7] = {{3, 4, 1, 0, 5, 2, 6},
                                      {6, 2, 1, 0, 3, 4, 5},
                                      {2, 6, 0, 4, 3, 1, 5},
                                      {1, 5, 3, 2, 0, 4, 6},
                                      {2, 5, 0, 6, 4, 3, 1}};

// The Boolean function of pass p (0 to 4) on x6, ..., x0.
inline uint32_t HavalF(int p, uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
                       uint32_t x1, uint32_t x0) {
  switch (p) {
    case 0:
      return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
    case 1:
      return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
    case 2:
      return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
    case 3:
      return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^
             (x2 & x6) ^ x0;
    default:
      return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
  }
}

// The pass count is a template argument, so each variant gets its own loop bounds and table
// choice, and Init selects one by function pointer. Blocks are 128 bytes, read as 32 little-endian
// words.
template <int Passes>
void HavalCompress(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  const uint8_t(*phi)[7] = Passes == 3 ? kHavalPhi3 : Passes == 4 ? kHavalPhi4 : kHavalPhi5;
  for (; Count > 0; --Count, Blocks += 128) {
    uint32_t w[32];
    for (int i = 0; i < 32; ++i) w[i] = LoadLE32(Blocks + 4 * i);
    uint32_t t[8];
    for (int i = 0; i < 8; ++i) t[i] = State[i];
    for (int p = 0; p < Passes; ++p) {
      const uint8_t* perm = phi[p];
      for (int i = 0; i < 32; ++i) {
        // Step i works on the registers rotated by i: x_k is t[(k - i) mod 8]
        // and the result replaces x7.
        auto reg = [&](int k) -> uint32_t { return t[(k - i + 32) & 7]; };
        const uint32_t f = HavalF(p, reg(perm[0]), reg(perm[1]), reg(perm[2]), reg(perm[3]),
                                  reg(perm[4]), reg(perm[5]), reg(perm[6]));
        uint32_t& x7 = t[(7 - i + 32) & 7];
        const uint32_t word = p == 0 ? w[i] : w[kHavalOrder[p - 1][i]];
        // The first eight table words are the starting chain, so the constants begin at index 8.
        // Pass 1 adds none; pass 2 uses 8 to 39, and pass 5 ends at 135.
        const uint32_t constant = p == 0 ? 0 : tables::kHavalPi[8 + 32 * (p - 1) + i];
        x7 = std::rotr(f, 7) + std::rotr(x7, 11) + word + constant;
      }
    }
    for (int i = 0; i < 8; ++i) State[i] += t[i];
  }
}

// Folds the eight chaining words into the first Bytes / 4 (the output
// tailoring of HAVAL for 128, 160, 192 and 224 bits).
void HavalTailor(uint32_t* f, int32_t Bytes) {
  switch (Bytes) {
    case 16: {
      // Each of the four upper words gives a different byte to each result word. The rotation then
      // lines the bytes up: for f[0], the low byte of f[7] moves to the top. Only f[4] to f[7] are
      // read and only f[0] to f[3] written, so no step disturbs a later one.
      uint32_t t =
          (f[7] & 0x000000FF) | (f[6] & 0xFF000000) | (f[5] & 0x00FF0000) | (f[4] & 0x0000FF00);
      f[0] += std::rotr(t, 8);
      t = (f[7] & 0x0000FF00) | (f[6] & 0x000000FF) | (f[5] & 0xFF000000) | (f[4] & 0x00FF0000);
      f[1] += std::rotr(t, 16);
      t = (f[7] & 0x00FF0000) | (f[6] & 0x0000FF00) | (f[5] & 0x000000FF) | (f[4] & 0xFF000000);
      f[2] += std::rotr(t, 24);
      t = (f[7] & 0xFF000000) | (f[6] & 0x00FF0000) | (f[5] & 0x0000FF00) | (f[4] & 0x000000FF);
      f[3] += t;
      break;
    }
    case 20: {
      // Three surplus words, 96 bits in all, are spread over five results as fields of 19, 19, 19,
      // 19 and 20 bits. For f[0] the rotation by 19 puts the field of f[5] at bit 0, that of f[6]
      // at bit 6 and that of f[7] at bit 13.
      uint32_t t = (f[7] & 0x3F) | (f[6] & (0x7FU << 25)) | (f[5] & (0x3FU << 19));
      f[0] += std::rotr(t, 19);
      t = (f[7] & (0x3FU << 6)) | (f[6] & 0x3F) | (f[5] & (0x7FU << 25));
      f[1] += std::rotr(t, 25);
      t = (f[7] & (0x7FU << 12)) | (f[6] & (0x3FU << 6)) | (f[5] & 0x3F);
      f[2] += t;
      t = (f[7] & (0x3FU << 19)) | (f[6] & (0x7FU << 12)) | (f[5] & (0x3FU << 6));
      f[3] += t >> 6;
      t = (f[7] & (0x7FU << 25)) | (f[6] & (0x3FU << 19)) | (f[5] & (0x7FU << 12));
      f[4] += t >> 12;
      break;
    }
    case 24: {
      // The 64 bits of f[6] and f[7] go to six words in groups of 11, 10, 11, 11, 10 and 11 bits,
      // each moved down to bit 0 before it is added.
      uint32_t t = (f[7] & 0x1F) | (f[6] & (0x3FU << 26));
      f[0] += std::rotr(t, 26);
      t = (f[7] & (0x1FU << 5)) | (f[6] & 0x1F);
      f[1] += t;
      t = (f[7] & (0x3FU << 10)) | (f[6] & (0x1FU << 5));
      f[2] += t >> 5;
      t = (f[7] & (0x1FU << 16)) | (f[6] & (0x3FU << 10));
      f[3] += t >> 10;
      t = (f[7] & (0x1FU << 21)) | (f[6] & (0x1FU << 16));
      f[4] += t >> 16;
      t = (f[7] & (0x3FU << 26)) | (f[6] & (0x1FU << 21));
      f[5] += t >> 21;
      break;
    }
    case 28:
      // Only f[7] is surplus here. Its 32 bits are cut from the top into fields of 5, 5, 4, 5, 4,
      // 5 and 4 bits, one for each remaining word.
      f[0] += (f[7] >> 27) & 0x1F;
      f[1] += (f[7] >> 22) & 0x1F;
      f[2] += (f[7] >> 18) & 0x0F;
      f[3] += (f[7] >> 13) & 0x1F;
      f[4] += (f[7] >> 9) & 0x0F;
      f[5] += (f[7] >> 4) & 0x1F;
      f[6] += f[7] & 0x0F;
      break;
    // A 32-byte digest keeps all eight words and comes through unchanged.
    default:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The MD4 group

THash_MD4::~THash_MD4() {
  // The chain and the buffer can reveal hashed data, so they are cleared through WipeBytes;
  // compilers may drop a plain memset on an object about to die.
  WipeBytes(&count_, sizeof count_);
  WipeBytes(chain_, sizeof chain_);
  WipeBytes(buffer_, sizeof buffer_);
}

const uint8_t* THash_MD4::TestVector() const {
  return kTestMD4;
}

// One list serves the whole group: four-word hashes use its start, five-word hashes add the fifth
// entry, and the ten-word RIPEMD-320 uses all of it. Init must run before each new message, since
// Done leaves count_ and the finished digest in place.
void THash_MD4::Init() {
  static constexpr uint32_t kInitial[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                            0xC3D2E1F0, 0x76543210, 0xFEDCBA98, 0x89ABCDEF,
                                            0x01234567, 0x3C2D1E0F};
  std::memset(buffer_, 0, sizeof buffer_);
  std::memcpy(chain_, kInitial, sizeof chain_);
  count_ = 0;
}

void THash_MD4::Calc(const void* Data, int64_t Len) {
  // Zero and negative lengths are ignored; a negative one would turn into a huge size_t below.
  if (Len < 1) return;
  AbsorbBlocks<64>(buffer_, size_t(count_ % 64), static_cast<const uint8_t*>(Data), size_t(Len),
                   [this](const uint8_t* blocks, size_t n) { Transform(blocks, n); });
  // Raised only after the data is absorbed, because the old count modulo 64 tells where the
  // buffered tail ends.
  count_ += uint64_t(Len);
}

// Pads with 0x80, zeros and the 64-bit message length in bits. A tail of 55 bytes just fits: the
// marker takes byte 55 and the length bytes 56 to 63. A tail of 56 bytes leaves no room for the
// length, so the marker goes out in one block and the length in a second. The bit count wraps
// modulo 2^64.
void THash_MD4::FinishBlocks(bool BigEndianCount) {
  size_t p = size_t(count_ % 64);
  buffer_[p++] = 0x80;
  if (p > 56) {
    std::memset(buffer_ + p, 0, 64 - p);
    Transform(buffer_, 1);
    p = 0;
  }
  std::memset(buffer_ + p, 0, 56 - p);
  if (BigEndianCount) {
    StoreBE64(buffer_ + 56, count_ * 8);
  } else {
    StoreLE64(buffer_ + 56, count_ * 8);
  }
  Transform(buffer_, 1);
  // The buffer still holds the end of the message, which is not needed once the last block is
  // compressed.
  std::memset(buffer_, 0, sizeof buffer_);
}

void THash_MD4::Done() {
  // MD4, MD5 and the RIPEMD hashes store the length little-endian, so they share this ending;
  // THash_SHA has its own.
  FinishBlocks(false);
}

void THash_MD4::Transform(const uint8_t* Blocks, size_t Count) {
  cores::MD4Compress(chain_, Blocks, Count);
}

const uint8_t* THash_MD5::TestVector() const {
  return kTestMD5;
}

void THash_MD5::Transform(const uint8_t* Blocks, size_t Count) {
  cores::MD5Compress(chain_, Blocks, Count);
}

const uint8_t* THash_RipeMD128::TestVector() const {
  return kTestRipeMD128;
}

void THash_RipeMD128::Transform(const uint8_t* Blocks, size_t Count) {
  RipeMD4Lines(chain_, Blocks, Count, false);
}

const uint8_t* THash_RipeMD160::TestVector() const {
  return kTestRipeMD160;
}

void THash_RipeMD160::Transform(const uint8_t* Blocks, size_t Count) {
  RipeMD5Lines(chain_, Blocks, Count, false);
}

const uint8_t* THash_RipeMD256::TestVector() const {
  return kTestRipeMD256;
}

void THash_RipeMD256::Init() {
  // The shared list has the fifth word of the five-word hashes at index 4, which the eight-word
  // form does not use. The words for its right line stand one place later in that list, so they
  // are set here explicitly, after the base call that would overwrite them.
  THash_MD4::Init();
  chain_[4] = 0x76543210;
  chain_[5] = 0xFEDCBA98;
  chain_[6] = 0x89ABCDEF;
  chain_[7] = 0x01234567;
}

void THash_RipeMD256::Transform(const uint8_t* Blocks, size_t Count) {
  RipeMD4Lines(chain_, Blocks, Count, true);
}

const uint8_t* THash_RipeMD320::TestVector() const {
  return kTestRipeMD320;
}

void THash_RipeMD320::Transform(const uint8_t* Blocks, size_t Count) {
  RipeMD5Lines(chain_, Blocks, Count, true);
}

const uint8_t* THash_SHA::TestVector() const {
  return kTestSHA;
}

void THash_SHA::Done() {
  // SHA writes the length big-endian, and its digest too: the five words are swapped in place
  // after the last block. Swapping earlier would spoil the chain for that compression.
  FinishBlocks(true);
  SwapWordBuffer(chain_, chain_, 5);
}

void THash_SHA::Transform(const uint8_t* Blocks, size_t Count) {
  // SHA-1 differs from SHA-0 only by a one-bit rotation in the message expansion, so one class
  // covers both and rotate_ picks the compression.
  if (rotate_) {
    cores::SHA1Compress(chain_, Blocks, Count);
  } else {
    cores::SHA0Compress(chain_, Blocks, Count);
  }
}

const uint8_t* THash_SHA1::TestVector() const {
  return kTestSHA1;
}

// ---------------------------------------------------------------------------
// HAVAL

THash_Haval256::~THash_Haval256() {
  WipeBytes(&count_, sizeof count_);
  WipeBytes(buffer_, sizeof buffer_);
  WipeBytes(chain_, sizeof chain_);
}

const uint8_t* THash_Haval256::TestVector() const {
  return kTestHaval256;
}

void THash_Haval256::Init() {
  std::memset(buffer_, 0, sizeof buffer_);
  // A pass count outside 3 to 5 is replaced by one that suits the digest size: 5 for 32 bytes, 4
  // for 24 or 28, and 3 for 16 or 20. The choice is stored, so later calls of Init keep it.
  if (passes_ < 3 || passes_ > 5) {
    const int32_t size = DigestKeySize();
    passes_ = size > 28 ? 5 : size > 20 ? 4 : 3;
  }
  // Calc and Done both call through this pointer, so Init has to run before either of them.
  compress_ = passes_ == 3   ? &HavalCompress<3>
              : passes_ == 4 ? &HavalCompress<4>
                             : &HavalCompress<5>;
  count_ = 0;
  // The chain starts with the first eight words of the table whose later words are the pass
  // constants.
  std::memcpy(chain_, tables::kHavalPi, sizeof chain_);
}

void THash_Haval256::Calc(const void* Data, int64_t Len) {
  if (Len < 1) return;
  // Works like the MD4 group's Calc, but with 128-byte blocks and the compression chosen by Init.
  AbsorbBlocks<128>(buffer_, size_t(count_ % 128), static_cast<const uint8_t*>(Data), size_t(Len),
                    [this](const uint8_t* blocks, size_t n) { compress_(chain_, blocks, n); });
  count_ += uint64_t(Len);
}

void THash_Haval256::Done() {
  const int32_t size = DigestKeySize();
  const uint32_t digest_bits = uint32_t(size) * 8;
  size_t p = size_t(count_ % 128);
  // HAVAL numbers bits from the low end of a byte, so its marker is 0x01 where the MD4 group uses
  // 0x80.
  buffer_[p++] = 0x01;
  // The last ten bytes of the final block are reserved: two for the parameters and eight for the
  // bit count. A tail of 117 bytes still fits with its marker; one of 118 needs a further block.
  if (p > 118) {
    std::memset(buffer_ + p, 0, 128 - p);
    compress_(chain_, buffer_, 1);
    p = 0;
  }
  std::memset(buffer_ + p, 0, 118 - p);
  // Holds the version 1 in the low three bits, the pass count in the next three and the two lowest
  // bits of the digest length on top; the following byte has the rest of that length. For 256 bits
  // and 5 passes the bytes are 0x29 and 64. Digests that differ in size or passes therefore differ
  // in more than their truncation.
  buffer_[118] = static_cast<uint8_t>(((digest_bits % 4) << 6) | (uint32_t(passes_) << 3) | 1);
  buffer_[119] = static_cast<uint8_t>(digest_bits / 4);
  StoreLE64(buffer_ + 120, count_ * 8);
  compress_(chain_, buffer_, 1);
  std::memset(buffer_, 0, sizeof buffer_);
  // Folding comes last, as it destroys the full eight-word chain that the compression works on.
  HavalTailor(chain_, size);
}

const uint8_t* THash_Haval224::TestVector() const {
  return kTestHaval224;
}
const uint8_t* THash_Haval192::TestVector() const {
  return kTestHaval192;
}
const uint8_t* THash_Haval160::TestVector() const {
  return kTestHaval160;
}
const uint8_t* THash_Haval128::TestVector() const {
  return kTestHaval128;
}

// ---------------------------------------------------------------------------
// Snefru construction

THash_Snefru::~THash_Snefru() {
  WipeBytes(&count_, sizeof count_);
  WipeBytes(block_, sizeof block_);
  WipeBytes(buffer_, sizeof buffer_);
}

const uint8_t* THash_Snefru::TestVector() const {
  return kTestSnefru;
}

void THash_Snefru::Init() {
  std::memset(block_, 0, sizeof block_);
  std::memset(buffer_, 0, sizeof buffer_);
  // Set on each Init, so a value stored in passes_ beforehand does not last. Compress reads two
  // S-boxes per pass, which makes 16 for these eight passes.
  passes_ = 8;
  count_ = 0;
}

void THash_Snefru::Compress(const uint8_t* Block) {
  static constexpr int kShifts[4] = {16, 8, 16, 24};
  uint32_t* w = block_;
  // block_ holds the chain in words 0 to 7 and takes the message block in words 8 to 15, so
  // loading a block leaves the chain intact.
  for (int i = 0; i < 8; ++i) w[8 + i] = LoadLE32(Block + 4 * i);
  for (int pass = 0; pass < passes_; ++pass) {
    // The four rotations add up to 64 bits, so each word ends a pass in its original position.
    // Before them the low byte is, in turn, the one from bit 0, 16, 24 and 8, so every byte of a
    // word selects an S-box entry once per pass.
    for (int shift : kShifts) {
      for (int j = 0; j < 16; ++j) {
        // Words 0 and 1 use the first box of the pass, words 2 and 3 the second, and so on
        // alternately. The entry changes both neighbours in the ring, and since this happens in
        // place, word j + 1 is already altered when its turn comes.
        const uint32_t e = tables::kSnefruSBoxes[2 * pass + ((j / 2) % 2)][w[j] & 0xFF];
        w[(j + 1) % 16] ^= e;
        w[(j + 15) % 16] ^= e;
      }
      for (int j = 0; j < 16; ++j) w[j] = std::rotr(w[j], shift);
    }
  }
  for (int j = 0; j < 8; ++j) w[j] ^= w[15 - j];
}

void THash_Snefru::Calc(const void* Data, int64_t Len) {
  if (Len < 1) return;
  AbsorbBlocks<32>(buffer_, size_t(count_ % 32), static_cast<const uint8_t*>(Data), size_t(Len),
                   [this](const uint8_t* blocks, size_t n) {
                     for (size_t i = 0; i < n; ++i) Compress(blocks + 32 * i);
                   });
  count_ += uint64_t(Len);
}

void THash_Snefru::Done() {
  const size_t p = size_t(count_ % 32);
  std::memset(buffer_ + p, 0, 32 - p);
  // No marker byte is added; the bit count tells messages with trailing zeros apart. A tail of 24
  // bytes or more is compressed by itself and the count follows in a block of zeros, while a
  // shorter tail shares its block with the count.
  if (p >= 24) {
    Compress(buffer_);
    std::memset(buffer_, 0, sizeof buffer_);
  }
  StoreLE64(buffer_ + 24, count_ * 8);
  Compress(buffer_);
  std::memset(buffer_, 0, sizeof buffer_);
}

// ---------------------------------------------------------------------------
// Sapphire construction

THash_Sapphire320::~THash_Sapphire320() {
  WipeBytes(&count_, sizeof count_);
  for (uint8_t* b : {&rotor_, &ratchet_, &avalanche_, &last_plain_, &last_cipher_}) WipeBytes(b, 1);
  WipeBytes(cards_, sizeof cards_);
  WipeBytes(digest_, sizeof digest_);
}

const uint8_t* THash_Sapphire320::TestVector() const {
  return kTestSapphire320;
}

void THash_Sapphire320::Init() {
  std::memset(digest_, 0, sizeof digest_);
  count_ = 0;
  // The five indices start at fixed values and the deck in descending order. Nothing else varies
  // the start, so equal messages of equal digest size give equal results. digest_ must be zero,
  // because Done combines its output into it with XOR.
  rotor_ = 1;
  ratchet_ = 3;
  avalanche_ = 5;
  last_plain_ = 7;
  last_cipher_ = 11;
  for (int i = 0; i < 256; ++i) cards_[i] = static_cast<uint8_t>(255 - i);
}

// Takes one byte at a time, so there is no block buffer and splitting the input over several calls
// changes nothing. Done uses it as well, to stir the deck and to draw output.
void THash_Sapphire320::Calc(const void* Data, int64_t Len) {
  if (Len < 1) return;
  count_ += uint64_t(Len);
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  uint8_t* card = cards_;
  for (int64_t k = 0; k < Len; ++k) {
    const uint8_t b = p[k];
    // All indices are bytes and wrap modulo 256, so they cannot leave the deck. For the first byte
    // after Init, ratchet_ becomes 3 + 254 = 257, hence 1, and rotor_ becomes 2.
    ratchet_ = uint8_t(ratchet_ + card[rotor_]);
    ++rotor_;
    // Four cards change places in a ring through t, so the deck stays a permutation of 0 to 255
    // even when some of the indices coincide.
    const uint8_t t = card[last_cipher_];
    card[last_cipher_] = card[ratchet_];
    card[ratchet_] = card[last_plain_];
    card[last_plain_] = card[rotor_];
    card[rotor_] = t;
    avalanche_ = uint8_t(avalanche_ + card[t]);
    const uint8_t u = uint8_t(card[last_plain_] + card[last_cipher_] + card[avalanche_]);
    // The input byte is masked with values looked up in the deck. Both it and the result become
    // indices for the next byte, which is how each byte affects all later ones.
    last_cipher_ = b ^ card[card[u]] ^ card[uint8_t(card[ratchet_] + card[rotor_])];
    last_plain_ = b;
  }
}

void THash_Sapphire320::Done() {
  const int32_t n = DigestKeySize();
  uint8_t x = static_cast<uint8_t>(n);
  // Feeds 256 running XOR values into the deck so that the last message bytes spread before output
  // is drawn. For a 40-byte digest the first two are 40 ^ 255 = 215 and 215 ^ 254 = 41.
  for (int i = 255; i >= 0; --i) {
    x ^= static_cast<uint8_t>(i);
    Calc(&x, 1);
  }
  // The digest size is part of this block, and the five bytes from 0x01 to 0x0B repeat the
  // starting indices of Init. The unnamed bytes are zero. DigestKeySize must not exceed 40, the
  // size of the array.
  uint8_t block[40] = {0x80, 0x02, 0x00, static_cast<uint8_t>(n), 0x01, 0x03, 0x05, 0x07, 0x0B};
  // By now count_ includes the 256 stirring bytes, so the stored value is the message length plus
  // 256, in bits.
  StoreLE64(block + 9, count_ * 8);
  for (int32_t i = 0; i < n; ++i) {
    // Each absorbed byte yields one digest byte. Only the first n bytes of the block are used, so
    // with n = 16 the last byte of the count, at index 16, stays out.
    Calc(&block[i], 1);
    digest_[i] ^= last_cipher_;
  }
}

// The shorter Sapphire classes get only their own expected digest here; Done adapts to them
// through DigestKeySize.
#define QUILL_SAPPHIRE_VECTOR(Name, Vector) \
  const uint8_t* Name::TestVector() const { \
    return Vector;                          \
  }
QUILL_SAPPHIRE_VECTOR(THash_Sapphire288, kTestSapphire288)
QUILL_SAPPHIRE_VECTOR(THash_Sapphire256, kTestSapphire256)
QUILL_SAPPHIRE_VECTOR(THash_Sapphire224, kTestSapphire224)
QUILL_SAPPHIRE_VECTOR(THash_Sapphire192, kTestSapphire192)
QUILL_SAPPHIRE_VECTOR(THash_Sapphire160, kTestSapphire160)
QUILL_SAPPHIRE_VECTOR(THash_Sapphire128, kTestSapphire128)
#undef QUILL_SAPPHIRE_VECTOR

// ---------------------------------------------------------------------------
// Square construction

THash_Square::~THash_Square() {
  WipeBytes(&count_, sizeof count_);
  WipeBytes(buffer_, sizeof buffer_);
  WipeBytes(chain_, sizeof chain_);
}

const uint8_t* THash_Square::TestVector() const {
  return kTestSquare;
}

void THash_Square::Init() {
  std::memset(buffer_, 0, sizeof buffer_);
  chain_[0] = 0x67452301;
  chain_[1] = 0xEFCDAB89;
  chain_[2] = 0x98BADCFE;
  chain_[3] = 0x10325476;
  count_ = 0;
}

void THash_Square::Compress(const uint8_t* Blocks, size_t Count, bool Final) {
  square::TRoundKeys keys;
  for (; Count > 0; --Count, Blocks += 16) {
    // The chaining value is the cipher key and the message block the plaintext. The round keys
    // have to be expanded first, since the encrypted block then replaces the chain, and anew for
    // each block because the key has changed.
    square::EncodingKeys(chain_, keys);
    uint32_t block[4];
    for (int j = 0; j < 4; ++j) block[j] = LoadLE32(Blocks + 4 * j);
    square::EncodeBlock(keys, block, chain_);
    if (Final) {
      for (int j = 0; j < 4; ++j) chain_[j] ^= Blocks[j];
    }
  }
  // The round keys are derived from the chaining value, so they are cleared from the stack like
  // the chain itself in the destructor.
  WipeBytes(keys, sizeof keys);
}

void THash_Square::Calc(const void* Data, int64_t Len) {
  if (Len < 1) return;
  AbsorbBlocks<16>(buffer_, size_t(count_ % 16), static_cast<const uint8_t*>(Data), size_t(Len),
                   [this](const uint8_t* Blocks, size_t Count) { Compress(Blocks, Count, false); });
  count_ += uint64_t(Len);
}

void THash_Square::Done() {
  size_t pos = size_t(count_ % 16);
  buffer_[pos++] = 0x80;
  // A block has 16 bytes, of which the count takes the last eight. A tail of seven bytes and its
  // marker just fill the first half; a tail of eight or more pushes the count into another block.
  if (pos > 8) {
    std::memset(buffer_ + pos, 0, 16 - pos);
    Compress(buffer_, 1, true);
    pos = 0;
  }
  std::memset(buffer_ + pos, 0, 8 - pos);
  StoreLE64(buffer_ + 8, count_ * 8);
  Compress(buffer_, 1, true);
  std::memset(buffer_, 0, sizeof buffer_);
}

}  // namespace crypto
