// The LDAP client: the driver over the LDAP client library and the
// operations over it (connections, searches with paging, changes, LDIF in
// both directions, DN values, directory servers from DNS). Sockets and
// network clients.
#pragma once

#include "net/LDAPDriver.h"
#include "net/LDAPLdif.h"
#include "net/LDAPOperations.h"
