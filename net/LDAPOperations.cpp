/*
 * Runs directory operations through the shared driver, which each function fetches anew and checks
 * before use, so a missing driver gives an error value and not a crash. A caller usually splits a
 * URL or looks up servers, opens a connection, binds, then searches or changes entries, and
 * unbinds last. The connection handle carries the protocol settings from one call to the next,
 * while a paged search keeps its own state in a cursor passed back in for each page. Searches,
 * changes and renames build trace text only when a log hook is set.
 */
#include "net/LDAPOperations.h"

#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <charconv>

#include "net/DNSQueryUnit.h"
#include "net/LDAPLdif.h"
#include "system/ThreadRandom.h"

namespace net {

// The header repeats these library values so that its users need not include ldap.h; a mismatch
// with the installed library stops the build here.
static_assert(LDAPNoSuchObject == LDAP_NO_SUCH_OBJECT);
static_assert(LDAPParamError == LDAP_PARAM_ERROR);
static_assert(LDAPScopeSubtree == LDAP_SCOPE_SUBTREE && LDAPScopeBase == LDAP_SCOPE_BASE &&
              LDAPScopeOneLevel == LDAP_SCOPE_ONELEVEL);
static_assert(LDAPAuthSimple == LDAP_AUTH_SIMPLE);

namespace {

// The text of a search trace: the head line, CR LF, and the LDIF of Result
// with the values of secret attributes hidden.
std::string SearchTrace(PLDAP Connection, PLDAPMessage Result, std::string Head) {
  Head += "\r\nldif='";
  Head += LDAPTraceLDIF(Connection, Result);
  Head += "'";
  return Head;
}

// "[v6]" for an IPv6 address text, Host otherwise: the host part of a URI.
std::string UriHost(const std::string& Host) {
  if (Host.find(':') != std::string::npos && !Host.starts_with('[')) return "[" + Host + "]";
  return Host;
}

// The port of Text: digits only, 1 to 65535; 0 otherwise.
uint16_t PortOf(std::string_view Text) {
  // Parsed in 32 bits so that 65536 is seen as too large and not wrapped to 0. Longer numbers fail
  // in from_chars itself, which also takes no sign or leading blank; "389x" fails because parsing
  // stops before the end.
  uint32_t value = 0;
  const char* end = Text.data() + Text.size();
  const auto [stop, error] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || error != std::errc() || stop != end || value == 0 || value > 65535) return 0;
  return uint16_t(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Connections

PLDAP LDAPOpen(const std::string& Host, uint16_t Port, bool Secure) {
  const auto driver = LDAPDriver();
  if (!driver) return nullptr;
  // Stays nullptr when Secure is asked for but the driver offers neither TLS route; there is no
  // fallback to a plain connection.
  PLDAP connection = nullptr;
  if (!Secure) {
    connection = driver->Init(Host, Port);
  } else if (driver->SupportsSSLInit()) {
    connection = driver->SSLInit(Host, Port, 1);
  } else if (driver->SupportsURI()) {
    const std::string uri = "ldaps://" + UriHost(Host) + ":" + std::to_string(Port);
    if (driver->Initialize(connection, uri) != LDAPSuccess) connection = nullptr;
  }
  if (connection != nullptr) {
    // Set before the handle is returned, so that the caller's bind, the first exchange with the
    // server, already uses version 3.
    const int version = LDAP_VERSION3;
    driver->SetOption(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
    driver->SetReferrals(connection, false);
  }
  return connection;
}

void ParseLDAPURL(std::string& Host, std::string_view URL, uint16_t& Port, bool& Secure) {
  Port = LDAPPort;
  Secure = false;
  std::string_view rest = URL;
  if (const size_t scheme = URL.find("://"); scheme != std::string_view::npos) {
    Secure = URL.starts_with("ldaps://");
    if (Secure) Port = LDAPSecurePort;
    rest = URL.substr(scheme + 3);
  }
  Host = rest;  // the whole text after the scheme, unless it splits below
  size_t end = 0;
  // The colons inside a bracketed address must not be taken for the port separator, so the search
  // for the end starts at "]". With no "]" the whole rest counts as the host.
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    end = close == std::string_view::npos ? rest.size() : close + 1;
  } else {
    // With neither character found, find_first_of gives npos, and min turns that into the length
    // of rest.
    end = std::min(rest.find_first_of(":/"), rest.size());
  }
  const std::string_view host = rest.substr(0, end);
  const std::string_view after = rest.substr(end);
  if (after.empty() || after.starts_with('/')) {
    Host = host;
  } else if (after.starts_with(':')) {
    // For ":1636/x" the slash is at 5, so 4 characters are taken. Without a slash the count is
    // huge and substr cuts it to what is left.
    const std::string_view port_text = after.substr(1, after.find('/', 1) - 1);
    // Host and Port change together or not at all: "dc1:abc" keeps Host "dc1:abc" and the default
    // port.
    if (const uint16_t port = PortOf(port_text); port != 0) {
      Host = host;
      Port = port;
    }
  }
}

// Unlike the searches and changes, this writes no trace line of its own, so the password is not
// put into one here.
int32_t LDAPBind(PLDAP Connection, const std::string& DN, const std::string& Password,
                 int32_t Method) {
  const auto driver = LDAPDriver();
  return driver ? driver->BindS(Connection, DN, Password, Method) : LDAPParamError;
}

int32_t LDAPBindNTLM(PLDAP Connection, const std::string& User, const std::string& Domain,
                     const std::string& Password) {
  const auto driver = LDAPDriver();
  return driver ? driver->BindNTLM(Connection, User, Domain, Password) : LDAPParamError;
}

// Connection must not be used after this call, and results still needed should be read before it.
int32_t LDAPUnbind(PLDAP Connection) {
  const auto driver = LDAPDriver();
  return driver ? driver->UnbindS(Connection) : LDAPParamError;
}

int32_t LDAPMsgFree(PLDAPMessage Message) {
  const auto driver = LDAPDriver();
  return driver ? driver->MsgFree(Message) : LDAPParamError;
}

bool LDAPReservedFlag(uint32_t Value) {
  const auto driver = LDAPDriver();
  return driver && driver->ReservedFlag(Value);
}

// Without a driver only the number and a blank remain, as in "(-9) ".
std::string LDAPErrorText(int32_t Code) {
  const auto driver = LDAPDriver();
  return "(" + std::to_string(Code) + ") " + (driver ? driver->Err2String(Code) : std::string());
}

std::string LDAPScopeName(int32_t Scope) {
  static constexpr std::string_view kNames[] = {"LDAP_SCOPE_BASE", "LDAP_SCOPE_ONELEVEL",
                                                "LDAP_SCOPE_SUBTREE"};
  if (Scope >= 0 && Scope <= 2) return std::string(kNames[Scope]);
  return std::to_string(Scope);
}

// ---------------------------------------------------------------------------
// Searches

int32_t LDAPDoSearch(PLDAP Connection, const std::string& BaseDN, const std::string& Filter,
                     PLDAPMessage& Result) {
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  // Cleared first so that a failed search cannot leave the caller, or the trace below, with a
  // message from an earlier one.
  Result = nullptr;
  const int32_t code =
      driver->SearchS(Connection, BaseDN, LDAPScopeSubtree, Filter, LDAPAttrs(), 0, Result);
  // Checked first because the trace turns the whole result into LDIF, which is costly for large
  // answers.
  if (driver->HasOnLog())
    driver->Log(SearchTrace(Connection, Result,
                            "ldap_dosearch: " + LDAPErrorText(code) + ", DN='" + BaseDN +
                                "', filter='" + Filter + "'"));
  return code;
}

int32_t LDAPSearch(PLDAP Connection, const std::string& Base, int32_t Scope,
                   const std::string& Filter, const LDAPAttrs& Attributes, int32_t AttrsOnly,
                   PLDAPMessage& Result) {
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  Result = nullptr;
  const int32_t code =
      driver->SearchS(Connection, Base, Scope, Filter, Attributes, AttrsOnly, Result);
  if (driver->HasOnLog())
    driver->Log(SearchTrace(Connection, Result,
                            "ldap_dosearch_s: " + LDAPErrorText(code) + ", base='" + Base +
                                "', scope=" + LDAPScopeName(Scope) + ", filter='" + Filter + "'"));
  return code;
}

int32_t LDAPPagedSearch(PLDAP Connection, const std::string& Base, const std::string& Filter,
                        LDAPAttrs& Attributes, PLDAPMessage& Result, PLDAPPageCursor& Cursor,
                        int32_t PageSize) {
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  // The caller's own list is changed, so later pages are asked for with the same attributes as the
  // first.
  if (Attributes.empty()) Attributes = {"+", "*"};
  Result = nullptr;
  if (!driver->SupportsPaging() || PageSize <= 0)
    return driver->SearchS(Connection, Base, LDAPScopeSubtree, Filter, Attributes, 0, Result);

  // The braces zero all pointers: a null cookie asks for the first page, and the cleanup code
  // relies on null meaning nothing to free.
  if (Cursor == nullptr) Cursor = new TLDAPPageCursor{};
  int32_t code = driver->CreatePageControl(Connection, uint32_t(PageSize), Cursor->Cookie, 0,
                                           Cursor->Controls[0]);
  if (code == LDAPSuccess) {
    // The library reads the control array up to a nullptr, so the second slot must end it.
    Cursor->Controls[1] = nullptr;
    code = driver->SearchExtS(Connection, Base, LDAPScopeSubtree, Filter, Attributes, 0,
                              Cursor->Controls, nullptr, nullptr, 0, Result);
  }
  if (code == LDAPSuccess) {
    // Only the controls are taken out here; Result must stay alive, since the caller reads and
    // frees it.
    driver->ParseResult(Connection, Result, Cursor->ResponseControls, 0);
    // The old cookie has already gone into this page's request, so it can be freed now, before its
    // pointer is overwritten. Setting it to nullptr means an answer without a page control reads
    // as the last page.
    if (Cursor->Cookie != nullptr) driver->BerValFree(Cursor->Cookie);
    Cursor->Cookie = nullptr;
    driver->ParsePageControl(Connection, Cursor->ResponseControls, nullptr, Cursor->Cookie);
    if (Cursor->ResponseControls != nullptr) driver->ControlsFree(Cursor->ResponseControls);
    Cursor->ResponseControls = nullptr;
  }
  // Outside the success branch so that a failed page frees its request control too. Clearing the
  // slot keeps FreePageCursor from freeing it a second time.
  if (Cursor->Controls[0] != nullptr) driver->ControlFree(Cursor->Controls[0]);
  Cursor->Controls[0] = nullptr;
  // The cookie is opaque: only its absence or an empty one ends the search
  // (a cookie may well start with a zero byte). A failure ends it too, so
  // the caller's loop cannot repeat the failing page.
  if (code != LDAPSuccess || Cursor->Cookie == nullptr || Cursor->Cookie->bv_len == 0)
    FreePageCursor(Cursor);
  return code;
}

// Accepts nullptr, so a caller may call it after any page, whether or not the search had already
// ended.
void FreePageCursor(PLDAPPageCursor& Cursor) {
  if (Cursor == nullptr) return;
  if (const auto driver = LDAPDriver()) {
    if (Cursor->Cookie != nullptr) driver->BerValFree(Cursor->Cookie);
    if (Cursor->Controls[0] != nullptr) driver->ControlFree(Cursor->Controls[0]);
    if (Cursor->ResponseControls != nullptr) driver->ControlsFree(Cursor->ResponseControls);
  }
  delete Cursor;
  Cursor = nullptr;
}

// ---------------------------------------------------------------------------
// Changes

int32_t LDAPAdd(PLDAP Connection, const std::string& DN, TLDAPMods Mods) {
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  const int32_t code = driver->AddS(Connection, DN, Mods);
  // The trace names the entry but not the changed values, so a password set through Mods is not
  // written out here.
  if (driver->HasOnLog()) driver->Log("ldap_add_s: " + LDAPErrorText(code) + ", DN='" + DN + "'");
  return code;
}

int32_t LDAPModify(PLDAP Connection, const std::string& DN, TLDAPMods Mods) {
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  const int32_t code = driver->ModifyS(Connection, DN, Mods);
  if (driver->HasOnLog())
    driver->Log("ldap_modify_s: " + LDAPErrorText(code) + ", DN='" + DN + "'");
  return code;
}

int32_t LDAPDelete(PLDAP Connection, const std::string& DN) {
  const auto driver = LDAPDriver();
  if (!driver) return LDAPParamError;
  const int32_t code = driver->DeleteS(Connection, DN);
  if (driver->HasOnLog())
    driver->Log("ldap_delete_s: " + LDAPErrorText(code) + ", DN='" + DN + "'");
  return code;
}

// The result code is reduced to a bool; the reason for a refusal appears only in the trace.
bool LDAPRename(PLDAP Connection, const std::string& OldDN, const std::string& NewDN) {
  const auto driver = LDAPDriver();
  if (!driver) return false;
  const int32_t code = driver->RenameS(Connection, OldDN, NewDN, "", 1, nullptr, nullptr);
  if (driver->HasOnLog())
    driver->Log("ldap_dorename: " + LDAPErrorText(code) + ", OrigDN='" + OldDN + "', NewDN='" +
                NewDN + "' ");
  return code == LDAPSuccess;
}

// ---------------------------------------------------------------------------
// Directory servers

LDAPSRVRecords FindDomainControllers(std::string_view Domain, bool Secure) {
  TDNSQueryCache query;
  query.SetProperties(PickDnsProperties());
  std::string name = Secure ? "_ldaps._tcp.dc._msdcs." : "_ldap._tcp.dc._msdcs.";
  name += Domain;
  // The final dot marks the name as complete, so no search suffix should be added; a Domain that
  // already ends in one is not given a second.
  if (!name.ends_with('.')) name += '.';
  if (!query.Lookup(name, DnsTypeSRV, false) || query.ResponseCode() != DnsRcodeNoError) return {};

  // Weight and port of the SRV record are not kept, so the caller chooses the port itself.
  struct TFound {
    uint16_t Priority;
    std::string Target;
  };
  std::vector<TFound> found;
  // The message and the offsets in each answer refer to the response held by query, which must
  // therefore outlive the walk.
  const std::string_view message = query.Response();
  TDnsMessageWalk walk(message, false);
  if (!walk.Valid()) return {};
  TDnsAnswerEntry answer;
  while (walk.NextAcceptedAnswer(answer)) {
    if (answer.Type != DnsTypeSRV) continue;
    TDnsSRV srv;
    if (!DecodeSRVData(message, answer.DataOffset, answer.DataLength, srv) || srv.Target.empty())
      continue;
    found.push_back({srv.Priority, std::move(srv.Target)});
  }
  // Equal priorities in random order: a uniform shuffle, then a stable sort.
  for (size_t i = found.size(); i > 1; --i)
    std::swap(found[i - 1], found[size_t(sys::ThreadRandom(int64_t(i)))]);
  // Stability is what keeps the shuffled order among equals: priorities 10, 0, 10 give the 0
  // server first, then the two others in random order.
  std::stable_sort(found.begin(), found.end(),
                   [](const TFound& A, const TFound& B) { return A.Priority < B.Priority; });

  LDAPSRVRecords targets;
  targets.reserve(found.size());
  for (TFound& item : found) targets.push_back(std::move(item.Target));
  return targets;
}

}  // namespace net
