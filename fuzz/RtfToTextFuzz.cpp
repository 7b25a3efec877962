// RTF to text on any bytes behind the RTF signature: the result is valid
// UTF-8 and never longer than the conversion of each input byte can make
// it; text that is not RTF comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitRtf.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool IsValidUTF8(std::string_view S) {
  size_t i = 0;
  while (i < S.size()) {
    const uint8_t c = uint8_t(S[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= S.size() || (uint8_t(S[i + k]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (uint8_t(S[i + k]) & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 200000) return 0;
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  const std::string rtf = "{\\rtf1" + std::string(input);
  const std::string text = versit::RTFToText(rtf);
  Check(IsValidUTF8(text));
  // Each input byte gives at most a few output bytes (a \par two, a
  // code-page byte up to four, a \uN escape four for six or more bytes).
  Check(text.size() <= 4 * rtf.size());
  if (!versit::IsRTF(input)) Check(versit::RTFToText(input) == input);
  return 0;
}
