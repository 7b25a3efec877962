// Address lookups through the system's own resolver for callers that check
// host names (access lists, local-address and mail-domain checks). Sockets
// and network clients (unit NetAddressUnit; its other routines come with the
// HTTP client's address helpers).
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

}  // namespace net
