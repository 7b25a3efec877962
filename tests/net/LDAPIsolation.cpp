// The LDAP client of this test program reads no LDAP configuration of the
// machine (/etc/ldap/ldap.conf, ~/.ldaprc, LDAP* variables): libldap reads
// them once, at its first use, which comes after this.
#include <gtest/gtest.h>

#include "tests/net/SlapdPeer.h"

namespace {

class LdapIsolation : public ::testing::Environment {
 public:
  void SetUp() override { ldaptest::IsolateLDAPClientConfig(); }
};

::testing::Environment* const kLdapIsolation =
    ::testing::AddGlobalTestEnvironment(new LdapIsolation);

}  // namespace
