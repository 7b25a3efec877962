// A paged subtree search of 10,000 entries (pages of 500) turned into LDIF:
// through LDAPPagedSearch and LDAPEntriesToLDIF, against the same paged loop
// written directly on libldap with the same LDIF rules, and ldapsearch's own
// paged search into /dev/null as a figure. slapd runs on loopback, seeded
// with slapadd; without it the benchmarks are skipped. The brief run uses
// 1,000 entries.
#include <benchmark/benchmark.h>
#include <lber.h>
#include <ldap.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "core/Base64.h"
#include "net/LDAPUnit.h"
#include "system/ChildStart.h"
#include "system/SafeCalls.h"
#include "tests/net/SlapdPeer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

namespace {

// At 500 entries a page, 10,000 entries take 20 pages and the brief run's 1,000 take two.
constexpr int kPageSize = 500;
const std::string kBase = "ou=bench," + ldaptest::kSuffix;
const std::string kFilter = "(objectClass=inetOrgPerson)";

// The slapd that all three benchmarks query. It is declared after its directory and so destroyed
// before it. An empty why means the server is usable; otherwise it holds the reason for skipping.
struct Server {
  quilltest::TempDir dir;
  ldaptest::Slapd slapd;
  std::string why;
  int entries = quillbench::Sized(10000, 1000);

  Server() {
    // Parents come before children: the suffix entry, then the ou, then the users below it. A
    // blank line ends each entry.
    std::string seed = ldaptest::SuffixEntry();
    seed += "dn: " + kBase + "\nobjectClass: organizationalUnit\nou: bench\n\n";
    for (int i = 0; i < entries; ++i) {
      const std::string n = std::to_string(i);
      // Each user has two descriptions, one for each way of writing a value. The first is folded:
      // the line break and one space are dropped, which leaves "first line continued, with Zoë".
      // The second contains a line break, so it has to be given in Base64.
      seed += "dn: uid=u" + n + "," + kBase + "\nobjectClass: inetOrgPerson\nuid: u" + n +
              "\ncn: Bench User " + n + "\nsn: User" + n + "\ngivenName: Bench\nmail: u" + n +
              "@example.com\ntelephoneNumber: +1 555 0100 " + n +
              "\ndescription: first line\n  continued, with Zo\xC3\xAB\n"
              "description:: " +
              core::EncodeBase64("two\nlines " + n) + "\n\n";
    }
    why = slapd.Start(dir.path(), seed);
    // Done here so that it comes before the first LDAPOpen, which Connect calls only after the
    // server exists.
    net::CreateLDAPDriver();
  }
};

// Seeds and starts slapd on the first call only; the later benchmarks search the same directory.
Server& TheServer() {
  static Server server;
  return server;
}

// ---- the direct loop's LDIF, by the same rules as the library's writer

bool IsText(std::string_view Value) {
  // An empty value is plain text, and returning here also keeps Value[0] and back() below from
  // touching an empty view.
  if (Value.empty()) return true;
  // A leading space, colon or "<" would be read as part of LDIF's own syntax, and a trailing blank
  // is easily lost. The cast matters for non-ASCII text: "Zoë" ends in byte 0xAB, which is 171
  // unsigned and passes, but would be negative as a signed char and count as 32 or less.
  if (Value[0] == ' ' || Value[0] == ':' || Value[0] == '<' || uint8_t(Value.back()) <= 32)
    return false;
  // The length of 3 is given because the literal starts with a NUL; without it the view would be
  // empty. "two\nlines 7" is caught here and goes out as Base64.
  return Value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Writes "sn: User7" for plain text, and a double colon followed by Base64 for anything else. Long
// lines are not folded.
void AppendLine(std::string& Text, std::string_view Name, std::string_view Value) {
  Text.append(Name);
  if (IsText(Value)) {
    Text.append(": ");
    Text.append(Value);
  } else {
    Text.append(":: ");
    Text.append(core::EncodeBase64(Value));
  }
  Text.append("\r\n");
}

// Appends every entry of one page to Text. Result still belongs to the caller, who frees it
// afterwards.
void DirectEntriesToLDIF(std::string& Text, LDAP* Ld, LDAPMessage* Result) {
  for (LDAPMessage* entry = ldap_first_entry(Ld, Result); entry != nullptr;
       entry = ldap_next_entry(Ld, entry)) {
    char* dn = ldap_get_dn(Ld, entry);
    AppendLine(Text, "dn", dn ? dn : "");
    ldap_memfree(dn);
    BerElement* ber = nullptr;
    for (char* name = ldap_first_attribute(Ld, entry, &ber); name != nullptr;
         name = ldap_next_attribute(Ld, entry, ber)) {
      // The form with lengths is used because a value may contain NUL bytes. The array ends with a
      // null pointer, and an attribute with several values, such as description, gets one line for
      // each.
      if (berval** values = ldap_get_values_len(Ld, entry, name)) {
        for (berval** value = values; *value != nullptr; ++value)
          AppendLine(Text, name, std::string_view((*value)->bv_val, (*value)->bv_len));
        ldap_value_free_len(values);
      }
      // Each name is allocated by libldap and is freed only after its values have been written.
      ldap_memfree(name);
    }
    // The element holds the position in the attribute list. The 0 leaves its buffer alone, since
    // that memory belongs to the message.
    if (ber != nullptr) ber_free(ber, 0);
    Text.append("\r\n");
  }
}

// Opens a connection and binds as the administrator. The caller ends it with LDAPUnbind.
net::PLDAP Connect(const Server& S) {
  const net::PLDAP connection = net::LDAPOpen("127.0.0.1", S.slapd.port(), false);
  net::LDAPBind(connection, ldaptest::kAdminDN, ldaptest::kAdminPassword);
  return connection;
}

void BM_PagedSearchToLDIF_Library(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.why.empty()) return state.SkipWithError(server.why.c_str());
  // Connecting and binding happen before the loop, so only searching and writing LDIF are timed.
  const net::PLDAP connection = Connect(server);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string ldif;
    net::LDAPAttrs attributes;  // "+" and "*"
    net::PLDAPPageCursor cursor = nullptr;
    // A null cursor asks for the first page. Each call updates it, and it is null again after the
    // last page, which ends the loop.
    do {
      net::PLDAPMessage result = nullptr;
      if (net::LDAPPagedSearch(connection, kBase, kFilter, attributes, result, cursor, kPageSize) !=
          0)
        state.SkipWithError("paged search failed");
      // The page is turned into text before its message is freed, since the entries live in that
      // message.
      ldif += net::LDAPEntriesToLDIF(connection, result);
      net::LDAPMsgFree(result);
    } while (cursor != nullptr);
    bytes = ldif.size();
    benchmark::DoNotOptimize(ldif);
  }
  state.counters["entries"] = server.entries;
  // The size from the last iteration. Comparing it with the other benchmark's counter shows
  // whether both loops wrote the same amount of LDIF.
  state.counters["ldif_bytes"] = double(bytes);
  net::LDAPUnbind(connection);
}
BENCHMARK(BM_PagedSearchToLDIF_Library)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PagedSearchToLDIF_Libldap(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.why.empty()) return state.SkipWithError(server.why.c_str());
  LDAP* ld = nullptr;
  ldap_initialize(&ld, server.slapd.url().c_str());
  // Controls, and so paging, exist only in LDAP version 3, so the version is set before the bind.
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Keeps libldap from following referrals to other servers on its own.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  berval password{ldaptest::kAdminPassword.size(),
                  const_cast<char*>(ldaptest::kAdminPassword.c_str())};
  ldap_sasl_bind_s(ld, ldaptest::kAdminDN.c_str(), LDAP_SASL_SIMPLE, &password, nullptr, nullptr,
                   nullptr);
  // Writable arrays, because the search call takes plain char pointers. The plus asks for the
  // operational attributes and the star for the user attributes.
  char plus[] = "+", star[] = "*";
  char* attributes[] = {plus, star, nullptr};
  size_t bytes = 0;
  for (auto _ : state) {
    std::string ldif;
    berval* cookie = nullptr;
    do {
      LDAPControl* page = nullptr;
      // A null cookie starts a new search; later rounds send back the cookie from the previous
      // page so that the server continues there.
      ldap_create_page_control(ld, kPageSize, cookie, 0, &page);
      LDAPControl* controls[2] = {page, nullptr};
      LDAPMessage* result = nullptr;
      if (ldap_search_ext_s(ld, kBase.c_str(), LDAP_SCOPE_SUBTREE, kFilter.c_str(), attributes, 0,
                            controls, nullptr, nullptr, 0, &result) != LDAP_SUCCESS)
        state.SkipWithError("paged search failed");
      LDAPControl** returned = nullptr;
      // The final 0 keeps result alive, because its entries are still needed below.
      ldap_parse_result(ld, result, nullptr, nullptr, nullptr, nullptr, &returned, 0);
      // The old cookie has served its request and is released before the new one takes its place.
      // If the answer has no paging control, cookie stays null and the loop ends.
      if (cookie != nullptr) ber_bvfree(cookie);
      cookie = nullptr;
      if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
        berval value{};
        ber_int_t count = 0;
        if (ldap_parse_pageresponse_control(ld, response, &count, &value) == LDAP_SUCCESS)
          cookie = ber_bvdup(&value), ber_memfree(value.bv_val);
      }
      // Freed only after the cookie has been copied out, because response points into this list.
      ldap_controls_free(returned);
      ldap_control_free(page);
      DirectEntriesToLDIF(ldif, ld, result);
      ldap_msgfree(result);
    } while (cookie != nullptr && cookie->bv_len > 0);
    // The last page brings an empty cookie, which ends the loop but is still an allocated object.
    if (cookie != nullptr) ber_bvfree(cookie);
    bytes = ldif.size();
    benchmark::DoNotOptimize(ldif);
  }
  state.counters["entries"] = server.entries;
  state.counters["ldif_bytes"] = double(bytes);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
}
BENCHMARK(BM_PagedSearchToLDIF_Libldap)->Unit(benchmark::kMillisecond)->UseRealTime();

// ldapsearch -E pr=500/noprompt -LLL into /dev/null: a figure, not a
// comparison (it starts a process and writes its own LDIF).
void BM_PagedSearch_LdapsearchTool(benchmark::State& state) {
  Server& server = TheServer();
  if (!server.why.empty()) return state.SkipWithError(server.why.c_str());
  const std::string tool = quilltest::FindProgram("ldapsearch");
  if (tool.empty()) return state.SkipWithError("ldapsearch missing (Debian package ldap-utils)");
  sys::TChildStartOptions options;
  options.Program = tool;
  // The first argument is the program's own path, as argv[0]. The filter has to come before the
  // attribute names, which ldapsearch takes by position.
  options.Arguments = {tool,   "-x",
                       "-H",   server.slapd.url(),
                       "-D",   ldaptest::kAdminDN,
                       "-w",   ldaptest::kAdminPassword,
                       "-E",   "pr=" + std::to_string(kPageSize) + "/noprompt",
                       "-LLL", "-b",
                       kBase,  kFilter,
                       "+",    "*"};
  // Output goes straight to the null device, so no time goes into reading a pipe and the child
  // cannot block on a full one.
  options.StdOut = {sys::chDevNull, -1};
  options.StdErr = {sys::chDevNull, -1};
  for (auto _ : state) {
    // Each iteration covers a whole run of the tool: starting the process, connecting, binding,
    // searching and exiting. The exit status is looked at only after a normal exit has been
    // confirmed.
    const sys::TChildStartResult child = sys::StartChild(options);
    int status = 0;
    if (child.Pid < 0 || sys::SafeWaitPid(child.Pid, &status, 0) != child.Pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("ldapsearch failed");
  }
  state.counters["entries"] = server.entries;
}
// Wall-clock time is needed here, since the work is done in the child and in slapd and hardly
// shows in this process's own CPU time.
BENCHMARK(BM_PagedSearch_LdapsearchTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
