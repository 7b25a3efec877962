// The connection-level LDAP operations over the driver: opening a connection
// from a host or an "ldap://" / "ldaps://" URL, binding, plain and paged
// searches, adds, changes, deletes and renames, error and scope texts, and
// the directory servers of a domain from DNS SRV records. Sockets and
// network clients (part of LDAPUnit).
//
// Every operation uses the process's driver (CreateLDAPDriver first; without
// one they fail with LDAP_PARAM_ERROR, -9, or give none) and writes its
// trace line through the driver's OnLog hook when one is set. Results are the
// library's result codes (0 success); nothing raises for directory errors.
// Connections, results and entries belong to the caller, who frees them with
// LDAPMsgFree and LDAPUnbind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/LDAPDriver.h"

namespace net {

// The library's codes the operations answer themselves.
inline constexpr int32_t LDAPSuccess = 0;
inline constexpr int32_t LDAPNoSuchObject = 0x20;
inline constexpr int32_t LDAPParamError = -9;  // LDAP_PARAM_ERROR
// Search scopes and protocol defaults.
inline constexpr int32_t LDAPScopeBase = 0;
inline constexpr int32_t LDAPScopeOneLevel = 1;
inline constexpr int32_t LDAPScopeSubtree = 2;
inline constexpr int32_t LDAPAuthSimple = 0x80;
inline constexpr uint16_t LDAPPort = 389;
inline constexpr uint16_t LDAPSecurePort = 636;

// ---------------------------------------------------------------------------
// Connections

// A connection (not yet contacted) to Host:Port: Secure through an
// "ldaps://Host:Port" URI (the driver's way), otherwise through Init; then
// protocol version 3 and referrals off. nullptr when none could be made.
// The certificate checks of ldaps are the library's (TLS_REQCERT demand): the
// CA a caller trusts is set on the connection with LDAP_OPT_X_TLS_CACERTFILE
// and LDAP_OPT_X_TLS_NEWCTX before the first operation.
PLDAP LDAPOpen(const std::string& Host, uint16_t Port, bool Secure);
// Splits URL: Secure for "ldaps://", Port 636 for it and 389 otherwise (both
// only when URL holds "://"); Host is the text after the scheme (or from the
// start) up to a ":", a "/" or the end ("[v6]" whole). A port of 1 to 65535
// after the ":" replaces the default; anything from a "/" on is dropped. A
// port text that is no such number leaves Host as the whole text after the
// scheme and the default port.
void ParseLDAPURL(std::string& Host, std::string_view URL, uint16_t& Port, bool& Secure);
// Binds with DN and Password (Method LDAPAuthSimple); the result code.
int32_t LDAPBind(PLDAP Connection, const std::string& DN, const std::string& Password,
                 int32_t Method = LDAPAuthSimple);
// The driver's BindNTLM (the library's answer: LDAP_AUTH_UNKNOWN, -6).
int32_t LDAPBindNTLM(PLDAP Connection, const std::string& User, const std::string& Domain,
                     const std::string& Password);
// Ends and frees Connection; the result code.
int32_t LDAPUnbind(PLDAP Connection);
// Frees a result message (nullptr is fine).
int32_t LDAPMsgFree(PLDAPMessage Message);
// The driver's ReservedFlag.
bool LDAPReservedFlag(uint32_t Value);
// "(Code) text of the library".
std::string LDAPErrorText(int32_t Code);
// "LDAP_SCOPE_BASE", "LDAP_SCOPE_ONELEVEL", "LDAP_SCOPE_SUBTREE" for 0 to 2,
// the decimal number otherwise.
std::string LDAPScopeName(int32_t Scope);

// ---------------------------------------------------------------------------
// Searches

// Subtree search of all user attributes below BaseDN; Result (to be freed
// with LDAPMsgFree, also after a failure) receives the entries.
int32_t LDAPDoSearch(PLDAP Connection, const std::string& BaseDN, const std::string& Filter,
                     PLDAPMessage& Result);
// The search with the caller's scope and attribute list (empty: all user
// attributes).
int32_t LDAPSearch(PLDAP Connection, const std::string& Base, int32_t Scope,
                   const std::string& Filter, const LDAPAttrs& Attributes, int32_t AttrsOnly,
                   PLDAPMessage& Result);

// The state of a paged search between pages: the server's cookie, the page
// control of the running request with its null terminator, and the controls
// of the last page.
struct TLDAPPageCursor {
  PBerVal Cookie;
  PLDAPControl Controls[2];
  TLDAPControls ResponseControls;
};
static_assert(sizeof(TLDAPPageCursor) == 32, "four pointers");
using PLDAPPageCursor = TLDAPPageCursor*;

// One page of a subtree search below Base into Result (freed by the caller
// with LDAPMsgFree). An empty Attributes becomes "+" and "*" (operational and
// user attributes). With PageSize above 0: Cursor nullptr starts the search
// (a new cursor), a cursor continues it; the cursor comes back nullptr once
// the server's cookie is absent or empty (the last page) and also when the
// search failed, with the failure's code, so a loop calling again until the
// cursor is nullptr ends. PageSize 0 or less: one plain search, the cursor
// untouched.
int32_t LDAPPagedSearch(PLDAP Connection, const std::string& Base, const std::string& Filter,
                        LDAPAttrs& Attributes, PLDAPMessage& Result, PLDAPPageCursor& Cursor,
                        int32_t PageSize);
// Ends a paged search early: frees the cookie and the cursor; Cursor nullptr.
void FreePageCursor(PLDAPPageCursor& Cursor);

// ---------------------------------------------------------------------------
// Changes

// Adds / changes DN with Mods (a null-terminated array of changes); the code.
int32_t LDAPAdd(PLDAP Connection, const std::string& DN, TLDAPMods Mods);
int32_t LDAPModify(PLDAP Connection, const std::string& DN, TLDAPMods Mods);
// Deletes DN; the code.
int32_t LDAPDelete(PLDAP Connection, const std::string& DN);
// Renames OldDN to the relative name NewDN under the same parent, the old
// name's value removed; true when the server agreed.
bool LDAPRename(PLDAP Connection, const std::string& OldDN, const std::string& NewDN);

// ---------------------------------------------------------------------------
// Directory servers

// Host names of directory servers.
using LDAPSRVRecords = std::vector<std::string>;

// Host names of the domain's directory servers
// ("_ldap._tcp.dc._msdcs.DOMAIN." or, Secure, "_ldaps._tcp..."), asked
// through the system's resolver with the server set that users pick: the SRV
// targets the answer walk accepts, in a uniformly shuffled order sorted by
// priority, lowest first. Empty when the lookup fails or answers with an
// error code.
LDAPSRVRecords FindDomainControllers(std::string_view Domain, bool Secure);

}  // namespace net
