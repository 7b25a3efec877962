// Fuzz target: OrderCertificateChain on any text. A reordered result holds
// at least two certificates, each one of the input's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/SSLCertInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const std::string chain = crypto::OrderCertificateChain(text);
  if (chain == text) return 0;
  const crypto::TCertInfoArray in = crypto::ReadCertInfoList(text, crypto::citNormal, true);
  const crypto::TCertInfoArray out = crypto::ReadCertInfoList(chain, crypto::citNormal, true);
  if (out.size() < 2) abort();
  for (const crypto::TCertInfo& cert : out) {
    bool found = false;
    for (const crypto::TCertInfo& given : in)
      found = found || given.Fingerprint == cert.Fingerprint;
    if (!found) abort();
  }
  return 0;
}
