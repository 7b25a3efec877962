// Fuzz target: GetHeaderParameter and GetHeaderParameterUnescaped with RFC
// 2231 on, over "name\ntext" inputs, in both WholeWord modes and with the
// separators of MIME and HTTP values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/MimeHeaderLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t lf = input.find('\n');
  if (lf == std::string::npos) return 0;
  const std::string name = input.substr(0, lf);
  const std::string text = input.substr(lf + 1);
  for (const bool whole_word : {false, true}) {
    for (const char separator : {';', ','}) {
      mail::GetHeaderParameter(name, text, separator, whole_word, true, '"');
      mail::GetHeaderParameterUnescaped(name, text, separator, whole_word, true, '"');
    }
  }
  mail::DecodeRFC2231Value(text);
  return 0;
}
