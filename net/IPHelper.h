// Host network information: the name servers of the host's resolver
// configuration. Sockets and network clients (unit IPHelper; its other
// routines come with the HTTP client's address helpers).
#pragma once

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

}  // namespace net
