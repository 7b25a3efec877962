// LDIF in both directions and the texts of distinguished names: search
// results written as LDIF, LDIF attribute text applied as an add or a change
// (with the domain-component parents made on request), the attribute change
// records behind it, the binary attribute names, and reading, escaping and
// unescaping values of a DN. Sockets and network clients (part of LDAPUnit).
//
// LDIF text comes from outside: the reader takes any bytes, never reads past
// its input and sends the server only attribute lines. Values with zero bytes
// or other binary content travel whole (as bervals), never cut at a zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/LDAPDriver.h"

namespace net {

// The change flags of an LDAPMod.
inline constexpr int32_t LDAPModAdd = 0x00;
inline constexpr int32_t LDAPModReplace = 0x02;
inline constexpr int32_t LDAPModBValues = 0x80;

// A berval record as the library lays it out: the length, then the data.
struct TLDAPBerVal {
  uint64_t bv_len;
  char* bv_val;
};

// One attribute change: its operation (LDAPModAdd or LDAPModReplace, with
// LDAPModBValues when its values go as bervals), the name, the values, their
// UTF-16 forms, and the arrays handed to the library (each ends with a
// nullptr), built from the values just before the call.
struct TLDAPAttrib {
  int32_t Op = 0;
  std::string Name;
  std::u16string NameW;
  std::vector<std::string> Values;
  std::vector<std::u16string> ValuesW;
  std::vector<char*> ValuePointers;
  std::vector<char16_t*> ValuePointersW;
  std::vector<TLDAPBerVal> BerVals;
  std::vector<PBerVal> BerValPointers;
};
using TLDAPAttribs = std::vector<TLDAPAttrib>;

// Sets the record Index of Attribs (-1, or any index outside the array:
// a new record at the end) to Op and Name (NameW its UTF-16 form) and adds
// Value (and its UTF-16 form) to its values unless SkipEmpty and Value is
// empty. The index of the record used.
int32_t LDAPModsAdd(TLDAPAttribs& Attribs, int32_t Op, const std::string& Name,
                    const std::string& Value, int32_t Index, bool SkipEmpty);
// Empties Attribs.
void LDAPModsClear(TLDAPAttribs& Attribs);

// Applies LDIFText, the attribute lines of one entry, to DN: as an add (Add)
// or as a replace of each attribute named; the result code.
//   - Lines end at LF, one CR before it is dropped; a line starting with a
//     blank or a tab continues the line before it. "#" lines (with their
//     continuations), lines without ":" or shorter than two bytes, and
//     "dn:" lines are skipped.
//   - "name: text" is a text value, "name:: base64" a decoded one (blanks
//     after the colons are skipped); a binary attribute (IsBinaryAttribute)
//     with a single colon holds Base64 too. ":::" marks the values binary.
//   - Consecutive lines of one name make one record with several values.
//     Records holding decoded, binary-named or zero-holding values go to the
//     library as bervals.
//   - A "changetype:" line, or a name holding a zero byte: LDAP_PARAM_ERROR
//     (-9), nothing sent (change records are not this routine's input; such
//     a name cannot reach the library whole).
// With Add, CreateParents and a "no such object" answer (32), the
// domain-component entries above DN ("dc=...") are added first (dcObject and
// organization, "description: root", "o: Organization"; failures ignored)
// and the add is tried once more. SkipEmpty: an empty value adds no value
// (a replace then clears the attribute). The trace line "attributes: "
// lists the "name: value" items with "***" for password-like attributes.
int32_t ApplyLDIF(PLDAP Connection, const std::string& DN, std::string_view LDIFText, bool Add,
                  bool CreateParents, bool SkipEmpty);

// The entries of Result (from FirstEntry when given, else the first of
// Result; at most MaxEntries when above 0) as LDIF: "dn: DN", one line per
// value, an empty line after each entry, CR LF line ends. A value (and the
// DN) holding NUL, CR or LF, starting with a blank, ":" or "<", or ending
// with a blank (or another byte up to 32) is written "name:: Base64"; values
// of binary attributes are written "name: Base64"; other values (UTF-8
// included) as text.
std::string LDAPEntriesToLDIF(PLDAP Connection, PLDAPMessage Result, int32_t MaxEntries = 0,
                              PLDAPMessage FirstEntry = nullptr);
// The LDIF of the search traces: every entry of Result as LDAPEntriesToLDIF
// writes it, the values of secret attributes (IsSecretAttribute) as "***";
// "" for a nullptr Result.
std::string LDAPTraceLDIF(PLDAP Connection, PLDAPMessage Result);

// True for the names, ASCII case ignored, "objectguid", "thumbnailphoto",
// "objectsid", "ms-ds-creatorsid", "operatingsystem", "logonhours" and
// "jpegphoto".
bool IsBinaryAttribute(std::string_view Name);
bool IsBinaryAttribute(std::u16string_view Name);
// True for attributes whose values traces show as "***": userPassword,
// unicodePwd and every name holding "password" or "secret" (case ignored).
bool IsSecretAttribute(std::string_view Name);

// The value of the first AttrName ("cn") of DN: the type must start the DN
// or follow an unescaped "," or "+" (blanks before it allowed; ASCII case
// ignored); the value runs to the next comma not escaped by an odd number of
// backslashes, and is unescaped with UnescapeDNValue. "" when there is none.
std::string GetDNAttribute(std::string_view DN, std::string_view AttrName);
// Value with "\" doubled and "," and "=" escaped by a backslash.
std::string EscapeDNValue(std::string_view Value);
// The reverse of EscapeDNValue: "\=" to "=", "\," to ",", then "\\" to "\".
std::string UnescapeDNValue(std::string_view Value);

}  // namespace net
