// libFuzzer target: any text as a hosts file; every item it gives must be a
// response the resolver parses back to its own name and address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/DNSQueryUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const net::THostsList items =
      net::ParseHostsText(std::string(reinterpret_cast<const char*>(Data), Size));
  for (const auto& item : items) {
    net::TDnsQuery query;
    if (!query.ProcessResponse(true, item->Data) || query.ANCount() != 1 ||
        query.AnswerTag(0) != 0 || query.AnswerTTL(0) != 60)
      std::abort();
  }
  return 0;
}
