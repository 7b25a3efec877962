// The LDAP driver over libldap without a server: the capability answers, the
// one instance, the attribute-list conversion, the error texts, and the
// bind method the library does not know; the instance and the trace hook
// from many threads.
#define LDAP_DEPRECATED 1  // the cross-check calls ldap_bind_s as the driver would
#include <gtest/gtest.h>
#include <ldap.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "net/LDAPUnit.h"
#include "tests/net/LdapFakeDriver.h"

namespace {

// Runs each test on a newly created libldap driver and puts the earlier one back afterwards, so a
// driver installed elsewhere in the program survives these tests.
class LdapDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slot has to be emptied first, because CreateLDAPDriver keeps a driver that is already
    // there.
    previous_ = net::ReplaceLDAPDriver(nullptr);
    ASSERT_TRUE(net::CreateLDAPDriver());
  }
  void TearDown() override { net::ReplaceLDAPDriver(previous_); }

  std::shared_ptr<net::TLDAPDriver> previous_;
};

TEST_F(LdapDriverTest, CapabilityAnswers) {
  const auto driver = net::LDAPDriver();
  ASSERT_NE(nullptr, dynamic_cast<net::TLinuxOpenLDAPDriver*>(driver.get()));
  EXPECT_EQ(nullptr, driver->SSLInit("", 0, 0));
  EXPECT_EQ(nullptr, driver->SSLInit("127.0.0.1", 636, 1));
  EXPECT_FALSE(driver->SupportsSSLInit());
  EXPECT_TRUE(driver->SupportsURI());
  EXPECT_TRUE(driver->SupportsPaging());
  for (uint32_t value : {0u, 1u, 0x80u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(driver->ReservedFlag(value));
    EXPECT_FALSE(net::LDAPReservedFlag(value));
  }
}

TEST_F(LdapDriverTest, CreateKeepsTheFirstDriverAndFreeDropsIt) {
  const auto first = net::LDAPDriver();
  // Creating again reports success although it makes nothing new; the pointer comparison below
  // shows that the first driver stayed.
  EXPECT_TRUE(net::CreateLDAPDriver());
  EXPECT_EQ(first, net::LDAPDriver());
  net::FreeLDAPDriver();
  EXPECT_EQ(nullptr, net::LDAPDriver());
  // Freeing with no driver installed is allowed and does not stop a later create.
  net::FreeLDAPDriver();
  EXPECT_TRUE(net::CreateLDAPDriver());
  EXPECT_NE(nullptr, net::LDAPDriver());
}

TEST_F(LdapDriverTest, AttributeArrayEndsWithNull) {
  const net::LDAPAttrs names{"cn", "mail", "+"};
  const std::vector<char*> array = net::LDAPAttrArray(names);
  // Three names give four elements, since libldap finds the end of an attribute list by its null
  // pointer. An empty list still needs that one element.
  ASSERT_EQ(4u, array.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(names[i].c_str(), array[i]);
  EXPECT_EQ(nullptr, array.back());
  const std::vector<char*> empty = net::LDAPAttrArray({});
  ASSERT_EQ(1u, empty.size());
  EXPECT_EQ(nullptr, empty[0]);
}

TEST_F(LdapDriverTest, ErrorTextsAreTheLibrarysWithTheCode) {
  // Zero and the positive codes are results a server can send; the negative ones are libldap's own
  // client-side errors. Both kinds get the same format.
  for (int32_t code : {0, 32, 49, -1, -9}) {
    EXPECT_EQ("(" + std::to_string(code) + ") " + ldap_err2string(code), net::LDAPErrorText(code));
  }
  EXPECT_EQ("(0) Success", net::LDAPErrorText(0));
}

TEST_F(LdapDriverTest, NtlmBindIsTheLibrarysUnknownMethodAnswer) {
  // What the library answers for the method, asked directly with a dummy
  // credential; the driver gives the same without handing it the password.
  LDAP* ld = nullptr;
  // ldap_initialize only parses the URI and sets up the handle. No connection is made before the
  // first operation, so nothing has to listen on port 9.
  ASSERT_EQ(LDAP_SUCCESS, ldap_initialize(&ld, "ldap://127.0.0.1:9"));
  const int library = ldap_bind_s(ld, nullptr, "dummy", net::LDAPAuthNTLM);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  EXPECT_EQ(LDAP_AUTH_UNKNOWN, library);

  const net::PLDAP connection = net::LDAPOpen("127.0.0.1", 9, false);
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ(library, net::LDAPBindNTLM(connection, "user", "DOMAIN", "password"));
  net::LDAPUnbind(connection);
}

TEST_F(LdapDriverTest, OpenSetsVersionThreeAndReferralsOff) {
  for (bool secure : {false, true}) {
    const net::PLDAP connection = net::LDAPOpen("127.0.0.1", 9, secure);
    ASSERT_NE(nullptr, connection);
    // Starts from a value other than the expected 3, as referrals below starts from 1, so an
    // option call that writes nothing is noticed.
    int version = 0;
    EXPECT_EQ(0, net::LDAPDriver()->GetOption(connection, LDAP_OPT_PROTOCOL_VERSION, &version));
    EXPECT_EQ(3, version);
    int referrals = 1;
    EXPECT_EQ(0, net::LDAPDriver()->GetOption(connection, LDAP_OPT_REFERRALS, &referrals));
    EXPECT_EQ(0, referrals);
    // For this option libldap hands out a newly allocated string, which the caller releases with
    // ldap_memfree.
    char* uri = nullptr;
    EXPECT_EQ(0, net::LDAPDriver()->GetOption(connection, LDAP_OPT_URI, &uri));
    EXPECT_TRUE(
        std::string(uri).starts_with(secure ? "ldaps://127.0.0.1:9" : "ldap://127.0.0.1:9/"))
        << uri;
    ldap_memfree(uri);
    net::LDAPUnbind(connection);
  }
  // an IPv6 address goes into the URI in brackets
  const net::PLDAP v6 = net::LDAPOpen("::1", 636, true);
  ASSERT_NE(nullptr, v6);
  char* uri = nullptr;
  EXPECT_EQ(0, net::LDAPDriver()->GetOption(v6, LDAP_OPT_URI, &uri));
  EXPECT_TRUE(std::string(uri).starts_with("ldaps://[::1]:636")) << uri;
  ldap_memfree(uri);
  net::LDAPUnbind(v6);
}

// ---------------------------------------------------------------------------
// Threads

TEST(LdapDriverThreaded, OneInstanceForEveryThread) {
  const auto previous = net::ReplaceLDAPDriver(nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is read after the joins, so the
  // elements need no lock.
  std::vector<net::TLDAPDriver*> seen(8, nullptr);
  // Holds the threads back until all eight exist, which makes their calls to CreateLDAPDriver
  // likely to overlap.
  std::atomic<bool> go{false};
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_TRUE(net::CreateLDAPDriver());
      seen[i] = net::LDAPDriver().get();
    });
  go = true;
  for (std::thread& thread : threads) thread.join();
  // A set of size one means that all threads saw the same pointer. Eight null pointers would pass
  // this too, hence the check after it.
  EXPECT_EQ(1u, std::set<net::TLDAPDriver*>(seen.begin(), seen.end()).size());
  EXPECT_NE(nullptr, seen[0]);
  net::ReplaceLDAPDriver(previous);
}

TEST(LdapDriverThreaded, TraceHookChangesWhileOperationsTrace) {
  auto fake = std::make_shared<ldaptest::FakeDriver>();
  const auto previous = net::ReplaceLDAPDriver(fake);
  std::atomic<int> lines{0};
  std::atomic<bool> stop{false};
  // Switches 2000 times between a counting hook and none while three threads produce trace lines,
  // so a hook may be replaced at the very moment another thread is about to call it.
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) {
      fake->SetOnLog([&lines](const std::string& Text) {
        if (Text.starts_with("ldap_delete_s: ")) ++lines;
      });
      fake->SetOnLog(nullptr);
    }
    // The last hook is in place before stop is set. A tracer leaves its loop only after seeing
    // stop and then deletes once more, so three tracers add at least three lines however the
    // earlier calls fell.
    fake->SetOnLog([&lines](const std::string&) { ++lines; });
    stop = true;
  });
  std::vector<std::thread> tracers;
  for (int t = 0; t < 3; ++t)
    tracers.emplace_back([&] {
      while (!stop.load()) net::LDAPDelete(ldaptest::FakeDriver::Connection(), "cn=x");
      net::LDAPDelete(ldaptest::FakeDriver::Connection(), "cn=x");
    });
  setter.join();
  for (std::thread& thread : tracers) thread.join();
  EXPECT_GE(lines.load(), 3);
  // The hook refers to the local counter, which is destroyed before the fake driver, so it must
  // not stay installed.
  fake->SetOnLog(nullptr);
  net::ReplaceLDAPDriver(previous);
}

}  // namespace
