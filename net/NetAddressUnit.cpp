/*
 * Answers questions about hosts by asking DNS or trying a TCP connection. Each lookup runs on a
 * query object of its own, which gets its server properties first and is read only after the
 * lookup result and the response code have been checked. Simple results come from the query's
 * record lists; the others come from a walk over the raw response that passes on only accepted
 * answers. The public functions catch what is thrown on the way and turn it into their failure
 * value.
 */
#include "net/NetAddressUnit.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "core/StringEdits.h"
#include "mail/MimeAddresses.h"
#include "net/DnsCache.h"
#include "net/DnsWire.h"
#include "net/IP6AddressUnit.h"
#include "net/IPHelper.h"
#include "net/SocketAddressText.h"
#include "net/SocketsUnit.h"
#include "streams/RegexUnit.h"

namespace net {

std::string LookupARecord(std::string_view Host) {
  try {
    TDNSQueryCache query;
    query.SetProperties(GlobalDnsProperties());
    // A lookup can succeed and still carry an error code, or only an alias without an address. All
    // three tests are needed before entry 0 may be read.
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

namespace {

// A query that asks GlobalDnsProperties' servers.
std::unique_ptr<TDNSQueryCache> NewQuery() {
  auto query = std::make_unique<TDNSQueryCache>();
  query->SetProperties(GlobalDnsProperties());
  return query;
}

// Calls Visit(answer, tag) for each answer of the query's response that the
// answer checks accept, in order.
template <typename F>
void ForEachAcceptedAnswer(const TDnsQuery& Query, F Visit) {
  TDnsMessageWalk walk(Query.Response(), false);
  if (!walk.Valid()) return;
  TDnsAnswerEntry answer;
  // The index also moves on for refused answers, because AnswerTag counts positions in the
  // response. With a refused answer in front of an accepted one, Visit gets AnswerTag(1).
  for (int32_t index = 0; walk.NextAnswer(answer); ++index)
    if (answer.Accepted) Visit(answer, Query.AnswerTag(index));
}

// The value of the first accepted answer of Type: the dotted address of an
// A record, the text of a TXT record; "" when there is none.
std::string FirstAnswerValue(const TDnsQuery& Query, int32_t Type) {
  std::string value;
  bool found = false;
  ForEachAcceptedAnswer(Query, [&](const TDnsAnswerEntry& Answer, int32_t Tag) {
    // The walk cannot be stopped from here, so later answers are passed over once one was found.
    // The tag is the index into the query's own record lists, and a negative one has no entry
    // there.
    if (found || Answer.Type != Type || Tag < 0) return;
    found = true;
    value = Type == DnsTypeA ? Query.AddressText(Tag) : Query.Hostname(Tag);
  });
  return value;
}

bool IsLocalIPv6(std::string_view Text) {
  in6_addr wanted{};
  // Comparing the binary form makes different spellings equal, such as "::1" and
  // "0:0:0:0:0:0:0:1". Text that does not parse is not local.
  if (::inet_pton(AF_INET6, std::string(Text).c_str(), &wanted) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&wanted)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  // The loop ends through found instead of returning, so that the list is freed on every path.
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface can come without an address, and the list mixes families. The cast below is
    // valid only for AF_INET6 entries.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    found = std::memcmp(&address->sin6_addr, &wanted, sizeof(wanted)) == 0;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool CanConnect(std::string_view Host, uint16_t Port, int32_t TimeOutMs) {
  try {
    TClientWinSocket socket;
    // Without blocking, the connect returns at once with EINPROGRESS and the poll below limits the
    // wait to TimeOutMs.
    socket.SetBlocking(false);
    const int result = socket.ConnectHostPort(Host, Port);
    if (result != 0 && socket.LastError() != EINPROGRESS) return false;
    if (socket.GetHandle() < 0) return false;
    // A refused connection makes the descriptor writable too, so only the connect error tells
    // success from failure.
    return PollWritable(socket.GetHandle(), TimeOutMs) > 0 && socket.GetConnectError() == 0;
  } catch (...) {
    return false;
  }
}

bool CheckMailDomain(std::string_view Address, std::string_view ExpectedIP, bool TestConnect,
                     uint16_t Port, int32_t TimeOutMs) {
  bool result = ExpectedIP.empty();
  try {
    const std::string domain = mail::MailAddressDomain(Address);
    if (domain.empty()) return result;
    const auto query = NewQuery();
    if (!query->LookupMX(domain)) return result;
    const int32_t code = query->ResponseCode();
    if (ExpectedIP.empty()) {
      // A name that does not exist fails here. Server failure keeps the answer true, and so does a
      // good response without any MX record.
      if (code != DnsRcodeNoError && code != DnsRcodeServerFailure) result = false;
    } else if (code == DnsRcodeNoError) {
      // The comparison is by text and uses only the first A record of each exchange. An exchange
      // without an address gives "", which cannot equal the non-empty ExpectedIP.
      for (int32_t i = 0; i < query->MXRecordCount() && !result; ++i)
        result = LookupARecord(query->MXExchange(i)) == ExpectedIP;
    }
    if (TestConnect && result) {
      // From here the connection alone decides, so a domain without MX records fails. Each
      // exchange gets the full TimeOutMs: three silent ones at 5000 ms take about 15 seconds. The
      // one that accepts need not be the one that matched ExpectedIP.
      result = false;
      for (int32_t i = 0; i < query->MXRecordCount() && !result; ++i) {
        const std::string exchange = query->MXExchange(i);
        result = !exchange.empty() && CanConnect(exchange, Port, TimeOutMs);
      }
    }
  } catch (...) {
  }
  return result;
}

std::string DnsQueryText(std::string_view Name, int32_t QType) {
  std::string result;
  if (Name.empty()) return result;
  try {
    const auto query = NewQuery();
    const bool ok =
        QType == DnsTypePTR ? query->LookupPTR(Name) : query->Lookup(Name, QType, false);
    // A DNS header takes 12 bytes, so anything shorter holds no answers to walk.
    if (!ok || query->ResponseCode() != DnsRcodeNoError || query->Response().size() < 12)
      return result;
    const std::string& message = query->Response();
    ForEachAcceptedAnswer(*query, [&](const TDnsAnswerEntry& Answer, int32_t Tag) {
      std::string line;
      switch (Answer.Type) {
        case DnsTypeA:
          if (Tag < 0) return;
          line = query->AddressText(Tag);
          break;
        case DnsTypeCNAME:
        case DnsTypePTR:
        case DnsTypeTXT:
          if (Tag < 0) return;
          line = query->Hostname(Tag);
          break;
        case DnsTypeMX:
          if (Tag < 0) return;
          line = std::to_string(query->MXPreference(Tag)) + " " + query->MXExchange(Tag);
          break;
        case DnsTypeAAAA:
          if (Tag < 0) return;
          line = query->IPv6AddressText(Tag);
          break;
        case DnsTypeSRV: {
          TDnsSRV record;
          // SRV and NAPTR records need no tag, since they are decoded straight from the message at
          // the answer's offset. One that does not decode is left out without ending the walk.
          if (!DecodeSRVData(message, Answer.DataOffset, Answer.DataLength, record)) return;
          line = std::to_string(record.Priority) + " " + std::to_string(record.Weight) + " " +
                 std::to_string(record.Port) + " " + record.Target;
          break;
        }
        case DnsTypeNAPTR: {
          TDnsNAPTR record;
          if (!DecodeNAPTRData(message, Answer.DataOffset, Answer.DataLength, record)) return;
          line = std::to_string(record.Order) + " " + std::to_string(record.Preference) + " " +
                 record.Flags + " " + record.Service + " " + record.Regexp + " " +
                 record.Replacement;
          break;
        }
        default:
          return;
      }
      // Returns in the switch skip this, so a passed-over answer leaves no blank line. A host
      // reached through an alias gives two lines, the CNAME target and the address.
      result += line;
      result += "\r\n";
    });
  } catch (...) {
  }
  return result;
}

namespace {

// Whether the zone of Entry lists the address whose reverse form is Prefix:
// false when it does, with Reason := the zone's reason text (or its first
// TXT text).
bool CheckZone(const std::string& Prefix, std::string_view Entry, std::string_view AnswerPattern,
               std::string& Reason) {
  bool result = true;
  try {
    const TDnsZoneEntry entry = ParseZoneEntry(Entry);
    std::string zone_reason = entry.Reason;
    const bool want_txt = entry.WantTXT;
    const std::string name = Prefix + "." + entry.Zone;
    auto query = NewQuery();
    bool ok = false, txt = false;
    if (want_txt) txt = ok = query->LookupTXT(name);
    // When the TXT lookup fails, a new query asks for A records instead. txt then stays false, so
    // the address is matched against the pattern but never taken as reason text.
    if (!ok) {
      query = NewQuery();
      ok = query->LookupA(name);
    }
    if (ok && query->ResponseCode() == DnsRcodeNoError && query->ANCount() > 0) {
      const std::string value = FirstAnswerValue(*query, txt ? DnsTypeTXT : DnsTypeA);
      // Without a pattern any answer counts as a listing. With one, a response lacking a record of
      // the wanted type is matched as "".
      if (AnswerPattern.empty() || streams::RegexIsMatch(AnswerPattern, value, 256)) {
        result = false;
        if (txt && zone_reason.empty()) zone_reason = core::TrimFast(value);
        Reason = zone_reason;
      }
    }
  } catch (...) {
  }
  return result;
}

}  // namespace

TDnsZoneEntry ParseZoneEntry(std::string_view Entry) {
  TDnsZoneEntry result;
  std::string_view entry = Entry;
  // The reason is cut off before the comma is looked for, so it may hold commas itself:
  // "bl.example,1;spam, see list" gives the zone bl.example, WantTXT and the reason "spam, see
  // list".
  const size_t semicolon = entry.find(';');
  if (semicolon != std::string_view::npos) {
    result.Reason = core::TrimFast(std::string(entry.substr(semicolon + 1)));
    entry = entry.substr(0, semicolon);
  }
  const size_t comma = entry.find(',');
  if (comma != std::string_view::npos) {
    result.WantTXT = core::TrimFast(std::string(entry.substr(comma + 1))) == "1";
    entry = entry.substr(0, comma);
  }
  result.Zone = core::TrimFast(std::string(entry));
  return result;
}

bool ParseZoneListLine(std::string_view Line, std::string& Entry, bool& Allow) {
  Allow = false;
  Entry = core::TrimFast(core::StripComments(core::TrimFast(std::string(Line))));
  if (Entry.empty()) return false;
  // Only a single character before the first colon is a prefix: "1:wl.example" and "0:bl.example"
  // lose two characters each, and only the first sets Allow.
  if (Entry.size() >= 2 && Entry.find(':') == 1) {
    Allow = Entry[0] == '1';
    Entry.erase(0, 2);
  }
  return true;
}

bool DnsBlockListCheck(std::string_view IP, std::string& Reason, std::string_view ZoneList,
                       std::string_view Zone, std::string_view AnswerPattern) {
  if (IP.empty()) return true;
  try {
    const std::string prefix = ReverseAddress(IP);
    if (!Zone.empty()) {
      // A zone given directly is not read as a list line, so it has no allow form, and the
      // caller's Reason stays untouched.
      std::string ignored;
      return CheckZone(prefix, Zone, AnswerPattern, ignored);
    }
    size_t start = 0;
    while (start < ZoneList.size()) {
      size_t end = ZoneList.find('\n', start);
      if (end == std::string_view::npos) end = ZoneList.size();
      std::string line;
      bool allow = false;
      const bool has_zone = ParseZoneListLine(ZoneList.substr(start, end - start), line, allow);
      start = end + 1;
      if (!has_zone) continue;
      std::string zone_reason;
      // False means listed. The first zone that lists the address ends the loop, so an allow line
      // protects only against the block lines below it.
      if (!CheckZone(prefix, line, AnswerPattern, zone_reason)) {
        if (allow) return true;
        Reason = zone_reason.empty() ? core::TrimFast(line) : zone_reason;
        return false;
      }
    }
  } catch (...) {
  }
  return true;
}

bool ReverseLookupName(std::string_view Address, std::string& Name) {
  Name.clear();
  if (Address.empty()) return true;
  if (Address == "127.0.0.1" || Address == "::1" || MatchIPAddress(Address, "192.168.*.*") ||
      MatchIPAddress(Address, "10.*.*.*") || MatchIPAddress(Address, "172.16-31.*.*")) {
    Name.assign(Address);
    return true;
  }
  try {
    const auto query = NewQuery();
    if (!query->LookupPTR(Address)) return false;
    const int32_t code = query->ResponseCode();
    // Server failure gets past this test, but the result still depends on a PTR answer being
    // found.
    if (code != DnsRcodeNoError && code != DnsRcodeServerFailure) return false;
    bool found = false;
    ForEachAcceptedAnswer(*query, [&](const TDnsAnswerEntry& Answer, int32_t Tag) {
      if (Answer.Type != DnsTypePTR || Tag < 0) return;
      Name = query->Hostname(Tag);
      found = true;
    });
    return found;
  } catch (...) {
    Name.clear();
    return false;
  }
}

bool HasReverseName(std::string_view Address) {
  std::string name;
  // Also true without any lookup for "" and for the loopback and private addresses that
  // ReverseLookupName passes through.
  return ReverseLookupName(Address, name);
}

bool IsLocalAddress(std::string_view HostOrAddress) {
  if (HostOrAddress.empty()) return false;
  try {
    std::string text(HostOrAddress);
    if (LooksLikeHostName(text)) {
      text = LookupARecord(text);
      if (text.empty()) return false;
    }
    if (IsIPv6Text(text)) return IsLocalIPv6(text);
    const std::string list = ";" + GetLocalIPv4Addresses() + ";";
    return list.find(";" + text + ";") != std::string::npos;
  } catch (...) {
    return false;
  }
}

}  // namespace net
