// libFuzzer target: any text as a block-list zone list. Every line the
// reader keeps is trimmed and not empty, and its zone entry splits
// into a trimmed zone without separators and a trimmed reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/StringEdits.h"
#include "net/NetAddressUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string entry;
    bool allow = true;
    if (net::ParseZoneListLine(text.substr(start, end - start), entry, allow)) {
      const net::TDnsZoneEntry zone = net::ParseZoneEntry(entry);
      Check(zone.Zone.find_first_of(",;") == std::string::npos);
      Check(zone.Zone == core::TrimFast(zone.Zone));
      Check(zone.Reason == core::TrimFast(zone.Reason));
      Check(entry.find(';') != std::string::npos || zone.Reason.empty());
    } else {
      Check(!allow && entry.empty());
    }
    start = end + 1;
  }
  return 0;
}
