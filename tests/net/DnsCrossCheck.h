// What the resolver decoded from its last response, in the forms of
// CaresCheck.h, so tests compare both parsers' readings of the same bytes.
#pragma once

#include <string>
#include <vector>

#include "net/DnsQuery.h"
#include "net/DnsWire.h"

namespace dnstest {

// The decoded entries of type Type in answer order, through each answer's
// tag: addresses as text, MX as "preference exchange", SRV and NAPTR as
// CaresSRV and CaresNAPTR give them (from the accepted answers' data), other
// types as their Hostnames entry.
inline std::vector<std::string> Decoded(const net::TDnsQuery& Query, int32_t Type) {
  std::vector<std::string> out;
  const std::string& message = Query.Response();
  net::TDnsMessageWalk walk(message);
  net::TDnsAnswerEntry answer;
  for (int32_t i = 0; i < Query.ANCount(); ++i) {
    const bool read = walk.NextAnswer(answer);
    const int32_t tag = Query.AnswerTag(i);
    if (Query.AnswerType(i) != Type || tag < 0 || !read) continue;
    switch (Type) {
      case net::DnsTypeA:
        out.push_back(Query.AddressText(tag));
        break;
      case net::DnsTypeAAAA:
        out.push_back(Query.IPv6AddressText(tag));
        break;
      case net::DnsTypeMX:
        out.push_back(std::to_string(Query.MXPreference(tag)) + " " + Query.MXExchange(tag));
        break;
      case net::DnsTypeSRV: {
        net::TDnsSRV srv;
        net::TDnsQuery::DecodeSRV(message, answer.DataOffset, srv);
        out.push_back(std::to_string(srv.Priority) + " " + std::to_string(srv.Weight) + " " +
                      std::to_string(srv.Port) + " " + Query.Hostname(tag));
        break;
      }
      case net::DnsTypeNAPTR: {
        net::TDnsNAPTR naptr;
        net::TDnsQuery::DecodeNAPTR(message, answer.DataOffset, naptr);
        out.push_back(std::to_string(naptr.Order) + " " + std::to_string(naptr.Preference) + " " +
                      naptr.Flags + " " + naptr.Service + " " + naptr.Regexp + " " +
                      Query.Hostname(tag));
        break;
      }
      default:
        out.push_back(Query.Hostname(tag));
        break;
    }
  }
  return out;
}

}  // namespace dnstest
