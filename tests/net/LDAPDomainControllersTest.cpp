// The directory servers of a domain from SRV records: dnsmasq on 127.0.0.2
// for the real answers, a scripted server for answers that mix in other
// records, refused owners, the "no service" target and equal priorities.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DnsTestPeers.h"
#include "net/LDAPUnit.h"

namespace {

using namespace dnstest;
using Targets = std::vector<std::string>;

class LdapDomainControllers : public DnsTest {};

// The fields follow the order of SRV record data: priority, weight, port, target. The weight is
// 100 throughout, so only the priority can put one target before another.
std::string SrvData(uint16_t Priority, const std::string& Target) {
  return U16(Priority) + U16(100) + U16(389) + WireName(Target);
}

TEST_F(LdapDomainControllers, TargetsOfDnsmasqByPriority) {
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2",
                {"--srv-host=_ldap._tcp.dc._msdcs.corp.test,dc-ten.corp.test,389,10",
                 "--srv-host=_ldap._tcp.dc._msdcs.corp.test,dc-zero.corp.test,389,0",
                 "--srv-host=_ldaps._tcp.dc._msdcs.corp.test,secure.corp.test,636,5"});
  net::SetGlobalDnsProperties(MakeProperties(server.server(), false));
  EXPECT_EQ((Targets{"dc-zero.corp.test", "dc-ten.corp.test"}),
            net::FindDomainControllers("corp.test", false));
  // The closing dot of a fully qualified name changes nothing in the answer.
  EXPECT_EQ((Targets{"dc-zero.corp.test", "dc-ten.corp.test"}),
            net::FindDomainControllers("corp.test.", false));
  EXPECT_EQ((Targets{"secure.corp.test"}), net::FindDomainControllers("corp.test", true));
  EXPECT_TRUE(net::FindDomainControllers("missing.test", false).empty());  // NXDOMAIN
  EXPECT_TRUE(net::FindDomainControllers("bad..name", false).empty());
}

TEST_F(LdapDomainControllers, OnlySrvTargetsTheWalkAcceptsInShuffledOrder) {
  // Record type 1 is an IPv4 address and 33 is SRV. Pointer(12) is a compressed name that refers
  // to the question, which starts right after the 12-byte DNS header, so those records belong to
  // the name asked for.
  ScriptedDns server("127.0.0.3", [&](const std::string& Request, bool) {
    return std::vector<DnsReply>{
        {Respond(Request, 0,
                 {Record(Pointer(12), 1, 60, IPv4Bytes("192.0.2.1")),
                  Record(Pointer(12), 33, 60, SrvData(5, "b.mixed.test")),
                  Record(WireName("other.test"), 33, 60, SrvData(0, "refused.mixed.test")),
                  Record(Pointer(12), 33, 60, SrvData(5, "c.mixed.test")),
                  Record(Pointer(12), 33, 60, SrvData(0, "")),  // "." : no service there
                  Record(Pointer(12), 33, 60, SrvData(1, "first.mixed.test")),
                  Record(Pointer(12), 33, 60, SrvData(5, "a.mixed.test"))})}};
  });
  ASSERT_TRUE(server.ok());
  // The scripted server is the alternate one and the global setting names another address, so the
  // request count at the end also shows that the alternate server gets the queries.
  net::SetAlternateDnsProperties(MakeProperties(server.server(), false));
  net::SetGlobalDnsProperties(MakeProperties("127.0.0.1:9", false, 1));
  std::map<std::string, int> second;
  for (int run = 0; run < 60; ++run) {
    const Targets targets = net::FindDomainControllers("mixed.test", false);
    // Seven records come in; the address, the one owned by other.test and the one with the root
    // target drop out, which leaves four.
    ASSERT_EQ(4u, targets.size());
    EXPECT_EQ("first.mixed.test", targets[0]);
    EXPECT_EQ((std::set<std::string>{"a.mixed.test", "b.mixed.test", "c.mixed.test"}),
              std::set<std::string>(targets.begin() + 1, targets.end()));
    ++second[targets[1]];
  }
  // each of the three equal ones comes second some of the time
  EXPECT_EQ(3u, second.size());
  // One request for each run: the 60-second lifetime of the records does not make a later call
  // reuse an earlier answer.
  EXPECT_EQ(60, server.udp_requests());
}

}  // namespace
