// Server sets and the host's resolver configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DnsTestPeers.h"
#include "net/DNSQueryUnit.h"
#include "net/IPHelper.h"
#include "tests/support/TempDir.h"

namespace net {
namespace {

using dnstest::DnsTest;

// The lock is held across the count and the reads, so the index bound and the copied names come
// from one state of the set.
std::vector<std::string> ServersOf(TDNSQueryProperties& Properties) {
  std::vector<std::string> servers;
  Properties.Lock();
  for (int32_t i = 0; i < Properties.ServerCount(); ++i) servers.push_back(Properties.GetServer(i));
  Properties.Unlock();
  return servers;
}

TEST(DnsProperties, ServerListTokens) {
  // Twenty well-formed servers go in and the test expects the first sixteen in order, so entries
  // past the sixteenth are dropped rather than failing the whole list.
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "10.0.0." + std::to_string(i) + ";";
  std::vector<std::string> first16;
  for (int i = 1; i <= 16; ++i) first16.push_back("10.0.0." + std::to_string(i));
  // Servers of 20 bytes each ("[2001:db8::NNNN]:53"), 12 of them, one more
  // reaching past byte 255: it is cut there and dropped, not kept as
  // "[2001:db8:".
  std::string long_list;
  std::vector<std::string> whole;
  // The size is tested after each append: twelve servers with their semicolons make 12 * 20 = 240
  // bytes and belong to the expected list, while the thirteenth brings it to 260 and does not.
  for (int i = 0; i < 13; ++i) {
    const std::string server = "[2001:db8::" + std::to_string(1000 + i) + "]:53";
    long_list += server + ";";
    if (long_list.size() <= 255) whole.push_back(server);
  }
  // Blanks, tabs and line ends around an entry are trimmed, entries with nothing left are skipped,
  // and a port stays part of the server's text.
  struct Case {
    std::string list;
    std::vector<std::string> servers;
  } cases[] = {
      {"127.0.0.2:5353; \t;127.0.0.3", {"127.0.0.2:5353", "127.0.0.3"}},
      {"  ns.test ;\r\n[::1]:53;;", {"ns.test", "[::1]:53"}},
      {"", {}},
      {twenty, first16},
      {long_list, whole},
  };
  for (const Case& c : cases) {
    TDNSQueryProperties properties;
    properties.SetServers(c.list, 2, 1, nullptr, false);
    EXPECT_EQ(ServersOf(properties), c.servers) << c.list;
  }
  // Checks the test data itself: if the server text changed length, the cut at byte 255 would fall
  // elsewhere and the last case would no longer test it.
  EXPECT_EQ(whole.size(), 12u);
}

TEST(DnsProperties, DefaultsAndSettings) {
  TDNSQueryProperties properties;
  EXPECT_EQ(properties.ServerCount(), 0);
  EXPECT_EQ(properties.Retries(), 0);
  EXPECT_EQ(properties.TimeOut(), 0);
  EXPECT_EQ(properties.CurrentServer(), 0);
  EXPECT_EQ(properties.CacheObject(), nullptr);
  auto cache = CreateDnsCacheObject();
  // The index is set while the list is still empty, so it is not checked against the server count
  // at this point.
  properties.SetCurrentServer(1);
  properties.SetServers("a;b", 5, 2, cache, true);
  EXPECT_EQ(properties.TimeOut(), 5);
  EXPECT_EQ(properties.Retries(), 2);
  EXPECT_TRUE(properties.UseCache());
  EXPECT_EQ(properties.CacheObject(), cache);
  EXPECT_EQ(properties.CurrentServer(), 1);  // kept by SetServers
  // Freeing clears the caller's variable, so the comparison with the set's cache has to come
  // before it. Only the caller's hold ends here.
  EXPECT_TRUE(FreeDnsCacheObject(cache));
  EXPECT_EQ(cache, nullptr);
  EXPECT_NE(properties.CacheObject(), nullptr);  // the set still holds it
}

// The keyword matches in either case, but only as the whole first word of a line. One address is
// taken per line and a zone such as "%eth0" is cut off; if nothing remains, the line is skipped. A
// last line without a line end still counts.
TEST(DnsResolverConfiguration, NameServerLines) {
  struct Case {
    std::string text;
    std::string servers;
  } cases[] = {
      {"nameserver 10.0.0.1\n#nameserver 10.0.0.2\nnameserver fe80::1%eth0\n", "10.0.0.1;fe80::1;"},
      {"search nameserver.example.com\ndomain nameserver\n", ""},
      {"; nameserver 10.9.9.9\nnameserver 10.0.0.3 ; comment\n", "10.0.0.3;"},
      {"  NameServer\t10.0.0.4\r\noptions ndots:2\n", "10.0.0.4;"},
      {"nameserver\nnameserver %eth0\nnameserver 10.0.0.5", "10.0.0.5;"},
      {"nameserver 10.0.0.6 10.0.0.7\nnameservers 10.0.0.8\n", "10.0.0.6;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseResolvConf(c.text), c.servers) << c.text;
}

class DnsResolverFiles : public DnsTest {};

TEST_F(DnsResolverFiles, GetDnsServersReadsTheConfiguredFile) {
  const std::string path = dir_.file("resolv.conf");
  quilltest::WriteFileBytes(path,
                            "nameserver 10.0.0.1\n# nameserver 10.0.0.2\n"
                            "nameserver fe80::1%eth0\n");
  SetDnsSystemFiles(path, quilltest::ResolverIsolation::Hosts());
  EXPECT_EQ(GetDnsServers(), "10.0.0.1;fe80::1;");
  // A file that cannot be found is treated as a configuration without servers, not as an error.
  SetDnsSystemFiles(dir_.file("missing"), quilltest::ResolverIsolation::Hosts());
  EXPECT_EQ(GetDnsServers(), "");
}

TEST_F(DnsResolverFiles, DefaultPathsAndTheTestRun) {
  // While the default paths are in force only the path getters are called. Anything that reads the
  // files belongs after the next SetDnsSystemFiles call, or the result would depend on the host.
  SetDnsSystemFiles("", "");
  EXPECT_EQ(DnsResolvConfPath(), "/etc/resolv.conf");
  EXPECT_EQ(DnsHostsPath(), "/etc/hosts");
  // This program's environment puts empty files in their place, so a query
  // without a server set has no server to ask.
  SetDnsSystemFiles(quilltest::ResolverIsolation::ResolvConf(),
                    quilltest::ResolverIsolation::Hosts());
  EXPECT_EQ(GetDnsServers(), "");
  TDnsQuery query;
  EXPECT_FALSE(query.LookupA("nothing.test"));
  EXPECT_EQ(query.Server(), "");
}

}  // namespace
}  // namespace net
