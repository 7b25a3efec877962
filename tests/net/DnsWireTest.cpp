// The resolver's messages: building requests and records, reading names,
// and parsing responses into the result arrays, cross-checked against c-ares
// on the same bytes.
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

// Checks the resolver's message code in both directions by comparing it with bytes assembled by
// the independent helpers U16, WireName, Record and Respond. A typical parsing test lets Asked
// build a real request, wraps hand-made records into a response with the same ID and question,
// feeds that to ProcessResponse and reads the result arrays. The request has to be built first,
// because the parser matches ID and question against it. Several tests also give the same bytes to
// c-ares and compare the decoded values. No server, socket or clock takes part, so a failure
// points at encoding or parsing alone.
std::string Repeat(char Ch, size_t Count) {
  return std::string(Count, Ch);
}

// The length bytes stand in literals of their own because a hex escape swallows hex digits that
// follow: "\x07example" would take the e into the escape. The closing zero is added as a
// std::string, since a plain literal would end at it.
TEST(DnsWire, RequestForAShortName) {
  TDnsQuery query;
  ASSERT_TRUE(query.BuildRequest("example.com", DnsTypeA));
  const std::string expected = U16(query.ID()) + U16(0x0100) + U16(1) + U16(0) + U16(0) + U16(0) +
                               "\x07"
                               "example"
                               "\x03"
                               "com" +
                               std::string(1, '\0') + U16(1) + U16(1);
  EXPECT_EQ(query.Request(), expected);
  EXPECT_NE(query.ID(), 0xFFFF);
}

// Runs each name through the three builders that encode one and expects them to agree on whether
// it is acceptable.
TEST(DnsWire, NameEncoding) {
  // 63 is the longest label there can be: the two top bits of the length byte mark a compression
  // pointer, which leaves six bits for the length.
  const std::string label63 = Repeat('a', 63);
  // 63 + 63 + 63 + 61 letters and three dots: 253 characters, 255 bytes on the wire.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + Repeat('b', 61);
  // Both "" and "." stand for the root and encode as one zero byte. A single final dot is
  // accepted, but "a.." has an empty label and fails. Adding one letter to the longest name makes
  // 256 bytes, although its last label of 62 letters would be legal by itself.
  struct Case {
    std::string name;
    bool ok;
    std::string wire;
  } cases[] = {
      {"example.com", true,
       std::string("\x07"
                   "example"
                   "\x03"
                   "com",
                   12) +
           '\0'},
      {"example.com.", true,
       std::string("\x07"
                   "example"
                   "\x03"
                   "com",
                   12) +
           '\0'},
      {"", true, std::string(1, '\0')},
      {".", true, std::string(1, '\0')},
      {label63 + ".x", true, WireName(label63 + ".x")},
      {longest, true, WireName(longest)},
      {longest + "b", false, ""},
      {Repeat('a', 64) + ".x", false, ""},
      {"a..b", false, ""},
      {".a", false, ""},
      {"a..", false, ""},
      {"..", false, ""},
  };
  for (const Case& c : cases) {
    // The buffer starts with text so that the test sees appending: success adds the name behind
    // "keep", and a refused name must leave "keep" untouched, with no half-written labels. For
    // refused names c.wire is empty, so one comparison serves both outcomes.
    std::string wire = "keep";
    std::string why;
    EXPECT_EQ(AppendDnsName(wire, c.name, &why), c.ok) << c.name;
    EXPECT_EQ(wire, "keep" + c.wire) << c.name;
    // A reason is given exactly when the name is refused.
    EXPECT_EQ(why.empty(), c.ok) << c.name;
    TDnsQuery query;
    std::string question;
    EXPECT_EQ(query.BuildQuestion(question, c.name, 1, 1), c.ok) << c.name;
    EXPECT_EQ(query.BuildRequest(c.name, 1), c.ok) << c.name;
    // After a refused name no request may be left to send.
    EXPECT_EQ(query.Request().empty(), !c.ok) << c.name;
  }
  // Guards the table's own limit: four length bytes, 63 + 63 + 63 + 61 = 250 letters and the final
  // zero make 255.
  EXPECT_EQ(WireName(longest).size(), 255u);
}

TEST(DnsWire, ResourceRecord) {
  TDnsQuery query;
  std::string record;
  ASSERT_TRUE(query.BuildResourceRecord(record, "host.test", 1, 1, 60, IPv4Bytes("10.1.2.3")));
  EXPECT_EQ(record, Record(WireName("host.test"), 1, 60, IPv4Bytes("10.1.2.3")));
  // Unlike AppendDnsName, a failed BuildResourceRecord empties its output; the good record from
  // above must not survive in it.
  EXPECT_FALSE(query.BuildResourceRecord(record, "a..b", 1, 1, 60, "x"));
  EXPECT_EQ(record, "");
  // The expected flags word 0x0100 has just the recursion-desired bit set.
  EXPECT_EQ(query.BuildHeader(0x1234, 0, 1, 1, 2, 3, 4), Header(0x1234, 0x0100, 1, 2, 3, 4));
}

// Names read at offset 12 of a message whose first 12 bytes are zero.
TEST(DnsWire, ReadNameBoundsEveryRead) {
  const std::string zero(12, '\0');
  // WireName("a") fills offsets 12 to 14, so pointer i lies at 15 + 2 * i. Pointer 0 leads to the
  // name and each later one to the pointer before it: for i = 2 the target is 12 + 3 + 2 = 17,
  // where pointer 1 lies. Starting at pointer 99 thus takes 100 jumps and at pointer 129 takes
  // 130. All of them point backward, so only a limit on jumps can refuse the long chain.
  std::string chain = WireName("a");  // at 12
  for (int i = 0; i < 130; ++i) chain += Pointer(uint16_t(12 + (i == 0 ? 0 : 3 + 2 * (i - 1))));
  const std::string l63 = Repeat('x', 63);
  // The after value is where the caller goes on reading, which is behind the first pointer and not
  // behind the bytes it leads to. In "backward pointer" x.org fills 12 to 18, www starts at 19,
  // and four label bytes plus two pointer bytes give 25. In "loop through a label" the pointer
  // does lead backward, yet reading from there comes to the same pointer again, so a check of
  // direction alone would not end it.
  struct Case {
    std::string what;
    std::string body;  // from offset 12
    size_t start;      // offset into the message
    bool ok;
    std::string name;
    size_t after;
  } cases[] = {
      {"plain", WireName("a.bc"), 12, true, "a.bc", 18},
      {"root", std::string(1, '\0'), 12, true, "", 13},
      {"backward pointer", WireName("x.org") + "\x03www" + Pointer(12), 19, true, "www.x.org", 25},
      {"forward pointer", Pointer(14) + WireName("a"), 12, false, "", 0},
      {"pointer to itself", Pointer(12), 12, false, "", 0},
      {"loop through a label",
       "\x01"
       "a" +
           Pointer(12),
       12, false, "", 0},
      {"100 jumps", chain, 12 + 3 + 2 * 99, true, "a", 12 + 3 + 2 * 100},
      {"130 jumps", chain, 12 + 3 + 2 * 129, false, "", 0},
      {"extended label type",
       "\x41"
       "abc" +
           std::string(1, '\0'),
       12, false, "", 0},
      {"label past the end",
       "\x05"
       "ab",
       12, false, "", 0},
      {"no final zero",
       "\x02"
       "ab",
       12, false, "", 0},
      {"pointer cut in half", "\xC0", 12, false, "", 0},
      {"255 bytes", WireName(l63 + "." + l63 + "." + l63 + "." + Repeat('y', 61)), 12, true,
       l63 + "." + l63 + "." + l63 + "." + Repeat('y', 61), 12 + 255},
      {"256 bytes", WireName(l63 + "." + l63 + "." + l63 + "." + Repeat('y', 62)), 12, false, "",
       0},
  };
  for (const Case& c : cases) {
    const std::string message = zero + c.body;
    size_t offset = c.start;
    std::string name = "old";
    EXPECT_EQ(TDnsQuery::ReadName(message, offset, name), c.ok) << c.what;
    // For a refused name the test leaves open what offset and name hold, so the table's values for
    // them are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(offset, c.after) << c.what;
  }
  std::string name;
  // A start far behind the 12-byte message must be refused before a byte is read.
  size_t beyond = 400;
  EXPECT_FALSE(TDnsQuery::ReadName(zero, beyond, name));
}

// A query that asked for example.com (type A unless given), and the bytes
// of a response to it.
struct Asked {
  // EXPECT_TRUE is used because the ASSERT macros return from the function, which googletest does
  // not allow in a constructor. The default name matters to callers: Pointer(12) in their records
  // stands for it.
  explicit Asked(int32_t Type = DnsTypeA, const std::string& Name = "example.com") {
    EXPECT_TRUE(query.BuildRequest(Name, Type));
  }
  // Flags are ORed into the usual response flags, so 0x0200 turns 0x8180 into 0x8380, a truncated
  // response.
  std::string Answer(const std::vector<std::string>& Records, uint16_t Rcode = 0,
                     uint16_t Flags = 0) const {
    return Respond(query.Request(), Rcode, Records, Flags);
  }
  // Keeps the request that responses are matched against; one object can parse many messages in
  // turn.
  TDnsQuery query;
};

// The default owner points right behind the header, where the first question's name starts. It is
// therefore only right in a message that has a question; pass a WireName for any other owner.
std::string A(const std::string& Text, uint32_t TTL = 300, const std::string& Owner = Pointer(12)) {
  return Record(Owner, DnsTypeA, TTL, IPv4Bytes(Text));
}

// A tag is the answer's index in the array of its own type, so two A records get 0 and 1.
TEST(DnsWire, TwoAddressesAndTheirTags) {
  Asked asked;
  const std::string message = asked.Answer({A("192.0.2.1"), A("192.0.2.2")});
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, message));
  EXPECT_TRUE(query.ResponseChecked());
  EXPECT_EQ(query.ANCount(), 2);
  EXPECT_EQ(query.ARecordCount(), 2);
  EXPECT_EQ(query.AnswerTag(0), 0);
  EXPECT_EQ(query.AnswerTag(1), 1);
  EXPECT_EQ(query.AddressText(1), "192.0.2.2");
  // An index behind the last address gives a default value instead of failing.
  EXPECT_EQ(query.Address(2), TDnsAddress{});
  EXPECT_EQ(query.AnswerName(1), "example.com");
  EXPECT_EQ(query.AnswerTTL(0), 300);
  EXPECT_EQ(query.QuestionName(), "example.com");
  EXPECT_EQ(query.QuestionType(), 1);
  EXPECT_EQ(CaresA(message), Decoded(query, DnsTypeA));
}

// The address belongs to the CNAME's target and not to the name asked for, so it is accepted only
// because the parser follows the alias.
TEST(DnsWire, CnameThenAddress) {
  Asked asked;
  const std::string target = WireName("real.example.net");
  const std::string message =
      asked.Answer({Record(Pointer(12), DnsTypeCNAME, 60, target), A("192.0.2.3", 60, target)});
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, message));
  EXPECT_EQ(query.ANCount(), 2);
  EXPECT_EQ(query.Hostname(0), "real.example.net");
  // Both tags are 0 because they index different arrays: the CNAME is the first host name, the A
  // record the first address.
  EXPECT_EQ(query.AnswerTag(0), 0);
  EXPECT_EQ(query.AnswerTag(1), 0);
  EXPECT_EQ(query.AddressText(0), "192.0.2.3");
  EXPECT_EQ(CaresA(message), Decoded(query, DnsTypeA));
}

// Answers of another owner or class are recorded, not decoded; c-ares
// leaves them out too.
TEST(DnsWire, AnswersForOtherNamesAreNotDecoded) {
  Asked asked;
  const std::string message = asked.Answer({
      A("203.0.113.66", 300, WireName("evil.test")),
      Record(Pointer(12), DnsTypeA, 300, IPv4Bytes("203.0.113.67"), 3),  // class CH
      A("192.0.2.9", 300, WireName("EXAMPLE.com")),                      // case differs
  });
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, message));
  // ANCount includes the answers that were not decoded; the tag of -1 tells them apart.
  EXPECT_EQ(query.ANCount(), 3);
  EXPECT_EQ(query.AnswerTag(0), -1);
  EXPECT_EQ(query.AnswerName(0), "evil.test");
  EXPECT_EQ(query.AnswerTag(1), -1);
  EXPECT_EQ(query.AnswerClass(1), 3);
  // The third answer gets tag 0, as refused answers take no place in the address array. Its owner
  // matches without regard to letter case.
  EXPECT_EQ(query.AnswerTag(2), 0);
  EXPECT_EQ(query.ARecordCount(), 1);
  EXPECT_EQ(query.AddressText(0), "192.0.2.9");
  EXPECT_EQ(CaresA(message), Decoded(query, DnsTypeA));
}

// Answers beyond an array's capacity do not fail the parse; they merely stay undecoded. There is
// room for 51 addresses and 11 host names.
TEST(DnsWire, PerTypeLimits) {
  Asked asked;
  std::vector<std::string> sixty;
  // Address and TTL both grow with i, so an answer stored in the wrong place would show.
  for (int i = 0; i < 60; ++i) sixty.push_back(A("10.0.0." + std::to_string(i + 1), 100 + i));
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, asked.Answer(sixty)));
  EXPECT_EQ(query.ANCount(), 60);
  EXPECT_EQ(query.ARecordCount(), 51);
  EXPECT_EQ(query.AnswerTag(50), 50);
  // The nine answers over the limit still have their name, type and TTL recorded.
  for (int i = 51; i < 60; ++i) {
    EXPECT_EQ(query.AnswerTag(i), -1) << i;
    EXPECT_EQ(query.AnswerName(i), "example.com") << i;
    EXPECT_EQ(query.AnswerType(i), DnsTypeA) << i;
    EXPECT_EQ(query.AnswerTTL(i), 100 + i) << i;
  }

  Asked txt(DnsTypeTXT);
  std::vector<std::string> fifteen;
  // Each record has two character-strings, which the parser joins without a separator: "text" and
  // "3" become "text3".
  for (int i = 0; i < 15; ++i)
    fifteen.push_back(
        Record(Pointer(12), DnsTypeTXT, 60, CharString("text") + CharString(std::to_string(i))));
  const std::string message = txt.Answer(fifteen);
  ASSERT_TRUE(txt.query.ProcessResponse(false, message));
  EXPECT_EQ(txt.query.HostnameRecordCount(), 11);
  EXPECT_EQ(txt.query.Hostname(3), "text3");
  EXPECT_EQ(txt.query.AnswerTag(11), -1);
  std::vector<std::string> expected = CaresTXT(message);
  // Cuts the c-ares list down to the eleven texts the query keeps before the two are compared.
  expected.resize(11);
  EXPECT_EQ(Decoded(txt.query, DnsTypeTXT), expected);
}

// Each message is parsed twice, with and without the ID check. Ignoring the ID also waives the
// comparison of the question, but a clear QR bit or a cut message is refused either way.
TEST(DnsWire, RejectedResponses) {
  Asked asked;
  const std::string good = asked.Answer({A("192.0.2.1")});
  std::string wrong_id = good;
  // Flipping the lowest bit of the ID always gives a different ID.
  wrong_id[1] = char(wrong_id[1] ^ 1);
  std::string no_qr = good;
  // Byte 2 is the upper half of the flags, and its top bit is QR, which marks a response.
  no_qr[2] = char(uint8_t(no_qr[2]) & 0x7F);
  // Just the header; the cases append their own question. Their Pointer(12) owner then names that
  // question, so the answer fits the message and only the request disagrees.
  const std::string same_id = Header(asked.query.ID(), 0x8180, 1, 1);
  // Without a question the answer itself starts at offset 12, where Pointer(12) would point to
  // itself; hence the owner is written out.
  const std::string no_question =
      Header(IdOf(good), 0x8180, 0, 1) + A("192.0.2.1", 300, WireName("example.com"));
  struct Case {
    std::string what;
    std::string message;
    bool ok;
    bool ok_ignoring_id;
  } cases[] = {
      {"good", good, true, true},
      {"another ID", wrong_id, false, true},
      {"QR clear", no_qr, false, false},
      {"another name", same_id + Question("other.example", 1) + A("192.0.2.1"), false, true},
      {"another type", same_id + Question("example.com", 28) + A("192.0.2.1"), false, true},
      {"another class", same_id + Question("example.com", 1, 3) + A("192.0.2.1"), false, true},
      {"the name in other letter case", same_id + Question("ExAmPlE.CoM", 1) + A("192.0.2.1"), true,
       true},
      {"no question", no_question, false, true},
      {"shorter than a header", good.substr(0, 11), false, false},
      {"cut in the answer", good.substr(0, good.size() - 3), false, false},
      {"cut in the question", good.substr(0, 20), false, false},
  };
  for (const Case& c : cases) {
    TDnsQuery& query = asked.query;
    EXPECT_EQ(query.ProcessResponse(false, c.message), c.ok) << c.what;
    EXPECT_EQ(query.ResponseChecked(), c.ok) << c.what;
    EXPECT_EQ(query.ProcessResponse(true, c.message), c.ok_ignoring_id) << c.what;
    // Even the good message does not count as checked once the ID was ignored, so ResponseChecked
    // tells a caller whether the response was really matched to the request.
    EXPECT_FALSE(query.ResponseChecked()) << c.what;
  }
  // The same bytes are parsed with IgnoreID; without a question no answer
  // passes the owner check.
  ASSERT_TRUE(asked.query.ProcessResponse(true, wrong_id));
  EXPECT_EQ(asked.query.AddressText(0), "192.0.2.1");
  // ResponseID reports what the message carried, here an ID that differs from the request's.
  EXPECT_EQ(asked.query.ResponseID(), IdOf(wrong_id));
  ASSERT_TRUE(asked.query.ProcessResponse(true, no_question));
  EXPECT_EQ(asked.query.ANCount(), 1);
  EXPECT_EQ(asked.query.ARecordCount(), 0);
}

// In these records RDLENGTH agrees with the bytes present, so the parser can still find the next
// record. Only the content is bad, which costs that one answer and not the valid address at the
// end.
TEST(DnsWire, MalformedDataLeavesOneAnswerUndecoded) {
  Asked asked;
  const std::string message = asked.Answer({
      Record(Pointer(12), DnsTypeA, 60, "\x01\x02\x03"),                       // 3 bytes
      Record(Pointer(12), DnsTypeA, 60, "\x01\x02\x03\x04\x05"),               // 5 bytes
      Record(Pointer(12), DnsTypeAAAA, 60, IPv4Bytes("10.0.0.1")),             // 4 bytes
      Record(Pointer(12), DnsTypeMX, 60, U16(5) + "\x04mail" + Pointer(400)),  // bad pointer
      Record(Pointer(12), DnsTypeSRV, 60, U16(1) + U16(2)),                    // cut short
      Record(Pointer(12), DnsTypeTXT, 60, "\x09short"),                        // runs past data
      A("192.0.2.44"),
  });
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, message));
  EXPECT_EQ(query.ANCount(), 7);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(query.AnswerTag(i), -1) << i;
  EXPECT_EQ(query.AnswerTag(6), 0);
  EXPECT_EQ(query.ARecordCount(), 1);
  EXPECT_EQ(query.AddressText(0), "192.0.2.44");
  EXPECT_EQ(query.AAAARecordCount() + query.MXRecordCount() + query.HostnameRecordCount(), 0);
}

// Here the record boundaries or owner names themselves cannot be read, so nothing behind them can
// be located and the whole message is refused.
TEST(DnsWire, StructuralFaultsFailTheParse) {
  Asked asked;
  std::string past_end = asked.Answer({A("192.0.2.1")});
  // The last four bytes are the address, so the fifth from the end is the low byte of RDLENGTH.
  past_end[past_end.size() - 5] = 9;  // RDLENGTH 9 with 4 bytes left
  // The question takes 13 + 4 = 17 bytes, which puts this owner at 12 + 17 = 29: its pointer leads
  // back to its own label.
  const std::string loop_owner =
      asked.Answer({"\x01"
                    "a" +
                    Pointer(uint16_t(12 + 17)) + U16(1) + U16(1) + U32(60) + U16(4) + "abcd"});
  const std::string forward_owner =
      asked.Answer({Pointer(200) + U16(1) + U16(1) + U32(60) + U16(4) + "abcd"});
  std::string more_answers = asked.Answer({A("192.0.2.1")});
  // Byte 7 is the low byte of ANCOUNT.
  more_answers[7] = 2;  // ANCOUNT 2, one answer there
  for (const std::string& message : {past_end, loop_owner, forward_owner, more_answers}) {
    EXPECT_FALSE(asked.query.ProcessResponse(false, message));
    // In more_answers the first address is intact, yet it must not remain readable after the
    // failure.
    EXPECT_EQ(asked.query.ARecordCount(), 0);
    EXPECT_EQ(asked.query.AnswerName(0), "");
  }
}

// The second question differs from the request and is still tolerated, as only the first is
// compared. It must be stepped over, or its bytes would be taken for the answer record.
TEST(DnsWire, EveryQuestionIsSkipped) {
  Asked asked;
  std::string message = Header(asked.query.ID(), 0x8180, 2, 1) + asked.query.Request().substr(12) +
                        Question("second.example", 28) + A("192.0.2.5");
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, message));
  EXPECT_EQ(query.QDCount(), 2);
  EXPECT_EQ(query.QuestionName(), "example.com");
  EXPECT_EQ(query.ARecordCount(), 1);
  EXPECT_EQ(query.AddressText(0), "192.0.2.5");
}

TEST(DnsWire, EachParseStartsClean) {
  Asked asked;
  TDnsQuery& query = asked.query;
  ASSERT_TRUE(query.ProcessResponse(false, asked.Answer({A("192.0.2.1"), A("192.0.2.2")})));
  // Makes sure there is something to clear before the next parse; otherwise the zeros below would
  // prove nothing.
  ASSERT_EQ(query.ARecordCount(), 2);
  // A truncated answer: true, without answers, and nothing left over.
  ASSERT_TRUE(query.ProcessResponse(false, asked.Answer({A("192.0.2.7")}, 0, 0x0200)));
  EXPECT_TRUE(query.Truncated());
  // The message does carry one answer, but a truncated response reports none, so callers have to
  // look at Truncated before they conclude that the name has no records.
  EXPECT_EQ(query.ANCount(), 0);
  EXPECT_EQ(query.ARecordCount(), 0);
  EXPECT_EQ(query.Address(0), TDnsAddress{});
  EXPECT_EQ(query.AnswerName(0), "");
  // A rejected message leaves nothing either.
  ASSERT_TRUE(query.ProcessResponse(false, asked.Answer({A("192.0.2.1")})));
  EXPECT_FALSE(query.ProcessResponse(false, "short"));
  EXPECT_EQ(query.ARecordCount(), 0);
}

// 0x7FFFFFFF is the largest value kept as it is; 0x80000001 would be negative as a signed 32-bit
// number and becomes 0.
TEST(DnsWire, TTLWithTheTopBitSetCountsAsZero) {
  Asked asked;
  ASSERT_TRUE(asked.query.ProcessResponse(
      false, asked.Answer({A("192.0.2.1", 0x80000001u), A("192.0.2.2", 0x7FFFFFFFu)})));
  EXPECT_EQ(asked.query.AnswerTTL(0), 0);
  EXPECT_EQ(asked.query.AnswerTTL(1), 0x7FFFFFFF);
}

TEST(DnsWire, NamedRecordTypes) {
  // The priority 0xC001 starts with the two bits of a compression pointer, so a decoder that
  // looked for the name at the start of the data, and not six bytes in, would be caught.
  const std::string srv_data = U16(0xC001) + U16(5) + U16(389) + WireName("dc.example.com");
  // The empty regular expression still takes up its length byte; skipping it wrongly would shift
  // the replacement name.
  const std::string naptr_data = U16(100) + U16(10) + CharString("S") + CharString("SIP+D2U") +
                                 CharString("") + WireName("_sip._udp.example.com");
  struct Case {
    int32_t type;
    std::string data;
    std::string hostname;
  } cases[] = {
      {DnsTypeSRV, srv_data, "dc.example.com"},
      {DnsTypeNAPTR, naptr_data, "_sip._udp.example.com"},
      {DnsTypeNS, "\x03ns1" + Pointer(12), "ns1.example.com"},
      {DnsTypePTR, WireName("host.example.org"), "host.example.org"},
      {DnsTypeTXT, CharString("v=1") + CharString("") + CharString(" ok"), "v=1 ok"},
  };
  for (const Case& c : cases) {
    // A new query for each type, because a response must repeat the type that was asked for.
    Asked asked(c.type);
    const std::string message = asked.Answer({Record(Pointer(12), uint16_t(c.type), 60, c.data)});
    ASSERT_TRUE(asked.query.ProcessResponse(false, message)) << c.type;
    EXPECT_EQ(asked.query.AnswerTag(0), 0) << c.type;
    EXPECT_EQ(asked.query.Hostname(0), c.hostname) << c.type;
  }

  // MX with a compressed exchange.
  Asked mx(DnsTypeMX);
  const std::string message =
      mx.Answer({Record(Pointer(12), DnsTypeMX, 60, U16(10) + "\x04mail" + Pointer(12)),
                 Record(Pointer(12), DnsTypeMX, 60, U16(20) + WireName("b.net"))});
  ASSERT_TRUE(mx.query.ProcessResponse(false, message));
  // MX answers have arrays of their own for preference and exchange and do not use Hostname.
  EXPECT_EQ(mx.query.MXRecordCount(), 2);
  EXPECT_EQ(mx.query.MXPreference(0), 10);
  EXPECT_EQ(mx.query.MXExchange(0), "mail.example.com");
  EXPECT_EQ(CaresMX(message), Decoded(mx.query, DnsTypeMX));
}

TEST(DnsWire, DecodeSrvAndNaptrAtAnyOffset) {
  // The decoders take raw bytes and an offset, so no valid response is needed. The whole message
  // must be passed all the same, since the target's pointer leads back to the name at 12.
  const std::string prefix = Header(1, 0x8180, 0, 0) + WireName("example.com");  // name at 12
  const std::string srv = prefix + U16(0xC001) + U16(5) + U16(389) +
                          "\x02"
                          "dc" +
                          Pointer(12);
  TDnsSRV record;
  ASSERT_TRUE(TDnsQuery::DecodeSRV(srv, prefix.size(), record));
  EXPECT_EQ(record.Priority, 0xC001);
  EXPECT_EQ(record.Weight, 5);
  EXPECT_EQ(record.Port, 389);
  EXPECT_EQ(record.Target, "dc.example.com");
  // Three bytes remain here, fewer than the six of priority, weight and port.
  EXPECT_FALSE(TDnsQuery::DecodeSRV(srv, srv.size() - 3, record));
  EXPECT_FALSE(TDnsQuery::DecodeSRV(srv, srv.size() + 10, record));
  // The data is 6 + 3 + 2 = 11 bytes long. With a length of 8 the name has two bytes left for the
  // five it needs, and it must not run on, although the message holds them.
  EXPECT_FALSE(DecodeSRVData(srv, prefix.size(), 8, record));  // name beyond the data

  const std::string naptr = prefix + U16(100) + U16(10) + CharString("U") + CharString("E2U+sip") +
                            CharString("!^.*$!sip:x@example.com!") + std::string(1, '\0');
  TDnsNAPTR entry;
  ASSERT_TRUE(TDnsQuery::DecodeNAPTR(naptr, prefix.size(), entry));
  EXPECT_EQ(entry.Order, 100);
  EXPECT_EQ(entry.Preference, 10);
  EXPECT_EQ(entry.Flags, "U");
  EXPECT_EQ(entry.Service, "E2U+sip");
  EXPECT_EQ(entry.Regexp, "!^.*$!sip:x@example.com!");
  EXPECT_EQ(entry.Replacement, "");
  // Two bytes cannot hold order and preference, which take four.
  EXPECT_FALSE(TDnsQuery::DecodeNAPTR(naptr, naptr.size() - 2, entry));
}

// The walk that callers decoding answers themselves use.
TEST(DnsWire, MessageWalkGivesAcceptedAnswers) {
  Asked asked(DnsTypeSRV, "_ldap._tcp.example.com");
  // The first record has a foreign owner, so the walk should pass over it and hand out dc1 first.
  const std::string message = asked.Answer({
      Record(WireName("elsewhere.test"), DnsTypeSRV, 60, U16(0) + U16(0) + U16(1) + WireName("x")),
      Record(Pointer(12), DnsTypeSRV, 60, U16(1) + U16(2) + U16(389) + WireName("dc1.example.com")),
  });
  TDnsMessageWalk walk(message);
  ASSERT_TRUE(walk.Valid());
  EXPECT_EQ(walk.Question().Name, "_ldap._tcp.example.com");
  TDnsAnswerEntry answer;
  ASSERT_TRUE(walk.NextAcceptedAnswer(answer));
  TDnsSRV srv;
  ASSERT_TRUE(DecodeSRVData(message, answer.DataOffset, answer.DataLength, srv));
  EXPECT_EQ(srv.Target, "dc1.example.com");
  EXPECT_FALSE(walk.NextAcceptedAnswer(answer));
  // NextAcceptedAnswer returns false at the end as well as on a broken record; Failed tells the
  // two apart.
  EXPECT_FALSE(walk.Failed());
}

// Generated valid messages: both parsers read the same values.
TEST(DnsWire, CrossCheckWithCares) {
  {
    Asked asked(DnsTypeAAAA);
    const std::string message =
        asked.Answer({Record(Pointer(12), DnsTypeAAAA, 60, IPv6Bytes("2001:db8::1")),
                      Record(Pointer(12), DnsTypeAAAA, 60, IPv6Bytes("fe80::2"))});
    ASSERT_TRUE(asked.query.ProcessResponse(false, message));
    EXPECT_EQ(CaresAAAA(message), Decoded(asked.query, DnsTypeAAAA));
    EXPECT_EQ(asked.query.IPv6AddressText(0), "2001:db8::1");
  }
  {
    Asked asked(DnsTypePTR, "7.2.0.192.in-addr.arpa");
    const std::string message =
        asked.Answer({Record(Pointer(12), DnsTypePTR, 60, WireName("seven.example.org"))});
    ASSERT_TRUE(asked.query.ProcessResponse(false, message));
    EXPECT_EQ(CaresPTR(message, "192.0.2.7"), Decoded(asked.query, DnsTypePTR));
  }
  {
    Asked asked(DnsTypeNAPTR, "n.example.com");
    const std::string message =
        asked.Answer({Record(Pointer(12), DnsTypeNAPTR, 60,
                             U16(100) + U16(10) + CharString("S") + CharString("SIP+D2U") +
                                 CharString("") + WireName("_sip._udp.n.example.com"))});
    ASSERT_TRUE(asked.query.ProcessResponse(false, message));
    EXPECT_EQ(CaresNAPTR(message), Decoded(asked.query, DnsTypeNAPTR));
  }
}

// Codes without a known name, such as 0, 3 and 99, give an empty text and not an error.
TEST(DnsWire, TypeNames) {
  const std::pair<int32_t, const char*> names[] = {
      {1, "A"},     {2, "NS"},   {5, "CNAME"},  {6, "SOA"},   {12, "PTR"}, {15, "MX"}, {16, "TXT"},
      {28, "AAAA"}, {33, "SRV"}, {35, "NAPTR"}, {255, "ALL"}, {0, ""},     {3, ""},    {99, ""},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(DnsTypeName(code), name) << code;
}

}  // namespace
}  // namespace net
