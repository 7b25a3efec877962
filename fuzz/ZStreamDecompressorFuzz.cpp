// Fuzz target: TZStreamDecompressor fed arbitrary bytes in arbitrary pieces.
// The first byte picks raw or zlib data, a CRC and a MaxOutput; the next
// bytes give the piece sizes. A run that succeeds to its end must give what
// the one-shot decompressor gives, and GetCRC its CRC-32.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streams/Zlibex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  const bool raw = Data[0] & 1;
  const bool crc = Data[0] & 2;
  const int32_t max_output = (Data[0] & 4) ? int32_t(Data[1]) * 64 + 1 : 0;
  const uint8_t* sizes = Data + 2;
  const size_t size_count = 2;
  const std::string input(reinterpret_cast<const char*>(Data + 4), Size - 4);

  streams::TZStreamDecompressor decompressor(crc, max_output);
  if (raw && !decompressor.FeedZLibHeader()) std::abort();
  std::string out;
  bool ok = true;
  size_t pos = 0;
  for (size_t piece = 0; ok; ++piece) {
    const size_t n = std::min(input.size() - pos, size_t(sizes[piece % size_count]) + 1);
    const bool last = pos + n == input.size();
    ok = decompressor.Decompress(input.data() + pos, int32_t(n), last);
    if (max_output > 0 && decompressor.Capacity() > max_output) std::abort();
    out.append(decompressor.Output(), size_t(decompressor.Length()));
    decompressor.ClearOutput();
    pos += n;
    if (last) break;
  }
  decompressor.Finish();
  if (!ok) return 0;
  std::string expected;
  try {
    expected = streams::DecompressStringEx(input, raw ? -15 : 15);
  } catch (const streams::EZDecompressionError&) {
    std::abort();  // the pieces ended the stream, the whole must too
  }
  if (out != expected) std::abort();
  if (crc && decompressor.GetCRC() != streams::CRC32OfString(out)) std::abort();
  return 0;
}
