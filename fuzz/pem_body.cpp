// Fuzz target: GetPEMBody walked through a text with NextPos, as the chain
// ordering walks a bundle. Every step must move forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/RSAKeyUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  int32_t pos = 0;
  for (;;) {
    int32_t next = -1;
    const std::string body =
        crypto::GetPEMBody(text, "BEGIN CERTIFICATE", "END CERTIFICATE", pos, &next);
    if (body.empty()) break;
    if (next <= pos || size_t(next) > text.size() || body.size() > text.size()) abort();
    pos = next;
  }
  return 0;
}
