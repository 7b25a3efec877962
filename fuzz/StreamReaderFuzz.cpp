// Fuzz target: TStreamReader over arbitrary bytes delivered in arbitrary
// pieces, driven by an arbitrary script of ReadLine (with and without line
// ends, peeking), typed reads, Read, ReadString, ReadWideString and Seek,
// each checked against a naive model of the reader (the same one the
// differential test uses): lines, values, positions, Eof and what the
// listener digested.
//
// Input: byte 0 the number of operation bytes, bytes 1 to 4 the piece sizes
// (0: no limit), then the operations, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/streams/StreamReaderModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 5) return 0;
  const std::vector<int32_t> chunks = {Data[1], Data[2], Data[3], Data[4]};
  const size_t op_count = std::min<size_t>(Data[0], Size - 5);
  const std::vector<uint8_t> ops(Data + 5, Data + 5 + op_count);
  const std::string data(reinterpret_cast<const char*>(Data + 5 + op_count), Size - 5 - op_count);
  const std::string difference = streamstest::RunReaderScript(data, ops, chunks);
  if (!difference.empty()) {
    std::fprintf(stderr, "reader and model differ: %s\n", difference.c_str());
    __builtin_trap();
  }
  return 0;
}
