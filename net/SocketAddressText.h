// Host, port and address text of the socket layer: socket addresses from host
// and address text and back, host:port texts, address validators and address
// patterns for access lists.
// Sockets and network clients (part of SocketsUnit).
//
// "IPv6 text" means a text with at least two colons (IsIPv6Text); everything
// else is IPv4 text or a host name. Nothing here raises: builders report
// through Ok, parsers fall back to empty texts and port 0, validators and
// matches give false.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/VarRec.h"
#include "net/IP6AddressUnit.h"

namespace net {

// ---------------------------------------------------------------------------
// Socket addresses and resolution

// Fills SockAddr (cleared first) from Host, Address and Port and returns its
// length: 28 for IPv6, 16 for IPv4. ForConnect selects connect mode (an
// address is always needed) against bind mode (an empty Address means any
// address).
//   IPv4: with an empty Host, Address must be a dotted IPv4 address
//   ("255.255.255.255" included); any other text, the empty text in connect
//   mode included, gives Ok false. Short forms such as "127.1" are not
//   addresses. A Host is resolved with ResolveHostV4; Ok is false when it does
//   not resolve.
//   IPv6: Host is not used; Address must be numeric IPv6 text (a "%zone"
//   suffix allowed), otherwise Ok is false and only family and port are set.
int MakeSockAddr(std::string_view Host, std::string_view Address, uint16_t Port, bool ForConnect,
                 bool IPv6, sockaddr_storage& SockAddr, bool& Ok);

// The first IPv4 address of Name in network order; 0 when it does not
// resolve (a name holding a 0 byte never does). Once GlobalDnsProperties
// holds name servers (nothing in the system sets it), names are asked
// through the system's own resolver (with AlternateDnsProperties when that is
// set); otherwise, and always with ForceSystem, through the operating system.
uint32_t ResolveHostV4(std::string_view Name, bool ForceSystem = false);

// Numeric text of an IPv4 or IPv6 socket address; "" for other families.
std::string SockAddrToText(const sockaddr_storage& SockAddr);
// The port of an IPv4 or IPv6 socket address in host order; 0 for others.
uint16_t SockAddrPort(const sockaddr_storage& SockAddr);

// An IPv4 UDP descriptor bound to any address and Port, or -1 (the
// descriptor is closed again when bind fails).
int BindUDPPort(uint16_t Port);

// The name of a reverse (PTR) look-up without its domain suffix: IPv6 text
// through IPv6ReverseName, any other text with its dot-separated labels in
// reverse order ("a.b.c.d" gives "d.c.b.a").
std::string ReverseAddress(std::string_view Address);

// ---------------------------------------------------------------------------
// Host and port text

// Splits "host:port", "[v6]:port", bare IPv6 text or a bare name. Host and
// Port are cleared first; blanks around the host, the ':' and the port are
// dropped in every form; a port that is missing, no number or outside
// 0..65535 gives 0, and so does anything but ':' after "]".
void SplitHostPort(std::string& Host, std::string_view HostPort, uint16_t& Port);

// Appends ":" and Port to a text that carries no port, bracketing bare IPv6
// text ("fe80::1" gives "[fe80::1]:80"); a text that carries a port stays as
// it is; a trailing ":" takes the port; "[" without "]" gives "".
void FormatHostPort(std::string& HostText, uint16_t Port);

// Splits Text (trimmed) into Address (a literal address), Host (a name) and
// Port (DefaultPort when Text has none; 0 when it is no number or outside
// 0..65535). "[v6]:port" and bare IPv6 text give Address; with WithPath the
// text from the first "/" is appended to the host or address. Host and
// Address are at most 255 bytes. Returns true.
bool ParseHostAddress(std::string_view Text, uint16_t DefaultPort, std::string& Address,
                      std::string& Host, uint16_t& Port, bool WithPath = false);

// Takes "user:password@" off the front of Text: with an "@" and the first
// ":" before the last "@" (or no ":" at all), User is the text before that
// ":" (empty without one), Password the text between it and the last "@",
// both trimmed, Text keeps the part after the last "@", and the result is
// true. Otherwise nothing changes (User and Password empty) and the result
// is false.
bool SplitUserPassword(std::string& Text, std::string& User, std::string& Password);
bool SplitUserPassword(core::ShortString& Text, core::ShortString& User,
                       core::ShortString& Password);

// True when Text is no IPv6 text and its first or last byte is a letter.
bool LooksLikeHostName(std::string_view Text);

// True for IPv6 text, and for a text of more than 5 bytes made of digits,
// "*", "-", "." and "/" that starts and ends with a digit or "*".
bool IsIPAddress(std::string_view Text);

// ---------------------------------------------------------------------------
// Validators (regular expressions; case-sensitive; a text holding a 0 byte is
// never valid)

// True when the whole of Text matches Pattern: "^(?:" + Pattern + ")\z", so
// a final line feed is not let through.
bool RegexFullMatch(std::string_view Pattern, std::string_view Text, uint32_t Options);

// A host name of letters, digits and inner "-", in dot-separated labels, the
// last one starting and ending with a letter.
bool IsValidHostName(std::string_view Text);
// A dotted IPv4 address, nothing before or after.
bool IsIPv4Address(std::string_view Text);
// An IPv6 address (embedded dotted IPv4 allowed), with blanks allowed before
// and after and an optional "/" with 1 to 3 digits.
bool IsIPv6Address(std::string_view Text);
// IPv4 address "/" 0..32.
bool IsIPv4CIDR(std::string_view Text);
// IPv6 address, optional "%zone", "/" 0..128.
bool IsIPv6CIDR(std::string_view Text);
// IPv4 address whose octets may be "*".
bool IsIPv4Wildcard(std::string_view Text);
// IPv4 address whose octets may be "*" or a range "lo-hi".
bool IsIPv4RangePattern(std::string_view Text);
// IPv6 address whose groups may be "*" or a range "lo-hi", optional "%zone".
bool IsIPv6RangePattern(std::string_view Text);

// IsIPv4Address or IsIPv6Address.
bool IsIPv4OrIPv6Address(std::string_view Text);
// A non-empty run of decimal digits (no sign) of value 0..65535.
bool IsValidPort(std::string_view Text);
// "address[:port]" optionally followed by Separator and a second
// "address[:port]"; each port must be valid and each address IPv4 or IPv6.
bool IsValidAddressRange(std::string_view Text, char Separator);
// True exactly for "127.0.0.1", "0:0:0:0:0:0:0:1" and "::1".
bool IsLocalhost(std::string_view Text);

// ---------------------------------------------------------------------------
// Address patterns

// True when Address matches Pattern:
//   no "*", "-" or "/": Address equals Pattern exactly;
//   "net/bits": the first bits bits agree (IPv4 bits 0..32, IPv6 0..128; an
//   invalid or out-of-range length, or an address or network that is not a
//   valid address of the pattern's family, matches nothing);
//   IPv6 Address: a valid IPv6 address whose eight groups each match the
//   pattern's group ("*", a hexadecimal "lo-hi" range or one value; "::"
//   in the pattern stands for zero groups);
//   otherwise: a valid dotted IPv4 Address whose octets match the pattern's
//   octets ("*", a decimal "lo-hi" range or the same text).
bool MatchIPAddress(std::string_view Address, std::string_view Pattern);

// True when Address matches one of the ";"-separated patterns of
// PatternList (each trimmed; empty ones skipped) with MatchIPAddress. An
// Address that looks like a host name is replaced by its first A record
// (LookupARecord) and matches nothing when it has none: a list applied to
// names trusts whoever answers for them in DNS. False when either is empty.
bool MatchIPAddressList(std::string_view Address, std::string_view PatternList);

// Reads "lo" or "lo-hi" in hexadecimal: Lo and Hi (Hi = Lo without "-hi")
// and true; false with Lo 0 and Hi -1 when Text is no such range.
bool ParseHexRange(std::string_view Text, int32_t& Lo, int32_t& Hi);

// The value of dotted text: four "."-separated numbers (0 when invalid)
// combined as first << 24 | second << 16 | third << 8 | fourth.
uint32_t IPv4ToInt(std::string_view Text);

// True when Address lies in Network/Bits. MaskMode: the two agree outside the
// host bits (network semantics). Otherwise: Network <= Address <= Network +
// host mask, unsigned without wrap-around. Bits outside 0..32 gives false.
bool IPv4InPrefix(std::string_view Address, std::string_view Network, int32_t Bits, bool MaskMode);

}  // namespace net
