// Address helpers and host network information: connection checks, mail
// domains, DNS answers as text, block lists and reverse names against
// dnsmasq and a scripted name server, the public address against loopback
// responders, and the interface routines inside a private network
// namespace of a child run.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DnsTestPeers.h"
#include "HttpTestPeers.h"
#include "crypto/MD5Digests.h"
#include "net/IPHelper.h"
#include "net/NetAddressUnit.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestPki.h"

namespace {

using dnstest::Dnsmasq;
using dnstest::DnsTest;

// A finished TCP handshake is enough for true: NeverAnswer sends nothing, and the check still
// succeeds. The refused port gives false, and so does an empty host, even though the port passed
// with it is listening.
TEST(NetAddressTest, CanConnectNeedsAFinishedConnect) {
  nettest::TcpServer listening(nettest::NeverAnswer);
  nettest::RefusedPort closed;
  ASSERT_TRUE(listening.ok());
  EXPECT_TRUE(net::CanConnect("127.0.0.1", listening.port(), 2000));
  EXPECT_FALSE(net::CanConnect("127.0.0.1", closed.port(), 2000));
  EXPECT_FALSE(net::CanConnect("", listening.port(), 2000));
}

TEST(NetAddressTest, FormatMACAddress) {
  // The length 6 is needed because the fourth byte is zero; built from the literal alone, the
  // string would end after three bytes.
  EXPECT_EQ(net::FormatMACAddress(std::string("\x02\x11\xA0\x00\xff\x0b", 6)), "02-11-A0-00-FF-0B");
  EXPECT_EQ(net::FormatMACAddress(std::string(6, '\0')), "00-00-00-00-00-00");
  // Five bytes are no hardware address, so the result is empty and not a shorter formatted text.
  EXPECT_EQ(net::FormatMACAddress("12345"), "");
}

class NetAddressDnsTest : public DnsTest {
 protected:
  // A skip raised inside this helper ends only the helper, so each test checks IsSkipped() right
  // after the call and returns before it queries anything.
  void StartServer() {
    START_DNSMASQ(
        dnsmasq_, dir_, "127.0.0.2",
        {"--mx-host=mail.test,mx1.test,10", "--mx-host=mail.test,mx2.test,20",
         "--host-record=mx1.test,127.0.0.3", "--host-record=mx2.test,127.0.0.1",
         "--host-record=a.test,192.0.2.1", "--host-record=six.test,2001:db8::5",
         "--cname=alias.test,a.test", "--txt-record=txt.test,some text",
         "--srv-host=_ldap._tcp.srv.test,ldap.test,389,1,2",
         "--naptr-record=naptr.test,10,20,U,E2U+sip,!^.*$!sip:x@test!,.",
         "--host-record=local.test,127.0.0.1", "--host-record=2.0.0.127.bl1.test,127.0.0.2",
         "--host-record=2.0.0.127.bl2.test,127.0.0.2",
         "--txt-record=2.0.0.127.bl2.test,listed in two",
         "--host-record=2.0.0.127.bl4.test,127.0.0.4"});
    // The net functions under test take no server argument; these global properties are what leads
    // their queries to this dnsmasq.
    net::SetGlobalDnsProperties(dnstest::MakeProperties(dnsmasq_.server(), false));
  }
  Dnsmasq dnsmasq_;
};

TEST_F(NetAddressDnsTest, CheckMailDomain) {
  StartServer();
  if (IsSkipped()) return;
  nettest::TcpServer smtp(nettest::NeverAnswer);
  nettest::RefusedPort closed;
  ASSERT_TRUE(smtp.ok());
  struct Case {
    const char* address;
    const char* expected_ip;
    bool test_connect;
    uint16_t port;
    bool result;
  };
  const Case cases[] = {
      {"user@mail.test", "", false, 0, true},
      {"User <user@MAIL.test>", "127.0.0.1", false, 0, true},  // the second exchange
      {"user@mail.test", "127.0.0.3", false, 0, true},
      {"user@mail.test", "192.0.2.9", false, 0, false},
      {"user@nowhere.test", "", false, 0, false},  // name error
      {"no domain", "", false, 0, true},
      {"no domain", "127.0.0.1", false, 0, false},
      // mx1 (127.0.0.3) refuses, mx2 (127.0.0.1) accepts.
      {"user@mail.test", "", true, smtp.port(), true},
      {"user@mail.test", "", true, closed.port(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::CheckMailDomain(c.address, c.expected_ip, c.test_connect, c.port, 2000),
              c.result)
        << c.address << " " << c.expected_ip << " " << c.test_connect;
}

TEST_F(NetAddressDnsTest, DnsQueryText) {
  StartServer();
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    int32_t type;
    const char* text;
  };
  // The SRV text puts priority, weight and port before the target, while the dnsmasq option starts
  // with target and port: "ldap.test,389,1,2" becomes "1 2 389 ldap.test". The NAPTR replacement
  // is the root name, which prints as nothing and leaves the space before the line end.
  const Case cases[] = {
      {"a.test", net::DnsTypeA, "192.0.2.1\r\n"},
      {"alias.test", net::DnsTypeA, "a.test\r\n192.0.2.1\r\n"},
      {"mail.test", net::DnsTypeMX, "10 mx1.test\r\n20 mx2.test\r\n"},
      {"txt.test", net::DnsTypeTXT, "some text\r\n"},
      {"six.test", net::DnsTypeAAAA, "2001:db8::5\r\n"},
      {"_ldap._tcp.srv.test", net::DnsTypeSRV, "1 2 389 ldap.test\r\n"},
      {"naptr.test", net::DnsTypeNAPTR, "10 20 U E2U+sip !^.*$!sip:x@test! \r\n"},
      {"nowhere.test", net::DnsTypeA, ""},
      {"", net::DnsTypeA, ""},
  };
  // Lines in the server's answer order, compared as sorted lists.
  const auto sorted_lines = [](const std::string& Text) {
    std::vector<std::string> lines;
    // For "10 mx1.test\r\n20 mx2.test\r\n" the first end is 11 and the next start 13; the second
    // end is 24 and start becomes 26, the size, so the final line break adds no empty entry.
    // Without a line break, the rest of the text is the last line.
    for (size_t start = 0; start < Text.size();) {
      const size_t end = Text.find("\r\n", start);
      lines.push_back(Text.substr(start, end - start));
      start = end == std::string::npos ? Text.size() : end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (const Case& c : cases) {
    const std::string text = net::DnsQueryText(c.name, c.type);
    EXPECT_EQ(sorted_lines(text), sorted_lines(c.text)) << c.name;
    // The sorted comparison cannot tell whether the last line break is there, so it is checked on
    // its own.
    EXPECT_TRUE(text.empty() || text.substr(text.size() - 2) == "\r\n") << c.name;
  }
}

TEST_F(NetAddressDnsTest, BlockListOrderAndReasons) {
  StartServer();
  if (IsSkipped()) return;
  struct Case {
    const char* ip;
    const char* zone_list;
    const char* zone;
    const char* pattern;
    bool passes;
    const char* reason;  // Reason afterwards (it starts as "unchanged")
  };
  const Case cases[] = {
      {"127.0.0.2", "1:bl1.test\nbl2.test;spam source", "", "", true, "unchanged"},
      {"127.0.0.2", "bl2.test;spam source\n1:bl1.test", "", "", false, "spam source"},
      {"127.0.0.2", "# a comment\n\n  x:bl3.test\nbl2.test,1", "", "", false, "listed in two"},
      {"127.0.0.2", "bl1.test // the first zone", "", "", false, "bl1.test"},
      {"127.0.0.2", "bl4.test;four", "", "^127\\.0\\.0\\.2$", true, "unchanged"},
      {"127.0.0.2", "bl4.test;four", "", "^127\\.0\\.0\\.4$", false, "four"},
      {"127.0.0.2", "", "bl1.test;not used", "", false, "unchanged"},
      {"127.0.0.2", "", "bl3.test", "", true, "unchanged"},
      {"127.0.0.9", "bl1.test\nbl2.test", "", "", true, "unchanged"},
      {"", "bl1.test", "", "", true, "unchanged"},
  };
  for (const Case& c : cases) {
    // Set afresh for each row, so that a reason written by an earlier row cannot pass for this
    // one's.
    std::string reason = "unchanged";
    EXPECT_EQ(net::DnsBlockListCheck(c.ip, reason, c.zone_list, c.zone, c.pattern), c.passes)
        << c.zone_list << c.zone;
    EXPECT_EQ(reason, c.reason) << c.zone_list << c.zone;
  }
}

TEST_F(NetAddressDnsTest, IsLocalAddress) {
  StartServer();
  if (IsSkipped()) return;
  struct Case {
    const char* text;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"::1", true},           {"0:0::1", true},
      {"local.test", true},  {"a.test", false},       {"nowhere.test", false},
      {"192.0.2.77", false}, {"2001:db8::77", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(net::IsLocalAddress(c.text), c.local) << c.text;
}

class NetReverseTest : public DnsTest {};

TEST_F(NetReverseTest, ReverseLookupName) {
  using namespace dnstest;
  // Every question gets two PTR records (type 12). Pointer(12) refers back to the question's name,
  // which starts right after the 12-byte DNS header.
  ScriptedDns server("127.0.0.2", [](const std::string& Request, bool) {
    return std::vector<DnsReply>{{Respond(Request, 0,
                                          {Record(Pointer(12), 12, 60, WireName("first.test")),
                                           Record(Pointer(12), 12, 60, WireName("last.test"))})}};
  });
  ASSERT_TRUE(server.ok());
  net::SetGlobalDnsProperties(MakeProperties(server.server(), false));
  struct Case {
    const char* address;
    bool result;
    const char* name;
    int requests;  // questions the server got so far
  };
  const Case cases[] = {
      {"192.168.1.7", true, "192.168.1.7", 0},
      {"10.1.2.3", true, "10.1.2.3", 0},
      {"172.31.0.1", true, "172.31.0.1", 0},
      {"127.0.0.1", true, "127.0.0.1", 0},
      {"::1", true, "::1", 0},
      {"", true, "", 0},
      {"172.15.0.1", true, "last.test", 1},
      {"172.32.0.1", true, "last.test", 2},
  };
  for (const Case& c : cases) {
    // Starts as "x" so that the row with the empty address shows the name being overwritten with
    // an empty one.
    std::string name = "x";
    EXPECT_EQ(net::ReverseLookupName(c.address, name), c.result) << c.address;
    EXPECT_EQ(name, c.name) << c.address;
    EXPECT_EQ(server.udp_requests(), c.requests) << c.address;
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find(WireName("1.0.15.172.in-addr.arpa")), std::string::npos);
  EXPECT_TRUE(net::HasReverseName("172.15.0.1"));
}

// ---------------------------------------------------------------------------
// The public address

class PublicIPTest : public ::testing::Test {
 protected:
  // The settings are global to the process; clearing them keeps later tests from asking endpoints
  // that are gone by then.
  void TearDown() override { net::SetPublicIPSettings({}, ""); }
};

TEST_F(PublicIPTest, EachEndpointAtMostOnceUntilAnAddress) {
  const std::string constant = "0123456789a";
  // The hash covers the number of whole days since the epoch followed by the constant: at second
  // 172805 the day is 2 and the hashed text "20123456789a".
  const std::string hash =
      crypto::MD5OfString(std::to_string(int64_t(::time(nullptr)) / 86400) + constant, true);
  // Two endpoints answer no address; the third answers one when the hash is
  // right.
  const auto script = [&](std::string Answer) {
    // Answer and hash are captured by value because the returned handler outlives this call. A
    // request line with any other hash gets a 403, which the caller sees as an endpoint without an
    // address.
    return [Answer, hash](int, const httptest::SeenRequest& Request) {
      if (httptest::RequestLine(Request.head) !=
          "GET /rpc/getmyip.php?securityhash=" + hash + " HTTP/1.1")
        return httptest::Send(httptest::Response(403, "", "", "Forbidden"));
      return httptest::Send(httptest::Response(200, Answer));
    };
  };
  httptest::ScriptedHttp first(script("not an address"));
  httptest::ScriptedHttp second(script("  \r\n"));
  httptest::ScriptedHttp third(script(" 203.0.113.7\r\n"));
  ASSERT_TRUE(first.ok() && second.ok() && third.ok());
  // The %s stays in the URL; GetPublicIP puts the hash there.
  const auto format = [](const httptest::ScriptedHttp& Server) {
    return Server.url("/rpc/getmyip.php?securityhash=%s");
  };
  EXPECT_EQ(net::GetPublicIP(), "");  // nothing set: nothing asked
  net::SetPublicIPSettings({format(first), format(second), format(third)}, constant);
  // Only the third endpoint ends a search, so its count grows by exactly one per call, and the
  // others by at most one. If all orders are equally likely, it comes first in a third of the
  // calls, and in all twelve about once in 531441 runs.
  for (int round = 1; round <= 12; ++round) {
    EXPECT_EQ(net::GetPublicIP(), "203.0.113.7");
    EXPECT_EQ(third.request_count(), round);
    EXPECT_LE(first.request_count(), round);
    EXPECT_LE(second.request_count(), round);
  }
  // The order is random: over twelve rounds some asked the others first.
  EXPECT_GT(first.request_count() + second.request_count(), 0);
  net::SetPublicIPSettings({format(first), format(second), ""}, constant);
  // The counts run on from the rounds above, so the check compares with this snapshot: with no
  // address found, both endpoints are asked once and the empty entry is passed over.
  const int before = first.request_count() + second.request_count();
  EXPECT_EQ(net::GetPublicIP(), "");
  EXPECT_EQ(first.request_count() + second.request_count(), before + 2);
  // The third endpoint would answer an address, but the other constant gives another hash and thus
  // a 403.
  net::SetPublicIPSettings({format(third), "", ""}, "wrongconstx");
  EXPECT_EQ(net::GetPublicIP(), "");
}

// ---------------------------------------------------------------------------
// Interfaces, in a network namespace of a child run

// Runs in the child: a private network namespace with lo (and the alias
// lo:1) and a veth pair whose first end has a chosen hardware address and
// documentation addresses. Nothing is sent to them.
TEST(InterfacesChild, DISABLED_InNamespace) {
  // The DISABLED_ prefix keeps this out of ordinary runs; the variable also stops it when someone
  // runs the disabled tests directly, outside the child.
  if (std::getenv("QUILL_INTERFACES_CHILD") == nullptr) GTEST_SKIP() << "runs as a child only";
  // Must come before the commands: the ip processes inherit the new namespace, so their changes
  // leave the host's interfaces alone.
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  // The nodad flag skips duplicate address detection, so the IPv6 address is usable at once. Both
  // veth ends are brought up because a veth has no carrier while its peer is down.
  const std::vector<std::vector<std::string>> commands = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "addr", "add", "127.0.0.5/8", "dev", "lo", "label", "lo:1"},
      {"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"},
      {"ip", "link", "set", "veth0", "address", "02:11:22:33:44:55"},
      {"ip", "addr", "add", "192.0.2.10/24", "dev", "veth0"},
      {"ip", "-6", "addr", "add", "2001:db8::10/64", "dev", "veth0", "nodad"},
      {"ip", "link", "set", "veth0", "up"},
      {"ip", "link", "set", "veth1", "up"},
  };
  for (const auto& command : commands) {
    const quilltest::ToolResult run = quilltest::RunTool(command);
    if (run.ExitCode != 0) GTEST_SKIP() << "cannot set up the namespace: " << run.Err;
  }
  int32_t length = 0;
  ASSERT_NE(net::GetInterfaceList(length), nullptr);
  // The length is in bytes, not entries. The three entries are lo, lo:1 and veth0; veth1 has no
  // IPv4 address and is missing from the list.
  EXPECT_EQ(length, int32_t(3 * sizeof(ifreq)));
  EXPECT_EQ(net::GetLocalIPv4Addresses(), "127.0.0.1;127.0.0.5;192.0.2.10");
  EXPECT_EQ(net::GetFirstLocalIPv4(), "127.0.0.5");
  EXPECT_EQ(net::GetMACAddresses(), "02-11-22-33-44-55");
  EXPECT_TRUE(net::IsLocalAddress("192.0.2.10"));  // the last of the list
  EXPECT_TRUE(net::IsLocalAddress("127.0.0.5"));
  EXPECT_FALSE(net::IsLocalAddress("192.0.2.11"));
  EXPECT_TRUE(net::IsLocalAddress("2001:db8::10"));
  EXPECT_FALSE(net::IsLocalAddress("2001:db8::11"));
  ifreq request{};
  std::strcpy(request.ifr_name, "nosuch0");
  EXPECT_EQ(net::GetHardwareAddress(request), -1);
}

TEST(InterfacesTest, ListsInAPrivateNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // Starts this same program again for the one disabled test, so that the namespace change ends
  // with the child and does not reach the other tests here.
  const quilltest::ChildResult run = quilltest::RunChild(
      {quilltest::SelfPath(),
       {"--gtest_filter=InterfacesChild.DISABLED_InNamespace", "--gtest_also_run_disabled_tests"},
       {{"QUILL_INTERFACES_CHILD", "1"}},
       ""},
      30000);
  // Checked before the exit code, because a skipped test also exits with 0.
  if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << run.output;
  EXPECT_EQ(run.ExitCode(), 0) << run.output;
  // An exit code of 0 alone could also mean that the filter matched nothing; this line proves that
  // the test ran.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
