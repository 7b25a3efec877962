// Fuzz target: ParseRFC822Date and RFC822DateToFileDate over any text, with
// and without the zone taken off. The result is always a finite date-time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/MimeDates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  for (const bool to_utc : {false, true}) {
    int32_t zone = 0;
    const double value = mail::ParseRFC822Date(text, to_utc, false, &zone);
    if (!std::isfinite(value)) std::abort();
    mail::RFC822DateToFileDate(text, to_utc, !to_utc, &zone);
  }
  return 0;
}
