// Compressed RTF: the dictionary coder with its 4096-byte ring.
#include "mail/TNEFCompressedRTF.h"

#include <algorithm>
#include <array>

#include "system/LoggerHelperUnit.h"

namespace mail {

namespace {

// Expands a byte stream of literals and back-references into a string whose size is fixed
// beforehand. Each output byte also goes into a ring that starts with fixed RTF text, so
// references reach both that text and recent output. Success has one exit, the end reference; the
// failures share one label that logs and returns an empty string.
constexpr size_t DictionarySize = 4096;
constexpr size_t DictionaryMask = DictionarySize - 1;

constexpr std::string_view InitialDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
    "\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New "
    "RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(InitialDictionary.size() == 207);

}  // namespace

std::string_view RtfInitialDictionary() {
  return InitialDictionary;
}

std::string DecompressRTF(std::string_view Data, uint32_t RawSize) {
  // Zero-filled, so a reference to a slot not yet written yields zero bytes.
  std::array<char, DictionarySize> dictionary{};
  std::copy(InitialDictionary.begin(), InitialDictionary.end(), dictionary.begin());
  size_t write_pos = InitialDictionary.size();

  // Eight tokens per control byte, each at most two bytes of data and at most
  // 17 bytes of output: the data cannot produce more than this.
  const uint64_t cap = 8 * uint64_t(Data.size()) + 16;
  std::string out(size_t(std::min<uint64_t>(RawSize, cap)), '\0');
  size_t out_pos = 0;
  size_t in = 0;

  auto emit = [&](char c) {
    out[out_pos++] = c;
    dictionary[write_pos] = c;
    write_pos = (write_pos + 1) & DictionaryMask;
  };

  for (;;) {
    if (in >= Data.size()) break;
    const uint8_t control = uint8_t(Data[in++]);
    for (int bit = 0; bit < 8; ++bit) {
      if (control & (1u << bit)) {
        if (Data.size() - in < 2) goto overrun;
        const unsigned value = (unsigned(uint8_t(Data[in])) << 8) | uint8_t(Data[in + 1]);
        in += 2;
        size_t offset = value >> 4;
        const size_t length = (value & 0x0F) + 2;
        // The end reference points at the write position itself; its length is ignored.
        if (offset == write_pos) return out;
        if (out.size() - out_pos < length) goto overrun;
        // Copying byte by byte lets a reference overlap its own output: with the write position at
        // 207, a literal 'a' and then the bytes 0C F3 (offset 207, length 5) give five more 'a'.
        for (size_t k = 0; k < length; ++k) {
          emit(dictionary[offset]);
          offset = (offset + 1) & DictionaryMask;
        }
      } else {
        if (in >= Data.size() || out_pos >= out.size()) goto overrun;
        emit(Data[in++]);
      }
    }
  }
overrun:
  sys::TLoggerService::Log(" Buffer overrun", sys::lsError);
  return std::string();
}

}  // namespace mail
