// libFuzzer target: any bytes as a DNS response, parsed with and without
// IgnoreID (the ID patched to the request's, so the question checks run),
// then walked answer by answer as callers that decode answers themselves do.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/DNSQueryUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string message(reinterpret_cast<const char*>(Data), Size);
  net::TDnsQuery query;
  if (!query.BuildRequest("example.com", net::DnsTypeA)) return 0;
  query.ProcessResponse(true, message);
  std::string same_id = message;
  if (same_id.size() >= 2) {
    same_id[0] = char(query.ID() >> 8);
    same_id[1] = char(query.ID() & 0xFF);
  }
  query.ProcessResponse(false, same_id);
  for (int32_t i = 0; i <= query.ANCount() && i < 1000; ++i) {
    const int32_t tag = query.AnswerTag(i);
    (void)query.AnswerName(i);
    (void)query.AddressText(tag);
    (void)query.Hostname(tag);
    (void)query.MXExchange(tag);
  }
  net::TDnsMessageWalk walk(message);
  net::TDnsAnswerEntry answer;
  while (walk.NextAnswer(answer)) {
    net::TDnsSRV srv;
    net::DecodeSRVData(message, answer.DataOffset, answer.DataLength, srv);
    net::TDnsNAPTR naptr;
    net::DecodeNAPTRData(message, answer.DataOffset, answer.DataLength, naptr);
    std::string text;
    net::DecodeTXTData(message, answer.DataOffset, answer.DataLength, text);
  }
  return 0;
}
