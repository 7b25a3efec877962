// The socket layer's roads through the resolver once a server set is
// configured: host names of sockets, IPv6 addresses of host names, and
// address lists applied to host names.
#include <gtest/gtest.h>

#include <string>

#include "DnsTestPeers.h"
#include "LoopbackServer.h"
#include "net/DNSQueryUnit.h"
#include "net/NetAddressUnit.h"
#include "net/SocketsUnit.h"

namespace net {
namespace {

using namespace dnstest;

class DnsSocketBranch : public DnsTest {
 protected:
  void TearDown() override {
    SetDefaultIPv6(false);
    DnsTest::TearDown();
  }
};

std::string Dotted(uint32_t Address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &Address, text, sizeof(text));
  return text;
}

const std::vector<std::string> kRecords = {
    "--host-record=svc.test,127.0.0.1", "--host-record=v6.test,::1",
    "--host-record=a.test,192.0.2.1",   "--host-record=only6.test,2001:db8::1",
    "--cname=alias.test,a.test",
    "--cname=alias6.test,only6.test",  // an answer without A records
};

TEST_F(DnsSocketBranch, HostNamesGoThroughTheConfiguredServers) {
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", kRecords);
  // Without a server set: the operating system (literals and localhost only).
  EXPECT_EQ(Dotted(ResolveHostV4("localhost")), "127.0.0.1");

  SetGlobalDnsProperties(MakeProperties(server.server()));
  EXPECT_EQ(Dotted(ResolveHostV4("a.test")), "192.0.2.1");
  EXPECT_EQ(Dotted(ResolveHostV4("alias.test")), "192.0.2.1");  // the address after the CNAME
  EXPECT_EQ(ResolveHostV4("only6.test"), 0u);
  EXPECT_EQ(ResolveHostV4("missing.test"), 0u);
  EXPECT_EQ(Dotted(ResolveHostV4("localhost", true)), "127.0.0.1");

  nettest::TcpServer peer([](int fd, const std::atomic<bool>&) { nettest::SendBytes(fd, "hi"); });
  ASSERT_TRUE(peer.ok());
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("svc.test", "", peer.port()), 0);
  EXPECT_EQ(socket.GetRemoteAddress(), "127.0.0.1");

  // The alternate set wins over the global one where users pick a set.
  Dnsmasq other;
  START_DNSMASQ(other, dir_, "127.0.0.3", {"--host-record=a.test,192.0.2.200"});
  SetAlternateDnsProperties(MakeProperties(other.server()));
  EXPECT_EQ(Dotted(ResolveHostV4("a.test")), "192.0.2.200");
  EXPECT_EQ(LookupARecord("a.test"), "192.0.2.1");  // the global set
}

// With IPv6DnsServers set, an IPv6-allowed socket asks that server for the
// host's IPv6 address; by the server order it is asked only when the
// global set holds no servers.
TEST_F(DnsSocketBranch, IPv6AddressOfAHostName) {
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", kRecords);
  nettest::TcpServer peer6([](int fd, const std::atomic<bool>&) { nettest::SendBytes(fd, "6"); },
                           true);
  ASSERT_TRUE(peer6.ok());

  EXPECT_EQ(ResolveIPv6Address("v6.test"), "");  // no IPv6 servers: nothing asked
  SetIPv6DnsServers(server.server());
  EXPECT_EQ(ResolveIPv6Address("v6.test"), "");  // no global set: its configuration, empty
  SetGlobalDnsProperties(MakeProperties(""));
  EXPECT_EQ(ResolveIPv6Address("v6.test"), "::1");
  EXPECT_EQ(ResolveIPv6Address("a.test"), "");  // NODATA
  EXPECT_EQ(ResolveIPv6Address("missing.test"), "");

  SetDefaultIPv6(true);
  TCustomWinSocket socket;
  ASSERT_EQ(socket.Connect("v6.test", "", peer6.port()), 0);
  EXPECT_TRUE(socket.IPv6());
  EXPECT_EQ(socket.GetRemoteAddress(), "::1");

  // A host without an IPv6 address goes over IPv4 (through the operating
  // system: the global set holds no servers).
  nettest::TcpServer peer4([](int fd, const std::atomic<bool>&) { nettest::SendBytes(fd, "4"); });
  ASSERT_TRUE(peer4.ok());
  TCustomWinSocket v4;
  ASSERT_EQ(v4.Connect("localhost", "", peer4.port()), 0);
  EXPECT_FALSE(v4.IPv6());
}

TEST_F(DnsSocketBranch, AddressListsWithHostNames) {
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", kRecords);
  SetGlobalDnsProperties(MakeProperties(server.server()));
  struct Case {
    std::string address;
    std::string patterns;
    bool match;
  } cases[] = {
      {"a.test", "10.0.0.0/8; 192.0.2.0/24", true},
      {"a.test", "192.0.2.1", true},
      {"alias.test", " ;192.0.2.*;", true},
      {"a.test", "10.*.*.*", false},
      {"only6.test", "0.0.0.0;0.0.0.0/0", false},  // no A record matches nothing
      {"alias6.test", "0.0.0.0;0.0.0.0/0", false},
      {"missing.test", "0.0.0.0/0", false},
      {"192.0.2.1", "192.0.2.1-5", true},  // an address is not looked up
      {"", "0.0.0.0/0", false},
      {"192.0.2.1", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchIPAddressList(c.address, c.patterns), c.match) << c.address << " " << c.patterns;
  EXPECT_EQ(LookupARecord("a.test"), "192.0.2.1");
  EXPECT_EQ(LookupARecord("only6.test"), "");
  EXPECT_EQ(LookupARecord("alias6.test"), "");
  EXPECT_EQ(LookupARecord("missing.test"), "");
}

}  // namespace
}  // namespace net
