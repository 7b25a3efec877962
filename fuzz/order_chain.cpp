// Fuzz target: OrderCertificateChain on any text. A reordered result holds
// every certificate block of the input (one per begin-marker line), each of
// which reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/SSLCertInfo.h"

namespace {

// The lines that hold a begin marker (a marker line may hold several).
size_t Blocks(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find("BEGIN CERTIFICATE"); at != std::string_view::npos;) {
    ++count;
    const size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) break;
    at = text.find("BEGIN CERTIFICATE", line_end);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const std::string chain = crypto::OrderCertificateChain(text);
  if (chain == text) return 0;
  const size_t blocks = Blocks(chain);
  if (blocks < 2 || blocks != Blocks(text)) abort();
  if (crypto::ReadCertInfoList(chain, crypto::citNormal, true).size() != blocks) abort();
  return 0;
}
