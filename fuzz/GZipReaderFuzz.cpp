// Fuzz target: the gzip member reader on arbitrary bytes, without a limit and
// with one taken from the first input byte. Only EZDecompressionError may
// leave it; a limited result never passes its limit and is a prefix of the
// unlimited one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streams/Zlibex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const int64_t limit = int64_t(Data[0]) * 97 + 1;
  const std::string member(reinterpret_cast<const char*>(Data + 1), Size - 1);
  std::string name, comment, full;
  core::TDateTime date = 0;
  bool full_ok = false;
  try {
    full = streams::GZipDecompressStringEx(member, name, comment, date);
    full_ok = true;
  } catch (const streams::EZDecompressionError&) {
  }
  try {
    const std::string limited = streams::GZipDecompressString(member, limit);
    if (int64_t(limited.size()) > limit) std::abort();
    if (full_ok && limited != full) std::abort();
  } catch (const streams::EZDecompressionError&) {
    if (full_ok && int64_t(full.size()) <= limit) std::abort();
  }
  return 0;
}
