// Constant tables of the HAVAL and Snefru hash classes: static read-only
// data. Cryptography; private to crypto/ (and its tests).
#pragma once

#include <cstdint>

namespace crypto::tables {

// The first 136 32-bit words of the fractional part of pi (243F6A88 ...):
// HAVAL's starting values (words 0 to 7) and the round constants of its
// passes 2 to 5 (words 8 to 135, 32 per pass).
extern const uint32_t kHavalPi[136];

// Merkle's sixteen Snefru S-boxes of 256 words each.
extern const uint32_t kSnefruSBoxes[16][256];

}  // namespace crypto::tables
