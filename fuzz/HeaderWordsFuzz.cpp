// Fuzz target: DecodeHeaderWords in its three modes, with and without the
// conversion of plain text. The dmUTF8 result is always valid UTF-8; a text
// without "=?" comes back trimmed and unchanged under dmNone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/StringEncodings.h"
#include "mail/MimeEncodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const bool convert_plain = Size > 0 && (Data[0] & 1);
  const std::string utf8 = mail::DecodeHeaderWords(text, mail::dmUTF8, convert_plain, "");
  if (core::SanitizedUTF8(utf8, ' ', false, false) != utf8) std::abort();
  mail::DecodeHeaderWords(text, mail::dmWideString, convert_plain, "iso-8859-2");
  const std::string none = mail::DecodeHeaderWords(text, mail::dmNone, false);
  if (text.find("=?") == std::string::npos) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                       text[end - 1] == '\n'))
      --end;
    if (none != text.substr(0, end)) std::abort();
  }
  return 0;
}
