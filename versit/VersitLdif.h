// Directory entries as LDIF: read through the versit codec and fed to a
// converter (the fixed mapping of well-known LDAP and Active Directory
// attribute names onto a TvCard, or a map of VersitLdifMap.h), a TvCard
// written back as LDIF attribute lines, and a few metadata values of an
// entry. Part of the conversion unit; vCard and vCalendar.
//
// Reading an entry: every line is "name: text" or "name:: Base64" (folded
// lines continue with one blank); names are compared in lower case. Comment
// lines ("#") and the "version" line are never passed on. A "<" value (a
// URL) stays text and is never fetched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "versit/VersitCard.h"
#include "versit/VersitLdifMap.h"
#include "versit/VersitParser.h"

namespace versit {

// The versit codec set up for LDIF: lines are split at their first ':' and
// no parameters are read (an attribute option after ';' stays in the name);
// values are kept as they are.
class TLDIFObject : public TVersitParser {
 public:
  QUILL_CLASS_NAME(TLDIFObject)

  TLDIFObject();
  // Items whose values are kept unprocessed (vePlain).
  core::Ref<TVersitItem> CreateItem(std::string_view Name) override;
  // "name: value" with CR LF, or "name:: Base64" (no line breaks) for a value
  // that is not a safe LDIF string: one that begins with a byte up to 32,
  // ':' or '<', ends with a byte up to 32, or holds NUL, CR, LF or a byte of
  // 0x80 or above.
  void WriteItem(TVersitItem* Item, core::TStream& Stream) override;

 protected:
  ~TLDIFObject() override = default;
};

// The fixed mapping. Attributes it does not map are added to the card as
// raw properties (every attribute with KeepRawAttributes), so exported cards
// carry the directory's other attributes, except binary values (not valid
// UTF-8, or holding control bytes other than TAB, CR and LF), names that
// are no attribute names, and the password and key attributes userPassword,
// unicodePwd, dBCSPwd, ntPwdHistory, lmPwdHistory, supplementalCredentials,
// sambaNTPassword, sambaLMPassword and krbPrincipalKey.
class TLDIFTovCardDefault : public TLDIFTovCard {
 public:
  QUILL_CLASS_NAME(TLDIFTovCardDefault)

  explicit TLDIFTovCardDefault(bool AKeepRawAttributes = false);

  // Maps one attribute onto the current card. An item whose Encoding is
  // veBase64 came as "name::" and holds decoded bytes (a thumbnail photo is
  // then taken as it is; otherwise its text is Base64-decoded).
  void AddEntryAttribute(TVersitItem* Item) override;
  // The card's text (its raw properties beside its fields), handing the card
  // to Card when given; "" without attributes since the last call.
  std::string GetVCard(core::Ref<TvCard>* Card) override;

  bool HasEntry = false;
  // The address the single address attributes fill (inside Card); nullptr
  // until one is used.
  TvCardAddress* CurrentAddress = nullptr;
  core::Ref<TvCard> Card;
  bool KeepRawAttributes = false;

 protected:
  // Puts an attribute onto the card as a raw property, unless it is one that
  // is never copied (see above).
  virtual void AddRawProperty(std::string_view Name, std::string_view Value);

 private:
  void EndEntry();
  TvCardAddress& Address();
};

enum TLDAPItemType : uint8_t { litContact, litDistributionList, litUnknown };

// What LDIFToMetadata reads of an entry.
struct TLDAPMetadata {
  std::string DN;
  std::string FirstValue;
  std::string SecondValue;
  std::string Name;
  std::string Mail;
  TLDAPItemType ItemType = litUnknown;
};

// The caller's directory settings; LDIFToMetadata reads FirstAttribute,
// SecondAttribute, ContactClasses and ListClasses.
struct TLDIFSettings {
  // The caller's own: where and how the entries are searched.
  std::string SearchBase;
  // The attribute names of the two values an entry must have.
  std::string FirstAttribute;
  // The caller's own: the search filters of contacts and lists.
  std::string ContactFilter;
  std::string ListFilter;
  std::string SecondAttribute;
  // Object classes, each enclosed in ';' (";person;inetOrgPerson;").
  std::string ContactClasses;
  std::string ListClasses;
};

// The vCard of one entry (LDIF attribute lines) through Converter, or
// through a new TLDIFTovCardDefault(KeepRawAttributes) when it is nullptr.
// "othermailbox" and "proxyaddresses" values of the form "prefix:address"
// are passed on only with the prefix "smtp" (any case) and a valid address,
// as the address alone. With Card, the card is stored there. Errors of the
// converter pass on.
std::string LDIFEntryToVCard(std::string_view Text, TLDIFTovCard* Converter = nullptr,
                             core::Ref<TvCard>* Card = nullptr, bool KeepRawAttributes = false);
// The vCards of the entries of Text, separated by empty lines (any line
// ends), one after another; pieces holding nothing but comments and the
// version line are no entries. Converter as above, without raw attributes.
std::string LDIFToVCards(std::string_view Text, TLDIFTovCard* Converter = nullptr);
// Card as LDIF attribute lines (no "dn:" line): description, cn,
// displayName, givenName, sn, o, ou, title, labeledURI (the home, work and
// other URL joined with ','), postalAddress or homePostalAddress per address
// with a street ('$' between the parts, '$' and '\' in them as \24 and \5C),
// one line per distinct phone number and mail address.
std::string VCardToLDIF(TvCard& Card);
// Reads the entry Text; ValueA and ValueB receive the values of the items
// named NameA and NameB (lower-case names). True once both were found.
bool LDIFGetAttributePair(std::string_view Text, std::string_view NameA, std::string_view NameB,
                          std::string& ValueA, std::string& ValueB);
// Fills Metadata from the entry Text by Settings (every text field is
// cleared first, ItemType becomes litUnknown). True when no object class of
// the entry is listed in Settings, or when both values were found.
bool LDIFToMetadata(std::string_view Text, const TLDIFSettings& Settings, TLDAPMetadata& Metadata);

}  // namespace versit
