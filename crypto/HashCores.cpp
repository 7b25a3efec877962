// The compression functions of the MD and SHA families: portable code, and
// the x86 SHA extensions for SHA-1 and SHA-256.
#include "crypto/HashCores.h"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined as 0 or 1 in both branches, so the code tests it with #if. An #ifdef would be true on
// every platform and pull the x86 intrinsics into builds that lack them.
#define QUILL_HASH_X86 1
#else
#define QUILL_HASH_X86 0
#endif

namespace crypto::cores {

namespace {

// The round constants: MD5's T[i] = floor(|sin(i + 1)| * 2^32); SHA-256's and
// SHA-512's the first 32 and 64 bits of the fractional parts of the cube
// roots of the first 64 and 80 primes.
alignas(64) constexpr uint32_t kSHA256K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// SHA2_ROUND reads entry t in round t, so the order is the round order. For the first 64 entries
// the upper half equals the SHA-256 constant of the same index: 428A2F98D728AE22 begins with
// 428A2F98.
alignas(64) constexpr uint64_t kSHA512K[80] = {
    0x428A2F98D728AE22, 0x7137449123EF65CD, 0xB5C0FBCFEC4D3B2F, 0xE9B5DBA58189DBBC,
    0x3956C25BF348B538, 0x59F111F1B605D019, 0x923F82A4AF194F9B, 0xAB1C5ED5DA6D8118,
    0xD807AA98A3030242, 0x12835B0145706FBE, 0x243185BE4EE4B28C, 0x550C7DC3D5FFB4E2,
    0x72BE5D74F27B896F, 0x80DEB1FE3B1696B1, 0x9BDC06A725C71235, 0xC19BF174CF692694,
    0xE49B69C19EF14AD2, 0xEFBE4786384F25E3, 0x0FC19DC68B8CD5B5, 0x240CA1CC77AC9C65,
    0x2DE92C6F592B0275, 0x4A7484AA6EA6E483, 0x5CB0A9DCBD41FBD4, 0x76F988DA831153B5,
    0x983E5152EE66DFAB, 0xA831C66D2DB43210, 0xB00327C898FB213F, 0xBF597FC7BEEF0EE4,
    0xC6E00BF33DA88FC2, 0xD5A79147930AA725, 0x06CA6351E003826F, 0x142929670A0E6E70,
    0x27B70A8546D22FFC, 0x2E1B21385C26C926, 0x4D2C6DFC5AC42AED, 0x53380D139D95B3DF,
    0x650A73548BAF63DE, 0x766A0ABB3C77B2A8, 0x81C2C92E47EDAEE6, 0x92722C851482353B,
    0xA2BFE8A14CF10364, 0xA81A664BBC423001, 0xC24B8B70D0F89791, 0xC76C51A30654BE30,
    0xD192E819D6EF5218, 0xD69906245565A910, 0xF40E35855771202A, 0x106AA07032BBD1B8,
    0x19A4C116B8D2D0C8, 0x1E376C085141AB53, 0x2748774CDF8EEB99, 0x34B0BCB5E19B48A8,
    0x391C0CB3C5C95A63, 0x4ED8AA4AE3418ACB, 0x5B9CCA4F7763E373, 0x682E6FF3D6B2B8A3,
    0x748F82EE5DEFB2FC, 0x78A5636F43172F60, 0x84C87814A1F0AB72, 0x8CC702081A6439EC,
    0x90BEFFFA23631E28, 0xA4506CEBDE82BDE9, 0xBEF9A3F7B2C67915, 0xC67178F2E372532B,
    0xCA273ECEEA26619C, 0xD186B8C721C0C207, 0xEADA7DD6CDE0EB1E, 0xF57D4F7FEE6ED178,
    0x06F067AA72176FBA, 0x0A637DC5A2C898A6, 0x113F9804BEF90DAE, 0x1B710B35131C471B,
    0x28DB77F523047D84, 0x32CAAB7B40C72493, 0x3C9EBE0A15C9BEBC, 0x431D67C49C100D4C,
    0x4CC5D4BECB3E42B6, 0x597F299CFC657E2A, 0x5FCB6FAB3AD6FAEC, 0x6C44198C4A475817,
};

// Entry i belongs to step i counted from 0, whatever message word that step uses. For i = 0,
// |sin(1)| * 2^32 is 3614090360.28, whose floor is D76AA478.
alignas(64) constexpr uint32_t kMD5T[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// ---------------------------------------------------------------------------
// MD4 and MD5

#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Bitwise majority: a result bit is 1 when at least two inputs have it set. For bits 1, 0, 1 it
// gives (1 & 0) | (1 & (1 | 0)) = 1.
#define MD4_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Bitwise parity: a result bit is 1 when an odd number of the inputs have it set.
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
// The sum wraps modulo 2^32 as the algorithm requires, which is why the operands must stay
// uint32_t; std::rotl also accepts unsigned types only. Only the first register is written, so the
// caller rotates the register names instead of moving values.
#define MD4_STEP(f, a, b, c, d, add, s) (a) = std::rotl((a) + f(b, c, d) + (add), s)

// Selects bit by bit: where x is 1 the result is y, where x is 0 it is z. With x = 1 the
// expression is z ^ y ^ z = y, which saves one operation over (x & y) | (~x & z).
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Differs from the MD4 step in adding b after the rotation. Each step therefore depends on the
// register the step before has just written.
#define MD5_STEP(f, a, b, c, d, add, s) (a) = (b) + std::rotl((a) + f(b, c, d) + (add), s)
// G(b, c, d) = (b & d) | (c & ~d): the two terms have no bit in common, so
// they are added one by one, and the one that does not wait for b first.
#define MD5_STEP_G(a, b, c, d, add, s) \
  do {                                 \
    (a) += (add) + ((c) & ~(d));       \
    (a) += (b) & (d);                  \
    (a) = (b) + std::rotl((a), s);     \
  } while (0)

}  // namespace

// Uses and updates State[0] to State[3] only, so a longer chaining array keeps its other words.
// Count blocks are chained, each starting from the sums the one before left; a Count of 0 leaves
// State as it was.
void MD4Compress(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  for (; Count > 0; --Count, Blocks += 64) {
    uint32_t x[16];
    // MD4 reads its message words little-endian; the SHA functions below load theirs big-endian.
    // The words are copied out first because each is used three times, in three different orders.
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(Blocks + 4 * i);
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    // Round 1 takes the words in order. The written register goes a, d, c, b, so after four steps
    // each name is back in its place and the shifts 3, 7, 11, 19 repeat.
    MD4_STEP(MD4_F, a, b, c, d, x[0], 3);
    MD4_STEP(MD4_F, d, a, b, c, x[1], 7);
    MD4_STEP(MD4_F, c, d, a, b, x[2], 11);
    MD4_STEP(MD4_F, b, c, d, a, x[3], 19);
    MD4_STEP(MD4_F, a, b, c, d, x[4], 3);
    MD4_STEP(MD4_F, d, a, b, c, x[5], 7);
    MD4_STEP(MD4_F, c, d, a, b, x[6], 11);
    MD4_STEP(MD4_F, b, c, d, a, x[7], 19);
    MD4_STEP(MD4_F, a, b, c, d, x[8], 3);
    MD4_STEP(MD4_F, d, a, b, c, x[9], 7);
    MD4_STEP(MD4_F, c, d, a, b, x[10], 11);
    MD4_STEP(MD4_F, b, c, d, a, x[11], 19);
    MD4_STEP(MD4_F, a, b, c, d, x[12], 3);
    MD4_STEP(MD4_F, d, a, b, c, x[13], 7);
    MD4_STEP(MD4_F, c, d, a, b, x[14], 11);
    MD4_STEP(MD4_F, b, c, d, a, x[15], 19);
    // Round 2 walks the words as columns of a 4 by 4 table: 0, 4, 8, 12, then 1, 5, 9, 13 and so
    // on. Its constant is added to the word here, since MD4_STEP has a single addend.
    MD4_STEP(MD4_G, a, b, c, d, x[0] + 0x5A827999U, 3);
    MD4_STEP(MD4_G, d, a, b, c, x[4] + 0x5A827999U, 5);
    MD4_STEP(MD4_G, c, d, a, b, x[8] + 0x5A827999U, 9);
    MD4_STEP(MD4_G, b, c, d, a, x[12] + 0x5A827999U, 13);
    MD4_STEP(MD4_G, a, b, c, d, x[1] + 0x5A827999U, 3);
    MD4_STEP(MD4_G, d, a, b, c, x[5] + 0x5A827999U, 5);
    MD4_STEP(MD4_G, c, d, a, b, x[9] + 0x5A827999U, 9);
    MD4_STEP(MD4_G, b, c, d, a, x[13] + 0x5A827999U, 13);
    MD4_STEP(MD4_G, a, b, c, d, x[2] + 0x5A827999U, 3);
    MD4_STEP(MD4_G, d, a, b, c, x[6] + 0x5A827999U, 5);
    MD4_STEP(MD4_G, c, d, a, b, x[10] + 0x5A827999U, 9);
    MD4_STEP(MD4_G, b, c, d, a, x[14] + 0x5A827999U, 13);
    MD4_STEP(MD4_G, a, b, c, d, x[3] + 0x5A827999U, 3);
    MD4_STEP(MD4_G, d, a, b, c, x[7] + 0x5A827999U, 5);
    MD4_STEP(MD4_G, c, d, a, b, x[11] + 0x5A827999U, 9);
    MD4_STEP(MD4_G, b, c, d, a, x[15] + 0x5A827999U, 13);
    // Round 3 takes the words in bit-reversed order of their 4-bit index: position 1 (0001) uses
    // word 8 (1000), position 3 (0011) uses word 12 (1100).
    MD4_STEP(MD4_H, a, b, c, d, x[0] + 0x6ED9EBA1U, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[8] + 0x6ED9EBA1U, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[4] + 0x6ED9EBA1U, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[12] + 0x6ED9EBA1U, 15);
    MD4_STEP(MD4_H, a, b, c, d, x[2] + 0x6ED9EBA1U, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[10] + 0x6ED9EBA1U, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[6] + 0x6ED9EBA1U, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[14] + 0x6ED9EBA1U, 15);
    MD4_STEP(MD4_H, a, b, c, d, x[1] + 0x6ED9EBA1U, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[9] + 0x6ED9EBA1U, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[5] + 0x6ED9EBA1U, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[13] + 0x6ED9EBA1U, 15);
    MD4_STEP(MD4_H, a, b, c, d, x[3] + 0x6ED9EBA1U, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[11] + 0x6ED9EBA1U, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[7] + 0x6ED9EBA1U, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[15] + 0x6ED9EBA1U, 15);
    // The feed-forward: the working registers are added to the chaining words the block started
    // from. Without it the steps could be run backwards from the result.
    AddInto(State, a, b, c, d);
  }
}

// Same block loop, word loading and chaining as MD4Compress, but with 64 steps in four rounds and
// a constant of its own for each step.
void MD5Compress(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  for (; Count > 0; --Count, Blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(Blocks + 4 * i);
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    // Round 1 uses word i in step i. Each line passes word plus constant as one addend, and the
    // shifts 7, 12, 17, 22 repeat every four steps.
    MD5_STEP(MD5_F, a, b, c, d, x[0] + kMD5T[0], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1] + kMD5T[1], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2] + kMD5T[2], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3] + kMD5T[3], 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4] + kMD5T[4], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5] + kMD5T[5], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6] + kMD5T[6], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7] + kMD5T[7], 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8] + kMD5T[8], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9] + kMD5T[9], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10] + kMD5T[10], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11] + kMD5T[11], 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12] + kMD5T[12], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13] + kMD5T[13], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14] + kMD5T[14], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15] + kMD5T[15], 22);
    // In round 2 step i uses word (5i + 1) mod 16: step 16 gives 81 mod 16 = 1, step 17 gives 86
    // mod 16 = 6. Splitting the function into two additions leaves the result unchanged.
    MD5_STEP_G(a, b, c, d, x[1] + kMD5T[16], 5);
    MD5_STEP_G(d, a, b, c, x[6] + kMD5T[17], 9);
    MD5_STEP_G(c, d, a, b, x[11] + kMD5T[18], 14);
    MD5_STEP_G(b, c, d, a, x[0] + kMD5T[19], 20);
    MD5_STEP_G(a, b, c, d, x[5] + kMD5T[20], 5);
    MD5_STEP_G(d, a, b, c, x[10] + kMD5T[21], 9);
    MD5_STEP_G(c, d, a, b, x[15] + kMD5T[22], 14);
    MD5_STEP_G(b, c, d, a, x[4] + kMD5T[23], 20);
    MD5_STEP_G(a, b, c, d, x[9] + kMD5T[24], 5);
    MD5_STEP_G(d, a, b, c, x[14] + kMD5T[25], 9);
    MD5_STEP_G(c, d, a, b, x[3] + kMD5T[26], 14);
    MD5_STEP_G(b, c, d, a, x[8] + kMD5T[27], 20);
    MD5_STEP_G(a, b, c, d, x[13] + kMD5T[28], 5);
    MD5_STEP_G(d, a, b, c, x[2] + kMD5T[29], 9);
    MD5_STEP_G(c, d, a, b, x[7] + kMD5T[30], 14);
    MD5_STEP_G(b, c, d, a, x[12] + kMD5T[31], 20);
    // In round 3 step i uses word (3i + 5) mod 16: step 32 gives 101 mod 16 = 5, step 33 gives 104
    // mod 16 = 8.
    MD5_STEP(MD5_H, a, b, c, d, x[5] + kMD5T[32], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8] + kMD5T[33], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11] + kMD5T[34], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14] + kMD5T[35], 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1] + kMD5T[36], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4] + kMD5T[37], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7] + kMD5T[38], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10] + kMD5T[39], 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13] + kMD5T[40], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0] + kMD5T[41], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3] + kMD5T[42], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6] + kMD5T[43], 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9] + kMD5T[44], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12] + kMD5T[45], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15] + kMD5T[46], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2] + kMD5T[47], 23);
    // In round 4 step i uses word 7i mod 16: step 48 gives 336 mod 16 = 0, step 49 gives 343 mod
    // 16 = 7.
    MD5_STEP(MD5_I, a, b, c, d, x[0] + kMD5T[48], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7] + kMD5T[49], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14] + kMD5T[50], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5] + kMD5T[51], 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12] + kMD5T[52], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3] + kMD5T[53], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10] + kMD5T[54], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1] + kMD5T[55], 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8] + kMD5T[56], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15] + kMD5T[57], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6] + kMD5T[58], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13] + kMD5T[59], 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4] + kMD5T[60], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11] + kMD5T[61], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2] + kMD5T[62], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9] + kMD5T[63], 21);
    AddInto(State, a, b, c, d);
  }
}

#undef MD4_F
#undef MD4_G
#undef MD4_H
#undef MD4_STEP
#undef MD5_F
#undef MD5_STEP_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// ---------------------------------------------------------------------------
// SHA-0 and SHA-1, portable

namespace {

// The bit selection of rounds 0 to 19: y where x is 1, z where x is 0.
#define SHA1_F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Parity, shared by rounds 20 to 39 and 60 to 79; those two groups differ only in their constant.
#define SHA1_F2(x, y, z) ((x) ^ (y) ^ (z))
// Majority, for rounds 40 to 59.
#define SHA1_F3(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// Leaves the new a in e and the rotated b in b, so the next round must be called with its names
// shifted by one place. The argument x appears exactly once in the expansion; this matters because
// word() changes the schedule each time it is called.
#define SHA1_ROUND(f, k, a, b, c, d, e, x)           \
  do {                                               \
    (e) += std::rotl(a, 5) + f(b, c, d) + (k) + (x); \
    (b) = std::rotl(b, 30);                          \
  } while (0)
// Five rounds bring the five names back to their starting places, so a loop can repeat this block
// with t raised by 5. It relies on a, b, c, d, e and word being in scope where it is expanded.
#define SHA1_FIVE(f, k, t)                          \
  do {                                              \
    SHA1_ROUND(f, k, a, b, c, d, e, word(t));       \
    SHA1_ROUND(f, k, e, a, b, c, d, word((t) + 1)); \
    SHA1_ROUND(f, k, d, e, a, b, c, word((t) + 2)); \
    SHA1_ROUND(f, k, c, d, e, a, b, word((t) + 3)); \
    SHA1_ROUND(f, k, b, c, d, e, a, word((t) + 4)); \
  } while (0)

// Rotate: the SHA-1 schedule (one-bit rotation); without it SHA-0's.
template <bool Rotate>
void SHA1Portable(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  // A Count of 0 skips the loop and leaves State unchanged.
  for (; Count > 0; --Count, Blocks += 64) {
    // A ring of sixteen words stands in for the full 80-word schedule, because a word depends on
    // none older than the sixteenth before it.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE32(Blocks + 4 * i);
    // Word t of the schedule; from 16 on it replaces word t - 16 in place.
    auto word = [&w](int t) -> uint32_t {
      // The first sixteen words are the block itself. From 16 on, word must be called once for
      // each t in ascending order: a skipped or repeated call would leave wrong words in the ring
      // for later rounds.
      if (t < 16) return w[t];
      // Adding 16 does not change an index masked with 15, so t & 15 still holds word t - 16 here.
      // For t = 16 this reads w[13], w[8], w[2] and w[0], then stores the result in w[0].
      uint32_t v = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
      // This rotation is the whole difference between SHA-1 and SHA-0. It is chosen at compile
      // time, so the round loop carries no test for it.
      if constexpr (Rotate) v = std::rotl(v, 1);
      w[t & 15] = v;
      return v;
    };
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3], e = State[4];
    // Four groups of 20 rounds, each with one function and one constant. As 20 is a multiple of 5,
    // the register names are in their original places at every group boundary.
    for (int t = 0; t < 20; t += 5) SHA1_FIVE(SHA1_F1, 0x5A827999U, t);
    for (int t = 20; t < 40; t += 5) SHA1_FIVE(SHA1_F2, 0x6ED9EBA1U, t);
    for (int t = 40; t < 60; t += 5) SHA1_FIVE(SHA1_F3, 0x8F1BBCDCU, t);
    for (int t = 60; t < 80; t += 5) SHA1_FIVE(SHA1_F2, 0xCA62C1D6U, t);
    // Adds the registers to the chaining words, which then serve as the start of the next block.
    AddInto(State, a, b, c, d, e);
  }
}

#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_ROUND
#undef SHA1_FIVE

// ---------------------------------------------------------------------------
// SHA-256 and SHA-512, portable

// One round. Ch(e, f, g) = (e & f) | (~e & g) is added as its two disjoint
// terms; Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of
// the round before (kept in bc).
#define SHA2_ROUND(T, S0, S1, K, a, b, c, d, e, f, g, h, t, W)          \
  do {                                                                  \
    const T t1 = (h) + K[t] + (W) + ((g) & ~(e)) + ((e) & (f)) + S1(e); \
    (d) += t1;                                                          \
    const T ab = (a) ^ (b);                                             \
    (h) = t1 + S0(a) + ((b) ^ (ab & bc));                               \
    bc = ab;                                                            \
  } while (0)
// Eight rounds rotate the eight names once round, so the block can be repeated with t raised by 8.
// W is given as a macro name and expanded once per round, in rising order of t; the SHA-512 ring
// depends on that, because its W writes to the ring.
#define SHA2_EIGHT(ROUND, t, W)                         \
  do {                                                  \
    ROUND(a, b, c, d, e, f, g, h, (t), W((t)));         \
    ROUND(h, a, b, c, d, e, f, g, (t) + 1, W((t) + 1)); \
    ROUND(g, h, a, b, c, d, e, f, (t) + 2, W((t) + 2)); \
    ROUND(f, g, h, a, b, c, d, e, (t) + 3, W((t) + 3)); \
    ROUND(e, f, g, h, a, b, c, d, (t) + 4, W((t) + 4)); \
    ROUND(d, e, f, g, h, a, b, c, (t) + 5, W((t) + 5)); \
    ROUND(c, d, e, f, g, h, a, b, (t) + 6, W((t) + 6)); \
    ROUND(b, c, d, e, f, g, h, a, (t) + 7, W((t) + 7)); \
  } while (0)

// S0 mixes the register a and S1, below, the register e. They use rotations only, while the
// schedule's small functions also shift bits out.
#define SHA256_S0(x) (std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22))
#define SHA256_S1(x) (std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25))
// Binds the generic round to 32-bit words and the SHA-256 constants, leaving the parameter list
// that SHA2_EIGHT passes.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t, W) \
  SHA2_ROUND(uint32_t, SHA256_S0, SHA256_S1, kSHA256K, a, b, c, d, e, f, g, h, t, W)
#define SHA256_W(t) w[t]

// The fallback of SHA256Compress, giving the same chaining words as the hardware version. The
// schedule is expanded in full before the rounds begin, unlike the rings of the SHA-1 and SHA-512
// code.
void SHA256Portable(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  for (; Count > 0; --Count, Blocks += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE32(Blocks + 4 * i);
    // Each word comes from four earlier ones: w[16] is w[0] + s0(w[1]) + w[9] + s1(w[14]). The
    // additions wrap modulo 2^32.
    for (int t = 16; t < 64; ++t) {
      // The last term is a shift, not a rotation, so its top three bits are zero.
      const uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    uint32_t e = State[4], f = State[5], g = State[6], h = State[7];
    // Seeds the value SHA2_ROUND carries between rounds. The round leaves its a ^ b here, which is
    // b ^ c once the names have shifted; it must be set again for each block, since the registers
    // are reloaded.
    uint32_t bc = b ^ c;
    for (int t = 0; t < 64; t += 8) SHA2_EIGHT(SHA256_ROUND, t, SHA256_W);
    AddInto(State, a, b, c, d, e, f, g, h);
  }
}

#define SHA512_S0(x) (std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39))
#define SHA512_S1(x) (std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41))
// The same round as SHA-256's with 64-bit words, its own rotations and the 80-entry constant
// table.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, t, W) \
  SHA2_ROUND(uint64_t, SHA512_S0, SHA512_S1, kSHA512K, a, b, c, d, e, f, g, h, t, W)
// The schedule over a ring of sixteen words: the first sixteen are the block,
// word t from 16 on replaces word t - 16.
#define SHA512_W0(t) w[t]
#define SHA512_SMALL0(x) (std::rotr(x, 1) ^ std::rotr(x, 8) ^ ((x) >> 7))
#define SHA512_SMALL1(x) (std::rotr(x, 19) ^ std::rotr(x, 61) ^ ((x) >> 6))
// Updates the ring and yields the new word, so it must be expanded once for each t, in order. The
// += supplies word t - 16, the old content of the slot: for t = 16, w[0] grows by SMALL1(w[14]) +
// w[9] + SMALL0(w[1]).
#define SHA512_WN(t) \
  (w[(t)&15] += SHA512_SMALL1(w[((t)-2) & 15]) + w[((t)-7) & 15] + SHA512_SMALL0(w[((t)-15) & 15]))

// The SHA-512 compression, inlined into one function per instruction set.
__attribute__((always_inline)) inline void SHA512Body(uint64_t* State, const uint8_t* Blocks,
                                                      size_t Count) {
  // Blocks are 128 bytes here, twice the size of the other functions' blocks, and Count counts
  // these larger blocks.
  for (; Count > 0; --Count, Blocks += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE64(Blocks + 8 * i);
    uint64_t a = State[0], b = State[1], c = State[2], d = State[3];
    uint64_t e = State[4], f = State[5], g = State[6], h = State[7];
    // The same carried b ^ c as in SHA256Portable, set from the registers of this block.
    uint64_t bc = b ^ c;
    // Rounds 0 to 15 read the block words unchanged. The updating macro starts at 16, when all
    // sixteen slots are filled; using it earlier would alter the message words.
    SHA2_EIGHT(SHA512_ROUND, 0, SHA512_W0);
    SHA2_EIGHT(SHA512_ROUND, 8, SHA512_W0);
    // Four passes, at t = 16, 32, 48 and 64, each renew the whole ring; with the sixteen rounds
    // above they make 80.
    for (int t = 16; t < 80; t += 16) {
      SHA2_EIGHT(SHA512_ROUND, t, SHA512_WN);
      SHA2_EIGHT(SHA512_ROUND, t + 8, SHA512_WN);
    }
    AddInto(State, a, b, c, d, e, f, g, h);
  }
}

// The build for the baseline instruction set, used where BMI2 is absent or the platform is not
// x86.
void SHA512Generic(uint64_t* State, const uint8_t* Blocks, size_t Count) {
  SHA512Body(State, Blocks, Count);
}

#if QUILL_HASH_X86
// BMI2's rotations leave their source intact, which saves the copies.
__attribute__((target("bmi2"))) void SHA512Bmi2(uint64_t* State, const uint8_t* Blocks,
                                                size_t Count) {
  // The inlined body is compiled under this function's bmi2 target, so the rotations can use the
  // new instructions. As a separate call it would keep the baseline code.
  SHA512Body(State, Blocks, Count);
}
#endif

}  // namespace

#undef SHA2_ROUND
#undef SHA2_EIGHT
#undef SHA256_S0
#undef SHA256_S1
#undef SHA256_ROUND
#undef SHA256_W
#undef SHA512_S0
#undef SHA512_S1
#undef SHA512_ROUND
#undef SHA512_W0
#undef SHA512_SMALL0
#undef SHA512_SMALL1
#undef SHA512_WN

// ---------------------------------------------------------------------------
// SHA-1 and SHA-256 on the x86 SHA extensions

namespace {

#if QUILL_HASH_X86

// Four message words from P in the byte order Mask gives.
__attribute__((target("ssse3"))) inline __m128i LoadWords(const uint8_t* P, __m128i Mask) {
  // The unaligned load lets Blocks point anywhere in the caller's data. The byte shuffle is an
  // SSSE3 instruction, hence the target attribute here and on both callers.
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), Mask);
}

// Computes the same as SHA1Portable<true>, four rounds per instruction. May run only on a
// processor with SHA, SSSE3 and SSE4.1; SHA1Compress checks the switch before calling it. The
// state stays in registers across all blocks and is written back once at the end.
__attribute__((target("sha,ssse3,sse4.1"))) void SHA1Hardware(uint32_t* State,
                                                              const uint8_t* Blocks, size_t Count) {
  // Reverses all sixteen bytes, which makes each word big-endian and also puts the first word in
  // the top lane, where the SHA-1 instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // 0x1B reverses the four lanes, so State[0] lands in the top lane as the rounds instruction
  // needs.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0x1B);
  // The fifth word sits in the top lane and the other three lanes are zero. They must stay zero,
  // because the next block adds its first four message words to this register.
  __m128i e0 = _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0);
  for (; Count > 0; --Count, Blocks += 64) {
    // Keeps the chaining value for the feed-forward, in the same lane order as the working
    // registers.
    const __m128i abcd_save = abcd;
    const __m128i e0_save = e0;
    __m128i e1;
    __m128i m0 = LoadWords(Blocks, mask), m1 = LoadWords(Blocks + 16, mask);
    __m128i m2 = LoadWords(Blocks + 32, mask), m3 = LoadWords(Blocks + 48, mask);
    // Only the first group adds e directly. In later groups e is the a of four rounds earlier
    // rotated by 30, which sha1nexte computes while adding the message words.
    e0 = _mm_add_epi32(e0, m0);
    // Saves the state before the rounds overwrite it; its top lane gives the next group its e.
    // From here e0 and e1 take turns holding this copy.
    e1 = abcd;
    // The last argument selects function and constant for twenty rounds: 0 for rounds 0 to 19,
    // then 1, 2 and 3. Each value is used by five consecutive groups.
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    // Starts words 16 to 19, which replace words 0 to 3 in m0. This step forms w[t - 16] ^ w[t -
    // 14]; the xor with m2 adds w[t - 8], and sha1msg2 with m3 adds w[t - 3] and rotates by one.
    // The four message registers pass through these steps in turn, overlapped with the rounds.
    m0 = _mm_sha1msg1_epu32(m0, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    // Finishes words 16 to 19. The last of them needs word 16 itself as its w[t - 3], which the
    // instruction handles internally. It must come before m0 is used in the next group.
    m0 = _mm_sha1msg2_epu32(m0, m3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    e0 = _mm_sha1nexte_epu32(e0, m0);
    e1 = abcd;
    m1 = _mm_sha1msg2_epu32(m1, m0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    // Round 20 begins: the selector becomes 1, while the message schedule runs on without a break.
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    m0 = _mm_sha1msg2_epu32(m0, m3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    e0 = _mm_sha1nexte_epu32(e0, m0);
    e1 = abcd;
    m1 = _mm_sha1msg2_epu32(m1, m0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    // Round 40 begins, with the selector for the majority function.
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    m0 = _mm_sha1msg2_epu32(m0, m3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    e0 = _mm_sha1nexte_epu32(e0, m0);
    e1 = abcd;
    m1 = _mm_sha1msg2_epu32(m1, m0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    m0 = _mm_sha1msg2_epu32(m0, m3);
    // Round 60 begins, the last twenty rounds.
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    e0 = _mm_sha1nexte_epu32(e0, m0);
    e1 = abcd;
    m1 = _mm_sha1msg2_epu32(m1, m0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    // From here the schedule runs out: m3 receives words 76 to 79, the last ones, so no further
    // sha1msg1 steps are started.
    m3 = _mm_xor_si128(m3, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    // Adds the saved e to the final one, again the rotated a of four rounds before. The lower
    // lanes are taken from e0_save and so remain zero for the next block.
    e0 = _mm_sha1nexte_epu32(e0, e0_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  // The same lane reversal as on loading, since 0x1B is its own inverse.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(abcd, 0x1B));
  State[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Computes the same as SHA256Portable, two rounds per instruction, and has the same processor
// requirements as SHA1Hardware. The state is rearranged once before the first block and once after
// the last, so a Count of 0 stores back what was loaded.
__attribute__((target("sha,ssse3,sse4.1"))) void SHA256Hardware(uint32_t* State,
                                                                const uint8_t* Blocks,
                                                                size_t Count) {
  // Swaps the bytes within each word but keeps the words in order, with the first in the lowest
  // lane. The SHA-1 mask reverses the words as well, so the two cannot be exchanged.
  const __m128i mask = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  // The rounds instruction keeps the state as ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0xB1);
  // Written from the top lane down, tmp now holds C D A B and state1 holds E F G H.
  __m128i state1 =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4)), 0x1B);
  // Joins the low half of tmp to the high half of state1, giving A B E F. It must run before the
  // blend below, which overwrites E and F in state1.
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  // Takes C D from the upper half of tmp and keeps G H, giving C D G H.
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  for (; Count > 0; --Count, Blocks += 64) {
    const __m128i abef_save = state0;
    const __m128i cdgh_save = state1;
    __m128i msg;
    __m128i m0 = LoadWords(Blocks, mask), m1 = LoadWords(Blocks + 16, mask);
    __m128i m2 = LoadWords(Blocks + 32, mask), m3 = LoadWords(Blocks + 48, mask);
    // The aligned load needs a 16-byte boundary. The table's alignas(64) and offsets in steps of
    // four entries provide it.
    msg = _mm_add_epi32(m0, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 0)));
    // Does two rounds with the two low lanes of msg. The old A B E F becomes the new C D G H, so
    // the result goes into state1 and the two variables swap roles; the second call swaps them
    // back.
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    // Moves the two upper sums into the low lanes for the second pair of rounds.
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    msg = _mm_add_epi32(m1, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 4)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    // Begins words 16 to 19 in m0 by adding the small sigma of w[t - 15] to w[t - 16].
    m0 = _mm_sha256msg1_epu32(m0, m1);
    msg = _mm_add_epi32(m2, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 8)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m1 = _mm_sha256msg1_epu32(m1, m2);
    msg = _mm_add_epi32(m3, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 12)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    // The shift by four bytes across m2 and m3 picks words 9 to 12, the w[t - 7] terms of words 16
    // to 19. It has to precede the sha256msg1 on m2 below, which replaces words 8 to 11.
    m0 = _mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4));
    // Adds the sigma of w[t - 2] and so completes words 16 to 19. The remaining groups repeat this
    // pattern with the four registers moved on by one each time.
    m0 = _mm_sha256msg2_epu32(m0, m3);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m2 = _mm_sha256msg1_epu32(m2, m3);
    msg = _mm_add_epi32(m0, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 16)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m1 = _mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4));
    m1 = _mm_sha256msg2_epu32(m1, m0);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m3 = _mm_sha256msg1_epu32(m3, m0);
    msg = _mm_add_epi32(m1, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 20)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m2 = _mm_add_epi32(m2, _mm_alignr_epi8(m1, m0, 4));
    m2 = _mm_sha256msg2_epu32(m2, m1);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m0 = _mm_sha256msg1_epu32(m0, m1);
    msg = _mm_add_epi32(m2, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 24)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m3 = _mm_add_epi32(m3, _mm_alignr_epi8(m2, m1, 4));
    m3 = _mm_sha256msg2_epu32(m3, m2);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m1 = _mm_sha256msg1_epu32(m1, m2);
    msg = _mm_add_epi32(m3, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 28)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m0 = _mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4));
    m0 = _mm_sha256msg2_epu32(m0, m3);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m2 = _mm_sha256msg1_epu32(m2, m3);
    msg = _mm_add_epi32(m0, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 32)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m1 = _mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4));
    m1 = _mm_sha256msg2_epu32(m1, m0);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m3 = _mm_sha256msg1_epu32(m3, m0);
    msg = _mm_add_epi32(m1, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 36)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m2 = _mm_add_epi32(m2, _mm_alignr_epi8(m1, m0, 4));
    m2 = _mm_sha256msg2_epu32(m2, m1);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m0 = _mm_sha256msg1_epu32(m0, m1);
    msg = _mm_add_epi32(m2, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 40)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m3 = _mm_add_epi32(m3, _mm_alignr_epi8(m2, m1, 4));
    m3 = _mm_sha256msg2_epu32(m3, m2);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m1 = _mm_sha256msg1_epu32(m1, m2);
    msg = _mm_add_epi32(m3, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 44)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m0 = _mm_add_epi32(m0, _mm_alignr_epi8(m3, m2, 4));
    m0 = _mm_sha256msg2_epu32(m0, m3);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m2 = _mm_sha256msg1_epu32(m2, m3);
    msg = _mm_add_epi32(m0, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 48)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m1 = _mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4));
    m1 = _mm_sha256msg2_epu32(m1, m0);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    m3 = _mm_sha256msg1_epu32(m3, m0);
    msg = _mm_add_epi32(m1, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 52)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m2 = _mm_add_epi32(m2, _mm_alignr_epi8(m1, m0, 4));
    m2 = _mm_sha256msg2_epu32(m2, m1);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    // The last eight rounds start no new sha256msg1 step: m3 becomes words 60 to 63 just below,
    // and nothing after them is needed.
    msg = _mm_add_epi32(m2, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 56)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    m3 = _mm_add_epi32(m3, _mm_alignr_epi8(m2, m1, 4));
    m3 = _mm_sha256msg2_epu32(m3, m2);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    msg = _mm_add_epi32(m3, _mm_load_si128(reinterpret_cast<const __m128i*>(kSHA256K + 60)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    // The feed-forward is done in the A B E F and C D G H arrangement, so consecutive blocks need
    // no rearranging.
    state0 = _mm_add_epi32(state0, abef_save);
    state1 = _mm_add_epi32(state1, cdgh_save);
  }
  // Undoes the arrangement. In memory order tmp becomes A B E F and state1 becomes G H C D; the
  // blend then gives A B C D and the alignr gives E F G H.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_blend_epi16(tmp, state1, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), _mm_alignr_epi8(state1, tmp, 8));
}

// Checks each extension that the two hardware functions name in their target attributes. A
// processor without CPUID leaf 1 or 7 counts as unsupported.
bool DetectHardwareSha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // These bits are saved before the second query, which overwrites ecx.
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

// Kept apart from the SHA check, as a processor may have either extension without the other. Only
// SHA512Compress uses it.
bool DetectBmi2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_BMI2) != 0;
}

#else

// Without x86 the availability is false, so the switch below stays off and the portable functions
// do the work.
bool DetectHardwareSha() {
  return false;
}

#endif

// The static sits inside a function so that it is set up on first use, even by code that runs
// during static initialization. It starts on wherever the hardware supports it.
std::atomic<bool>& HardwareShaSwitch() {
  static std::atomic<bool> enabled{HardwareShaAvailable()};
  return enabled;
}

}  // namespace

// The processor is queried once, on the first call; later calls return the stored answer.
bool HardwareShaAvailable() {
  static const bool available = DetectHardwareSha();
  return available;
}

bool HardwareShaEnabled() {
  // Relaxed order is enough, since the flag guards no other data. A thread that sees a change late
  // still gets the same digest from the other code path.
  return HardwareShaSwitch().load(std::memory_order_relaxed);
}

void SetHardwareShaEnabled(bool Enabled) {
  // A request to enable is combined with availability, because running the SHA instructions on a
  // processor without them would end in an illegal instruction. On such a machine the switch stays
  // off without an error.
  HardwareShaSwitch().store(Enabled && HardwareShaAvailable(), std::memory_order_relaxed);
}

// Picks the BMI2 build by a check made once per process. SetHardwareShaEnabled has no effect here,
// as neither build uses the SHA extensions.
void SHA512Compress(uint64_t* State, const uint8_t* Blocks, size_t Count) {
#if QUILL_HASH_X86
  static const bool bmi2 = DetectBmi2();
  if (bmi2) return SHA512Bmi2(State, Blocks, Count);
#endif
  SHA512Generic(State, Blocks, Count);
}

// Runs the portable code on every platform: the SHA-1 message instructions include the one-bit
// rotation that SHA-0 lacks.
void SHA0Compress(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  SHA1Portable<false>(State, Blocks, Count);
}

// Reads the switch on every call. Both versions take and leave State as the same five words, so
// the switch may change between two calls for one message.
void SHA1Compress(uint32_t* State, const uint8_t* Blocks, size_t Count) {
#if QUILL_HASH_X86
  if (HardwareShaEnabled()) return SHA1Hardware(State, Blocks, Count);
#endif
  SHA1Portable<true>(State, Blocks, Count);
}

// Chooses as SHA1Compress does, under the same switch; State holds eight words.
void SHA256Compress(uint32_t* State, const uint8_t* Blocks, size_t Count) {
#if QUILL_HASH_X86
  if (HardwareShaEnabled()) return SHA256Hardware(State, Blocks, Count);
#endif
  SHA256Portable(State, Blocks, Count);
}

// Starting chaining words in the order a to h. Each is the upper half of the SHA-512 word of the
// same index: 6A09E667 heads 6A09E667F3BCC908.
const uint32_t kSHA256Initial[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
const uint64_t kSHA512Initial[8] = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B,
                                    0xA54FF53A5F1D36F1, 0x510E527FADE682D1, 0x9B05688C2B3E6C1F,
                                    0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};

}  // namespace crypto::cores
