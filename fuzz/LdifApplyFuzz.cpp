// libFuzzer target: the LDIF reader of ApplyLDIF (lines, folds, comments,
// Base64, records) up to the change array it hands the driver (a fake). The
// first input byte picks add or replace, SkipEmpty, CreateParents, a "no
// such object" answer and tracing; the rest is the LDIF text. Checks: the
// changes are attribute lines only, with the routine's operation; and what
// the LDIF writer makes of them reads back as the same changes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/LDAPUnit.h"
#include "tests/net/LdapFakeDriver.h"

namespace {

using Records = std::vector<std::pair<std::string, std::vector<std::string>>>;
const std::string kDN = "cn=fuzz,dc=example,dc=test";

ldaptest::FakeDriver& Fake() {
  static std::shared_ptr<ldaptest::FakeDriver> fake = [] {
    auto driver = std::make_shared<ldaptest::FakeDriver>();
    net::ReplaceLDAPDriver(driver);
    return driver;
  }();
  return *fake;
}

bool SameIgnoringCase(const std::string& A, const char* B) {
  if (A.size() != std::char_traits<char>::length(B)) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(uint8_t(A[i])) != B[i]) return false;
  return true;
}

// The changes of the last call for kDN (the target, not a parent).
Records TargetChanges(const ldaptest::FakeDriver& Fake, int ExpectedOp) {
  Records records;
  for (const ldaptest::SeenCall& call : Fake.Calls) {
    if (call.DN != kDN) continue;
    records.clear();
    for (const ldaptest::SeenMod& mod : call.Mods) {
      if ((mod.Op & ~LDAP_MOD_BVALUES) != ExpectedOp) std::abort();
      if (mod.Type.empty() || mod.Type[0] == '#' || mod.Type[0] == ' ' || mod.Type[0] == '\t' ||
          mod.Type.find(':') != std::string::npos || SameIgnoringCase(mod.Type, "dn") ||
          SameIgnoringCase(mod.Type, "changetype"))
        std::abort();
      records.emplace_back(mod.Type, mod.Values);
    }
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  ldaptest::FakeDriver& fake = Fake();
  const uint8_t flags = Data[0];
  const bool add = flags & 1, skip_empty = flags & 2, parents = flags & 4, missing = flags & 8;
  const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  fake.Calls.clear();
  fake.Entries.clear();
  fake.AddResult = [missing](const std::string& DN) {
    return missing && DN == kDN ? int32_t(net::LDAPNoSuchObject) : 0;
  };
  if (flags & 16)
    fake.SetOnLog([](const std::string& Line) {
      if (Line.empty()) std::abort();
    });
  else
    fake.SetOnLog(nullptr);

  const net::PLDAP connection = ldaptest::FakeDriver::Connection();
  const int32_t code = net::ApplyLDIF(connection, kDN, text, add, parents, skip_empty);
  if (code == net::LDAPParamError) {
    if (!fake.Calls.empty()) std::abort();  // refused before sending
    return 0;
  }
  const int op = add ? LDAP_MOD_ADD : LDAP_MOD_REPLACE;
  const Records first = TargetChanges(fake, op);
  if (skip_empty) return 0;  // records without values are not written back
  // An entry holds each attribute once (an attribute that came back after
  // another one made a second record).
  std::set<std::string> names;
  for (const auto& record : first)
    if (!names.insert(record.first).second) return 0;

  // Written as LDIF and read again: the same records.
  fake.Entries = {{kDN, first}};
  net::PLDAPMessage result = nullptr;
  fake.SetOnLog(nullptr);
  net::LDAPSearch(connection, kDN, 0, "(objectClass=*)", {}, 0, result);
  const std::string written = net::LDAPEntriesToLDIF(connection, result);
  fake.Calls.clear();
  fake.AddResult = [](const std::string&) { return 0; };
  if (net::ApplyLDIF(connection, kDN, written, add, false, false) != 0) std::abort();
  if (TargetChanges(fake, op) != first) std::abort();
  if (fake.LiveValues != 0 || fake.LiveWalks != 0) std::abort();
  return 0;
}
