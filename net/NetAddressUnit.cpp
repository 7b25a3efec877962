#include "net/NetAddressUnit.h"

#include <cstring>

#include "net/DnsCache.h"

namespace net {

std::string LookupARecord(std::string_view Host) {
  try {
    TDNSQueryCache query;
    query.SetProperties(GlobalDnsProperties());
    if (!query.LookupA(Host) || query.ResponseCode() != DnsRcodeNoError ||
        query.ARecordCount() == 0)
      return {};
    return query.AddressText(0);
  } catch (...) {
    return {};
  }
}

uint32_t ResolveHostV4ThroughDns(std::string_view Name) {
  try {
    TDNSQueryCache query;
    query.SetProperties(PickDnsProperties());
    if (!query.LookupA(Name) || query.ResponseCode() != DnsRcodeNoError ||
        query.ARecordCount() == 0)
      return 0;
    const TDnsAddress address = query.Address(0);
    uint32_t value = 0;
    std::memcpy(&value, address.data(), sizeof(value));
    return value;
  } catch (...) {
    return 0;
  }
}

}  // namespace net
