// Fuzz target: DecompressBuffer, DecompressStringEx and
// DecompressStringWithLength on arbitrary bytes, with and without a limit
// taken from the first two input bytes. Nothing but EZDecompressionError may
// leave the raising form; limited results never pass their limit and are
// prefixes of the unlimited ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streams/Zlibex.h"

namespace {

void CheckPrefix(const std::string& Limited, const std::string& Full, int64_t Limit) {
  if (int64_t(Limited.size()) > Limit) std::abort();
  if (Full.compare(0, Limited.size(), Limited) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const int64_t limit = (int64_t(Data[0]) << 8 | Data[1]) + 1;
  const std::string input(reinterpret_cast<const char*>(Data + 2), Size - 2);

  streams::TZBuffer buffer;
  int64_t size = 0;
  const bool ok = streams::DecompressBuffer(input.data(), int64_t(input.size()), buffer, size);
  const std::string full = size > 0 ? std::string(buffer.get(), size_t(size)) : std::string();
  if (streams::DecompressString(input) != full) std::abort();
  const std::string cleared = streams::DecompressString(input, true);
  if (ok ? cleared != full : !cleared.empty()) std::abort();
  CheckPrefix(streams::DecompressString(input, false, limit), full, limit);

  CheckPrefix(streams::DecompressStringWithLength(input, limit),
              streams::DecompressStringWithLength(input), limit);

  for (const int32_t bits : {-15, 15, 31, 47}) {
    std::string unlimited;
    bool unlimited_ok = false;
    try {
      unlimited = streams::DecompressStringEx(input, bits);
      unlimited_ok = true;
    } catch (const streams::EZDecompressionError&) {
    }
    try {
      const std::string limited = streams::DecompressStringEx(input, bits, limit);
      if (!unlimited_ok || limited != unlimited) std::abort();
    } catch (const streams::EZDecompressionError&) {
      if (unlimited_ok && int64_t(unlimited.size()) <= limit) std::abort();
    }
  }
  return 0;
}
