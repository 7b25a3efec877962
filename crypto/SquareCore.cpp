// The Square cipher core: tables built once from the S-box and the theta
// rule, the key evolution and the two block directions.
#include "crypto/SquareCore.h"

#include <bit>
#include <cstring>

#include "crypto/CipherTables.h"

namespace crypto::square {

namespace {

struct TTables {
  uint8_t S[256];
  uint8_t SInv[256];
  // Theta's table: Q[x] is the row (2x, x, x, 3x); QInv that of the inverse
  // transformation (14x, 9x, 13x, 11x).
  uint32_t Q[256];
  uint32_t QInv[256];
  // The round tables: T[k][x] = Q[S[x]] rotated left by 8k, TInv[k][x] =
  // QInv[SInv[x]] rotated left by 8k.
  uint32_t T[4][256];
  uint32_t TInv[4][256];
};

uint32_t Row(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  return uint32_t(A) | uint32_t(B) << 8 | uint32_t(C) << 16 | uint32_t(D) << 24;
}

const TTables& Tables() {
  static const TTables tables = [] {
    TTables t{};
    const tables::TSquareSBox& box = tables::SquareSBox();
    std::memcpy(t.S, box.S, 256);
    std::memcpy(t.SInv, box.SInv, 256);
    constexpr uint32_t kPoly = 0x1F5;
    for (int x = 0; x < 256; ++x) {
      const uint8_t v = uint8_t(x);
      t.Q[x] = Row(tables::GFMul(v, 2, kPoly), v, v, tables::GFMul(v, 3, kPoly));
      t.QInv[x] = Row(tables::GFMul(v, 14, kPoly), tables::GFMul(v, 9, kPoly),
                      tables::GFMul(v, 13, kPoly), tables::GFMul(v, 11, kPoly));
    }
    for (int x = 0; x < 256; ++x) {
      for (int k = 0; k < 4; ++k) {
        t.T[k][x] = std::rotl(t.Q[t.S[x]], 8 * k);
        t.TInv[k][x] = std::rotl(t.QInv[t.SInv[x]], 8 * k);
      }
    }
    return t;
  }();
  return tables;
}

inline uint8_t B(uint32_t W, int J) {
  return uint8_t(W >> (8 * J));
}

// The raw key evolution K0 .. K8.
void Evolve(const uint32_t Key[4], TRoundKeys& K) {
  for (int i = 0; i < 4; ++i) K[0][i] = Key[i];
  for (int t = 1; t <= kRounds; ++t) {
    K[t][0] = K[t - 1][0] ^ std::rotr(K[t - 1][3], 8) ^ (1u << (t - 1));
    for (int i = 1; i < 4; ++i) K[t][i] = K[t - 1][i] ^ K[t][i - 1];
  }
}

// One round of table look-ups: word j gathers byte j of every input word.
inline void Round(const uint32_t (&T)[4][256], const uint32_t* In, uint32_t* Out,
                  const uint32_t* Key) {
  uint32_t out[4];
  for (int j = 0; j < 4; ++j) {
    out[j] = T[0][B(In[0], j)] ^ T[1][B(In[1], j)] ^ T[2][B(In[2], j)] ^ T[3][B(In[3], j)] ^ Key[j];
  }
  std::memcpy(Out, out, sizeof out);
}

inline void LastRound(const uint8_t* S, const uint32_t* In, uint32_t* Out, const uint32_t* Key) {
  uint32_t out[4];
  for (int j = 0; j < 4; ++j) {
    out[j] = Row(S[B(In[0], j)], S[B(In[1], j)], S[B(In[2], j)], S[B(In[3], j)]) ^ Key[j];
  }
  std::memcpy(Out, out, sizeof out);
}

}  // namespace

uint32_t Theta(uint32_t W) {
  const TTables& t = Tables();
  return t.Q[B(W, 0)] ^ std::rotl(t.Q[B(W, 1)], 8) ^ std::rotl(t.Q[B(W, 2)], 16) ^
         std::rotl(t.Q[B(W, 3)], 24);
}

void EncodingKeys(const uint32_t Key[4], TRoundKeys& Keys) {
  Evolve(Key, Keys);
  for (int t = 0; t < kRounds; ++t) {
    for (int i = 0; i < 4; ++i) Keys[t][i] = Theta(Keys[t][i]);
  }
}

void DecodingKeys(const uint32_t Key[4], TRoundKeys& Keys) {
  TRoundKeys raw;
  Evolve(Key, raw);
  for (int i = 0; i < 4; ++i) {
    Keys[0][i] = raw[kRounds][i];
    Keys[kRounds][i] = Theta(raw[0][i]);
  }
  for (int t = 1; t < kRounds; ++t) {
    for (int i = 0; i < 4; ++i) Keys[t][i] = raw[kRounds - t][i];
  }
  std::memset(raw, 0, sizeof raw);
}

void EncodeBlock(const TRoundKeys& Keys, const uint32_t In[4], uint32_t Out[4]) {
  const TTables& t = Tables();
  uint32_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = In[i] ^ Keys[0][i];
  for (int r = 1; r < kRounds; ++r) Round(t.T, s, s, Keys[r]);
  LastRound(t.S, s, Out, Keys[kRounds]);
}

void DecodeBlock(const TRoundKeys& Keys, const uint32_t In[4], uint32_t Out[4]) {
  const TTables& t = Tables();
  uint32_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = In[i] ^ Keys[0][i];
  for (int r = 1; r < kRounds; ++r) Round(t.TInv, s, s, Keys[r]);
  LastRound(t.SInv, s, Out, Keys[kRounds]);
}

}  // namespace crypto::square
