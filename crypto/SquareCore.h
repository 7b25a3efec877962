// The Square block cipher core shared by TCipher_Square and THash_Square:
// the S-box, the round tables, the theta table and the key evolution, over
// 128-bit blocks and keys as four little-endian words. Cryptography; private
// to crypto/.
#pragma once

#include <cstdint>

namespace crypto::square {

constexpr int kRounds = 8;

// Round keys of one direction: nine keys of four words.
using TRoundKeys = uint32_t[kRounds + 1][4];

// Square's linear transformation theta of one four-byte row.
uint32_t Theta(uint32_t W);

// The encoding round keys of Key: the key evolution (K0 := Key; Kt[0] :=
// Kt-1[0] xor (Kt-1[3] rotated right by 8) xor 2^(t-1), Kt[i] := Kt-1[i] xor
// Kt[i-1]), each key but K8 then transformed by theta.
void EncodingKeys(const uint32_t Key[4], TRoundKeys& Keys);
// The decoding round keys for the same key: K8, the untransformed K7 to K1,
// then theta(K0).
void DecodingKeys(const uint32_t Key[4], TRoundKeys& Keys);

// One block through the cipher with the keys of its direction; In and Out
// are four words each and may be the same.
void EncodeBlock(const TRoundKeys& Keys, const uint32_t In[4], uint32_t Out[4]);
void DecodeBlock(const TRoundKeys& Keys, const uint32_t In[4], uint32_t Out[4]);

}  // namespace crypto::square
