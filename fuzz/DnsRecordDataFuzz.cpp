// libFuzzer target: the record-data decoders and the name reader at any
// offset of any bytes (the first two input bytes choose the offset).
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/DNSQueryUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const size_t offset = (size_t(Data[0]) << 8) | Data[1];
  const std::string message(reinterpret_cast<const char*>(Data + 2), Size - 2);
  net::TDnsSRV srv;
  net::TDnsQuery::DecodeSRV(message, offset, srv);
  net::TDnsNAPTR naptr;
  net::TDnsQuery::DecodeNAPTR(message, offset, naptr);
  std::string name;
  size_t at = offset;
  net::TDnsQuery::ReadName(message, at, name);
  std::string text;
  net::DecodeTXTData(message, offset, message.size() > offset ? (message.size() - offset) / 2 : 0,
                     text);
  return 0;
}
