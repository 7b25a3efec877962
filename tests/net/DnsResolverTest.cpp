// Lookups against real name servers (dnsmasq on 127.0.0.2 and 127.0.0.3)
// and a scripted one for what a real server will not send: the typed
// lookups, the TCP retry, the server order, and the answer checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaresCheck.h"
#include "DnsCrossCheck.h"
#include "DnsTestPeers.h"
#include "net/DNSQueryUnit.h"

namespace net {
namespace {

using namespace dnstest;

class DnsResolver : public DnsTest {
 protected:
  // A query asking Servers, without an answer cache.
  TDnsQuery& Query(const std::string& Servers, int32_t Seconds = 2, int32_t Retries = 1) {
    // Each call gives the same query object a set from MakeProperties, so a reference returned
    // earlier is redirected too. Tests that call this in a loop rely on the set starting at its
    // first server again. The cache stays off because the request counts would be wrong if an
    // answer came from memory.
    query_.SetProperties(MakeProperties(Servers, false, Seconds, Retries));
    return query_;
  }
  TDnsQuery query_;
};

// Options passed to dnsmasq. two.test has one address here; the typed lookup test adds its second
// through the hosts text.
const std::vector<std::string> kRecords = {
    "--host-record=a.test,192.0.2.1",
    "--host-record=two.test,192.0.2.11",
    "--host-record=six.test,2001:db8::6",
    "--host-record=dual.test,192.0.2.12,2001:db8::12",
    "--mx-host=mail.test,mx1.mail.test,10",
    "--mx-host=mail.test,mx2.mail.test,20",
    "--txt-record=txt.test,first,second",
    "--ptr-record=7.2.0.192.in-addr.arpa,seven.test",
    "--cname=alias.test,a.test",
    "--srv-host=_ldap._tcp.dc.test,dc1.dc.test,389,0,100",
    "--naptr-record=n.test,100,10,S,SIP+D2U,,_sip._udp.n.test",
};

TEST_F(DnsResolver, TypedLookupsAgainstDnsmasq) {
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", kRecords, "192.0.2.13 two.test\n");
  TDnsQuery& query = Query(server.server());

  ASSERT_TRUE(query.LookupA("a.test"));
  EXPECT_EQ(query.ResponseCode(), 0);
  EXPECT_EQ(query.AddressText(0), "192.0.2.1");
  EXPECT_EQ(CaresA(query.Response()), Decoded(query, DnsTypeA));

  ASSERT_TRUE(query.LookupA("two.test"));
  EXPECT_EQ(query.ARecordCount(), 2);
  EXPECT_EQ(CaresA(query.Response()), Decoded(query, DnsTypeA));

  ASSERT_TRUE(query.LookupAAAA("six.test"));
  EXPECT_EQ(query.IPv6AddressText(0), "2001:db8::6");
  EXPECT_EQ(CaresAAAA(query.Response()), Decoded(query, DnsTypeAAAA));

  ASSERT_TRUE(query.LookupMX("mail.test"));
  EXPECT_EQ(query.MXRecordCount(), 2);
  EXPECT_EQ(CaresMX(query.Response()), Decoded(query, DnsTypeMX));

  ASSERT_TRUE(query.LookupTXT("txt.test"));
  // The record holds two strings, "first" and "second", which are joined without a separator.
  EXPECT_EQ(query.Hostname(0), "firstsecond");
  EXPECT_EQ(CaresTXT(query.Response()), Decoded(query, DnsTypeTXT));

  ASSERT_TRUE(query.LookupPTR("192.0.2.7"));
  EXPECT_EQ(query.QuestionName(), "7.2.0.192.in-addr.arpa");
  EXPECT_EQ(query.QuestionType(), DnsTypePTR);
  EXPECT_EQ(query.Hostname(0), "seven.test");
  EXPECT_EQ(CaresPTR(query.Response(), "192.0.2.7"), Decoded(query, DnsTypePTR));

  ASSERT_TRUE(query.LookupA("alias.test"));
  // The answer section holds the CNAME first and the address second. Answer index and address
  // index therefore differ, and AnswerTag(1) translates the former into the latter.
  EXPECT_EQ(query.AnswerType(0), DnsTypeCNAME);
  EXPECT_EQ(query.Hostname(0), "a.test");
  EXPECT_EQ(query.AddressText(query.AnswerTag(1)), "192.0.2.1");
  EXPECT_EQ(CaresA(query.Response()), Decoded(query, DnsTypeA));

  ASSERT_TRUE(query.Lookup("_ldap._tcp.dc.test", DnsTypeSRV, false));
  EXPECT_EQ(query.Hostname(0), "dc1.dc.test");
  // The query itself keeps the target name; Decoded reads the numbers from the response bytes,
  // which gives "0 100 389 dc1.dc.test" for priority, weight, port and target.
  EXPECT_EQ(CaresSRV(query.Response()), Decoded(query, DnsTypeSRV));

  ASSERT_TRUE(query.Lookup("n.test", DnsTypeNAPTR, false));
  EXPECT_EQ(query.Hostname(0), "_sip._udp.n.test");
  EXPECT_EQ(CaresNAPTR(query.Response()), Decoded(query, DnsTypeNAPTR));
}

TEST_F(DnsResolver, NameErrorsAndEmptyAnswers) {
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", kRecords);
  TDnsQuery& query = Query(server.server());
  // A name error ends the lookup with true and the code.
  ASSERT_TRUE(query.LookupA("missing.test"));
  EXPECT_EQ(query.ResponseCode(), 3);
  EXPECT_EQ(query.ANCount(), 0);
  // NODATA: true for AAAA, false for A (the next server would be asked).
  ASSERT_TRUE(query.LookupAAAA("a.test"));
  EXPECT_EQ(query.ResponseCode(), 0);
  EXPECT_EQ(query.ANCount(), 0);
  EXPECT_FALSE(query.LookupA("six.test"));
  // The false from LookupA does not tell an empty answer from silence. This flag does: it is true
  // here and false after a lookup that no server answered.
  EXPECT_TRUE(query.ServerAnswered());
  // An invalid name is refused before anything is sent.
  EXPECT_FALSE(query.LookupA("a..test"));
  EXPECT_EQ(query.Request(), "");
}

// 60 addresses do not fit in 512 bytes: the UDP answer comes truncated and
// the same request goes again over TCP, with one length prefix.
TEST_F(DnsResolver, TruncatedAnswerIsAskedAgainOverTcp) {
  std::string hosts;
  // With a compressed owner name each A record takes 2 + 2 + 2 + 4 + 2 + 4 = 16 bytes, so the
  // records alone need 60 * 16 = 960.
  for (int i = 1; i <= 60; ++i) hosts += "10.0.1." + std::to_string(i) + " big.test\n";
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", {}, hosts);
  TDnsQuery& query = Query(server.server());
  ASSERT_TRUE(query.LookupA("big.test"));
  // The flag describes the last response, which is the complete one from TCP and not the truncated
  // one before it.
  EXPECT_FALSE(query.Truncated());
  EXPECT_EQ(query.ANCount(), 60);
  // The query stores 51 addresses at most. ANCount still reports all 60 answers, and those beyond
  // the store get the tag -1, as the last one does below.
  EXPECT_EQ(query.ARecordCount(), 51);
  EXPECT_EQ(query.AnswerTag(59), -1);
  // The retry over TCP leaves the query's own transport setting as it was.
  EXPECT_EQ(query.Transport(), stUDP);
  std::vector<std::string> expected = CaresA(query.Response());
  ASSERT_EQ(expected.size(), 60u);
  // CaresA returns all 60 addresses, while Decoded skips answers with a negative tag, so the
  // expected list is cut to the stored 51.
  expected.resize(51);
  EXPECT_EQ(Decoded(query, DnsTypeA), expected);
  EXPECT_GT(query.Response().size(), 512u);
}

TEST_F(DnsResolver, TcpAnswerInOneBytePieces) {
  // UDP gets an empty response with the TC bit (0x0200), TCP gets the address one byte at a time,
  // so the length prefix is split as well and the resolver has to keep reading until the message
  // is complete. Pointer(12) refers to the question's name, which starts right after the 12-byte
  // header.
  ScriptedDns server("127.0.0.2", [](const std::string& request, bool tcp) {
    const std::string answer =
        Respond(request, 0, {Record(Pointer(12), 1, 60, IPv4Bytes("192.0.2.77"))});
    if (!tcp) return std::vector<DnsReply>{{Respond(request, 0, {}, 0x0200)}};  // TC
    DnsReply reply{answer};
    reply.one_byte_pieces = true;
    return std::vector<DnsReply>{reply};
  });
  ASSERT_TRUE(server.ok());
  TDnsQuery& query = Query(server.server());
  ASSERT_TRUE(query.LookupA("pieces.test"));
  EXPECT_EQ(query.AddressText(0), "192.0.2.77");
  EXPECT_EQ(server.udp_requests(), 1);
  EXPECT_EQ(server.tcp_requests(), 1);
  // The TCP request is the UDP one, same ID, behind exactly one prefix.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], requests[1]);
  EXPECT_EQ(requests[1], query.Request());
}

// SERVFAIL or REFUSED from one server, an answer from the next: the lookup
// has the second server's data, which is then asked first.
TEST_F(DnsResolver, ServerOrderAndFailOver) {
  Dnsmasq good;
  START_DNSMASQ(good, dir_, "127.0.0.3", kRecords);
  // 2 is SERVFAIL and 5 is REFUSED. The scripted servers are created anew in each round, so their
  // request counts start at zero, while dnsmasq runs through both.
  for (uint16_t code : {2, 5}) {
    ScriptedDns failing("127.0.0.2", [code](const std::string& request, bool) {
      return std::vector<DnsReply>{{Respond(request, code)}};
    });
    ScriptedDns refusing("127.0.0.2", [](const std::string& request, bool) {
      return std::vector<DnsReply>{{Respond(request, 5)}};
    });
    ASSERT_TRUE(failing.ok() && refusing.ok());
    TDnsQuery& query = Query(failing.server() + ";" + refusing.server() + ";" + good.server());
    ASSERT_TRUE(query.LookupA("a.test")) << code;
    EXPECT_EQ(query.AddressText(0), "192.0.2.1");
    // The index counts from zero, so 2 is the third server.
    EXPECT_EQ(query.Properties()->CurrentServer(), 2);
    EXPECT_EQ(failing.udp_requests(), 1);
    EXPECT_EQ(refusing.udp_requests(), 1);
    // This lookup must use the same property set: another call of Query would replace it and lose
    // the remembered server.
    ASSERT_TRUE(query.LookupA("a.test"));
    EXPECT_EQ(failing.udp_requests(), 1);  // the third server was asked first
    EXPECT_EQ(refusing.udp_requests(), 1);
  }
}

TEST_F(DnsResolver, ServerThatDoesNotAnswerIsPassedOver) {
  Dnsmasq good;
  START_DNSMASQ(good, dir_, "127.0.0.3", kRecords);
  // An empty reply list means the request is received and counted but nothing is sent back, so
  // this server is passed over only when the wait runs out.
  ScriptedDns silent("127.0.0.2", [](const std::string&, bool) { return std::vector<DnsReply>{}; });
  nettest::RefusedPort closed;  // UDP on a port where nothing listens
  ASSERT_TRUE(silent.ok());
  TDnsQuery& query = Query(
      "127.0.0.1:" + std::to_string(closed.port()) + ";" + silent.server() + ";" + good.server(),
      1);
  ASSERT_TRUE(query.LookupA("a.test"));
  EXPECT_EQ(query.Properties()->CurrentServer(), 2);
  EXPECT_EQ(silent.udp_requests(), 1);
}

// What a real server does not send; each makes the exchange fail, so the
// second (real) server gives the answer.
TEST_F(DnsResolver, ResponsesThatFailTheChecks) {
  Dnsmasq good;
  START_DNSMASQ(good, dir_, "127.0.0.3", kRecords);
  const std::string evil = IPv4Bytes("203.0.113.66");
  // Each function builds its response from the request it receives, so the ID and question match
  // except where the case changes them.
  struct Case {
    std::string what;
    std::function<std::string(const std::string&)> make;
  } cases[] = {
      {"another ID",
       [&](const std::string& r) {
         std::string m = Respond(r, 0, {Record(Pointer(12), 1, 60, evil)});
         // Byte 1 is the low half of the ID; the XOR always changes it, whatever ID the request
         // had.
         m[1] = char(m[1] ^ 0x5A);
         return m;
       }},
      {"QR clear",
       [&](const std::string& r) {
         std::string m = Respond(r, 0, {Record(Pointer(12), 1, 60, evil)});
         // Byte 2 is the high byte of the flags, and its top bit is QR, which marks a response.
         m[2] = char(uint8_t(m[2]) & 0x7F);
         return m;
       }},
      {"another question",
       [&](const std::string& r) {
         return Header(IdOf(r), 0x8180, 1, 1) + Question("a.test.evil", 1) +
                Record(Pointer(12), 1, 60, evil);
       }},
      {"no question",
       [&](const std::string& r) {
         // With a question count of zero there is no earlier name to point to, so the owner name
         // is written out in full.
         return Header(IdOf(r), 0x8180, 0, 1) + Record(WireName("a.test"), 1, 60, evil);
       }},
      {"compression loop",
       [&](const std::string& r) {
         // The record starts where the request ends, for a.test at 12 + 8 + 4 = 24. Its name is
         // the label "z" followed by a pointer back to 24, so following it yields "z" again
         // without end.
         const uint16_t at = uint16_t(r.size());
         return Respond(r, 0, {"\x01z" + Pointer(at) + U16(1) + U16(1) + U32(60) + U16(4) + evil});
       }},
      {"forward pointer",
       [&](const std::string& r) {
         // The pointer takes two bytes at the end of the request and refers to the byte right
         // behind itself, for a.test from 24 to 26. Valid compression only points backwards.
         return Respond(r, 0,
                        {Pointer(uint16_t(r.size() + 2)) + WireName("a.test") + U16(1) + U16(1) +
                         U32(60) + U16(4) + evil});
       }},
      {"cut short", [&](const std::string& r) { return Respond(r, 0, {}).substr(0, 15); }},
      {"running past its end",
       [&](const std::string& r) {
         std::string m = Respond(r, 0, {Record(Pointer(12), 1, 60, evil)});
         // The message ends with a two-byte data length and four address bytes, so the fifth byte
         // from the end is the low half of that length. Changing it from 4 to 40 makes the data
         // claim 36 bytes more than the message has.
         m[m.size() - 5] = 40;
         return m;
       }},
  };
  for (const Case& c : cases) {
    ScriptedDns bad("127.0.0.2", [&](const std::string& request, bool) {
      return std::vector<DnsReply>{{c.make(request)}};
    });
    ASSERT_TRUE(bad.ok());
    TDnsQuery& query = Query(bad.server() + ";" + good.server());
    ASSERT_TRUE(query.LookupA("a.test")) << c.what;
    EXPECT_EQ(query.AddressText(0), "192.0.2.1") << c.what;
    // Exactly one record shows that nothing from the rejected response was left beside the real
    // answer.
    EXPECT_EQ(query.ARecordCount(), 1) << c.what;
    // One bad response is enough to move on; the same server is not asked again over UDP.
    EXPECT_EQ(bad.udp_requests(), 1) << c.what;
  }
}

// Sockets are connected to their server: a datagram from another port,
// even with the right ID and question, never reaches the resolver.
TEST_F(DnsResolver, DatagramFromAnotherPortIsIgnored) {
  ScriptedDns server("127.0.0.2", [](const std::string& request, bool) {
    DnsReply spoofed{Respond(request, 0, {Record(Pointer(12), 1, 60, IPv4Bytes("203.0.113.66"))})};
    spoofed.from_other_port = true;
    DnsReply real{Respond(request, 0, {Record(Pointer(12), 1, 60, IPv4Bytes("192.0.2.55"))})};
    // The delay makes the datagram from the other port arrive first, so a resolver that accepted
    // it would return 203.0.113.66.
    real.delay_ms = 50;
    return std::vector<DnsReply>{spoofed, real};
  });
  ASSERT_TRUE(server.ok());
  TDnsQuery& query = Query(server.server());
  ASSERT_TRUE(query.LookupA("spoof.test"));
  EXPECT_EQ(query.AddressText(0), "192.0.2.55");
}

// A query reused after an answered lookup keeps nothing of it when the next
// lookup gets no answer.
TEST_F(DnsResolver, EachLookupStartsClean) {
  ScriptedDns server("127.0.0.2", AnswerA("192.0.2.1", 60, "first"));
  ASSERT_TRUE(server.ok());
  TDnsQuery& query = Query(server.server(), 1);
  ASSERT_TRUE(query.LookupA("first.test"));
  // The script answers first.test but not this name. The same query object is used on purpose,
  // since leftovers can only show in a reused one.
  EXPECT_FALSE(query.LookupA("second.test"));
  EXPECT_EQ(query.Response(), "");
  EXPECT_EQ(query.ANCount(), 0);
  EXPECT_EQ(query.ARecordCount(), 0);
  // No address is stored any more, so index 0 is out of range, and the accessor gives a default
  // address instead of the earlier one.
  EXPECT_EQ(query.Address(0), TDnsAddress{});
  EXPECT_FALSE(query.ServerAnswered());
}

TEST_F(DnsResolver, IgnoreIDParsesTheSameBytes) {
  ScriptedDns server("127.0.0.2", [](const std::string& request, bool) {
    std::string m = Respond(request, 0, {Record(Pointer(12), 1, 60, IPv4Bytes("192.0.2.66"))});
    // Byte 0 is the high half of the ID, so the response is well formed apart from not matching
    // the request.
    m[0] = char(m[0] ^ 0x11);
    return std::vector<DnsReply>{{m}};
  });
  ASSERT_TRUE(server.ok());
  TDnsQuery& query = Query(server.server());
  EXPECT_FALSE(query.LookupA("id.test"));
  EXPECT_FALSE(query.ServerAnswered());
  // The rejected bytes stay readable after the failed lookup. They are copied so that the argument
  // to ProcessResponse does not refer to the query's own response while that is being set.
  const std::string received = query.Response();
  ASSERT_FALSE(received.empty());
  // The first argument turns off the ID comparison, and the bytes that failed above now parse to
  // their address.
  EXPECT_TRUE(query.ProcessResponse(true, received));
  EXPECT_EQ(query.AddressText(0), "192.0.2.66");
}

TEST_F(DnsResolver, ServerGivenByHostNameIsFoundThroughTheSystem) {
  ScriptedDns server("127.0.0.1", AnswerA("192.0.2.99", 60));
  ASSERT_TRUE(server.ok());
  // The set that names its server by host name is also the process-wide
  // one: the name must not be asked through the set itself.
  const auto properties = MakeProperties("localhost:" + std::to_string(server.port()), false);
  SetGlobalDnsProperties(properties);
  TDnsQuery query;
  query.SetProperties(properties);
  ASSERT_TRUE(query.LookupA("byname.test"));
  EXPECT_EQ(query.AddressText(0), "192.0.2.99");
  // A single request proves that only byname.test was asked here; looking up "localhost" through
  // the set would have added another.
  EXPECT_EQ(server.udp_requests(), 1);
}

TEST_F(DnsResolver, LogLines) {
  // The callback is passed as a plain function, so its lambda cannot capture anything and reaches
  // the local vector through this static pointer.
  static std::vector<std::string>* lines = nullptr;
  std::vector<std::string> captured;
  lines = &captured;
  SetDnsLogCallback([](const char* text) {
    lines->push_back(text);
    return true;
  });
  EXPECT_TRUE(DnsLog("hello"));
  Dnsmasq server;
  START_DNSMASQ(server, dir_, "127.0.0.2", kRecords);
  nettest::RefusedPort closed;
  TDnsQuery& query = Query(server.server());
  ASSERT_TRUE(query.LookupA("a.test"));
  query.SetProperties(MakeProperties("127.0.0.1:" + std::to_string(closed.port()), false, 1));
  EXPECT_FALSE(query.LookupA("a.test"));
  // The callback writes to a vector local to this test, so it has to be removed before that vector
  // goes away. Without a callback DnsLog returns false.
  SetDnsLogCallback(nullptr);
  EXPECT_FALSE(DnsLog("gone"));
  // Expected in order are the direct call, the summary of the first lookup, the communication
  // error and the summary of the second lookup. This has to be an ASSERT because the checks below
  // index up to 3.
  ASSERT_GE(captured.size(), 4u);
  EXPECT_EQ(captured[0], "hello");
  const std::string summary = captured[1];
  // The length and the time vary between runs, so only their labels are checked.
  EXPECT_NE(summary.find("    a.test(A)-> res=1, responsecode=0, ancount=1, length="),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(" ms"), std::string::npos);
  // rfind with position 0 tests whether the line starts with this text; the port after it differs
  // from run to run.
  EXPECT_EQ(captured[2].rfind("Communication error with DNS server 127.0.0.1:", 0), 0u)
      << captured[2];
  EXPECT_NE(captured[3].find("a.test(A)-> res=0"), std::string::npos) << captured[3];
}

}  // namespace
}  // namespace net
