// HMAC (RFC 2104) over any hash with 64-byte blocks, shared by the MD5, SHA-1
// and SHA-256 routines of the digest unit. Cryptography; private to crypto/.
//
// THasher: constructed ready to absorb; Update(Data, Len) absorbs bytes;
// Final() returns the raw digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/HashCores.h"

namespace crypto::hmac {

constexpr size_t kBlockSize = 64;

// The inner and outer pads of Key: a key longer than the block is first
// replaced by its raw digest, then padded with zero bytes to the block, and
// every byte XORed with 36 (inner) and 5C (outer).
template <class THasher>
void Pads(std::string_view Key, uint8_t (&Inner)[kBlockSize], uint8_t (&Outer)[kBlockSize]) {
  std::string key_digest;
  if (Key.size() > kBlockSize) {
    THasher hasher;
    hasher.Update(Key.data(), Key.size());
    key_digest = hasher.Final();
    Key = key_digest;
  }
  for (size_t i = 0; i < kBlockSize; ++i) {
    const uint8_t k = i < Key.size() ? static_cast<uint8_t>(Key[i]) : 0;
    Inner[i] = k ^ 0x36;
    Outer[i] = k ^ 0x5C;
  }
  cores::WipeBytes(key_digest.data(), key_digest.size());
}

// The raw HMAC of Message under Key: Hash(outer pad + Hash(inner pad + Message)).
template <class THasher>
std::string Of(std::string_view Key, std::string_view Message) {
  uint8_t inner_pad[kBlockSize], outer_pad[kBlockSize];
  Pads<THasher>(Key, inner_pad, outer_pad);
  THasher inner;
  inner.Update(inner_pad, kBlockSize);
  inner.Update(Message.data(), Message.size());
  std::string inner_digest = inner.Final();
  THasher outer;
  outer.Update(outer_pad, kBlockSize);
  outer.Update(inner_digest.data(), inner_digest.size());
  cores::WipeBytes(inner_pad, kBlockSize);
  cores::WipeBytes(outer_pad, kBlockSize);
  cores::WipeBytes(inner_digest.data(), inner_digest.size());
  return outer.Final();
}

}  // namespace crypto::hmac
