// Compressed-RTF decompression of any data: the first four input bytes are
// RawSize (little-endian), the rest the data. The result is empty (an
// overrun) or exactly min(RawSize, 8 * data length + 16) bytes, and the same
// data always gives the same result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/TNEFCompressedRTF.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4 || Size > 100000) return 0;
  uint32_t raw_size = 0;
  for (int k = 3; k >= 0; --k) raw_size = (raw_size << 8) | Data[k];
  const std::string_view data(reinterpret_cast<const char*>(Data) + 4, Size - 4);
  const std::string out = mail::DecompressRTF(data, raw_size);
  const uint64_t cap = 8 * uint64_t(data.size()) + 16;
  Check(out.empty() || out.size() == std::min<uint64_t>(raw_size, cap));
  Check(mail::DecompressRTF(data, raw_size) == out);
  return 0;
}
