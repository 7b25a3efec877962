// IPv6 address text: text to the 16 address bytes, the nibble name of reverse
// look-ups, the address as a 128-bit number and prefix tests. An address is
// 16 bytes in network order: eight 16-bit groups, each big-endian.
// Sockets and network clients.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

using TIPv6Address = std::array<uint8_t, 16>;
// An unsigned 128-bit number: an IPv6 address read as a base-256 number.
using TUInt128 = unsigned __int128;

// The 16 bytes of an IPv6 address text (trimmed first). Valid text, an
// embedded dotted IPv4 part included ("::ffff:1.2.3.4"), is read exactly;
// other text is read leniently: "::" is widened to the missing zero groups,
// then eight ':'-separated groups are read as hexadecimal, an empty group,
// a group that is no hexadecimal number or a missing one counting as 0.
// Never fails.
TIPv6Address IPv6TextToBytes(std::string_view Text);

// True when the first and the last ':' of Text are at different positions
// (two colons or more): the system's test for "IPv6 text".
bool IsIPv6Text(std::string_view Text);

// The nibble name of a reverse look-up, without the ".ip6.arpa" suffix: the
// 16 bytes from the last to the first, each as its low and then its high
// hexadecimal digit (upper case), all 32 digits joined by dots.
std::string IPv6ReverseName(std::string_view Address);

// The address of Text (IPv6TextToBytes) as an unsigned 128-bit number.
void IPv6ToBigInteger(std::string_view Text, TUInt128& Value);

// True when Address lies in the network Prefix/Bits: both agree in their
// first Bits bits (a prefix that is not the first address of its network
// covers the same network). Bits outside 0..128 covers nothing.
bool IPv6InPrefix(std::string_view Address, std::string_view Prefix, int32_t Bits);

// ---------------------------------------------------------------------------
// IPv6 addresses of host names

// The name servers ResolveIPv6Address asks: ";"-separated, "" at start (and
// then ResolveIPv6Address answers "" at once). Nothing in the system sets it.
std::string IPv6DnsServers();
void SetIPv6DnsServers(std::string Servers);

// The first IPv6 address (AAAA record) of Host as text, asked through the
// system's own resolver with GlobalDnsProperties and the first entry of
// IPv6DnsServers as server (which is asked when the set holds no servers of
// its own, or when there is no set: then the host's configuration is asked);
// "" when IPv6DnsServers is empty, the lookup fails, answers with an error
// code or holds no AAAA record, and for "::". Never raises.
std::string ResolveIPv6Address(std::string_view Host);

}  // namespace net
