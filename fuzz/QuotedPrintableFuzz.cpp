// Fuzz target: DecodeQuotedPrintable with '=' and '%' escapes, in both
// modes. Decoding never grows the text (but for the CR LF of AddCRLF),
// AddCRLF decodes as if CR LF had been appended, and every text survives
// encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/MimeEncodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  for (const bool q : {false, true}) {
    for (const char escape : {'=', '%'}) {
      const std::string plain = mail::DecodeQuotedPrintable(text, q, false, escape);
      if (plain.size() > text.size()) std::abort();
      if (mail::DecodeQuotedPrintable(text, q, true, escape) !=
          mail::DecodeQuotedPrintable(text + "\r\n", q, false, escape))
        std::abort();
    }
    if (mail::DecodeQuotedPrintable(mail::EncodeQuotedPrintable(text, q), q) != text) std::abort();
  }
  return 0;
}
