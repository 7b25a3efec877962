// The LDAP client against a real slapd on loopback (one server for the whole
// suite, 600 entries seeded below ou=paged), cross-checked with the
// ldap-utils tools: paged searches, LDIF written and read back, adds with
// domain-component parents, replaces, renames, deletes, and ldaps through
// the test CA.
#include <gtest/gtest.h>
#include <lber.h>
#include <ldap.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "net/LDAPUnit.h"
#include "tests/net/SlapdPeer.h"
#include "tests/support/TempDir.h"

namespace {

using ldaptest::kAdminDN;
using ldaptest::kAdminPassword;
using ldaptest::kSuffix;

// Larger than the biggest page size tried (500), so even that one needs a second page. The 111
// matches expected in ValuesOfAnEntry hold for 200 to 1000 entries: p1, p10-19 and p100-199 must
// exist, and p1000 must not.
constexpr int kPagedEntries = 600;
const std::string kPagedBase = "ou=paged," + kSuffix;
const std::string kPeople = "ou=people," + kSuffix;

// Builds the LDIF the server starts with. Parents come before their children (suffix, then the two
// units, then uid=p0 to uid=p599), and each record ends with the blank line that separates LDIF
// records.
std::string Seed() {
  std::string seed = ldaptest::SuffixEntry();
  seed += "dn: " + kPeople + "\nobjectClass: organizationalUnit\nou: people\n\n";
  seed += "dn: " + kPagedBase + "\nobjectClass: organizationalUnit\nou: paged\n\n";
  for (int i = 0; i < kPagedEntries; ++i) {
    const std::string uid = "p" + std::to_string(i);
    seed += "dn: uid=" + uid + "," + kPagedBase + "\nobjectClass: inetOrgPerson\nuid: " + uid +
            "\ncn: Paged " + std::to_string(i) + "\nsn: " + std::to_string(i) + "\n\n";
  }
  return seed;
}

// Values of an entry read with ldapsearch -tt: every value goes to a file,
// so bytes come back as the server holds them. Attribute -> values.
using ToolValues = std::map<std::string, std::multiset<std::string>>;

// The server and its directory live as long as the suite, while the driver and the bound
// connection are made anew for each test. Entries therefore outlast the test that adds them, which
// is why several tests first delete the names they are about to use.
class LdapServerTest : public ::testing::Test {
 protected:
  // A failed start is not asserted here: its text stays in why_, and SetUp turns it into a skip of
  // each test.
  static void SetUpTestSuite() {
    dir_ = new quilltest::TempDir;
    server_ = new ldaptest::Slapd;
    why_ = server_->Start(dir_->path(), Seed());
  }
  // The server goes first because it was started in the directory that is deleted next.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }

  // The driver found in place is kept in previous_ for TearDown, and the test gets a new one. The
  // asserts return from SetUp at once, so connection_ can still be null when TearDown runs.
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
    previous_ = net::ReplaceLDAPDriver(nullptr);
    ASSERT_TRUE(net::CreateLDAPDriver());
    connection_ = net::LDAPOpen("127.0.0.1", server_->port(), false);
    ASSERT_NE(nullptr, connection_);
    ASSERT_EQ(0, net::LDAPBind(connection_, kAdminDN, kAdminPassword));
  }
  // GoogleTest calls this after a failed or skipped SetUp too, hence the null check. The
  // connection is closed while the driver it was opened under is still in place.
  void TearDown() override {
    if (connection_ != nullptr) net::LDAPUnbind(connection_);
    net::ReplaceLDAPDriver(previous_);
  }

  net::TLDAPDriver& Driver() { return *net::LDAPDriver(); }

  // The LDIF of the entry DN (all user attributes) as the client writes it.
  std::string EntryLDIF(const std::string& DN) {
    net::PLDAPMessage result = nullptr;
    const int32_t code =
        net::LDAPSearch(connection_, DN, net::LDAPScopeBase, "(objectClass=*)", {}, 0, result);
    // A failed search gives an empty text, which the comparisons in the tests then report. The
    // text has to be built before the message is freed, as it is read out of it.
    std::string text = code == 0 ? net::LDAPEntriesToLDIF(connection_, result) : "";
    net::LDAPMsgFree(result);
    return text;
  }

  // Gives the server's own view of one entry, without the client's reader or writer in between. A
  // failed run is reported but still returns a map, empty if nothing was printed, because an
  // ASSERT cannot be used in a function that returns a value.
  static ToolValues ReadWithTool(const std::string& DN) {
    // A new directory for each call keeps the value files of two reads of the same entry apart.
    const std::string files = dir_->file("values-" + std::to_string(++tool_runs_));
    std::filesystem::create_directories(files);
    const quilltest::ToolResult run =
        server_->Tool("ldapsearch", {"-LLL", "-o", "ldif-wrap=no", "-tt", "-T", files, "-b", DN,
                                     "-s", "base", "(objectClass=*)"});
    EXPECT_TRUE(run.Ok()) << run.Err;
    ToolValues values;
    size_t start = 0;
    while (start < run.Out.size()) {
      size_t end = run.Out.find('\n', start);
      if (end == std::string::npos) end = run.Out.size();
      const std::string line = run.Out.substr(start, end - start);
      start = end + 1;
      const size_t marker = line.find(":< file://");
      if (marker == std::string::npos) continue;
      values[line.substr(0, marker)].insert(
          quilltest::ReadFileBytes(line.substr(marker + std::string(":< file://").size())));
    }
    return values;
  }

  static std::vector<std::string> DNsWithTool(const std::vector<std::string>& Args) {
    std::vector<std::string> argv = {"-LLL", "-o", "ldif-wrap=no"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    // In LDAP "1.1" asks for no attributes at all, so each entry prints just its dn line. It comes
    // last because ldapsearch takes the words after the filter as attribute names; Args must
    // therefore end with the filter.
    argv.push_back("1.1");
    const quilltest::ToolResult run = server_->Tool("ldapsearch", argv);
    EXPECT_TRUE(run.Ok()) << run.Err;
    std::vector<std::string> dns;
    size_t start = 0;
    while ((start = run.Out.find("dn: ", start)) != std::string::npos) {
      const size_t end = run.Out.find('\n', start);
      // The 4 is the length of "dn: ". For "dn: dc=test" at 0 the line ends at 11, so 7 characters
      // from 4 on give "dc=test". A DN that the tool prints in base64, after "dn:: ", would not be
      // found.
      dns.push_back(run.Out.substr(start + 4, end - start - 4));
      start = end;
    }
    return dns;
  }

  static inline quilltest::TempDir* dir_ = nullptr;
  static inline ldaptest::Slapd* server_ = nullptr;
  // Empty when the server is up, otherwise the reason given for skipping.
  static inline std::string why_;
  static inline int tool_runs_ = 0;
  std::shared_ptr<net::TLDAPDriver> previous_;
  net::PLDAP connection_ = nullptr;
};

TEST_F(LdapServerTest, PagedSearchFindsEveryEntryWhateverTheCookies) {
  // 1 gives the most cookies, 7 does not divide 600 (85 full pages and one of 5 entries), and 500
  // leaves a short second page.
  for (int page_size : {1, 7, 500}) {
    net::LDAPAttrs attrs{"uid"};
    net::PLDAPPageCursor cursor = nullptr;
    std::set<std::string> dns;
    int pages = 0, zero_first_cookies = 0;
    // A null cursor starts the search, and a null cursor afterwards means that no page is left.
    // The limit on pages ends the loop after 602 rounds if the cursor does not become null.
    do {
      net::PLDAPMessage result = nullptr;
      ASSERT_EQ(0, net::LDAPPagedSearch(connection_, kPagedBase, "(objectClass=inetOrgPerson)",
                                        attrs, result, cursor, page_size));
      ++pages;
      for (net::PLDAPMessage entry = Driver().FirstEntry(connection_, result); entry != nullptr;
           entry = Driver().NextEntry(connection_, entry))
        dns.insert(Driver().GetDN(connection_, entry));
      net::LDAPMsgFree(result);
      // A cookie is bytes with a length, not a C string. One that starts with zero would look
      // empty to code that stops at a zero byte, and the search would end early.
      if (cursor != nullptr && cursor->Cookie->bv_len > 0 && cursor->Cookie->bv_val[0] == 0)
        ++zero_first_cookies;
    } while (cursor != nullptr && pages <= kPagedEntries + 1);
    EXPECT_EQ(size_t(kPagedEntries), dns.size()) << "page size " << page_size;
    // A lower bound and not an exact count, so that an extra page at the end is allowed. For 7 it
    // is (600 + 6) / 7 = 86.
    EXPECT_GE(pages, (kPagedEntries + page_size - 1) / page_size) << page_size;
    // One entry per page yields hundreds of cookies. At least one has to start with zero, or the
    // run would not have covered that case.
    if (page_size == 1) {
      EXPECT_GT(zero_first_cookies, 0);
    }
    const std::vector<std::string> tool =
        DNsWithTool({"-E", "pr=" + std::to_string(page_size) + "/noprompt", "-b", kPagedBase,
                     "(objectClass=inetOrgPerson)"});
    // Compares the names themselves, so a page that was repeated or lost cannot hide behind a
    // matching count.
    EXPECT_EQ(dns, std::set<std::string>(tool.begin(), tool.end())) << page_size;
  }
}

TEST_F(LdapServerTest, LdifRoundTripKeepsEveryByte) {
  const std::string dn = "cn=Round Trip," + kPeople;
  // The length is given because the value holds zero bytes: without it the string would end after
  // the first four bytes.
  const std::string photo("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\0\0", 14);
  const std::string multi_line = "line one\nline two\r\nline three";
  // The literal is split because a hex escape takes in all hex digits that follow: "\xB6de" would
  // be read as one escape.
  const std::string utf8 =
      "Zo\xC3\xAB \xC3\x9Cn\xC3\xAF"
      "c\xC3\xB6"
      "de";
  // Unfolding removes the line break and one blank, so the blank before the break has to survive
  // to keep "folded" and "over" apart. The three descriptions need base64, since a line break, a
  // leading blank or a leading colon cannot be written as a plain LDIF value.
  const std::string ldif =
      "objectClass: inetOrgPerson\r\ncn: Round Trip\r\nsn: " + utf8 +
      "\r\n"
      // folded, with the fold right after a blank
      "givenName: a given name that is folded \r\n over two lines\r\n"
      "description:: " +
      core::EncodeBase64(multi_line) + "\r\ndescription:: " + core::EncodeBase64(" leading blank") +
      "\r\ndescription:: " + core::EncodeBase64(":colon first") +
      "\r\n# a comment: not an attribute\r\njpegPhoto:: " + core::EncodeBase64(photo) + "\r\n";
  // The result is ignored, as the entry is normally not there.
  net::LDAPDelete(connection_, dn);
  // The three flags are add (false replaces values instead), make missing parents, and SkipEmpty.
  ASSERT_EQ(0, net::ApplyLDIF(connection_, dn, ldif, true, false, false));

  const ToolValues tool = ReadWithTool(dn);
  EXPECT_EQ((std::multiset<std::string>{photo}), tool.at("jpegPhoto"));
  // A multiset, because a directory does not promise the order of an attribute's values.
  EXPECT_EQ((std::multiset<std::string>{multi_line, " leading blank", ":colon first"}),
            tool.at("description"));
  EXPECT_EQ((std::multiset<std::string>{utf8}), tool.at("sn"));
  EXPECT_EQ((std::multiset<std::string>{"a given name that is folded over two lines"}),
            tool.at("givenName"));

  const std::string written = EntryLDIF(dn);
  // These pin the form the client writes: UTF-8 stays readable text, values that are unsafe in
  // plain LDIF get two colons, and jpegPhoto is base64 after a single colon. The add below shows
  // that the client's reader takes that form back.
  for (const std::string& line :
       {"dn: " + dn, "sn: " + utf8, "description:: " + core::EncodeBase64(multi_line),
        "description:: " + core::EncodeBase64(" leading blank"),
        "jpegPhoto: " + core::EncodeBase64(photo)})
    EXPECT_NE(std::string::npos, written.find(line + "\r\n")) << line << "\n" << written;

  // what the client wrote makes the same entry again
  ASSERT_EQ(0, net::LDAPDelete(connection_, dn));
  // The text goes in as written, with its dn line. The entry had to be deleted first, because
  // adding a DN that exists fails.
  ASSERT_EQ(0, net::ApplyLDIF(connection_, dn, written, true, false, false));
  EXPECT_EQ(written, EntryLDIF(dn));
  // Compares the stored bytes as well; equal LDIF alone would not show an error that the client
  // makes in both reading and writing.
  EXPECT_EQ(tool, ReadWithTool(dn));
  EXPECT_EQ(0, net::LDAPDelete(connection_, dn));
}

TEST_F(LdapServerTest, AddMakesDomainParentsAndReplaceChangesValues) {
  const std::string dn = "cn=Parents,dc=quill,dc=test";
  // Without the parents flag the add must fail, which also proves that dc=quill,dc=test is not
  // there before the next call makes it.
  ASSERT_EQ(net::LDAPNoSuchObject,
            net::ApplyLDIF(connection_, dn, "objectClass: person\ncn: Parents\nsn: P\n", true,
                           false, false));
  ASSERT_EQ(0, net::ApplyLDIF(connection_, dn,
                              "objectClass: person\ncn: Parents\nsn: P\ndescription: first\n", true,
                              true, false));
  // The exact list shows that both missing levels were made, from the top down, and nothing else.
  EXPECT_EQ((std::vector<std::string>{"dc=test", "dc=quill,dc=test", dn}),
            DNsWithTool({"-b", "dc=test", "-s", "sub", "(objectClass=*)"}));
  const ToolValues top = ReadWithTool("dc=test");
  EXPECT_EQ((std::multiset<std::string>{"test"}), top.at("dc"));
  // This value and the next are not in the LDIF given: the client supplies them for the parents it
  // makes.
  EXPECT_EQ((std::multiset<std::string>{"root"}), top.at("description"));
  EXPECT_EQ((std::multiset<std::string>{"Organization"}), top.at("o"));
  // the parents exist now: a sibling needs none
  EXPECT_EQ(0, net::ApplyLDIF(connection_, "cn=Sibling,dc=quill,dc=test",
                              "objectClass: person\ncn: Sibling\nsn: S\n", true, false, false));

  // Both description lines form one replacement: "first" goes and the two new values stay
  // together. If each line replaced on its own, just "third" would be left.
  ASSERT_EQ(0, net::ApplyLDIF(connection_, dn, "description: second\ndescription: third\nsn: Q\n",
                              false, false, false));
  ToolValues values = ReadWithTool(dn);
  EXPECT_EQ((std::multiset<std::string>{"second", "third"}), values.at("description"));
  EXPECT_EQ((std::multiset<std::string>{"Q"}), values.at("sn"));
  // an empty value with SkipEmpty clears the attribute
  ASSERT_EQ(0, net::ApplyLDIF(connection_, dn, "description:\n", false, false, true));
  values = ReadWithTool(dn);
  EXPECT_EQ(0u, values.count("description"));
  // Clearing touches the named attribute alone.
  EXPECT_EQ(1u, values.count("sn"));
}

TEST_F(LdapServerTest, RenameAndDelete) {
  const std::string old_dn = "cn=Old Name," + kPeople, new_dn = "cn=New Name," + kPeople;
  net::LDAPDelete(connection_, old_dn);
  net::LDAPDelete(connection_, new_dn);
  ASSERT_EQ(0, net::ApplyLDIF(connection_, old_dn, "objectClass: person\ncn: Old Name\nsn: N\n",
                              true, false, false));
  // The call takes the new first part of the name, not a whole DN; the entry stays below the same
  // parent.
  EXPECT_TRUE(net::LDAPRename(connection_, old_dn, "cn=New Name"));
  EXPECT_TRUE(DNsWithTool({"-b", kPeople, "(cn=Old Name)"}).empty());
  // Exactly one value means that the rename also removed "Old Name" from cn.
  EXPECT_EQ((std::multiset<std::string>{"New Name"}), ReadWithTool(new_dn).at("cn"));
  // The old name is gone, so there is nothing to rename. It is added again next, so that the
  // following rename meets a name in use.
  EXPECT_FALSE(net::LDAPRename(connection_, old_dn, "cn=Other"));
  ASSERT_EQ(0, net::ApplyLDIF(connection_, old_dn, "objectClass: person\ncn: Old Name\nsn: N\n",
                              true, false, false));
  EXPECT_FALSE(net::LDAPRename(connection_, old_dn, "cn=New Name"));  // taken
  EXPECT_EQ(0, net::LDAPDelete(connection_, old_dn));
  EXPECT_EQ(0, net::LDAPDelete(connection_, new_dn));
  EXPECT_EQ(net::LDAPNoSuchObject, net::LDAPDelete(connection_, new_dn));
}

TEST_F(LdapServerTest, ValuesOfAnEntry) {
  net::PLDAPMessage result = nullptr;
  ASSERT_EQ(0, net::LDAPSearch(connection_, kSuffix, net::LDAPScopeBase, "(objectClass=*)", {}, 0,
                               result));
  EXPECT_EQ(1, Driver().CountEntries(connection_, result));
  const net::PLDAPMessage entry = Driver().FirstEntry(connection_, result);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(kSuffix, Driver().GetDN(connection_, entry));
  EXPECT_EQ((std::vector<std::string>{"example"}), Driver().GetValues(connection_, entry, "dc"));
  // An attribute the entry lacks is no error: GetValues gives an empty list and GetValuesLen a
  // null pointer.
  EXPECT_TRUE(Driver().GetValues(connection_, entry, "mail").empty());
  EXPECT_EQ(nullptr, Driver().GetValuesLen(connection_, entry, "mail"));
  net::LDAPMsgFree(result);

  // a plain search of the subtree, cut by MaxEntries when written
  ASSERT_EQ(0, net::LDAPDoSearch(connection_, kPagedBase, "(uid=p1*)", result));
  EXPECT_EQ(111, Driver().CountEntries(connection_, result));  // p1, p10-19, p100-199
  const std::string ldif = net::LDAPEntriesToLDIF(connection_, result, 3);
  size_t entries = 0;
  // The first record starts the text and has no line break before it, so the first search is for
  // "dn: " alone. Later ones look for a break followed by "dn: ", from one past the last match so
  // as not to find it again.
  for (size_t at = ldif.find("dn: "); at != std::string::npos; at = ldif.find("\r\ndn: ", at + 1))
    ++entries;
  EXPECT_EQ(3u, entries);
  net::LDAPMsgFree(result);
  EXPECT_EQ(net::LDAPNoSuchObject,
            net::LDAPSearch(connection_, "ou=missing," + kSuffix, net::LDAPScopeSubtree,
                            "(objectClass=*)", {}, 0, result));
  net::LDAPMsgFree(result);
}

TEST_F(LdapServerTest, LdapsThroughTheTestCAAndRefusedWithoutIt) {
  const quilltest::TestPki* pki = quilltest::TestPki::Get();
  ASSERT_NE(nullptr, pki);
  struct Case {
    std::string ca;  // "" for none set on the connection
    bool binds;
  };
  // The server's own CA is accepted. No CA and an unrelated self-signed certificate must both be
  // refused, so a client that skipped the check would fail two cases.
  const Case cases[] = {{server_->ca_file(), true}, {"", false}, {pki->SelfSignedCert, false}};
  for (const Case& c : cases) {
    const net::PLDAP secure = net::LDAPOpen("127.0.0.1", server_->secure_port(), true);
    ASSERT_NE(nullptr, secure);
    if (!c.ca.empty()) {
      ASSERT_EQ(0, Driver().SetOption(secure, LDAP_OPT_X_TLS_CACERTFILE, c.ca.c_str()));
      const int is_server = 0;
      // libldap keeps its TLS settings in a context, and a CA file set later takes effect once a
      // new context is made. The 0 asks for a client context.
      ASSERT_EQ(0, Driver().SetOption(secure, LDAP_OPT_X_TLS_NEWCTX, &is_server));
    }
    // Starts at a value that is no valid setting, so a GetOption that wrote nothing would be
    // noticed. The test does not set the option itself: demanding a valid certificate has to be
    // what LDAPOpen leaves in place.
    int require = -1;
    EXPECT_EQ(0, Driver().GetOption(secure, LDAP_OPT_X_TLS_REQUIRE_CERT, &require));
    EXPECT_EQ(LDAP_OPT_X_TLS_DEMAND, require);
    const int32_t code = net::LDAPBind(secure, kAdminDN, kAdminPassword);
    if (c.binds) {
      EXPECT_EQ(0, code);
      net::PLDAPMessage result = nullptr;
      EXPECT_EQ(0, net::LDAPSearch(secure, kSuffix, net::LDAPScopeBase, "(objectClass=*)", {}, 0,
                                   result));
      net::LDAPMsgFree(result);
    } else {
      // Opening makes no contact yet, so a refused certificate shows up at the bind, as a server
      // that cannot be reached.
      EXPECT_EQ(LDAP_SERVER_DOWN, code) << c.ca;
    }
    net::LDAPUnbind(secure);
  }
  // the URL form of the same server
  std::string host;
  // Zero and false are wrong for this server, so the connection works only if the URL supplies
  // both.
  uint16_t port = 0;
  bool is_secure = false;
  net::ParseLDAPURL(host, server_->secure_url(), port, is_secure);
  const net::PLDAP secure = net::LDAPOpen(host, port, is_secure);
  ASSERT_NE(nullptr, secure);
  ASSERT_EQ(0, Driver().SetOption(secure, LDAP_OPT_X_TLS_CACERTFILE, server_->ca_file().c_str()));
  const int is_server = 0;
  ASSERT_EQ(0, Driver().SetOption(secure, LDAP_OPT_X_TLS_NEWCTX, &is_server));
  EXPECT_EQ(0, net::LDAPBind(secure, kAdminDN, kAdminPassword));
  net::LDAPUnbind(secure);
}

TEST_F(LdapServerTest, AsynchronousOperationsAndTheirResults) {
  net::TLDAPDriver& d = Driver();
  // Waits for MsgId: the message type and the result's code (the message freed).
  const auto wait = [&](int32_t MsgId, int32_t& Code) {
    net::PLDAPMessage result = nullptr;
    // The 1 waits for the complete answer and the null timeout sets no limit. In the next call the
    // 1 frees the message, so result must not be used after it.
    const int32_t type = d.GetResult(connection_, MsgId, 1, nullptr, result);
    Code = d.Result2Error(connection_, result, 1);
    return type;
  };
  const std::string dn = "cn=Async," + kPeople;
  // Writable arrays, because the fields of LDAPMod are plain char pointers and do not accept
  // string literals.
  char cn[] = "cn", sn[] = "sn", object_class[] = "objectClass", person[] = "person",
       async[] = "Async", other[] = "Other";
  char* cn_values[] = {async, nullptr};
  char* sn_values[] = {other, nullptr};
  char* class_values[] = {person, nullptr};
  LDAPMod mods[3] = {{LDAP_MOD_ADD, object_class, {class_values}},
                     {LDAP_MOD_ADD, cn, {cn_values}},
                     {LDAP_MOD_ADD, sn, {sn_values}}};
  LDAPMod* add[] = {&mods[0], &mods[1], &mods[2], nullptr};
  LDAPMod* replace[] = {&mods[2], nullptr};
  // mods[2] is in both lists, so the add carries it as a replace too. That does no harm: an add
  // looks at mod_op just for LDAP_MOD_BVALUES.
  mods[2].mod_op = LDAP_MOD_REPLACE;

  int32_t code = -1;
  d.DeleteS(connection_, dn);
  EXPECT_EQ(LDAP_RES_ADD, wait(d.Add(connection_, dn, add), code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(LDAP_RES_MODIFY, wait(d.Modify(connection_, dn, replace), code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(LDAP_RES_SEARCH_RESULT,
            wait(d.Search(connection_, dn, 0, "(sn=Other)", {"sn"}, 0), code));
  EXPECT_EQ(0, code);
  int32_t msg_id = -1;
  ASSERT_EQ(0, d.SearchExt(connection_, kPeople, 1, "(cn=Async)", {}, 1, nullptr, nullptr, nullptr,
                           0, msg_id));
  net::PLDAPMessage result = nullptr;
  EXPECT_EQ(LDAP_RES_SEARCH_RESULT, d.GetResult(connection_, msg_id, 1, nullptr, result));
  // The counts are taken before Result2Error, which frees the message.
  EXPECT_EQ(1, d.CountEntries(connection_, result));
  EXPECT_EQ(0, d.CountReferences(connection_, result));
  EXPECT_EQ(0, d.Result2Error(connection_, result, 1));
  ASSERT_EQ(0, d.SearchExtS(connection_, dn, 0, "(objectClass=*)", {"cn"}, 0, nullptr, nullptr,
                            nullptr, 0, result));
  EXPECT_EQ((std::vector<std::string>{"Async"}),
            d.GetValues(connection_, d.FirstEntry(connection_, result), "cn"));
  // The blocking search did not go through Result2Error with its freeing flag, so its message is
  // freed by hand.
  d.MsgFree(result);
  EXPECT_EQ(LDAP_RES_DELETE, wait(d.Delete(connection_, dn), code));
  EXPECT_EQ(0, code);
  // Starting the second delete still works; that the entry is missing is told by the result alone.
  EXPECT_EQ(LDAP_RES_DELETE, wait(d.Delete(connection_, dn), code));
  EXPECT_EQ(LDAP_NO_SUCH_OBJECT, code);

  // A bind that fails makes a connection anonymous, so the wrong password is tried on one of its
  // own.
  const net::PLDAP other_connection = net::LDAPOpen("127.0.0.1", server_->port(), false);
  ASSERT_NE(nullptr, other_connection);
  net::PLDAPMessage bind_result = nullptr;
  EXPECT_EQ(LDAP_RES_BIND,
            d.GetResult(other_connection, d.Bind(other_connection, kAdminDN, "wrong", 0x80), 1,
                        nullptr, bind_result));
  EXPECT_EQ(LDAP_INVALID_CREDENTIALS, d.Result2Error(other_connection, bind_result, 1));
  EXPECT_EQ(0, d.Unbind(other_connection));
}

TEST_F(LdapServerTest, WrongPasswordAndAnonymousWrites) {
  const net::PLDAP other = net::LDAPOpen("127.0.0.1", server_->port(), false);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(LDAP_INVALID_CREDENTIALS, net::LDAPBind(other, kAdminDN, "wrong"));
  // After the refused bind the connection is still open but anonymous, and slapd answers a write
  // from it by asking for stronger authentication.
  EXPECT_EQ(LDAP_STRONG_AUTH_REQUIRED,
            net::ApplyLDIF(other, "cn=Anon," + kPeople, "objectClass: person\ncn: Anon\nsn: A\n",
                           true, false, false));
  net::LDAPUnbind(other);
}

}  // namespace
