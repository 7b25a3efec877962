// Questions about hosts and addresses: whether a TCP connection can be
// made, whether a mail domain has a working exchanger, a DNS answer as
// text, DNS block and allow lists, reverse names and this host's own
// addresses. Sockets and network clients (unit NetAddressUnit).
//
// Every DNS question goes through the system's own resolver with
// GlobalDnsProperties (without a set: the first server of the host's
// resolver configuration). Routines that decide on host names trust whoever
// answers for them in DNS. None of them raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// The first IPv4 address (A record) of Host in dotted text, asked with
// GlobalDnsProperties (without a set: the first server of the host's
// resolver configuration); "" when the lookup fails, answers with an error
// code or holds no A record. Never raises. A caller that bases an access
// decision on it trusts whoever answers for the name.
std::string LookupARecord(std::string_view Host);

// The first IPv4 address of Name from the resolver with the server set that
// users pick (PickDnsProperties), in network order; 0 when there is none.
// The resolver road of ResolveHostV4.
uint32_t ResolveHostV4ThroughDns(std::string_view Name);

// True when a TCP connection to Host and Port finishes within TimeOutMs:
// the descriptor became writable and the connect reported no error.
bool CanConnect(std::string_view Host, uint16_t Port, int32_t TimeOutMs);

// Whether the mail domain of Address passes: without ExpectedIP, true unless
// its MX lookup answers with an error other than server failure; with
// ExpectedIP, true only when the A record of one exchange equals it. With
// TestConnect a passing domain must also accept a connection to Port of one
// exchange. An address without domain, and a lookup that fails, leave the
// first answer (true without ExpectedIP, false with it).
bool CheckMailDomain(std::string_view Address, std::string_view ExpectedIP, bool TestConnect,
                     uint16_t Port, int32_t TimeOutMs);

// The answers to a question for Name of type QType (12: the PTR question of
// an address) as lines ended by CR LF: A and AAAA addresses, CNAME, PTR and
// TXT texts, "preference exchange" of MX, "priority weight port target" of
// SRV, "order preference flags service regexp replacement" of NAPTR; other
// types and refused answers add nothing. "" on any failure.
std::string DnsQueryText(std::string_view Name, int32_t QType);

// True when IP passes the block lists: with Zone (one zone entry,
// "zone[,1][;reason]", ",1" asking for TXT records) that zone decides;
// otherwise the lines of ZoneList in order (comments removed, "1:" in front
// marking an allow list, any other "x:" ignored) until one lists the
// address: an allow list then passes, a block list fails with Reason := its
// reason text, the first TXT text or the line. A zone lists the address when
// the reversed address under the zone has records (and the first one matches
// AnswerPattern, when given). Failed lookups list nothing.
bool DnsBlockListCheck(std::string_view IP, std::string& Reason, std::string_view ZoneList,
                       std::string_view Zone, std::string_view AnswerPattern);

// One zone entry "zone[,1][;reason]" read: the zone (trimmed),
// whether TXT records are asked for (",1") and the reason text (trimmed).
struct TDnsZoneEntry {
  std::string Zone;
  bool WantTXT = false;
  std::string Reason;
};
TDnsZoneEntry ParseZoneEntry(std::string_view Entry);
// One line of a zone list: Entry := the line trimmed, comments removed and
// an "x:" prefix taken off (Allow: that prefix was "1:"). False for a line
// left empty.
bool ParseZoneListLine(std::string_view Line, std::string& Entry, bool& Allow);

// The PTR name of Address (the last PTR answer): true with Name set when one
// was found. Loopback and private IPv4 addresses (192.168/16, 10/8,
// 172.16/12) and "::1" come back unchanged without a lookup; "" gives true
// with Name "".
bool ReverseLookupName(std::string_view Address, std::string& Name);
bool HasReverseName(std::string_view Address);

// True when HostOrAddress is one of this host's addresses: IPv4 text among
// GetLocalIPv4Addresses, IPv6 text among the interfaces' IPv6 addresses
// ("::1" always); a host name by its first A record, which whoever answers
// for the name decides (a name without one is not local).
bool IsLocalAddress(std::string_view HostOrAddress);

}  // namespace net
