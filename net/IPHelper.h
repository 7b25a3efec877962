// Host network information: the name servers of the host's resolver
// configuration, the IPv4 addresses and hardware addresses of the network
// interfaces, and the public address as an address-echo service sees it.
// Sockets and network clients (unit IPHelper).
#pragma once

#include <net/if.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace net {

// The name servers of the resolver configuration (DnsResolvConfPath(),
// "/etc/resolv.conf" by default), each followed by ";"; "" when the file is
// missing or names none. See ParseResolvConf.
std::string GetDnsServers();

// The name servers of resolver-configuration Text: of each LF-terminated
// line, the text from the first "#" or ";" on is a comment; a line whose
// first blank-separated token is "nameserver" (in any letter case) names the
// server in its second token, cut at the first "%" (an IPv6 zone). Each
// non-empty value is followed by ";".
std::string ParseResolvConf(std::string_view Text);

// The interface records of SIOCGIFCONF (IPv4 interfaces only; an alias
// such as "lo:1" has its own record), Length := their size in bytes; null
// when the socket or the request fails.
std::unique_ptr<char[]> GetInterfaceList(int32_t& Length);
// SIOCGIFHWADDR for the interface named in Request (its ifr_hwaddr is
// filled): 0, or -1 when the socket or the request fails.
int32_t GetHardwareAddress(ifreq& Request);
// The IPv4 addresses of the interfaces (0.0.0.0 left out, 127.0.0.1 kept),
// each followed by ";" but the last; "" when there is none.
std::string GetLocalIPv4Addresses();
// The first of them that is neither "127.0.0.1" nor "::1"; "" when none.
std::string GetFirstLocalIPv4();
// The hardware addresses (FormatMACAddress) of interfaces without a colon
// in their name, all-zero ones left out, separated by ";".
std::string GetMACAddresses();
// Six bytes as "%02X-%02X-%02X-%02X-%02X-%02X"; "" when Bytes is shorter.
std::string FormatMACAddress(std::string_view Bytes);

// The address-echo service of GetPublicIP: three URL formats, each holding
// one "%s" for the request hash, and the 11-character constant the service
// checks in that hash. Empty by default (no request is made); the constant
// is never logged. Safe from any thread.
void SetPublicIPSettings(const std::array<std::string, 3>& Endpoints, std::string_view Constant);
// The public address as the service answers it: the set endpoints in a
// random order, each asked at most once, the first answer that is an IPv4
// or IPv6 address (trimmed) taken; "" when none answers one or none is set.
// The hash is the lower-case hexadecimal MD5 of the day number (Unix time
// div 86400, UTC) followed by the constant.
std::string GetPublicIP();

}  // namespace net
