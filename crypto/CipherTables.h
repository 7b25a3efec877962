// Constant tables of the cipher classes and the rules that build the others
// (AES, Square and SHARK S-boxes and round tables, the DES
// substitution-permutation tables, Twofish's permutations, the Q128 table).
// Static read-only data; the built tables are made once, on first use.
// Cryptography; private to crypto/ (and its tests).
#pragma once

#include <cstdint>

namespace crypto::tables {

// The CAST S-boxes S1 to S8 (RFC 2144; S1 to S4 also serve CAST-256).
extern const uint32_t kCastS[8][256];
// The MARS S-box (S0 words 0 to 255, S1 words 256 to 511).
extern const uint32_t kMarsS[512];
// The first 1042 words of the fractional hexadecimal digits of pi:
// Blowfish's P-array (0 to 17) and S-boxes (18 to 1041).
extern const uint32_t kPiWords[1042];
// SKIPJACK's F table.
extern const uint8_t kSkipjackF[256];
// The eight 4-bit S-boxes of GOST 28147-89, the test parameter set of
// GOST R 34.11-94 (the first is 4, 10, 9, 2, 13, 8, 0, 14, ...).
extern const uint8_t kGostS[8][16];
// The DES S-boxes (FIPS 46-3), each 4 rows of 16, and the permutation P.
extern const uint8_t kDesS[8][64];
extern const uint8_t kDesP[32];
// DESX's 256-byte whitening table W.
extern const uint8_t kDesxW[256];
// MISTY1's S7 (128 entries) and S9 (512 entries).
extern const uint8_t kMistyS7[128];
extern const uint16_t kMistyS9[512];
// NewDES's rotor table (a permutation of 0 to 255).
extern const uint8_t kNewDesRotor[256];
// FROG's 251-byte random seed.
extern const uint8_t kFrogSeed[251];
// The 4-bit tables t0 to t3 of Twofish's q0 and q1.
extern const uint8_t kTwofishQT[2][4][16];
// SHARK's 8 x 8 matrix over GF(2^8) and its inverse, one row per word, the
// row's first entry in the highest byte.
extern const uint64_t kSharkG[8];
extern const uint64_t kSharkGInv[8];

// GF(2^8) product of A and B modulo the polynomial Poly (0x11B for AES,
// 0x1F5 for Square and SHARK, 0x169 and 0x14D for Twofish).
uint8_t GFMul(uint8_t A, uint8_t B, uint32_t Poly);

// AES (FIPS 197): the S-box and its inverse, and the round tables as
// big-endian column words (Te[0][x] = 2s 1s 1s 3s, Td[0][x] = e d 9 b with
// s the (inverse) S-box value; Te[k], Td[k] rotated right by 8k).
struct TAesTables {
  uint8_t S[256];
  uint8_t SInv[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};
const TAesTables& AesTables();

// The S-box that Square and SHARK share: an affine map of the inverse in
// GF(2^8) modulo 0x1F5; and its inverse.
struct TSquareSBox {
  uint8_t S[256];
  uint8_t SInv[256];
};
const TSquareSBox& SquareSBox();

// The DES substitution-permutation tables: entry x of table n is the output
// of S-box n for the six bits x, permuted by P and rotated left by one bit.
struct TDesTables {
  uint32_t SP[8][64];
};
const TDesTables& DesTables();

// Twofish's permutations q0 and q1, built from their 4-bit tables, and the
// MDS matrix columns: Mds[k][x] is column k of the matrix times q(x), with
// q = q1 for k = 0 and 2... as the h function needs them.
struct TTwofishTables {
  uint8_t Q[2][256];
  uint32_t Mds[4][256];
};
const TTwofishTables& TwofishTables();

// SHARK's round tables: Enc[i][x] = row i of the matrix times S[x], Dec[i][x]
// the same with the inverse matrix and the inverse S-box.
struct TSharkTables {
  uint64_t Enc[8][256];
  uint64_t Dec[8][256];
};
const TSharkTables& SharkTables();

// The Q128 table: 1024 words; words 0 to 3 are d6d92632, 5e84404d, 4f341282,
// 71654b06 and word 1023 is 109c2d17; the others come from SHA-256 in counter
// mode over the label "quill Q128 table" (see CipherTables.cpp).
const uint32_t* Q128Table();

}  // namespace crypto::tables
