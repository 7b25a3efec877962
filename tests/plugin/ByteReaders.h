// Bytes for the reply readers of the plug-in: little-endian numbers as the
// device protocols write them, and an exact reader over bytes in memory that
// counts what it handed out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "plugin/HostReplies.h"

namespace quilltest {

inline std::string Le32(uint32_t Value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((Value >> (8 * i)) & 0xFF);
  return out;
}

inline std::string Le64(uint64_t Value) {
  return Le32(uint32_t(Value)) + Le32(uint32_t(Value >> 32));
}

// Hands out exact pieces of Bytes until they run out.
struct TMemoryReader {
  explicit TMemoryReader(std::string B) : Bytes(std::move(B)) {}
  plugin::TExactReader Reader() {
    return [this](char* Buffer, int32_t Count) {
      if (Count < 0 || Bytes.size() - Position < size_t(Count)) return false;
      std::memcpy(Buffer, Bytes.data() + Position, size_t(Count));
      Position += size_t(Count);
      return true;
    };
  }
  std::string Bytes;
  size_t Position = 0;
};

}  // namespace quilltest
