// The system's own DNS resolver: wire format, queries and server sets, the
// caches with the hosts file and the network back-off, and the parallel
// multi-request. Sockets and network clients.
#pragma once

#include "net/DnsCache.h"
#include "net/DnsMultiQuery.h"
#include "net/DnsQuery.h"
#include "net/DnsWire.h"
