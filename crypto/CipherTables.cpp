// The small constant tables of the cipher classes and the rules that build
// the derived tables. Each table is proven by the known-answer tests of its
// cipher (tests/crypto), never trusted as typed.
#include "crypto/CipherTables.h"

#include <bit>
#include <cstring>
#include <string>

#include "crypto/SHADigests.h"

namespace crypto::tables {

// clang-format off
const uint8_t kGostS[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

// Each box is stored row after row, two rows to a source line, so a lookup needs row * 16 + column
// and not the raw six bits. Input 33 (100001) has outer bits 11 and inner bits 0000, which selects
// row 3, column 0, index 48: 15 in the first box.
const uint8_t kDesS[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Bit numbers are 1-based and count from the most significant bit: the first entry says that
// output bit 1 is input bit 16.
const uint8_t kDesP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                           2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

// Indexed by permutation, then table, then nibble. Tables 0 and 1 serve the first mixing stage in
// TwofishTables, tables 2 and 3 the second.
const uint8_t kTwofishQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// SHARK's matrix and its inverse, read out of Debian's Crypto++ 8.7 (the
// columns of CryptoPP::SHARK::Enc::cbox and Dec::cbox at the entry whose
// S-box value is 1), as the SHARK paper is not at hand here.
const uint64_t kSharkG[8] = {
    0xCEE7B9D05287740B, 0x95FEDA9DA9285131, 0x57054D26073A157F, 0x82D2D12C6C5ACF86,
    0x8A529E5DB9F409BE, 0x19C1179F8F33A405, 0xB088836D700B6283, 0x01F18675176C0934};
const uint64_t kSharkGInv[8] = {
    0xE75302A2FC24A156, 0x309545CA6745F1F4, 0x909BF7228EA271AF, 0x85A5659410CF4032,
    0xD0965C44292F91D2, 0x4BBC1F63752227A4, 0x91A1B62A85C118DC, 0x416852A2710EA571};
// clang-format on

uint8_t GFMul(uint8_t A, uint8_t B, uint32_t Poly) {
  // Shift-and-xor multiplication: a runs through A times the rising powers of x, and r gathers
  // those whose bit is set in B. For 0x80 times 2 modulo 0x11B, bit 0 of B is clear, a becomes
  // 0x100 and is reduced to 0x1B, and bit 1 then adds it, giving 0x1B.
  uint32_t a = A, r = 0;
  for (uint32_t b = B; b != 0; b >>= 1) {
    if (b & 1) r ^= a;
    a <<= 1;
    // Poly must include its x^8 term: the xor then clears bit 8 and keeps a within a byte before
    // the next shift.
    if (a & 0x100) a ^= Poly;
  }
  return uint8_t(r);
}

namespace {

// The multiplicative inverse modulo Poly (0 for 0).
uint8_t GFInverse(uint8_t X, uint32_t Poly) {
  if (X == 0) return 0;
  // X^254 = X^-1 in GF(2^8).
  uint8_t result = 1, base = X;
  // Square and multiply: 254 is 11111110 in binary, so the result is the product of X^2, X^4 and
  // so on up to X^128. Modulo 0x11B, an X of 2 gives 0x8D.
  for (int e = 254; e > 0; e >>= 1) {
    if (e & 1) result = GFMul(result, base, Poly);
    base = GFMul(base, base, Poly);
  }
  return result;
}

// The affine map of a bit matrix given by its columns.
uint8_t Affine(uint8_t X, const uint8_t Columns[8], uint8_t Constant) {
  // Starting from Constant makes it the image of 0; each set bit k of X then adds column k by xor.
  uint8_t out = Constant;
  for (int k = 0; k < 8; ++k) {
    if ((X >> k) & 1) out ^= Columns[k];
  }
  return out;
}

uint32_t BigEndianColumn(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  return uint32_t(A) << 24 | uint32_t(B) << 16 | uint32_t(C) << 8 | D;
}

}  // namespace

// The local static is built by the first call, and the language makes concurrent first calls wait
// for it. The other table functions here rely on the same rule.
const TAesTables& AesTables() {
  static const TAesTables tables = [] {
    TAesTables t{};
    // FIPS 197 5.1.1: the inverse modulo x^8 + x^4 + x^3 + x + 1, then the
    // affine map b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ 0x63.
    for (int x = 0; x < 256; ++x) {
      const uint8_t b = GFInverse(uint8_t(x), 0x11B);
      // The rotations work on 8 bits because b is a uint8_t; a wider type would lose the
      // wrap-around. For x = 1, b is 1, the five terms combine to 0x1F, and the xor with 0x63
      // gives 0x7C.
      const uint8_t s =
          uint8_t(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63);
      t.S[x] = s;
      t.SInv[s] = uint8_t(x);
    }
    // A separate pass, because SInv is filled in the order of the S values and is complete only
    // after the loop above.
    for (int x = 0; x < 256; ++x) {
      const uint8_t s = t.S[x], v = t.SInv[x];
      // For x = 0, s is 0x63, its double 0xC6 and its triple 0xA5, so the word is 0xC66363A5.
      t.Te[0][x] = BigEndianColumn(GFMul(s, 2, 0x11B), s, s, GFMul(s, 3, 0x11B));
      // From the highest byte down, the factors of v are 14, 9, 13 and 11.
      t.Td[0][x] = BigEndianColumn(GFMul(v, 14, 0x11B), GFMul(v, 9, 0x11B), GFMul(v, 13, 0x11B),
                                   GFMul(v, 11, 0x11B));
      for (int k = 1; k < 4; ++k) {
        t.Te[k][x] = std::rotr(t.Te[0][x], 8 * k);
        t.Td[k][x] = std::rotr(t.Td[0][x], 8 * k);
      }
    }
    return t;
  }();
  return tables;
}

const TSquareSBox& SquareSBox() {
  static const TSquareSBox box = [] {
    // The affine map after the inverse modulo 0x1F5, by its columns.
    static constexpr uint8_t kColumns[8] = {0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};
    TSquareSBox b{};
    for (int x = 0; x < 256; ++x) {
      // An x of 0 has inverse 0 and maps to the constant 0xB1; an x of 1 adds the first column,
      // 0x7F, and maps to 0xCE.
      const uint8_t s = Affine(GFInverse(uint8_t(x), 0x1F5), kColumns, 0xB1);
      b.S[x] = s;
      b.SInv[s] = uint8_t(x);
    }
    return b;
  }();
  return box;
}

const TDesTables& DesTables() {
  static const TDesTables tables = [] {
    TDesTables t{};
    for (int n = 0; n < 8; ++n) {
      for (int x = 0; x < 64; ++x) {
        // Row from the outer bits, column from the inner four.
        const int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
        // Box 0 lands in the top four bits and box 7 in the lowest four, the positions that P
        // expects. The eight boxes fill disjoint bits, so their table entries can be combined by
        // xor or or.
        const uint32_t s = uint32_t(kDesS[n][row * 16 + col]) << (28 - 4 * n);
        uint32_t p = 0;
        for (int i = 0; i < 32; ++i) {
          // Here i counts output bits from the top. For box 0 and x = 0, s is 0xE0000000; its bits
          // 1, 2 and 3 move to positions 9, 17 and 23, so p is 0x00808200 and the rotated entry
          // 0x01010400.
          if ((s >> (32 - kDesP[i])) & 1) p |= 1u << (31 - i);
        }
        t.SP[n][x] = std::rotl(p, 1);
      }
    }
    return t;
  }();
  return tables;
}

const TTwofishTables& TwofishTables() {
  static const TTwofishTables tables = [] {
    TTwofishTables t{};
    // Rotates a nibble right by one: bit 0 returns as bit 3, and the mask drops what the left
    // shift pushes higher.
    auto ror4 = [](uint8_t x) { return uint8_t(((x >> 1) | (x << 3)) & 15); };
    for (int q = 0; q < 2; ++q) {
      const uint8_t(*qt)[16] = kTwofishQT[q];
      for (int x = 0; x < 256; ++x) {
        uint8_t a = uint8_t(x >> 4), b = uint8_t(x & 15);
        for (int stage = 0; stage < 2; ++stage) {
          // Both new nibbles are computed from the old a and b before either is overwritten. For q
          // = 0 and x = 0, the first stage gives a = 8, b = 14, the second a = 9, b = 10, so the
          // entry is 0xA9.
          const uint8_t a1 = a ^ b;
          const uint8_t b1 = uint8_t(a ^ ror4(b) ^ ((8 * a) & 15));
          a = qt[2 * stage][a1];
          b = qt[2 * stage + 1][b1];
        }
        // The halves swap places here: b becomes the high nibble although a started as the high
        // one.
        t.Q[q][x] = uint8_t(16 * b + a);
      }
    }
    // The MDS matrix, row by row; Mds[k][x] is column k times x as a
    // little-endian word.
    static constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                           {0x5B, 0xEF, 0xEF, 0x01},
                                           {0xEF, 0x5B, 0x01, 0xEF},
                                           {0xEF, 0x01, 0xEF, 0x5B}};
    for (int k = 0; k < 4; ++k) {
      for (int x = 0; x < 256; ++x) {
        uint32_t w = 0;
        for (int row = 0; row < 4; ++row) {
          // x is multiplied as it stands, with no Q lookup applied, so Q has to be applied to the
          // index beforehand. Row 0 goes to the lowest byte: Mds[0][1] is 0xEFEF5B01.
          w |= uint32_t(GFMul(kMds[row][k], uint8_t(x), 0x169)) << (8 * row);
        }
        t.Mds[k][x] = w;
      }
    }
    return t;
  }();
  return tables;
}

const TSharkTables& SharkTables() {
  static const TSharkTables tables = [] {
    TSharkTables t{};
    const TSquareSBox& box = SquareSBox();
    for (int i = 0; i < 8; ++i) {
      for (int x = 0; x < 256; ++x) {
        uint64_t e = 0, d = 0;
        for (int j = 0; j < 8; ++j) {
          const int shift = 8 * (7 - j);
          // The same shift picks the matrix byte and places its product, so byte order is kept.
          // Where box.S[x] is 1, the entry equals kSharkG[i] itself; where box.SInv[x] is 1, the
          // Dec entry equals kSharkGInv[i].
          e |= uint64_t(GFMul(uint8_t(kSharkG[i] >> shift), box.S[x], 0x1F5)) << shift;
          d |= uint64_t(GFMul(uint8_t(kSharkGInv[i] >> shift), box.SInv[x], 0x1F5)) << shift;
        }
        t.Enc[i][x] = e;
        t.Dec[i][x] = d;
      }
    }
    return t;
  }();
  return tables;
}

const uint32_t* Q128Table() {
  static const struct TQ128 {
    uint32_t words[1024];
    TQ128() : words{} {
      // Words 4 to 1022: SHA-256 of the label followed by a 32-bit
      // big-endian counter from 0, each digest read as eight little-endian
      // words, in order.
      static constexpr char kLabel[] = "quill Q128 table";
      // 1019 words are derived, eight per digest: counters 0 to 126 give 1016 of them, and counter
      // 127 supplies the last three, its other five words being dropped.
      int index = 4;
      for (uint32_t counter = 0; index < 1023; ++counter) {
        // The length leaves out the terminating zero byte of the literal; hashing it too would
        // change every derived word.
        std::string input(kLabel, sizeof kLabel - 1);
        for (int k = 3; k >= 0; --k) input += char(counter >> (8 * k));
        const std::string digest = SHA256OfString(input, false);
        for (int w = 0; w < 8 && index < 1023; ++w, ++index) {
          uint32_t v = 0;
          // Reading from byte 3 down to byte 0 makes the first digest byte the lowest: bytes 01 02
          // 03 04 become 0x04030201. The cast to uint8_t prevents sign extension where char is
          // signed.
          for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(digest[size_t(4 * w + k)]);
          words[index] = v;
        }
      }
      words[0] = 0xD6D92632;
      words[1] = 0x5E84404D;
      words[2] = 0x4F341282;
      words[3] = 0x71654B06;
      words[1023] = 0x109C2D17;
    }
  } table;
  return table.words;
}

}  // namespace crypto::tables
