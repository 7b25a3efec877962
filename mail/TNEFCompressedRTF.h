// Compressed RTF, the form in which TNEF carries rich-text bodies: the
// header of a compressed value and the LZ77 decompression of its data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mail {

// CompType values of a compressed-RTF header (little-endian "LZFu", "MELA").
inline constexpr uint32_t RtfCompressedType = 0x75465A4C;
inline constexpr uint32_t RtfUncompressedType = 0x414C454D;

// The 207 bytes the decompression dictionary starts with.
std::string_view RtfInitialDictionary();

// Decompresses the data of an "LZFu" value (the bytes after its 16-byte
// header) into a buffer of min(RawSize, 8 * Data.size() + 16) zero bytes, the
// most the data can produce; bytes not produced stay zero. Returns the
// buffer when the data ends with the end reference; otherwise (data cut
// short, more output than the buffer holds) logs " Buffer overrun" at
// lsError and returns empty. Never throws on any input.
std::string DecompressRTF(std::string_view Data, uint32_t RawSize);

}  // namespace mail
