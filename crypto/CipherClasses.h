// The cipher algorithm classes of the TCipher family (29 classes) and the
// Blowfish string protection. Cryptography (unit Cipher).
//
// Each class supplies its sizes, its block transform, its key schedule and
// its self-test vector; everything else comes from TCipher. Unless a class
// says otherwise, a key shorter than KeySize is padded with zero bytes to the
// length the algorithm needs, and the words of a block are little-endian.
// Every class moves its table work into Init (merged S-box tables, per-key
// tables), so coding a block costs look-ups, additions, xors and rotations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/CipherFramework.h"

namespace crypto {

// Declares the operations every algorithm class overrides.
#define QUILL_CIPHER_OPERATIONS                 \
  static ::crypto::TCipherContext GetContext(); \
  static const uint8_t* StaticTestVector();     \
  void Encode(void* Block) override;            \
  void Decode(void* Block) override;            \
  void Init(const void* Key, int64_t Size, const void* IVector) override;

// The operations of a class that also codes the whole blocks of the chained
// modes itself (TCipher::EncodeChain): its transform is final, so that the
// chained modes and Encode always agree.
#define QUILL_CIPHER_CHAINED_OPERATIONS                                                       \
  static ::crypto::TCipherContext GetContext();                                               \
  static const uint8_t* StaticTestVector();                                                   \
  void Encode(void* Block) final;                                                             \
  void Decode(void* Block) final;                                                             \
  void Init(const void* Key, int64_t Size, const void* IVector) override;                     \
                                                                                              \
 protected:                                                                                   \
  int64_t EncodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts) override; \
  int64_t DecodeChain(const uint8_t* Source, uint8_t* Dest, int64_t Size, bool Cts) override; \
                                                                                              \
 public:

// The same for a class that keeps its parent's transform and schedule but
// has sizes and a check vector of its own.
#define QUILL_CIPHER_SIZES                      \
  static ::crypto::TCipherContext GetContext(); \
  static const uint8_t* StaticTestVector();

// GOST 28147-89 with the test parameter set of GOST R 34.11-94: 8-byte
// block, 32-byte key of eight little-endian words.
class TCipher_Gost : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Gost, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// CAST-128 (RFC 2144), big-endian words: 12 rounds for keys of up to 10
// bytes, 16 otherwise; the key is zero-padded to 16 bytes.
class TCipher_Cast128 : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Cast128, TCipher)
  QUILL_CIPHER_CHAINED_OPERATIONS

 private:
  uint8_t rounds_ = 16;
};

// CAST-256 (RFC 2612), big-endian words, 16-byte block; the key is
// zero-padded to 32 bytes (the 20-byte key of InitKey with the default hash
// runs as a 256-bit key whose last 12 bytes are zero). The archive cipher of
// the internal packer.
class TCipher_Cast256 : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Cast256, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// Blowfish, big-endian words; the key bytes (1 to 56) are cycled over the
// key's own length into the P-array. An empty key raises ECipherException 2.
class TCipher_Blowfish : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Blowfish, TCipher)
  QUILL_CIPHER_CHAINED_OPERATIONS
};

// The MARS data path (forward mixing, 16 keyed core rounds, backward mixing)
// with its key expansion over n = key length / 4 whole words (4 to 156
// bytes; shorter keys raise ECipherException 2).
class TCipher_Mars : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Mars, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// MISTY1 (RFC 2994) with the block's two 32-bit halves read and written as
// little-endian numbers (RFC 2994's vectors match with each half's bytes
// reversed).
class TCipher_Misty : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Misty, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// The RC4 keystream, 16 bytes per block (Decode equals Encode); Done puts the
// generator back to where keying left it. An empty key raises
// ECipherException 2.
class TCipher_RC4 : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_RC4, TCipher)
  QUILL_CIPHER_OPERATIONS
  void Done() override;

 private:
  uint8_t i_ = 0, j_ = 0, saved_i_ = 0, saved_j_ = 0;
};

// RC5-32/r/b: r = Rounds (8 to 16, taken as 12 when outside at Init).
class TCipher_RC5 : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_RC5, TCipher)
  QUILL_CIPHER_OPERATIONS
  int32_t Rounds() const { return rounds_; }
  // Clamped to 8..16; takes effect at the next Init.
  void SetRounds(int32_t Value);

 private:
  int32_t rounds_ = 12;
  int32_t keyed_rounds_ = 12;
};

// RC6-32/r/b: r = Rounds (16 to 24, taken as 20 when outside at Init).
class TCipher_RC6 : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_RC6, TCipher)
  QUILL_CIPHER_OPERATIONS
  int32_t Rounds() const { return rounds_; }
  // Clamped to 16..24; takes effect at the next Init.
  void SetRounds(int32_t Value);

 private:
  int32_t rounds_ = 20;
  int32_t keyed_rounds_ = 20;
};

// FROG with a 32-byte block: an encoding and a decoding internal key of
// 2560 bytes each. An empty key raises ECipherException 2.
class TCipher_FROG : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_FROG, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// AES (FIPS 197): 10 rounds for keys of up to 16 bytes, 12 up to 24, 14
// beyond, the key zero-padded to 16, 24 or 32 bytes (a 20-byte key runs as
// AES-192 with four zero bytes). The schedule holds the encoding round keys
// and those of the equivalent inverse cipher.
class TCipher_Rijndael : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Rijndael, TCipher)
  QUILL_CIPHER_OPERATIONS

 private:
  int32_t rounds_ = 10;
};

// TEA with four little-endian key words: Rounds cycles (16 to 32, 16 for a
// new object), read at Init.
class TCipher_TEA : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_TEA, TCipher)
  QUILL_CIPHER_OPERATIONS
  int32_t Rounds() const { return rounds_; }
  // Clamped to 16..32; takes effect at the next Init.
  void SetRounds(int32_t Value);

 protected:
  int32_t rounds_ = 16;
  int32_t keyed_rounds_ = 16;
};

// Extended TEA whose round terms are added: key, words and cycles as
// TCipher_TEA.
class TCipher_TEAN : public TCipher_TEA {
  QUILL_CIPHER_CLASS(TCipher_TEAN, TCipher_TEA)
  QUILL_CIPHER_SIZES
  void Encode(void* Block) override;
  void Decode(void* Block) override;
};

// The SCOP keystream generator, 32 words per 128-byte block (Encode adds
// the keystream, Decode subtracts it); Done restores the state keying left.
// An empty key raises ECipherException 2.
class TCipher_SCOP : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_SCOP, TCipher)
  QUILL_CIPHER_OPERATIONS
  void Done() override;
};

// SKIPJACK (NIST, 1998): big-endian 16-bit words, 32 rounds, 10-byte key;
// the schedule holds F[x xor key[k]] for every key byte position k.
class TCipher_Skipjack : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Skipjack, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// Q128 over a fixed table of 1024 words of this library's own (see
// crypto/CipherTables.h): data of another implementation of Q128 does not
// decode with it.
class TCipher_Q128 : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Q128, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// 3-Way: three little-endian words, 11 rounds and the output transform.
class TCipher_3Way : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_3Way, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// The published Twofish parts with 30 rounds (15 double rounds sharing two
// subkeys with the next) and its own odd subkeys; the key-dependent S-boxes
// precomputed into four 256-word tables.
class TCipher_Twofish : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Twofish, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// SHARK: 64-bit block, 6 rounds, 128-bit key, its published key schedule;
// 7 encoding and 7 decoding 64-bit round keys.
class TCipher_Shark : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Shark, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// Square: 128-bit block and key, 8 rounds; 9 encoding and 9 decoding round
// keys. Its core is shared with THash_Square.
class TCipher_Square : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Square, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// DES (FIPS 46): blocks as big-endian bit strings, parity bits ignored; each
// DES key gets an encoding and a decoding schedule of 16 x 8 bytes.
class TCipher_1DES : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_1DES, TCipher)
  QUILL_CIPHER_OPERATIONS

 protected:
  // The encoding (Encoding true) or decoding schedule of the 8-byte DES key
  // at Key into the 32 words at Schedule.
  static void MakeSchedule(const uint8_t* Key, bool Encoding, uint32_t* Schedule);
  // One DES pass over the 8-byte block at Data with a 32-word schedule.
  static void DESFunc(const uint32_t* Schedule, uint8_t* Data);
  // Init of the triple classes: Keys DES keys from the (padded) key bytes,
  // each with both schedules, key k's at words 64k.
  void InitKeys(const void* Key, int64_t Size, const void* IVector, int Keys);
};

// Two-key triple DES: E(K1) D(K2) E(K1).
class TCipher_2DES : public TCipher_1DES {
  QUILL_CIPHER_CLASS(TCipher_2DES, TCipher_1DES)
  QUILL_CIPHER_OPERATIONS
};

// Three-key triple DES: E(K1) D(K2) E(K3).
class TCipher_3DES : public TCipher_1DES {
  QUILL_CIPHER_CLASS(TCipher_3DES, TCipher_1DES)
  QUILL_CIPHER_OPERATIONS
};

// Two-key triple DES over two 8-byte sub-blocks, words 1 and 2 exchanged
// between the stages.
class TCipher_2DDES : public TCipher_2DES {
  QUILL_CIPHER_CLASS(TCipher_2DDES, TCipher_2DES)
  QUILL_CIPHER_SIZES
  void Encode(void* Block) override;
  void Decode(void* Block) override;
};

// Three-key triple DES over two 8-byte sub-blocks, words 1 and 2 exchanged
// between the stages.
class TCipher_3DDES : public TCipher_3DES {
  QUILL_CIPHER_CLASS(TCipher_3DDES, TCipher_3DES)
  QUILL_CIPHER_SIZES
  void Encode(void* Block) override;
  void Decode(void* Block) override;
};

// Three-key triple DES over three 8-byte sub-blocks; only words 1 and 2 are
// exchanged between the stages, so the third sub-block never mixes.
class TCipher_3TDES : public TCipher_3DES {
  QUILL_CIPHER_CLASS(TCipher_3TDES, TCipher_3DES)
  QUILL_CIPHER_SIZES
  void Encode(void* Block) override;
  void Decode(void* Block) override;
};

// DESX: DES key K, input whitening K1, output whitening K2 derived from both
// through a 256-byte table.
class TCipher_DESX : public TCipher_1DES {
  QUILL_CIPHER_CLASS(TCipher_DESX, TCipher_1DES)
  QUILL_CIPHER_OPERATIONS
};

// NewDES (Scott, 1985): 8-byte block, 15-byte key.
class TCipher_NewDES : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_NewDES, TCipher)
  QUILL_CIPHER_OPERATIONS
};

// The Sapphire II keystream over 32-byte blocks, with its own key routine;
// Done restores the state keying left.
class TCipher_Sapphire : public TCipher {
  QUILL_CIPHER_CLASS(TCipher_Sapphire, TCipher)
  QUILL_CIPHER_OPERATIONS
  void Done() override;
};

#undef QUILL_CIPHER_OPERATIONS
#undef QUILL_CIPHER_SIZES

// ---------------------------------------------------------------------------
// Blowfish string protection

// Encode true: Data coded with a TCipher_Blowfish keyed by InitKey(Key)
// (SHA-1 of Key, cmCTS, the default initial vector), as one line of standard
// Base64. Encode false: the inverse, Data decoded as Base64 (characters
// outside the alphabet skipped) and then deciphered. Empty Data gives "" in
// both directions. The result depends only on Key and Data; a wrong key gives
// wrong bytes of the right length, never an error. Raises nothing else.
std::string BlowfishString(std::string_view Key, std::string_view Data, bool Encode);

}  // namespace crypto
