/*
 * Turns the properties of a vCard into the fields of TvCard and back. Reading runs through
 * DecodeProperties, which lets the base parser go first and then fills fields and lists from the
 * parsed items; writing runs through EncodeProperties, which adds items from those fields and
 * calls the base last. Both depend on Content->Version, which picks the names of the kind and
 * member properties and the form of binary data, so it must be settled before SetKindProperties
 * runs. A date that cannot be read is preserved as its original item until the field gets a value,
 * and the free helpers convert data: URIs, type parameters and list entries.
 */
#include "versit/VersitCard.h"

#include <span>

#include "core/Base64.h"
#include "core/Numbers.h"
#include "crypto/MD5Digests.h"
#include "mail/MimeURL.h"
#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "system/SystemPaths.h"
#include "versit/VersitDates.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitTimeZones.h"
#include "versit/VersitValues.h"

namespace versit {

namespace {

// Split at ';' by the constructor, which adds each name to KeepItems. A trailing ';' would add an
// empty name. BDAY and ANNIVERSARY are not listed because KeepUnreadDate decides about them per
// card.
constexpr std::string_view kKeptProperties = "RELATED;SOURCE;NAME;DDAY;BIRTH;DEATH;LANG;CALURI;TZ";

// Folds ASCII letters only; the length test comes first so that texts of different length are
// never upper-cased.
bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && AsciiUpper(A) == AsciiUpper(B);
}

bool StartsNoCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && EqualsNoCase(Text.substr(0, Prefix.size()), Prefix);
}

// A value written as it stands: control bytes, which would end its line,
// become blanks.
std::string PlainText(std::string_view Text) {
  std::string out(Text);
  // The cast to uint8_t matters where char is signed: the bytes of a UTF-8 sequence are 128 or
  // more and would otherwise compare as negative and be blanked.
  for (char& c : out)
    if (uint8_t(c) < 32) c = ' ';
  return out;
}

// Whether Text begins with a URI scheme: a letter, then letters, digits,
// '+', '-' or '.', then ':'.
bool HasURIScheme(std::string_view Text) {
  // Setting bit 0x20 folds an upper-case ASCII letter to lower case, so one range test covers
  // both. The scan below starts at the second character, so a text that begins with ':' has no
  // scheme, and a text without any ':' runs to the end and gives false.
  if (Text.empty() || !((Text[0] | 0x20) >= 'a' && (Text[0] | 0x20) <= 'z')) return false;
  for (size_t i = 1; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == ':') return true;
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The bytes and media type of a data: URI (Base64 or percent form). False
// for any other text.
bool DecodeDataURI(std::string_view Text, std::string& Bytes, std::string& MediaType) {
  // On false neither Bytes nor MediaType has been touched, so a caller can go on using the text it
  // passed.
  if (!StartsNoCase(Text, "data:")) return false;
  const size_t comma = Text.find(',');
  if (comma == std::string_view::npos) return false;
  // For "data:image/png;base64,AAAA" the comma is at 21, so the head is the 16 characters
  // "image/png;base64"; cutting the 7 of ";base64" leaves "image/png".
  std::string_view head = Text.substr(5, comma - 5);
  const std::string_view data = Text.substr(comma + 1);
  bool base64 = false;
  if (head.size() >= 7 && EqualsNoCase(head.substr(head.size() - 7), ";base64")) {
    base64 = true;
    head.remove_suffix(7);
  }
  // Parameters after the type are dropped: "text/plain;charset=utf-8" gives "text/plain". A head
  // without ';' is taken whole, and an empty head gives an empty type.
  MediaType = std::string(head.substr(0, head.find(';')));
  Bytes = base64 ? core::DecodeBase64(data) : mail::URLDecode(data, true);
  return true;
}

// The result is added as a plain, unescaped value, so MediaType must hold no control bytes;
// StoreBinaryProperty passes it through PlainText for that reason.
std::string DataURI(std::string_view MediaType, std::string_view Bytes) {
  return "data:" + std::string(MediaType) + ";base64," + core::EncodeBase64(Bytes, "");
}

// Every attribute of the attachment reset, its content gone.
void ResetAttachment(TvAttachment& Attachment) {
  Attachment.Clear();
  Attachment.Data.clear();
  Attachment.MimeType.clear();
  Attachment.Size = 0;
  Attachment.ValueType = vtURL;
}

// Whether the attachment holds any byte (an empty stream holds none).
bool HasContent(const TvAttachment& Attachment) {
  // The stream decides when there is one, even if Data holds bytes as well.
  return Attachment.Stream ? Attachment.Stream->GetSize() > 0 : !Attachment.Data.empty();
}

// The set of the table's values named by the item's parameters: each
// parameter's value (its name when bare) split at ','.
template <class TSet>
TSet TypesOf(const TVersitItem& Item, std::span<const std::string_view> Table) {
  // A table index is both the enum value and the bit number: a name found at index 3 sets bit 1 <<
  // 3, which is 8. Unknown names and empty pieces set nothing, so a result of 0 means that no
  // parameter named a known type.
  TSet set = 0;
  for (int32_t i = 0; i < Item.Params.Count(); ++i) {
    const std::string text = ParameterText(*Item.Params.GetItem(i));
    size_t start = 0;
    for (;;) {
      const size_t stop = text.find(',', start);
      // At the last piece stop is npos; the count is then far too large and substr cuts it at the
      // end of the text.
      std::string_view piece = std::string_view(text).substr(start, stop - start);
      while (!piece.empty() && uint8_t(piece.front()) <= 32) piece.remove_prefix(1);
      while (!piece.empty() && uint8_t(piece.back()) <= 32) piece.remove_suffix(1);
      bool found = false;
      const int32_t value = piece.empty() ? 0 : LookupValue(Table, 255, piece, found);
      if (found) set = TSet(set | (TSet(1) << value));
      if (stop == std::string::npos) break;
      start = stop + 1;
    }
  }
  return set;
}

// Field selects the text member to fill, as the entry classes name it differently (Number,
// Address). Detach hands the only reference to the list, so the returned pointer is borrowed and
// ends with the entry, for instance at the list's ClearAndFree. Type 0 leaves the type set as the
// entry's constructor made it.
template <class TList, class TEntry, class TEnum>
TEntry* AddEntry(TList& List, std::string_view Text, std::string TEntry::*Field, TEnum Type) {
  auto entry = core::MakeRef<TEntry>();
  entry.get()->*Field = std::string(Text);
  if (Type != TEnum(0)) entry->SetType(Type, true);
  TEntry* raw = entry.Detach();
  List.Add(raw);
  return raw;
}

// The Field of the first entry whose set holds Type, or of the first entry
// for the none value; "" when none.
template <class TList, class TEnum>
std::string FirstOfType(const TList& List, TEnum Type) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    const auto* entry = List.GetItem(i);
    if (Type == TEnum(0) || entry->HasType(Type)) return entry->Address;
  }
  return {};
}

}  // namespace

// Creates every owned object and list up front; the other methods use them without testing for
// nullptr. The version starts at 3.0, so the X- names for kind and members apply until another
// version is set.
TvCard::TvCard()
    : Attachments(core::MakeRef<TvAttachments>()),
      Organization(core::MakeRef<TvCardOrg>()),
      Photo(core::MakeRef<TvAttachment>()),
      Name(core::MakeRef<TvCardName>()),
      Phones(core::MakeRef<TvCardPhoneList>()),
      Addresses(core::MakeRef<TvCardAddressList>()),
      URLs(core::MakeRef<TvCardURLList>()),
      Emails(core::MakeRef<TvCardEmailList>()),
      IMs(core::MakeRef<TvCardIMList>()) {
  size_t start = 0;
  for (;;) {
    const size_t stop = kKeptProperties.find(';', start);
    KeepItems.Add(std::string(kKeptProperties.substr(start, stop - start)));
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
  Content->Version = "3.0";
  Content->MinVersion = "3.0";
}

TvCard::~TvCard() {
  Attachments->ClearAndFree();
}

// These three hold values in several parts. EncodeProperties casts the ORG and ADR items to
// TVersitMultiItem without a check, so removing a name here would make that cast invalid. The item
// keeps Name as given; only the comparison uses the key.
core::Ref<TVersitItem> TvCard::CreateItem(std::string_view Name) {
  const std::string key = ItemKey(Name);
  if (key == "ADR" || key == "ORG" || key == "N") {
    auto item = core::MakeRef<TVersitMultiItem>(this);
    item->Name = std::string(Name);
    return item;
  }
  return TXVersitParser::CreateItem(Name);
}

// KeepUnreadDate can preserve a date only if its item still has the raw text, so both date names
// it is called with must be listed here.
bool TvCard::KeepsRawText(std::string_view Name) {
  if (TXVersitParser::KeepsRawText(Name)) return true;
  const std::string key = ItemKey(Name);
  return key == "BDAY" || key == "ANNIVERSARY";
}

bool TvCard::IsVersion4() const {
  // The versions cards carry, without parsing them.
  const std::string& version = Content->Version;
  // The usual versions are settled by text comparison; only other texts reach the version
  // comparison below.
  if (version == "3.0" || version == "2.1") return false;
  if (version == "4.0") return true;
  return sys::IsVersionAtLeast(version, "4.0", false, true);
}

// Must run after the version is known and before KindProperty or MemberProperty is used. Reading
// and writing both call it, since the version may have changed in between.
void TvCard::SetKindProperties() {
  const bool v4 = IsVersion4();
  KindProperty = v4 ? "KIND" : "X-KIND";
  MemberProperty = v4 ? "MEMBER" : "X-MEMBER";
}

// ---------------------------------------------------------------------------
// Operations

TvCardPhone* TvCard::AddPhone(std::string_view Number, TVersitPhone Type) {
  return AddEntry(*Phones, Number, &TvCardPhone::Number, Type);
}

std::string TvCard::GetPhone(TVersitPhoneSet Types, TVersitPhoneSet Excluded) {
  const TvCardPhone* phone = FindPhone(*Phones, Types, false, Excluded);
  return phone != nullptr ? phone->Number : std::string();
}

TvCardEmail* TvCard::AddEmail(std::string_view Address, TVersitEmail Type) {
  return AddEntry(*Emails, Address, &TvCardEmail::Address, Type);
}

// An index outside the list gives an empty text instead of an error.
std::string TvCard::GetEmail(int32_t Index) {
  if (Index < 0 || Index >= Emails->Count()) return {};
  return Emails->GetItem(Index)->Address;
}

void TvCard::ClearEmails() {
  Emails->ClearAndFree();
}

TvCardIM* TvCard::AddIM(std::string_view Address, TVersitIM Type) {
  return AddEntry(*IMs, Address, &TvCardIM::Address, Type);
}

std::string TvCard::GetIM(TVersitIM Type) {
  return FirstOfType(*IMs, Type);
}

TvCardURL* TvCard::AddURL(std::string_view Address, TVersitURL Type) {
  return AddEntry(*URLs, Address, &TvCardURL::Address, Type);
}

std::string TvCard::GetURL(TVersitURL Type) {
  return FirstOfType(*URLs, Type);
}

// Finds or creates: without a match a new address of this type is appended, so the result is never
// nullptr and a mere lookup can lengthen the list. EncodeProperties skips an address whose parts
// and label are all empty, so such an entry does not show up in the written card. The list owns
// the result.
TvCardAddress* TvCard::GetAddress(TVersitAddress Type) {
  for (int32_t i = 0; i < Addresses->Count(); ++i) {
    TvCardAddress* address = Addresses->GetItem(i);
    if (address->HasType(Type)) return address;
  }
  auto address = core::MakeRef<TvCardAddress>();
  if (Type != vcNone) address->SetType(Type, true);
  TvCardAddress* raw = address.Detach();
  Addresses->Add(raw);
  return raw;
}

// Takes over the caller's reference. Org must not be null, and neither must its Logo, because
// Clear, EncodeProperties and DecodeProperties dereference both without a test. The same holds for
// SetPhoto and SetName.
void TvCard::SetOrganization(core::Ref<TvCardOrg> Org) {
  if (Org.get() != Organization.get()) Organization = std::move(Org);
}

void TvCard::SetPhoto(core::Ref<TvAttachment> Attachment) {
  if (Attachment.get() != Photo.get()) Photo = std::move(Attachment);
}

void TvCard::SetName(core::Ref<TvCardName> AName) {
  if (AName.get() != Name.get()) Name = std::move(AName);
}

// With ItemsOnly just the base class clears and every field of the card stays. Otherwise Name,
// Photo, Organization and the lists are emptied in place, not replaced, so pointers to these
// objects stay valid while pointers to list entries do not.
void TvCard::Clear(bool ItemsOnly) {
  TXVersitParser::Clear(ItemsOnly);
  if (ItemsOnly) return;
  Description.clear();
  HTMLDescription.clear();
  Anniversary = Birthday = Created = DTStamp = Revision = 0;
  for (std::string* text : {&Assistant, &FreeBusyURL, &FormattedName, &Geo, &Key, &Mailer, &Manager,
                            &NickName, &Office, &ServerUID, &SortString, &Spouse, &UID})
    text->clear();
  Classification = vcPublic;
  Kind = vkIndividual;
  Gender = 0;
  Name->FamilyName.clear();
  Name->GivenName.clear();
  Name->AdditionalNames.clear();
  Name->Prefix.clear();
  Name->Suffix.clear();
  ResetAttachment(*Photo);
  Organization->Clear();
  ResetAttachment(*Organization->Logo);
  Attachments->ClearAndFree();
  Phones->ClearAndFree();
  Addresses->ClearAndFree();
  URLs->ClearAndFree();
  Emails->ClearAndFree();
  IMs->ClearAndFree();
}

// ---------------------------------------------------------------------------
// Writing

void TvCard::AddTypeParameter(TVersitItem* Item, std::string_view Text) {
  // AddItem can return nullptr, for example for the LABEL of an address, and callers pass its
  // result on unchecked. The 8-bit form collects the types under TYPE, separated by ','; the other
  // form writes each type as a bare parameter. TypesOf reads both.
  if (Item == nullptr || Text.empty()) return;
  if (Content->Format == vf8bit) {
    SetParameter(Item, "TYPE", Text, 3, true, ",");
  } else {
    SetParameter(Item, Text, "", 0, false, {});
  }
}

// Picks one of three forms: a link with a VALUE parameter, a data: URI for version 4.0, or a
// Base64 item fed from the attachment's stream for older versions. FetchBinaryProperty is the
// counterpart and recognises all three.
void TvCard::StoreBinaryProperty(std::string_view Name, TvAttachment& Attachment) {
  if (!HasContent(Attachment)) return;
  if (Attachment.ValueType == vtURL) {
    // Plain encoding keeps characters such as ',' and ';' in a link unescaped; PlainText then has
    // to take out the control bytes itself.
    TVersitItem* item = AddItem(Name, PlainText(Attachment.GetValue()), vePlain);
    if (item == nullptr) return;
    SetParameter(item, "VALUE", Content->Format == vf7bit ? "URL" : "URI");
    if (!Attachment.MimeType.empty())
      SetParameter(item, IsVersion4() ? "MEDIATYPE" : "TYPE", Attachment.MimeType);
    return;
  }
  if (IsVersion4()) {
    // Version 4.0 has no ENCODING parameter: binary content is a data: URI.
    AddItem(Name,
            DataURI(PlainText(Attachment.MimeType.empty() ? "image/jpeg" : Attachment.MimeType),
                    Attachment.GetValue()),
            vePlain);
    return;
  }
  // The single blank makes sure an item is created; its real content is the stream set on the next
  // line.
  TVersitItem* item = AddItem(Name, " ", veBase64);
  item->SetStream(streams::TStreamTools::StreamToVirtualFile(Attachment.GetStream()));
  if (!Attachment.MimeType.empty()) SetParameter(item, "TYPE", Attachment.MimeType);
}

void TvCard::StoreKey() {
  if (Key.empty()) return;
  // The order of the tests matters: binary content is sorted out first, so only readable text is
  // examined for a URI scheme.
  if (IsBinaryText(Key)) {
    if (IsVersion4()) {
      AddItem("KEY", DataURI("application/octet-stream", Key), vePlain);
    } else {
      TVersitItem* item = AddItem("KEY", " ", veBase64);
      item->Value = Key;
    }
  } else if (HasURIScheme(Key)) {
    TVersitItem* item = AddItem("KEY", PlainText(Key), vePlain);
    if (!IsVersion4()) SetParameter(item, "VALUE", Content->Format == vf7bit ? "URL" : "URI");
  } else {
    TVersitItem* item = AddItem("KEY", Key);
    // In version 4.0 a KEY is a URI unless it says otherwise, so a key given as text has to be
    // marked.
    if (IsVersion4()) SetParameter(item, "VALUE", "text");
  }
}

// The LDIF routines write the cards of their fixed mapping in this order
// themselves (VersitLdif.cpp); a test holds the two texts equal.
void TvCard::EncodeProperties(bool ItemsCleared) {
  Content->ObjectType = "VCARD";
  // The version must be filled in before SetKindProperties and IsVersion4, which both read it; the
  // 8-bit form defaults to 4.0, the 7-bit form to 2.1.
  if (Content->Version.empty()) Content->Version = Content->Format == vf8bit ? "4.0" : "2.1";
  Content->ProdID = VersitProdID();
  SetKindProperties();
  const bool v4 = IsVersion4();

  if (Kind != vkIndividual) AddItem(KindProperty, VersitKindTexts[Kind]);
  CategoriesToItem(Categories, *this);
  AddItem("FN", FormattedName);
  NameToItem(*Name, *this);
  AddItem("MAILER", Mailer);
  // "lat;long" and "geo:lat,long" are no text values: written unescaped.
  AddItem("GEO", PlainText(Geo), vePlain);
  AddItem("SORT-STRING", SortString);
  StoreKey();
  AddItem("NOTE", Description);
  if (TVersitItem* item = AddItem("X-ALT-NOTE", HTMLDescription))
    SetParameter(item, "FMTTYPE", "text/html");
  AddItem("FBURL", FreeBusyURL);
  AddItem("UID", UID);
  AddItem("X-SERVER-UID", ServerUID);
  if (Classification != vcPublic) AddItem("CLASS", VersitClassTexts[Classification]);
  AddItem("X-MS-ASSISTANT", Assistant);
  AddItem("X-MS-MANAGER", Manager);
  AddItem("X-MS-SPOUSE", Spouse);
  TextListToItem("NICKNAME", NickName, *this);
  AddItem("OFFICE", Office);
  if (Gender != 0) {
    if (v4) AddItem("SEX", std::to_string(Gender));
    // X-WAB-GENDER uses the two numbers the other way round: Gender 1 is written as "2" and Gender
    // 2 as "1". DecodeProperties swaps them back.
    AddItem("X-WAB-GENDER", Gender == 1 ? "2" : "1");
  }
  StoreBinaryProperty("PHOTO", *Photo);
  // A date written from the field takes the place of one kept as read.
  const std::pair<const char*, core::TDateTime> dates[] = {{"BDAY", Birthday},
                                                           {"ANNIVERSARY", Anniversary}};
  for (const auto& [name, value] : dates) {
    // A zero date writes nothing and leaves the preserved original among the extra items, so an
    // unreadable date survives a load and save.
    if (value == 0) continue;
    // Runs from the end because Delete moves the later entries down; counting up would skip the
    // entry after a deleted one.
    for (int32_t i = ExtraItems->Count() - 1; i >= 0; --i) {
      TVersitAttribute* entry = ExtraItems->GetItem(i);
      if (ItemKey(entry->Name) != name) continue;
      ExtraItems->Delete(i);
      core::DisposeAndNil(entry);
    }
    FormatDateValue(vdtDate, htfUTC, name, this, value);
  }
  FormatDateValue(vdtDateTime, htfUTC, "CREATED", this, Created);
  FormatDateValue(vdtDateTime, htfUTC, "REV", this, Revision);
  // Changes the field itself, not just the output: after writing, a card without a stamp carries
  // its revision date as DTStamp. If both are 0 it stays 0.
  if (DTStamp == 0) DTStamp = Revision;
  FormatDateValue(vdtDateTime, htfUTC, "DTSTAMP", this, DTStamp);
  AddItem("TITLE", Organization->Title);
  AddItem("ROLE", Organization->Role);
  StoreBinaryProperty("LOGO", *Organization->Logo);
  if (!Organization->Name.empty() || !Organization->Unit.empty()) {
    // The cast relies on CreateItem making a multi-part item for ORG. The part numbers 0 to 2 must
    // match those DecodeProperties reads.
    auto* org = static_cast<TVersitMultiItem*>(AddItem("ORG", " "));
    org->SetPart(0, Organization->Name);
    org->SetPart(1, Organization->Unit);
    org->SetPart(2, Organization->SubUnit);
    AddSevenBitParameters(org);
  }

  for (int32_t i = 0; i < Addresses->Count(); ++i) {
    const TvCardAddress* address = Addresses->GetItem(i);
    const std::string* parts[] = {
        &address->POBox,  &address->ExtendedAddress, &address->Street, &address->Locality,
        &address->Region, &address->PostalCode,      &address->Country};
    // A label alone is enough to write the ADR item, with seven empty parts: the reader takes a
    // LABEL only while handling an ADR, so a label without one would be lost. An address that has
    // nothing but types is left out.
    bool any = !address->Label.empty();
    for (const std::string* part : parts) any = any || !part->empty();
    if (!any) continue;
    auto* adr = static_cast<TVersitMultiItem*>(AddItem("ADR", " "));
    // The order of the parts table is the order of the fields in the file, from post office box to
    // country; DecodeProperties holds the same table and both must change together.
    for (int32_t p = 0; p < 7; ++p) adr->SetPart(p, *parts[p]);
    AddSevenBitParameters(adr);
    TVersitItem* label = AddItem("LABEL", address->Label);
    // Starts at 1 because 0 is the none value, which has no bit and no text. The loops over the
    // other type tables do the same.
    for (int32_t t = 1; t < int32_t(std::size(VersitAddressTexts)); ++t) {
      if (!address->HasType(TVersitAddress(t))) continue;
      AddTypeParameter(adr, VersitAddressTexts[t]);
      AddTypeParameter(label, VersitAddressTexts[t]);
    }
  }
  for (int32_t i = 0; i < URLs->Count(); ++i) {
    const TvCardURL* url = URLs->GetItem(i);
    TVersitItem* item = AddItem("URL", url->Address);
    // Before version 4.0 no type is written for a URL; on reading, its place in the list decides
    // instead.
    if (!v4) continue;
    for (int32_t t = 1; t < int32_t(std::size(VersitURLTexts)); ++t)
      if (url->HasType(TVersitURL(t))) AddTypeParameter(item, VersitURLTexts[t]);
  }
  for (int32_t i = 0; i < Phones->Count(); ++i) {
    const TvCardPhone* phone = Phones->GetItem(i);
    TVersitItem* item = AddItem("TEL", phone->Number);
    for (int32_t t = 1; t < int32_t(std::size(VersitPhoneTexts)); ++t)
      if (phone->HasType(TVersitPhone(t))) AddTypeParameter(item, VersitPhoneTexts[t]);
  }
  for (int32_t i = 0; i < Emails->Count(); ++i) {
    const TvCardEmail* email = Emails->GetItem(i);
    // In a group card the addresses are its members: they go out as "mailto:" items under
    // MemberProperty, with the name as CN and without types, and no EMAIL item is written.
    if (Kind == vkGroup) {
      if (TVersitItem* item = AddItem(MemberProperty, "mailto:" + email->Address))
        if (!email->Name.empty()) SetParameter(item, "CN", email->Name);
      continue;
    }
    TVersitItem* item = AddItem("EMAIL", email->Address);
    for (int32_t t = 1; t < int32_t(std::size(VersitEmailTexts)); ++t)
      if (email->HasType(TVersitEmail(t))) AddTypeParameter(item, VersitEmailTexts[t]);
  }
  for (int32_t i = 0; i < IMs->Count(); ++i) {
    const TvCardIM* im = IMs->GetItem(i);
    TVersitItem* item = AddItem("IMPP", im->Address);
    for (int32_t t = 1; t < int32_t(std::size(VersitIMTexts)); ++t)
      if (im->HasType(TVersitIM(t))) AddTypeParameter(item, VersitIMTexts[t]);
  }
  for (int32_t i = 0; i < Attachments->Count(); ++i)
    AttachmentToItem(*this, *Attachments->GetItem(i));
  TXVersitParser::EncodeProperties(ItemsCleared);
}

// ---------------------------------------------------------------------------
// Reading

void TvCard::FetchBinaryProperty(std::string_view Name, TvAttachment& Attachment) {
  // A reused card must not keep the content of an earlier one.
  ResetAttachment(Attachment);
  TVersitItem* item = FindItem(Name);
  if (item == nullptr) return;
  std::string type = GetParameter(item, "TYPE");
  // An item marked Base64 needs no test for a URI. Its stream, if it has one, is detached and
  // handed to the attachment; otherwise the value is set directly.
  if (item->Encoding == veBase64) {
    Attachment.ValueType = vtBinary;
    if (item->Stream) {
      Attachment.SetStream(item->DetachStream());
    } else {
      Attachment.SetValue(item->GetValue());
    }
  } else {
    const std::string text = item->GetValue();
    const std::string value_type = AsciiUpper(GetParameter(item, "VALUE"));
    std::string bytes, media_type;
    // Must come before the scheme test: "data:" is a URI scheme too, and HasURIScheme would turn
    // embedded content into a link.
    if (DecodeDataURI(text, bytes, media_type)) {
      Attachment.ValueType = vtBinary;
      Attachment.SetValue(bytes);
      if (!media_type.empty()) type = media_type;
    } else if (value_type == "URI" || value_type == "URL" || HasURIScheme(text)) {
      Attachment.ValueType = vtURL;
      Attachment.SetValue(text);
      if (type.empty()) type = GetParameter(item, "MEDIATYPE");
      Attachment.MimeType = type;
      if (text.empty()) ResetAttachment(Attachment);
      // Returns early so that a link without a media type does not get the JPEG default below.
      return;
    } else {
      Attachment.ValueType = vtBinary;
      // Text that is neither marked as a URI nor looks like one is taken as Base64 whose encoding
      // parameter is absent.
      Attachment.SetValue(core::DecodeBase64(text));
    }
  }
  Attachment.MimeType = type.empty() ? "image/jpeg" : type;
  // An empty value is no picture.
  if (!HasContent(Attachment)) ResetAttachment(Attachment);
}

// Value is the result of parsing the item Name, with 0 meaning absent or unreadable. Only an item
// that exists and still has its raw text is preserved; EncodeProperties drops that copy once the
// field holds a date.
void TvCard::KeepUnreadDate(std::string_view Name, core::TDateTime Value) {
  if (Value != 0) return;
  TVersitItem* item = FindItem(Name);
  if (item == nullptr || item->RawValue.empty()) return;
  PreserveItem(*item);
}

void TvCard::DecodeProperties() {
  TXVersitParser::DecodeProperties();
  // A modelled X- property drops every kept copy of its name: the field
  // holds the one that counts, and a second copy written back after the
  // rebuilt one would count at the next load.
  SetKindProperties();
  const bool v4 = IsVersion4();
  TVersitItem* item = nullptr;

  Categories = GetItemValue("CATEGORIES");
  FormattedName = GetItemValue("FN");
  // Replaces the name object, unlike Clear, which empties it in place; a pointer to the former
  // object no longer refers to the card's name after loading.
  Name = ItemToName(FindItem("N"));
  Mailer = GetItemValue("MAILER");
  Geo = GetItemValue("GEO");
  SortString = GetItemValue("SORT-STRING");
  Description = GetItemValue("NOTE");
  HTMLDescription = GetItemValue("X-ALT-NOTE", &item);
  if (item != nullptr) {
    if (AsciiUpper(GetParameter(item, "FMTTYPE")) != "TEXT/HTML") HTMLDescription.clear();
    RemoveExtraItem(item->Name, true);
  }

  Key = GetItemValue("KEY", &item);
  // A Base64 item is left as it is; only a plain value can be a data: URI, and Key changes only if
  // it decodes as one.
  if (item != nullptr && item->Encoding != veBase64) {
    std::string bytes, media_type;
    if (DecodeDataURI(Key, bytes, media_type)) Key = std::move(bytes);
  }
  URLs->ClearAndFree();
  int32_t index = 0;
  // FindItem moves index past the item it returns, so the loop visits each URL once. The index has
  // to go back to 0 before each later loop over another property.
  while (TVersitItem* url = FindItem("URL", &index)) {
    TvCardURL* entry = AddURL(url->GetValue(), vuNone);
    if (v4) {
      entry->Types = TypesOf<TVersitURLSet>(*url, VersitURLTexts);
    } else if (URLs->Count() <= 2) {
      // The count already includes the entry just added: the first URL becomes the home address,
      // the second the work address, and from the third on none gets a type.
      entry->SetType(URLs->Count() == 1 ? vuHOME : vuWORK, true);
    }
  }

  FreeBusyURL = GetItemValue("FBURL");
  UID = GetItemValue("UID");
  const std::pair<std::string*, const char*> extras[] = {{&ServerUID, "X-SERVER-UID"},
                                                         {&Assistant, "X-MS-ASSISTANT"},
                                                         {&Manager, "X-MS-MANAGER"},
                                                         {&Spouse, "X-MS-SPOUSE"}};
  for (const auto& [field, name] : extras) {
    *field = GetItemValue(name, &item);
    if (item != nullptr) RemoveExtraItem(item->Name, true);
  }
  NickName = GetItemValue("NICKNAME");
  Office = GetItemValue("OFFICE");

  // SEX wins when present, and its number is stored unchanged.
  if (FindItem("SEX") != nullptr) {
    Gender = uint32_t(core::StrToIntVal(GetItemValue("SEX")));
  } else {
    Gender = uint32_t(core::StrToIntVal(GetItemValue("X-WAB-GENDER", &item)));
    // Reverses the swap made on writing: 1 becomes 2, any other nonzero number becomes 1, and 0
    // stays as unknown.
    if (item != nullptr && Gender != 0) Gender = Gender == 1 ? 2 : 1;
  }
  // Runs even when SEX supplied the value, so that an old X-WAB-GENDER is not written back next to
  // the rebuilt one.
  RemoveExtraItem("X-WAB-GENDER", true);

  Classification =
      TVersitClass(LookupValue(VersitClassTexts, vcConfidential, GetItemValue("CLASS")));
  Kind = TVersitKind(LookupValue(VersitKindTexts, vkOrg, GetItemValue(KindProperty, &item)));
  if (item != nullptr && KindProperty == "X-KIND") RemoveExtraItem(item->Name, true);

  FetchBinaryProperty("PHOTO", *Photo);
  // When present, this picture takes the place of one read from PHOTO, because FetchBinaryProperty
  // resets the attachment first.
  if ((item = FindItem("X-MS-CARDPICTURE")) != nullptr) {
    const std::string name = item->Name;
    FetchBinaryProperty("X-MS-CARDPICTURE", *Photo);
    RemoveExtraItem(name, true);
  }

  Birthday = ParseDateValue(GetItemValue("BDAY"), vdtDate);
  KeepUnreadDate("BDAY", Birthday);
  Anniversary = ParseDateValue(GetItemValue("ANNIVERSARY"), vdtDate);
  KeepUnreadDate("ANNIVERSARY", Anniversary);
  DTStamp = ParseDateValue(GetItemValue("DTSTAMP"), vdtDateTime);
  Created = ParseDateValue(GetItemValue("CREATED"), vdtDateTime);
  Revision = ParseDateValue(GetItemValue("REV"), vdtDateTime);
  // LAST-MODIFIED serves only when REV is absent or unreadable.
  if (Revision == 0) Revision = ParseDateValue(GetItemValue("LAST-MODIFIED"), vdtDateTime);

  Organization->Title = GetItemValue("TITLE");
  Organization->Role = GetItemValue("ROLE");
  FetchBinaryProperty("LOGO", *Organization->Logo);
  // Without an ORG item the cast gives nullptr and the three texts below become empty, so a reused
  // card keeps nothing of an earlier organization.
  const auto* org = dynamic_cast<const TVersitMultiItem*>(FindItem("ORG"));
  Organization->Name = org != nullptr ? org->GetPart(0) : std::string();
  Organization->Unit = org != nullptr ? org->GetPart(1) : std::string();
  Organization->SubUnit = org != nullptr ? org->GetPart(2) : std::string();

  Emails->ClearAndFree();
  // Needs Kind, so it must come after the kind has been read above: a group takes its addresses
  // from the member property, any other card from EMAIL.
  const std::string mail_name = Kind == vkGroup ? MemberProperty : "EMAIL";
  index = 0;
  while (TVersitItem* mail = FindItem(mail_name, &index)) {
    TvCardEmail* entry = AddEmail(StripMailto(mail->GetValue()), vemNone);
    entry->Name = GetParameter(mail, "CN");
    // An address whose parameters name no known type (TYPE=work) is an
    // Internet address too, as one without parameters is.
    entry->Types = TypesOf<TVersitEmailSet>(*mail, VersitEmailTexts);
    if (entry->Types == 0) entry->Types = TVersitEmailSet(1u << veINTERNET);
  }
  if (MemberProperty == "X-MEMBER") RemoveExtraItem("X-MEMBER", true);

  IMs->ClearAndFree();
  index = 0;
  while (TVersitItem* im = FindItem("IMPP", &index))
    AddIM(im->GetValue(), vimNone)->Types = TypesOf<TVersitIMSet>(*im, VersitIMTexts);

  Phones->ClearAndFree();
  index = 0;
  while (TVersitItem* tel = FindItem("TEL", &index))
    AddPhone(tel->GetValue(), vpNone)->Types = TypesOf<TVersitPhoneSet>(*tel, VersitPhoneTexts);

  Addresses->ClearAndFree();
  index = 0;
  // LABEL has its own cursor because labels are separate items: each ADR takes the next LABEL in
  // file order, as EncodeProperties writes an address's label right after its ADR.
  int32_t label_index = 0;
  while (TVersitItem* adr = FindItem("ADR", &index)) {
    auto address = core::MakeRef<TvCardAddress>();
    const auto* multi = dynamic_cast<const TVersitMultiItem*>(adr);
    std::string* parts[] = {&address->POBox,    &address->ExtendedAddress, &address->Street,
                            &address->Locality, &address->Region,          &address->PostalCode,
                            &address->Country};
    // If the item is not a multi-part one, the loop does not run and the seven parts stay empty;
    // the address is still added with its types and label.
    for (int32_t p = 0; p < 7 && multi != nullptr; ++p) *parts[p] = multi->GetPart(p);
    address->Types = TypesOf<TVersitAddressSet>(*adr, VersitAddressTexts);
    if (TVersitItem* label = FindItem("LABEL", &label_index)) address->Label = label->GetValue();
    Addresses->Add(address.Detach());
  }

  ItemsToAttachments(*this, *Attachments);
}

}  // namespace versit
