// The LDAP operations that need no server: URL and DN texts, the LDIF
// reader's records as the driver receives them, the domain-component
// parents, the trace lines, and paging over answers a real server does not
// give (a failing page, cookies starting with a zero byte). All run over the
// fake driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/StringEncodings.h"
#include "net/LDAPUnit.h"
#include "tests/net/LdapFakeDriver.h"

namespace {

using ldaptest::FakeDriver;
using ldaptest::SeenCall;
using ldaptest::SeenMod;

// The length is given because a string built from the bare literal would end at the zero byte and
// hold only "a".
const std::string kNul("a\0b", 3);

// Puts a fake driver in place of the installed one for each test. Tests set its answers
// beforehand, call the net functions, and then read the calls it recorded and its counts of
// objects still held.
class LdapFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeDriver>();
    previous_ = net::ReplaceLDAPDriver(fake_);
  }
  void TearDown() override {
    // Tests may keep the fake alive through other owners, so its hook is cleared before the
    // earlier driver returns.
    fake_->SetOnLog(nullptr);
    net::ReplaceLDAPDriver(previous_);
  }

  // The trace lines while Action runs.
  std::vector<std::string> Traces(const std::function<void()>& Action) {
    std::vector<std::string> lines;
    fake_->SetOnLog([&lines](const std::string& Text) { lines.push_back(Text); });
    Action();
    // The hook writes into the local vector, so it has to be gone before this function returns.
    fake_->SetOnLog(nullptr);
    return lines;
  }

  // The changes of the one call ApplyLDIF made.
  std::vector<SeenMod> Apply(const std::string& Text, bool Add = true, bool SkipEmpty = false) {
    // Drops the calls of an earlier Apply, so the count below and Calls[0] belong to this text
    // alone.
    fake_->Calls.clear();
    EXPECT_EQ(0, net::ApplyLDIF(FakeDriver::Connection(), "cn=x", Text, Add, false, SkipEmpty));
    EXPECT_EQ(1u, fake_->Calls.size());
    // EXPECT_EQ does not stop the function, so an empty list must be handled here instead of
    // reading a first call that does not exist.
    return fake_->Calls.empty() ? std::vector<SeenMod>() : fake_->Calls[0].Mods;
  }

  std::shared_ptr<FakeDriver> fake_;
  std::shared_ptr<net::TLDAPDriver> previous_;
};

// ---------------------------------------------------------------------------
// Texts

TEST(LdapTexts, ParseLDAPURLSplitsHostPortAndScheme) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    bool secure;
  };
  // Without a valid port the scheme decides: 636 for ldaps, 389 otherwise. A port never turns
  // security on, as "h:1636" shows. The path after the slash is dropped, and an IPv6 host keeps
  // its brackets.
  const Case cases[] = {
      {"ldaps://h:1636", "h", 1636, true},
      {"ldaps://h", "h", 636, true},
      {"ldap://h", "h", 389, false},
      {"h", "h", 389, false},
      {"h:1636", "h", 1636, false},
      {"ldap://h:389/dc=example,dc=com", "h", 389, false},
      {"ldaps://h/dc=example,dc=com??sub", "h", 636, true},
      {"ldaps://[::1]:1636", "[::1]", 1636, true},
      {"ldap://[fe80::1]/x", "[fe80::1]", 389, false},
      {"", "", 389, false},
      // a port text that is no port leaves the whole text after the scheme
      {"ldap://h:0", "h:0", 389, false},
      {"ldaps://h:65536", "h:65536", 636, true},
      {"ldap://h:12ab/x", "h:12ab/x", 389, false},
      {"ldap://h:", "h:", 389, false},
  };
  for (const Case& c : cases) {
    // The three outputs start with values that no row expects, so each of them must be written by
    // the call, even for an empty URL.
    std::string host = "old";
    uint16_t port = 1;
    bool secure = !c.secure;
    net::ParseLDAPURL(host, c.url, port, secure);
    EXPECT_EQ(c.host, host) << c.url;
    EXPECT_EQ(c.port, port) << c.url;
    EXPECT_EQ(c.secure, secure) << c.url;
  }
}

TEST(LdapTexts, ScopeNames) {
  EXPECT_EQ("LDAP_SCOPE_BASE", net::LDAPScopeName(0));
  EXPECT_EQ("LDAP_SCOPE_ONELEVEL", net::LDAPScopeName(1));
  EXPECT_EQ("LDAP_SCOPE_SUBTREE", net::LDAPScopeName(2));
  // A scope without a name comes back as its number, negative ones included.
  EXPECT_EQ("3", net::LDAPScopeName(3));
  EXPECT_EQ("-1", net::LDAPScopeName(-1));
}

TEST(LdapTexts, GetDNAttributeMatchesOnlyAtTheStartOfAnRDN) {
  struct Case {
    std::string dn, attr, value;
  };
  // Names match without regard to case, and a part may start after a comma, blanks or a plus sign.
  // In "ou=acn=evil" the inner "cn=" is part of a value and is passed over. A missing attribute
  // and an empty value both give an empty string.
  const Case cases[] = {
      {R"(CN=Sales\, North,OU=Staff)", "CN", "Sales, North"},
      {R"(cn=Sales\, North,ou=Staff)", "CN", "Sales, North"},
      {"ou=Staff,cn=Joe", "cn", "Joe"},
      {"ou=Staff, cn=Joe,o=x", "cn", "Joe"},
      {"xcn=evil,cn=good", "cn", "good"},
      {"ou=acn=evil,cn=good", "cn", "good"},
      {R"(ou=a\,cn=evil,cn=good)", "cn", "good"},
      {"uid=x+cn=multi,ou=y", "cn", "multi"},
      {"cn=a=b,ou=c", "cn", "a=b"},
      // an escaped backslash does not escape the comma after it
      {R"(cn=a\\,ou=b)", "cn", "a\\"},
      {R"(cn=a\\\,b,ou=c)", "cn", "a\\,b"},
      {"cn=last", "cn", "last"},
      {"cn=", "cn", ""},
      {"ou=nothing", "cn", ""},
      {"", "cn", ""},
      {"cn=x", "", ""},
      {"cn=trailing\\", "cn", "trailing\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, net::GetDNAttribute(c.dn, c.attr)) << c.dn;
}

TEST(LdapTexts, EscapedValuesComeBackWhole) {
  // Backslash, comma and equals sign each get a backslash in front, so the five characters here
  // become eight.
  EXPECT_EQ(R"(a\\\,\=b)", net::EscapeDNValue(R"(a\,=b)"));
  EXPECT_EQ(R"(a\,=b)", net::UnescapeDNValue(R"(a\\\,\=b)"));
  for (const std::string value :
       {"plain", "", "a,b", "a=b", "a\\b", "\\,", "\\=", "\\\\,=", ",,==\\\\", "x\\"}) {
    const std::string escaped = net::EscapeDNValue(value);
    EXPECT_EQ(value, net::UnescapeDNValue(escaped)) << value;
    // The escaped value is followed by another part of the name here. A comma left unescaped would
    // end the value early, which the plain round trip above would not show.
    EXPECT_EQ(value, net::GetDNAttribute("cn=" + escaped + ",o=x", "cn")) << value;
  }
}

TEST(LdapTexts, BinaryAndSecretNames) {
  // The check covers the whole name without regard to case, so JPEGPHOTO counts. The list below
  // shows that a name with an option such as ";binary" does not.
  for (const char* name : {"objectGUID", "thumbnailPhoto", "objectSid", "ms-DS-CreatorSID",
                           "operatingSystem", "logonHours", "JPEGPHOTO"}) {
    EXPECT_TRUE(net::IsBinaryAttribute(std::string_view(name))) << name;
    // The UTF-16 overload has to give the same answer as the byte one for each name.
    EXPECT_TRUE(net::IsBinaryAttribute(core::ToWideString(name, true))) << name;
  }
  for (const char* name : {"cn", "jpegPhoto;binary", "photo", "", "userCertificate"}) {
    EXPECT_FALSE(net::IsBinaryAttribute(std::string_view(name))) << name;
    EXPECT_FALSE(net::IsBinaryAttribute(core::ToWideString(name, true))) << name;
  }
  // The last letter is an o with two dots, so the name must not be taken for jpegPhoto by cutting
  // down or folding the character.
  EXPECT_FALSE(net::IsBinaryAttribute(std::u16string_view(u"jpegphot\u00f6")));
  for (const char* name :
       {"userPassword", "unicodePwd", "sambaNTPassword", "clientSecret", "PASSWORDHISTORY"})
    EXPECT_TRUE(net::IsSecretAttribute(name)) << name;
  // A name with "pwd" in it is not secret for that alone: pwdChangedTime holds a time and stays
  // visible, while unicodePwd is hidden.
  for (const char* name : {"cn", "pwdChangedTime", "mail"})
    EXPECT_FALSE(net::IsSecretAttribute(name)) << name;
}

TEST(LdapTexts, ModsAddCollectsValuesInTheRecordAsked) {
  net::TLDAPAttribs attribs;
  // The index -1 asks for a new record, and the call returns the index of the record it used.
  // Passing 0 next adds the second address to that same record.
  EXPECT_EQ(0, net::LDAPModsAdd(attribs, net::LDAPModAdd, "mail", "a@x", -1, false));
  EXPECT_EQ(0, net::LDAPModsAdd(attribs, net::LDAPModAdd, "mail", "b@x", 0, false));
  // With the last argument true an empty value is left out, but the record itself is still made,
  // as the check of attribs[1] shows.
  EXPECT_EQ(1, net::LDAPModsAdd(attribs, net::LDAPModReplace, "cn", "", -1, true));
  // Index 7 lies past the two records there are, so a new one is appended and its real index, 2,
  // comes back.
  EXPECT_EQ(2, net::LDAPModsAdd(attribs, net::LDAPModAdd, "sn", "S", 7, false));
  ASSERT_EQ(3u, attribs.size());
  EXPECT_EQ((std::vector<std::string>{"a@x", "b@x"}), attribs[0].Values);
  // The UTF-16 names and values are filled in step with the byte ones, so code reading either form
  // sees the same record.
  EXPECT_EQ((std::vector<std::u16string>{u"a@x", u"b@x"}), attribs[0].ValuesW);
  EXPECT_EQ(u"mail", attribs[0].NameW);
  EXPECT_TRUE(attribs[1].Values.empty());
  EXPECT_EQ(net::LDAPModReplace, attribs[1].Op);
  net::LDAPModsClear(attribs);
  EXPECT_TRUE(attribs.empty());
}

// ---------------------------------------------------------------------------
// The LDIF reader

TEST_F(LdapFakeTest, ConsecutiveLinesOfOneNameMakeOneRecord) {
  const std::vector<SeenMod> mods = Apply("mail: a@x\nmail: b@x\ncn: C\nmail: c@x\n");
  // The last mail line does not join the first two, because cn stands between them. Four lines
  // therefore give three records, in the order of the text.
  ASSERT_EQ(3u, mods.size());
  EXPECT_EQ("mail", mods[0].Type);
  EXPECT_EQ((std::vector<std::string>{"a@x", "b@x"}), mods[0].Values);
  EXPECT_EQ((std::vector<std::string>{"C"}), mods[1].Values);
  EXPECT_EQ((std::vector<std::string>{"c@x"}), mods[2].Values);
  for (const SeenMod& mod : mods) EXPECT_EQ(LDAP_MOD_ADD, mod.Op);
}

TEST_F(LdapFakeTest, LinesFoldsCommentsAndSkippedLines) {
  struct Case {
    std::string ldif;
    std::vector<std::pair<std::string, std::string>> expected;  // type, value
  };
  // A line that starts with a blank or a tab continues the one before it, and only that first
  // character is removed. "abc ", "def" and "ghi" therefore join to "abc defghi".
  const Case cases[] = {
      // CR LF ends, the CR of folded lines too; the blank before a fold stays
      {"description: abc \r\n def\r\n\tghi\r\ncn: x\r\n",
       {{"description", "abc defghi"}, {"cn", "x"}}},
      // comments (folded ones too) and dn lines are no attributes
      {"# note: with a colon\n continued: still the note\ncn: x\ndn: cn=y\nDN: cn=z\n",
       {{"cn", "x"}}},
      // no colon, too short, empty name, a continuation of nothing
      {" orphan: line\ncn: x\nnocolon\n-\n: novalue\n\n more: text\n", {{"cn", "x"}}},
      // blanks after the colon are not part of the value
      {"cn:x\nsn:    y  \n", {{"cn", "x"}, {"sn", "y"}}},
      // ":" in a folded part
      {"descr\n iption: folded name\n", {{"description", "folded name"}}},
  };
  for (const Case& c : cases) {
    const std::vector<SeenMod> mods = Apply(c.ldif);
    // Flattens the records to one pair per value, so a row can state its expected result without
    // caring how values are grouped.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const SeenMod& mod : mods)
      for (const std::string& value : mod.Values) seen.emplace_back(mod.Type, value);
    EXPECT_EQ(c.expected, seen) << c.ldif;
  }
}

TEST_F(LdapFakeTest, ChangeRecordsAndZeroBytesInNamesAreRefusedBeforeSending) {
  // The second and third texts begin with a good line, yet nothing at all is sent: the text is
  // read to its end before the driver is called. The last one needs its length, 17, because of the
  // zero byte inside the name.
  for (const std::string& ldif :
       {std::string("changetype: modify\nreplace: cn\ncn: x\n"),
        std::string("cn: x\nchangeType: add\n"), std::string("cn: x\nsn\0evil: y\n", 17)}) {
    fake_->Calls.clear();
    // Making parents is switched on here, so the empty call list also shows that a refused text
    // does not lead to any parent being added.
    EXPECT_EQ(net::LDAPParamError,
              net::ApplyLDIF(FakeDriver::Connection(), "cn=x", ldif, true, true, false));
    EXPECT_TRUE(fake_->Calls.empty()) << ldif;
  }
}

TEST_F(LdapFakeTest, Base64IsDecodedOnceAndBinaryValuesTravelWhole) {
  // Eleven bytes, counting the zero at the end. Without the length the string would stop at the
  // first zero and keep just two.
  const std::string photo("\xFF\xD8\0\0\x01photo\0", 11);
  const std::string b64 = core::EncodeBase64(photo);
  struct Case {
    std::string ldif;
    std::string value;
    bool bervals;
  };
  // A double colon marks a value as encoded, and its record goes as bervals even if the result is
  // plain text such as "x". For a listed binary name the single colon also means base64.
  const Case cases[] = {
      {"jpegPhoto:: " + b64, photo, true},  // standard form: decoded once
      {"jpegPhoto: " + b64, photo, true},   // the writer's form for binary names
      {"description:: " + core::EncodeBase64(kNul), kNul, true},
      {"cn:: " + core::EncodeBase64("Zo\xC3\xAB"), "Zo\xC3\xAB", true},
      {"cn::: " + core::EncodeBase64("x"), "x", true},
      {"cn: Zo\xC3\xAB", "Zo\xC3\xAB", false},
      {std::string("cn: a\0b", 7), kNul, true},  // a zero in a text value
  };
  for (const Case& c : cases) {
    const std::vector<SeenMod> mods = Apply(c.ldif);
    ASSERT_EQ(1u, mods.size()) << c.ldif;
    ASSERT_EQ(1u, mods[0].Values.size()) << c.ldif;
    EXPECT_EQ(c.value, mods[0].Values[0]) << c.ldif;
    // A berval carries its own length, while a plain C string ends at the first zero byte. The
    // flag is therefore part of what keeps such values complete.
    EXPECT_EQ(c.bervals ? LDAP_MOD_ADD | LDAP_MOD_BVALUES : LDAP_MOD_ADD, mods[0].Op) << c.ldif;
  }
  // one decoded value makes the whole record go as bervals
  const std::vector<SeenMod> mods =
      Apply("description: plain\ndescription:: " + core::EncodeBase64(kNul) + "\n", false);
  ASSERT_EQ(1u, mods.size());
  EXPECT_EQ(LDAP_MOD_REPLACE | LDAP_MOD_BVALUES, mods[0].Op);
  EXPECT_EQ((std::vector<std::string>{"plain", kNul}), mods[0].Values);
}

TEST_F(LdapFakeTest, SkipEmptyLeavesTheRecordWithoutValues) {
  // In LDAP a replace without values removes the attribute, so the skipped empty value still has
  // an effect on the entry. With SkipEmpty off, as below, one empty string is sent instead.
  std::vector<SeenMod> mods = Apply("description:\ncn: x\n", false, true);
  ASSERT_EQ(2u, mods.size());
  EXPECT_EQ("description", mods[0].Type);
  EXPECT_TRUE(mods[0].Values.empty());
  EXPECT_EQ(LDAP_MOD_REPLACE, mods[0].Op);
  mods = Apply("description:\n", false, false);
  ASSERT_EQ(1u, mods.size());
  EXPECT_EQ((std::vector<std::string>{""}), mods[0].Values);
}

TEST_F(LdapFakeTest, DomainParentsAreAddedTopFirstBeforeTheRetry) {
  struct Case {
    std::string dn;
    std::vector<std::string> adds;  // DNs in call order
  };
  // The first add fails because its parent is missing. The dc parts are then added from the
  // shortest name to the longest, and the entry is tried again. For the first row that makes five
  // calls: the entry, three parents, the entry.
  const Case cases[] = {
      {"cn=x,dc=sub,dc=example,dc=test",
       {"cn=x,dc=sub,dc=example,dc=test", "dc=test", "dc=example,dc=test",
        "dc=sub,dc=example,dc=test", "cn=x,dc=sub,dc=example,dc=test"}},
      // an entry that is itself a dc entry is not made as its own parent
      {"dc=sub, DC=Test", {"dc=sub, DC=Test", "DC=Test", "dc=sub, DC=Test"}},
      {"cn=x,o=nodc", {"cn=x,o=nodc", "cn=x,o=nodc"}},
  };
  for (const Case& c : cases) {
    fake_->Calls.clear();
    bool first = true;
    // Only the first add of the entry itself fails; parents and the retry succeed. The function
    // refers to variables of this loop pass and is replaced before the next add.
    fake_->AddResult = [&](const std::string& DN) {
      if (DN != c.dn || !first) return 0;
      first = false;
      // The cast gives both returns of the lambda the same type, which its deduced result type
      // needs.
      return int(net::LDAPNoSuchObject);
    };
    EXPECT_EQ(0, net::ApplyLDIF(FakeDriver::Connection(), c.dn, "objectClass: person\ncn: x\n",
                                true, true, false));
    std::vector<std::string> adds;
    for (const SeenCall& call : fake_->Calls) adds.push_back(call.DN);
    EXPECT_EQ(c.adds, adds) << c.dn;
  }
  // the parent entry itself
  fake_->Calls.clear();
  // Now the entry fails each time. It is retried once, not again and again, and the code of that
  // second try is returned.
  fake_->AddResult = [](const std::string& DN) { return DN == "cn=x,dc=test" ? 32 : 0; };
  EXPECT_EQ(32,
            net::ApplyLDIF(FakeDriver::Connection(), "cn=x,dc=test", "cn: x", true, true, false));
  ASSERT_EQ(3u, fake_->Calls.size());
  std::vector<std::pair<std::string, std::vector<std::string>>> parent;
  // Calls[1] is the added parent, between the two tries of the entry. Its dc value, "test", comes
  // from the DN.
  for (const SeenMod& mod : fake_->Calls[1].Mods) parent.emplace_back(mod.Type, mod.Values);
  EXPECT_EQ((std::vector<std::pair<std::string, std::vector<std::string>>>{
                {"objectClass", {"dcObject", "organization"}},
                {"dc", {"test"}},
                {"description", {"root"}},
                {"o", {"Organization"}}}),
            parent);
  // without CreateParents nothing is retried
  fake_->Calls.clear();
  EXPECT_EQ(32,
            net::ApplyLDIF(FakeDriver::Connection(), "cn=x,dc=test", "cn: x", true, false, false));
  EXPECT_EQ(1u, fake_->Calls.size());
}

// ---------------------------------------------------------------------------
// The LDIF writer

TEST_F(LdapFakeTest, ValuesThatCannotStandAsTextAreWrittenInBase64) {
  const std::string photo("\xFF\xD8\0\x01", 4);
  struct Case {
    std::string name, value, line;
  };
  // Line breaks, zero bytes, blanks at either end, and a colon or "<" at the start would be lost
  // or misread as text. A colon further inside is harmless, and so is a leading tab here. Listed
  // names are encoded whatever the value, as "guid" shows, and keep the single colon that the
  // reader understands for them.
  const Case cases[] = {
      {"cn", "plain text", "cn: plain text"},
      {"cn", "Zo\xC3\xAB", "cn: Zo\xC3\xAB"},  // UTF-8 stays text
      {"cn", "", "cn: "},
      {"cn", "inner: colon < and blank", "cn: inner: colon < and blank"},
      {"description", "line one\nline two",
       "description:: " + core::EncodeBase64("line one\nline two")},
      {"description", "cr\r", "description:: " + core::EncodeBase64("cr\r")},
      {"description", kNul, "description:: " + core::EncodeBase64(kNul)},
      {"description", " leading", "description:: " + core::EncodeBase64(" leading")},
      {"description", "trailing ", "description:: " + core::EncodeBase64("trailing ")},
      {"description", "tab\t", "description:: " + core::EncodeBase64("tab\t")},
      {"description", "\tlead", "description: \tlead"},
      {"description", ":colon", "description:: " + core::EncodeBase64(":colon")},
      {"description", "<angle", "description:: " + core::EncodeBase64("<angle")},
      {"userCertificate", photo, "userCertificate:: " + core::EncodeBase64(photo)},
      {"jpegPhoto", photo, "jpegPhoto: " + core::EncodeBase64(photo)},  // listed names
      {"objectGUID", "guid", "objectGUID: " + core::EncodeBase64("guid")},
  };
  for (const Case& c : cases) {
    // One entry with one attribute, so the whole output is the dn line, the line under test and
    // the blank line that ends the entry.
    fake_->Entries = {{"cn=x,o=y", {{c.name, {c.value}}}}};
    net::PLDAPMessage result = nullptr;
    ASSERT_EQ(0, net::LDAPSearch(FakeDriver::Connection(), "o=y", 2, "(cn=*)", {}, 0, result));
    EXPECT_EQ("dn: cn=x,o=y\r\n" + c.line + "\r\n\r\n",
              net::LDAPEntriesToLDIF(FakeDriver::Connection(), result))
        << c.value;
  }
  // Zero means that the writer gave back each value list and each attribute walk it took from the
  // driver, over all rows.
  EXPECT_EQ(0, fake_->LiveValues);
  EXPECT_EQ(0, fake_->LiveWalks);
}

TEST_F(LdapFakeTest, DistinguishedNamesAndEntryLimits) {
  // The DN follows the same rule as values: its leading blank forces base64, while UTF-8 letters
  // stay readable. The third entry has no attributes but still gets its dn line and blank line.
  fake_->Entries = {{" cn=lead,o=y", {{"cn", {"lead"}}}},
                    {"cn=Zo\xC3\xAB,o=y", {{"cn", {"a", "b"}}, {"sn", {"c"}}}},
                    {"cn=third,o=y", {}}};
  net::PLDAPMessage result = nullptr;
  ASSERT_EQ(0, net::LDAPSearch(FakeDriver::Connection(), "o=y", 2, "(cn=*)", {}, 0, result));
  const net::PLDAP c = FakeDriver::Connection();
  const std::string first = "dn:: " + core::EncodeBase64(" cn=lead,o=y") + "\r\ncn: lead\r\n\r\n";
  const std::string second = "dn: cn=Zo\xC3\xAB,o=y\r\ncn: a\r\ncn: b\r\nsn: c\r\n\r\n";
  const std::string third = "dn: cn=third,o=y\r\n\r\n";
  EXPECT_EQ(first + second + third, net::LDAPEntriesToLDIF(c, result));
  // The limit counts entries, so 2 leaves out the third. The call above passes none and writes all
  // three.
  EXPECT_EQ(first + second, net::LDAPEntriesToLDIF(c, result, 2));
  const net::PLDAPMessage entry =
      net::LDAPDriver()->NextEntry(c, net::LDAPDriver()->FirstEntry(c, result));
  // A start entry takes the place of the first one in the result. With limit 1 only the second is
  // written; with limit 0 there is no limit, and the result itself may even be null.
  EXPECT_EQ(second, net::LDAPEntriesToLDIF(c, result, 1, entry));
  EXPECT_EQ(second + third, net::LDAPEntriesToLDIF(c, nullptr, 0, entry));
  EXPECT_EQ("", net::LDAPEntriesToLDIF(c, nullptr));
  EXPECT_EQ(0, fake_->LiveWalks);
}

TEST_F(LdapFakeTest, WrittenLdifReadsBackAsTheSameValues) {
  const std::string photo("\xFF\xD8\0\x01\n", 5);
  // Nearly all of these values need base64 when written. The cn and description attributes mix
  // encoded forms or kinds of content on lines in a row, which must still come back as one record
  // each with the order kept.
  const std::vector<std::pair<std::string, std::vector<std::string>>> attributes = {
      {"cn", {"Zo\xC3\xAB", " blank", "x "}},
      {"description", {"two\nlines", "cr\r\nlf", ":c", "<u", kNul}},
      {"jpegPhoto", {photo}},
      {"mail", {"a@x"}}};
  fake_->Entries = {{"cn=x,o=y", attributes}};
  net::PLDAPMessage result = nullptr;
  ASSERT_EQ(0, net::LDAPSearch(FakeDriver::Connection(), "o=y", 2, "(cn=*)", {}, 0, result));
  const std::string ldif = net::LDAPEntriesToLDIF(FakeDriver::Connection(), result);
  std::vector<std::pair<std::string, std::vector<std::string>>> read;
  // The reader passes over the dn line and the blank line at the end, so the text can be applied
  // as written and yields just the attributes.
  for (const SeenMod& mod : Apply(ldif)) read.emplace_back(mod.Type, mod.Values);
  EXPECT_EQ(attributes, read);
}

// ---------------------------------------------------------------------------
// Trace lines

TEST_F(LdapFakeTest, TraceLinesHideSecretValues) {
  const net::PLDAP c = FakeDriver::Connection();
  // A failing modify shows that the trace line carries the code and text of the result, not only
  // successes.
  fake_->ModifyResult = 32;
  struct Case {
    std::function<void()> action;
    std::vector<std::string> lines;
  };
  // One call may trace more than one line: the add gives its result first and then its attributes.
  // Values of userPassword and appSecretKey become three stars there, while cn stays readable.
  // Both search functions add the LDIF of what was found, which is empty here.
  const Case cases[] = {
      {[&] { net::LDAPDelete(c, "cn=a"); }, {"ldap_delete_s: (0) fake 0, DN='cn=a'"}},
      {[&] { net::LDAPModify(c, "cn=a", nullptr); }, {"ldap_modify_s: (32) fake 32, DN='cn=a'"}},
      {[&] { net::LDAPRename(c, "cn=a,o=x", "cn=b"); },
       {"ldap_dorename: (0) fake 0, OrigDN='cn=a,o=x', NewDN='cn=b' "}},
      {[&] {
         net::ApplyLDIF(c, "cn=a", "cn: a\nuserPassword: hunter2\nappSecretKey: s3\n", true, false,
                        false);
       },
       {"ldap_add_s: (0) fake 0, DN='cn=a'",
        "attributes: cn: a,userPassword: ***,appSecretKey: ***"}},
      {[&] {
         net::PLDAPMessage result = nullptr;
         net::LDAPSearch(c, "o=x", 1, "(cn=*)", {}, 0, result);
       },
       {"ldap_dosearch_s: (0) fake 0, base='o=x', scope=LDAP_SCOPE_ONELEVEL, filter='(cn=*)'\r\n"
        "ldif=''"}},
      {[&] {
         net::PLDAPMessage result = nullptr;
         net::LDAPDoSearch(c, "o=x", "(cn=*)", result);
       },
       {"ldap_dosearch: (0) fake 0, DN='o=x', filter='(cn=*)'\r\nldif=''"}},
  };
  for (const Case& t : cases) EXPECT_EQ(t.lines, Traces(t.action));

  // the LDIF of search traces shows no secret values
  fake_->Entries = {{"cn=a,o=x", {{"cn", {"a"}}, {"userPassword", {"{SSHA}hash"}}}}};
  // The same result is also written out directly inside the action. That text must hold the real
  // value, so the hiding belongs to the trace alone and does not alter the entries.
  const std::vector<std::string> lines = Traces([&] {
    net::PLDAPMessage result = nullptr;
    net::LDAPDoSearch(c, "o=x", "(cn=*)", result);
    EXPECT_NE(std::string::npos,
              net::LDAPEntriesToLDIF(c, result).find("userPassword: {SSHA}hash"));
  });
  EXPECT_EQ((std::vector<std::string>{"ldap_dosearch: (0) fake 0, DN='o=x', filter='(cn=*)'\r\n"
                                      "ldif='dn: cn=a,o=x\r\ncn: a\r\nuserPassword: ***\r\n\r\n'"}),
            lines);
}

// ---------------------------------------------------------------------------
// Paging

TEST_F(LdapFakeTest, CookiesStartingWithZeroDoNotEndThePaging) {
  // Two cookies of two and four bytes. Measured as C strings both would have length 0 and look
  // like the empty cookie that ends the paging.
  const std::string first("\0\x01", 2), second("\0\0\0\x02", 4);
  fake_->Pages = {{0, true, first}, {0, true, second}, {0, false, {}}};
  net::LDAPAttrs attrs;
  net::PLDAPMessage result = nullptr;
  // A null cursor asks for the first page. The call sets it while more pages remain and makes it
  // null again after the last.
  net::PLDAPPageCursor cursor = nullptr;
  int calls = 0;
  do {
    EXPECT_EQ(0, net::LDAPPagedSearch(FakeDriver::Connection(), "o=x", "(cn=*)", attrs, result,
                                      cursor, 7));
    // The counter also bounds the loop, so a cursor that is never cleared ends in a failed check
    // instead of a test that hangs.
    ++calls;
  } while (cursor != nullptr && calls < 10);
  EXPECT_EQ(3, calls);
  // The first request sends an empty cookie and each later one the cookie of the page before, byte
  // for byte.
  EXPECT_EQ((std::vector<std::string>{"", first, second}), fake_->SentCookies);
  // The list was empty, so the call filled it in: "*" asks for all user attributes and "+" for the
  // operational ones.
  EXPECT_EQ((net::LDAPAttrs{"+", "*"}), attrs);
  // The test frees nothing itself. The search has to release its last cookie, controls and control
  // arrays when it reaches the end.
  EXPECT_EQ(0, fake_->LiveCookies);
  EXPECT_EQ(0, fake_->LiveControls);
  EXPECT_EQ(0, fake_->LiveControlArrays);
}

TEST_F(LdapFakeTest, AFailingPageEndsThePagingWithItsCode) {
  struct Case {
    std::vector<FakeDriver::Page> pages;
    std::vector<int32_t> codes;
  };
  // A page that fails ends the paging even though it brings a cookie: the first row stops at 53
  // and does not send "abc" again.
  const Case cases[] = {
      {{{0, true, "abc"}, {53, true, "abc"}}, {0, 53}},
      {{{51, true, "abc"}}, {51}},
      {{{0, true, "abc"}, {0, true, ""}}, {0, 0}},  // an empty cookie is the last page
  };
  for (const Case& c : cases) {
    fake_->Pages = c.pages;
    // The fake keeps its place in the page list, so it must go back to the start for each row.
    fake_->NextPage = 0;
    net::LDAPAttrs attrs{"cn"};
    net::PLDAPMessage result = nullptr;
    net::PLDAPPageCursor cursor = nullptr;
    std::vector<int32_t> codes;
    do {
      codes.push_back(net::LDAPPagedSearch(FakeDriver::Connection(), "o=x", "(cn=*)", attrs, result,
                                           cursor, 1));
    } while (cursor != nullptr && codes.size() < 10);
    EXPECT_EQ(c.codes, codes);
    // Checked after each row, since a failing page leaves the search by another path than a last
    // page and must release the same things.
    EXPECT_EQ(0, fake_->LiveCookies);
    EXPECT_EQ(0, fake_->LiveControls);
  }
}

TEST_F(LdapFakeTest, PageSizeZeroIsOnePlainSearchAndKeepsTheCursor) {
  // The single page brings a cookie, so the first call leaves a cursor behind for the second one
  // to find.
  fake_->Pages = {{0, true, "next"}};
  net::LDAPAttrs attrs;
  net::PLDAPMessage result = nullptr;
  net::PLDAPPageCursor cursor = nullptr;
  ASSERT_EQ(
      0, net::LDAPPagedSearch(FakeDriver::Connection(), "o=x", "(cn=*)", attrs, result, cursor, 5));
  ASSERT_NE(nullptr, cursor);
  const net::PLDAPPageCursor kept = cursor;
  EXPECT_EQ(
      0, net::LDAPPagedSearch(FakeDriver::Connection(), "o=x", "(cn=*)", attrs, result, cursor, 0));
  // Page size 0 neither advances nor frees the cursor. The fake's page position is still 1, so the
  // second call was a plain search and took no page.
  EXPECT_EQ(kept, cursor);
  EXPECT_EQ(1, fake_->PlainSearches);
  EXPECT_EQ(1u, fake_->NextPage);
  // A paging given up halfway has to be ended by the caller. The call releases the cookie and sets
  // the pointer to null, so it cannot be used again by mistake.
  net::FreePageCursor(cursor);
  EXPECT_EQ(nullptr, cursor);
  EXPECT_EQ(0, fake_->LiveCookies);
}

TEST(LdapNoDriver, OperationsFailWithoutADriver) {
  // With no driver each function reports failure in its own form: a null connection, the parameter
  // error, false or an empty text. The null connections passed here are not what the test relies
  // on to get them.
  const auto previous = net::ReplaceLDAPDriver(nullptr);
  net::PLDAPMessage result = nullptr;
  EXPECT_EQ(nullptr, net::LDAPOpen("h", 389, false));
  EXPECT_EQ(net::LDAPParamError, net::LDAPDoSearch(nullptr, "o=x", "(cn=*)", result));
  EXPECT_EQ(net::LDAPParamError, net::ApplyLDIF(nullptr, "cn=x", "cn: x", true, false, false));
  EXPECT_FALSE(net::LDAPRename(nullptr, "cn=a", "cn=b"));
  EXPECT_EQ("", net::LDAPEntriesToLDIF(nullptr, nullptr));
  net::ReplaceLDAPDriver(previous);
}

}  // namespace
