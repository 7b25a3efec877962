// Fuzz target: CertInfoFromText on any text; what it reads must come back
// unchanged through CertInfoToText.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/SSLCertInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  crypto::TCertInfo info;
  crypto::CertInfoFromText(info, text);
  crypto::TCertInfo back;
  crypto::CertInfoFromText(back, crypto::CertInfoToText(info));
  if (!(back == info)) abort();
  return 0;
}
