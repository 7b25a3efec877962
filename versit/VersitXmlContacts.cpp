/*
 * Converts contacts and distribution lists between XML items and TvCard objects, in both
 * directions and in two dialects picked by the EAS flag. Constant tables pair element names with
 * card fields and drive the readers as well as the writers, so a changed row takes effect both
 * ways; the names are stored without a prefix, which is added on writing. XMLToVCard first empties
 * the lists that the readers append to, then fills the card as a group or through ReadContact and
 * returns it as vCard text. VCardToXML chooses between the recipient, search result and full item
 * shapes, and for a full item writes the note before the group or contact elements. The card
 * itself carries all data between the steps, so the clearing has to come before the reading.
 */
#include "versit/VersitXmlContacts.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/DateTimeText.h"
#include "core/Numbers.h"
#include "core/StringEdits.h"
#include "mail/MimeAddresses.h"
#include "streams/XMLObject.h"
#include "versit/VersitValues.h"

namespace versit {

namespace {

// True when at least one bit of the mask is set, not when all are: callers pass masks such as
// xoBodyElement | xoPlainItem to ask for either option.
bool Has(uint32_t Options, uint32_t Bit) {
  return (Options & Bit) != 0;
}

template <class... TTypes>
constexpr uint32_t SetOf(TTypes... Types) {
  // Each type becomes the bit at its enum position, so positions must stay below 32. The closing
  // 0u lets an empty pack give the empty set.
  return ((uint32_t(1) << unsigned(Types)) | ... | 0u);
}

// --- the tables of the item form

// Where a written element's name gets its prefix: kP1 "Contacts:", kP2
// "Contacts2:" in the EAS dialect; kNone never.
enum TPrefix : uint8_t { kNone, kP1, kP2 };

// With EAS, kP2 and "NickName" give "Contacts2:NickName"; without EAS the same row gives plain
// "NickName".
std::string ElementName(TPrefix Prefix, std::string_view Name, bool EAS) {
  if (!EAS || Prefix == kNone) return std::string(Name);
  return std::string(Prefix == kP1 ? "Contacts:" : "Contacts2:") + std::string(Name);
}

// One row serves both directions: ReadContact assigns through the reference that Field returns,
// WriteTexts copies from it. This is why the writers take a card that is not const although they
// leave it unchanged.
struct TTextRow {
  std::string_view Name;
  TPrefix Prefix;
  // A function and not a member pointer, because many of the texts sit in the nested Name and
  // Organization objects.
  std::string& (*Field)(TvCard&);
};

// The name, organisation and other texts, in the written order.
const TTextRow TextRows[] = {
    {"AssistantName", kP1, [](TvCard& C) -> std::string& { return C.Assistant; }},
    {"CompanyName", kP1, [](TvCard& C) -> std::string& { return C.Organization->Name; }},
    {"Department", kP1, [](TvCard& C) -> std::string& { return C.Organization->Unit; }},
    {"FileAs", kP1, [](TvCard& C) -> std::string& { return C.FormattedName; }},
    {"FirstName", kP1, [](TvCard& C) -> std::string& { return C.Name->GivenName; }},
    {"JobTitle", kP1, [](TvCard& C) -> std::string& { return C.Organization->Title; }},
    {"LastName", kP1, [](TvCard& C) -> std::string& { return C.Name->FamilyName; }},
    {"ManagerName", kP2, [](TvCard& C) -> std::string& { return C.Manager; }},
    {"MiddleName", kP1, [](TvCard& C) -> std::string& { return C.Name->AdditionalNames; }},
    {"NickName", kP2, [](TvCard& C) -> std::string& { return C.NickName; }},
    {"OfficeLocation", kP1, [](TvCard& C) -> std::string& { return C.Office; }},
    {"Spouse", kP1, [](TvCard& C) -> std::string& { return C.Spouse; }},
    {"Suffix", kP1, [](TvCard& C) -> std::string& { return C.Name->Suffix; }},
    {"Title", kP1, [](TvCard& C) -> std::string& { return C.Name->Prefix; }},
};

// Types and Excluded together form the query given to FindPhone, and Types is also what a newly
// added phone receives. Rows with Ext take part only when the caller asks for the extended set.
struct TPhoneRow {
  std::string_view Name;
  TPrefix Prefix;
  bool Ext;
  TVersitPhoneSet Types;
  TVersitPhoneSet Excluded;
  // Read only when the element is there.
  bool OnlyPresent = false;
};

// Every type but vpNone, and every type.
constexpr TVersitPhoneSet AllPhoneTypes = (uint32_t(1) << (vpXASSISTANT + 1)) - 2;
// ReadPhones puts this set in place of AllPhoneTypes, so that the excluded types include vpNone as
// well.
constexpr TVersitPhoneSet EveryPhoneSet = AllPhoneTypes | SetOf(vpNone);

// Rows with overlapping types are kept apart by vpPREF and the exclusions: a preferred work voice
// number belongs to BusinessTelephoneNumber, one without vpPREF to Business2TelephoneNumber, and a
// work number that is neither voice, fax nor preferred to CompanyMainTelephoneNumber. Changing one
// row can therefore make two elements compete for the same phone. The row order is also the
// written order.
const TPhoneRow PhoneRows[] = {
    {"AssistnameTelephoneNumber", kP1, false, SetOf(vpXASSISTANT), 0},
    {"BusinessFaxNumber", kP1, false, SetOf(vpWORK, vpFAX), 0},
    {"BusinessTelephoneNumber", kP1, false, SetOf(vpWORK, vpVOICE, vpPREF), 0},
    {"Business2TelephoneNumber", kP1, false, SetOf(vpWORK, vpVOICE), SetOf(vpPREF)},
    {"CarTelephoneNumber", kP1, false, SetOf(vpCAR), 0},
    {"CompanyMainTelephoneNumber", kP2, false, SetOf(vpWORK), SetOf(vpVOICE, vpFAX, vpPREF)},
    {"HomeFaxNumber", kP1, false, SetOf(vpHOME, vpFAX), 0},
    {"HomeTelephoneNumber", kP1, false, SetOf(vpHOME, vpVOICE, vpPREF), 0},
    {"Home2TelephoneNumber", kP1, false, SetOf(vpHOME, vpVOICE), SetOf(vpPREF)},
    {"MobileTelephoneNumber", kP1, false, SetOf(vpCELL), 0},
    {"PagerNumber", kP1, false, SetOf(vpPAGER), 0},
    {"RadioTelephoneNumber", kP1, false, SetOf(vpXRADIO), 0},
    {"CallbackTelephoneNumber", kNone, true, SetOf(vpXCALLBACK), 0},
    {"ISDNNumber", kNone, true, SetOf(vpISDN), 0},
    {"OtherFaxNumber", kNone, true, SetOf(vpFAX), SetOf(vpHOME, vpWORK)},
    {"PrimaryTelephoneNumber", kNone, true, SetOf(vpPREF), SetOf(vpHOME, vpWORK, vpVOICE, vpFAX)},
    {"TelexNumber", kNone, true, SetOf(vpXTELEX), 0},
    {"HearingTelephoneNumber", kNone, true, SetOf(vpXHEARING), 0, true},
    // Reading excludes vpNone too, writing only the named types.
    {"OtherTelephoneNumber", kNone, true, 0, AllPhoneTypes, true},
};

// Name is the first half of an element name and is joined with each TAddressField name: "Business"
// and "AddressCity" make "BusinessAddressCity".
struct TAddressKind {
  std::string_view Name;
  TVersitAddress Type;
};

const TAddressKind AddressKinds[] = {{"Business", vcWORK}, {"Home", vcHOME}, {"Other", vcNone}};

// Ext is looked at by WriteAddresses; ReadAddresses assigns every field in the table.
struct TAddressField {
  std::string_view Name;
  std::string TvCardAddress::*Field;
  bool Ext;
};

const TAddressField AddressFields[] = {
    {"AddressCity", &TvCardAddress::Locality, false},
    {"AddressCountry", &TvCardAddress::Country, false},
    {"AddressPostalCode", &TvCardAddress::PostalCode, false},
    {"AddressState", &TvCardAddress::Region, false},
    {"AddressStreet", &TvCardAddress::Street, false},
    {"AddressPostOfficeBox", &TvCardAddress::POBox, true},
};

// The IM elements as written, and the other spelling that peers send.
constexpr std::string_view IMNames[3][2] = {
    {"IMAddress", "IMAddress"}, {"IMAddress2", "IM2Address"}, {"IMAddress3", "IM3Address"}};

constexpr std::string_view PemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view PemEnd = "-----END CERTIFICATE-----";

// --- lookups

// An address of the kind: its type in the set; for "Other" also an
// address without any type, which is what a vCard's untyped ADR reads as.
bool IsOfKind(const TvCardAddress& Address, TVersitAddress Type) {
  return Address.HasType(Type) || (Type == vcNone && Address.Types == 0);
}

// Gives the first match in list order, or null. The list keeps ownership of the address.
TvCardAddress* FindAddressOfKind(TvCard& Card, TVersitAddress Type) {
  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    TvCardAddress* address = Card.Addresses->GetItem(i);
    if (IsOfKind(*address, Type)) return address;
  }
  return nullptr;
}

TvCardURL* FindURL(TvCard& Card, TVersitURL Type) {
  for (int32_t i = 0; i < Card.URLs->Count(); ++i) {
    TvCardURL* url = Card.URLs->GetItem(i);
    // vuNone stands for "neither home nor work", so a URL with some other type matches as well,
    // not just one without a type.
    const bool match =
        Type == vuNone ? !url->HasType(vuHOME) && !url->HasType(vuWORK) : url->HasType(Type);
    if (match) return url;
  }
  return nullptr;
}

// Adds an empty URL when none matches, which changes the card. It is therefore for reading; the
// writers call FindURL and handle null.
TvCardURL* URLOfKind(TvCard& Card, TVersitURL Type) {
  if (TvCardURL* url = FindURL(Card, Type)) return url;
  return Card.AddURL("", Type);
}

// An unmatched query gives an empty string, so callers cannot tell a missing phone from one with
// an empty number.
std::string PhoneNumber(TvCard& Card, TVersitPhoneSet Types, TVersitPhoneSet Excluded) {
  const TvCardPhone* phone = FindPhone(*Card.Phones, Types, false, Excluded);
  return phone != nullptr ? phone->Number : std::string();
}

bool IsTokenChar(char C) {
  if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9')) return true;
  // Together with letters and digits these are the token characters of HTTP header syntax. The
  // tests compare ASCII ranges directly and so do not depend on the locale; bytes above 127 are
  // refused.
  return std::string_view("!#$%&'*+-.^_`|~").find(C) != std::string_view::npos;
}

// A media type as a peer may name it: a token, '/', a token.
bool IsMediaType(std::string_view Text) {
  const size_t slash = Text.find('/');
  // Both sides of the slash must have text: "png", "/png" and "image/" all fail here.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == Text.size()) return false;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Only the first slash is skipped, and '/' is no token character, so "image/png/x" fails.
    // Parameters fail too, since ';' and blanks are not token characters.
    if (i != slash && !IsTokenChar(Text[i])) return false;
  }
  return true;
}

// --- reading

// The sensitivity number of the item against the card's class: a lower
// number makes a private or confidential card public, a higher one makes a
// public card private or confidential, and otherwise the class stays.
void ApplySensitivity(const streams::TXMLObject& Item, TvCard& Card) {
  const int32_t number = core::StrToIntVal(ItemValue(&Item, "Sensitivity"));
  const int32_t current = VersitClassToSensitivity(Card.Classification);
  // The border lies between 1 and 2, and a number on the card's own side of it changes nothing.
  // This matters for round trips: SensitivityText writes "2" for every class that is not public,
  // so a confidential card that comes back with 2 stays confidential and is not reduced to
  // private.
  if (number < 2 && current > 1) {
    Card.Classification = vcPublic;
  } else if (number >= 2 && current < 2) {
    Card.Classification = SensitivityToVersitClass(number);
  }
}

// Members are kept as the card's e-mail entries, with the member's name on the entry. Entries are
// appended, so the caller must have cleared the old ones; XMLToVCard does.
void ReadMembers(const streams::TXMLObject& Members, TvCard& Card) {
  for (const streams::TXMLObject* member : Members.Children()) {
    if (member->Name() != "Member") continue;
    TvCardEmail* email = Card.AddEmail(ItemValue(member, "Address"), vemNone);
    email->Name = ItemValue(member, "Name");
  }
}

// Leaves the card with an address for each of the three kinds, even when the item has no address
// elements. Fields are assigned without a test, so an empty value clears what the card held.
void ReadAddresses(const streams::TXMLObject& Item, TvCard& Card) {
  for (const TAddressKind& kind : AddressKinds) {
    TvCardAddress* address = FindAddressOfKind(Card, kind.Type);
    if (address == nullptr) {
      // Detach gives up the local reference so that the list can take it over; the raw pointer
      // stays usable here because the list now holds the address.
      auto created = core::MakeRef<TvCardAddress>();
      address = created.Detach();
      Card.Addresses->Add(address);
    }
    for (const TAddressField& field : AddressFields) {
      address->*field.Field = ItemValue(&Item, std::string(kind.Name) + std::string(field.Name));
    }
    // Needed before the next kind is looked up: an address still without a type would be matched
    // by the "Other" pass through IsOfKind and overwritten with the other address.
    address->SetType(kind.Type, true);
  }
}

// With SkipEmpty an empty value leaves the card's number as it is. Without it, an empty value
// blanks the matching phone, except in OnlyPresent rows whose element is absent.
void ReadPhones(const streams::TXMLObject& Item, TvCard& Card, bool Ext, bool SkipEmpty) {
  for (const TPhoneRow& row : PhoneRows) {
    if (row.Ext && !Ext) continue;
    bool found = false;
    // The found flag separates an absent element from an empty one, which the text alone cannot
    // do; the OnlyPresent rows depend on it.
    const std::string number =
        streams::XMLChildValue(&Item, row.Name, streams::xetXML, {}, false, &found);
    if (row.OnlyPresent && !found) continue;
    if (SkipEmpty && number.empty()) continue;
    const TVersitPhoneSet excluded = row.Excluded == AllPhoneTypes ? EveryPhoneSet : row.Excluded;
    if (TvCardPhone* phone = FindPhone(*Card.Phones, row.Types, false, excluded)) {
      phone->Number = number;
    } else {
      // AddPhone is given the neutral type and the whole set is assigned afterwards, since a row
      // may stand for several types at once, such as work, voice and preferred.
      Card.AddPhone(number, vpNone)->Types = row.Types;
    }
  }
}

void ReadWebPages(const streams::TXMLObject& Item, TvCard& Card, bool Ext) {
  // The work page is assigned even when empty, which clears an old address. The two extended pages
  // below replace an address only when they carry text.
  URLOfKind(Card, vuWORK)->Address = ItemValue(&Item, "WebPage");
  if (!Ext) return;
  const std::pair<std::string_view, TVersitURL> pages[] = {{"SecondWebpage", vuNone},
                                                           {"HomeWebpage", vuHOME}};
  for (const auto& [name, type] : pages) {
    const std::string address = ItemValue(&Item, name);
    if (!address.empty()) URLOfKind(Card, type)->Address = address;
  }
}

void ReadEmails(const streams::TXMLObject& Item, TvCard& Card) {
  for (const char* name : {"Email1Address", "Email2Address", "Email3Address"}) {
    std::string address, display;
    mail::SplitMailAddress(ItemValue(&Item, name), address, display, true);
    address = mail::ExtractMailAddress(address, true);
    // Skipping empty elements closes gaps: an item with just Email2Address gives one entry at
    // position 0, which AddEmails later writes as Email1Address.
    if (address.empty()) continue;
    Card.AddEmail(address, veINTERNET)->Name = display;
  }
}

std::string IMValue(const streams::TXMLObject& Item, int32_t Index) {
  // The spelling used for writing wins, and the other one is consulted only when the first gives
  // nothing. For index 0 both are the same name.
  const std::string value = ItemValue(&Item, IMNames[Index][0]);
  return value.empty() ? ItemValue(&Item, IMNames[Index][1]) : value;
}

// Plain reading appends each IM; the update rules give the n-th element to
// the card's n-th IM (appending one when the card has fewer), and an empty
// element leaves its entry.
void ReadIMs(const streams::TXMLObject& Item, TvCard& Card, bool Update) {
  for (int32_t i = 0; i < 3; ++i) {
    const std::string value = IMValue(Item, i);
    if (value.empty()) continue;
    // Positions come from the element, not from a count of the values seen. With two IMs on the
    // card and only IMAddress2 filled, entry 0 stays and entry 1 is replaced. With no IMs on the
    // card, a lone IMAddress3 is appended and becomes entry 0.
    if (Update && i < Card.IMs->Count()) {
      Card.IMs->GetItem(i)->Address = value;
    } else {
      Card.AddIM(value, vimPERSONAL);
    }
  }
}

// Appends to the card's list, so repeated updates rely on XMLToVCard having emptied it first.
void ReadAttachments(const streams::TXMLObject& Item, TvCard& Card) {
  const streams::TXMLObject* list = Item.FindChild("Attachments");
  if (list == nullptr) return;
  for (const streams::TXMLObject* entry : list->Children()) {
    if (entry->Name() != "Attachment") continue;
    auto attachment = core::MakeRef<TvAttachment>();
    attachment->FileName = ItemValue(entry, "Name");
    // Type "1" marks Base64 content that is decoded to bytes; with any other type the value is
    // kept as text and treated as a URL. WriteMedia writes the same two forms.
    const bool binary = ItemValue(entry, "Type") == "1";
    attachment->ValueType = binary ? vtBinary : vtURL;
    const std::string value = ItemValue(entry, "Value");
    attachment->SetValue(binary ? core::DecodeBase64(value) : value);
    Card.Attachments->Add(attachment.Detach());
  }
}

// The photo's whole content gone, whether it is held as a stream or as
// data; its media type and value type stay.
void ClearPhoto(TvAttachment& Photo) {
  Photo.Clear();
  Photo.Data.clear();
}

void ReadContact(const streams::TXMLObject& Item, bool EAS, uint32_t Options, TvCard& Card) {
  // ext and plainEAS are exact opposites: one of them is true for every combination of EAS and
  // xoPlainItem. A change to one condition needs the matching change to the other.
  const bool ext = !EAS || Has(Options, xoPlainItem);
  const bool plainEAS = EAS && !Has(Options, xoPlainItem);
  Card.Anniversary = ParseItemDate(ItemValue(&Item, "Anniversary"), plainEAS);
  Card.Birthday = ParseItemDate(ItemValue(&Item, "Birthday"), plainEAS);
  // Assigned without a test for emptiness, so an empty value clears the field of a card that is
  // being updated.
  for (const TTextRow& row : TextRows) row.Field(Card) = ItemValue(&Item, row.Name);
  const std::string categories = ReadItemCategories(&Item, "Categories", EAS);
  // In EAS without xoPlainItem, empty categories leave those of the card in place; in the other
  // cases they clear them.
  if (!categories.empty() || !plainEAS) Card.Categories = categories;
  if (ext) {
    Card.Key = CertificateToPEM(ItemValue(&Item, "Certificate"));
    Card.FreeBusyURL = ItemValue(&Item, "FreeBusyURL");
    Card.Organization->Role = ItemValue(&Item, "Profession");
    ApplySensitivity(Item, Card);
  }
  if (EAS && Has(Options, xoPlainItem)) {
    const std::string gender = ItemValue(&Item, "Gender");
    // The two numberings are crossed: 1 in the item is 2 on the card and the reverse. WriteTexts
    // swaps them back, so both places must change together. Other values leave the card's gender
    // alone.
    if (gender == "1") Card.Gender = 2;
    if (gender == "2") Card.Gender = 1;
  }
  ReadAddresses(Item, Card);
  ReadWebPages(Item, Card, ext);
  ReadPhones(Item, Card, ext, plainEAS);
  ReadEmails(Item, Card);
  ReadIMs(Item, Card, EAS && Has(Options, xoPlainItem));

  const streams::TXMLObject* photo = Item.FindChild(EAS ? "Picture" : "Photo");
  if (photo != nullptr) {
    // A present element replaces the photo, even with empty content. An absent one keeps what the
    // card holds at this point, which under EAS with xoPlainItem is nothing, as XMLToVCard has
    // already cleared the content.
    Card.Photo->SetValue(core::DecodeBase64(photo->GetText()));
    Card.Photo->ValueType = vtBinary;
    Card.Photo->MimeType = photo->GetAttribute("TYPE");
  }
  if (EAS && Has(Options, xoPlainItem)) ReadAttachments(Item, Card);
}

// --- writing

// The card's e-mail addresses as written: in list order, empty ones and
// repeats left out, at most Max; in the EAS dialect an address holding a
// character of an address list's syntax is quoted.
std::vector<std::string> WrittenEmails(const TvCard& Card, bool EAS, size_t Max) {
  std::vector<std::string> written;
  // Max limits the addresses written, not those looked at, so empty entries and repeats do not use
  // up places.
  for (int32_t i = 0; i < Card.Emails->Count() && written.size() < Max; ++i) {
    std::string address = Card.Emails->GetItem(i)->Address;
    if (address.empty()) continue;
    // Quoting comes before the comparison with earlier addresses, so written forms are compared
    // with written forms. The comparison is exact and tells upper from lower case.
    if (EAS && address.find_first_of("(),:;[]") != std::string::npos) {
      address = "\"" + address + "\"";
    }
    bool repeated = false;
    for (const std::string& earlier : written) repeated = repeated || earlier == address;
    if (!repeated) written.push_back(std::move(address));
  }
  return written;
}

void AddEmails(streams::TXMLObject& Item, const TvCard& Card, bool EAS, std::string_view Prefix,
               size_t Max) {
  const std::vector<std::string> emails = WrittenEmails(Card, EAS, Max);
  for (size_t i = 0; i < emails.size(); ++i) {
    // Numbers follow the filtered list and have no gaps: the first address kept becomes
    // Email1Address, whatever its place on the card.
    AddItemElement(Item, std::string(Prefix) + "Email" + std::to_string(i + 1) + "Address",
                   emails[i], EAS);
  }
}

// The "Z" is literal text added to the format; the value is not shifted to another time zone here.
std::string ItemDateText(core::TDateTime Value, bool WithZone) {
  return core::FormatDateTimeStr(WithZone ? "yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\".000Z\""
                                          : "yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\".000\"",
                                 std::fabs(Value));
}

void WriteRecipient(streams::TXMLObject& Document, const TvCard& Card, bool EAS,
                    const std::string& Cert) {
  streams::TXMLObject& item = *Document.AddChild("Recipient");
  AddItemElement(item, "Name", Card.FormattedName, EAS);
  AddEmails(item, Card, EAS, {}, 3);
  // Cert still holds the line breaks of the KEY text, as CertificateOfKey trims just the ends.
  // Decoding and encoding again gives it the encoder's own layout.
  AddItemElement(item, "Certificate", core::EncodeBase64(core::DecodeBase64(Cert)), EAS);
}

void WriteSearchResult(streams::TXMLObject& Document, TvCard& Card, bool EAS) {
  streams::TXMLObject& item = *Document.AddChild("Properties");
  const auto add = [&](std::string_view Name, std::string_view Value) {
    AddItemElement(item, "Gal:" + std::string(Name), Value, EAS);
  };
  add("FirstName", Card.Name->GivenName);
  add("LastName", Card.Name->FamilyName);
  add("FileAs", Card.FormattedName);
  add("NickName", Card.NickName);
  add("Title", Card.Name->Prefix);
  add("CompanyName", Card.Organization->Name);
  add("OfficeLocation", Card.Office);
  // These queries are wider than the rows in PhoneRows: a work voice number qualifies here without
  // vpPREF, so a card with no preferred number can still show one in a search result.
  add("BusinessTelephoneNumber", PhoneNumber(Card, SetOf(vpVOICE, vpWORK), 0));
  add("HomeTelephoneNumber", PhoneNumber(Card, SetOf(vpVOICE, vpHOME), 0));
  add("MobileTelephoneNumber", PhoneNumber(Card, SetOf(vpCELL), 0));
  AddEmails(item, Card, EAS, "Gal:", 1);
}

// Writes every entry in list order, without the limit of three, the quoting or the removal of
// repeats that AddEmails applies, because here the entries are the members of the list.
void WriteMembers(streams::TXMLObject& Item, const TvCard& Card, bool EAS) {
  if (Card.Emails->Count() == 0) return;
  streams::TXMLObject& members = *Item.AddChild("Members");
  for (int32_t i = 0; i < Card.Emails->Count(); ++i) {
    const TvCardEmail& email = *Card.Emails->GetItem(i);
    streams::TXMLObject& member = *members.AddChild("Member");
    AddItemElement(member, "Address", email.Address, EAS);
    AddItemElement(member, "Name", email.Name, EAS);
  }
}

std::string SensitivityText(TVersitClass Class) {
  return Class == vcPublic ? "0" : "2";
}

void WriteTexts(streams::TXMLObject& Item, TvCard& Card, bool EAS, uint32_t Options,
                const std::string& Cert) {
  const bool ext = !EAS || Has(Options, xoPlainItem);
  const auto add = [&](TPrefix Prefix, std::string_view Name, std::string_view Value) {
    AddItemElement(Item, ElementName(Prefix, Name, EAS), Value, EAS);
  };
  for (const TTextRow& row : TextRows) {
    std::string value = row.Field(Card);
    if (row.Name == "LastName") {
      // Without xoPlainItem, a card that has neither a given name, a family name nor a company
      // sends its formatted name as LastName. A card holding just the formatted name "Front desk"
      // thus arrives with that last name and not nameless.
      const bool named = !Card.Name->GivenName.empty() || !Card.Name->FamilyName.empty() ||
                         !Card.Organization->Name.empty();
      if (!Has(Options, xoPlainItem) && !named) value = Card.FormattedName;
    }
    add(row.Prefix, row.Name, value);
    // Categories have no row in the table, as they are not a plain text; writing them here gives
    // them their place right after AssistantName.
    if (row.Name == "AssistantName") {
      WriteItemCategories(Item, ElementName(kP1, "Categories", EAS), Card.Categories, EAS);
    }
  }
  if (const TvCardURL* url = FindURL(Card, vuWORK)) add(kP1, "WebPage", url->Address);
  if (ext) {
    add(kNone, "Certificate", Cert);
    add(kNone, "FreeBusyURL", Card.FreeBusyURL);
    add(kNone, "Profession", Card.Organization->Role);
    add(kNone, "Sensitivity", SensitivityText(Card.Classification));
  }
  // A gender number above 2 has no counterpart in the item, so the element is left out; 0 is
  // written as "0".
  if (EAS && Has(Options, xoPlainItem) && Card.Gender <= 2) {
    add(kNone, "Gender", Card.Gender == 1 ? "2" : Card.Gender == 2 ? "1" : "0");
  }
}

void WriteAddresses(streams::TXMLObject& Item, TvCard& Card, bool EAS, bool Ext) {
  for (const TAddressKind& kind : AddressKinds) {
    const TvCardAddress* address = FindAddressOfKind(Card, kind.Type);
    // A kind the card does not have produces no elements, in contrast to phones, where each row is
    // handed on even with an empty number.
    if (address == nullptr) continue;
    for (const TAddressField& field : AddressFields) {
      if (field.Ext && !Ext) continue;
      AddItemElement(Item, ElementName(kP1, std::string(kind.Name) + std::string(field.Name), EAS),
                     address->*field.Field, EAS);
    }
  }
}

void WriteIMs(streams::TXMLObject& Item, const TvCard& Card, bool EAS) {
  std::vector<std::string> written;
  for (int32_t i = 0; i < Card.IMs->Count() && written.size() < 3; ++i) {
    const std::string& address = Card.IMs->GetItem(i)->Address;
    if (address.empty()) continue;
    bool repeated = false;
    for (const std::string& earlier : written) repeated = repeated || earlier == address;
    if (repeated) continue;
    // The count of IMs written so far picks the element name, so this must run before push_back:
    // the first gets IMNames[0]. The loop's limit of 3 keeps the index inside the table.
    AddItemElement(Item, ElementName(kP2, IMNames[written.size()][0], EAS), address, EAS);
    written.push_back(address);
  }
}

void WritePhones(streams::TXMLObject& Item, TvCard& Card, bool EAS, bool Ext) {
  for (const TPhoneRow& row : PhoneRows) {
    if (row.Ext && !Ext) continue;
    AddItemElement(Item, ElementName(row.Prefix, row.Name, EAS),
                   PhoneNumber(Card, row.Types, row.Excluded), EAS);
  }
}

void WriteMedia(streams::TXMLObject& Item, TvCard& Card, bool EAS, uint32_t Options) {
  // A photo by reference has no bytes to send.
  if (Card.Photo->HasData() && Card.Photo->ValueType == vtBinary) {
    const std::string data = core::EncodeBase64(Card.Photo->GetValue());
    if (EAS) {
      AddItemElement(Item, "Contacts:Picture", data, true);
    } else {
      streams::TXMLObject* photo = AddItemElement(Item, "Photo", data, false);
      // The attribute is the peer's media type: only a well-formed one goes
      // out.
      if (IsMediaType(Card.Photo->MimeType)) photo->SetAttribute("TYPE", Card.Photo->MimeType);
    }
  }
  // Attachments go out only for EAS with xoPlainItem, the same case in which ReadContact reads
  // them.
  if (!EAS || !Has(Options, xoPlainItem) || Card.Attachments->Count() == 0) return;
  streams::TXMLObject& list = *Item.AddChild("Attachments");
  for (int32_t i = 0; i < Card.Attachments->Count(); ++i) {
    TvAttachment& attachment = *Card.Attachments->GetItem(i);
    streams::TXMLObject& entry = *list.AddChild("Attachment");
    const bool binary = attachment.ValueType == vtBinary;
    AddItemElement(entry, "Type", binary ? "1" : "0", true);
    AddItemElement(entry, "Value",
                   binary ? core::EncodeBase64(attachment.GetValue()) : attachment.GetValue(),
                   true);
    AddItemElement(entry, "Name", attachment.FileName, true);
  }
}

void WriteContact(streams::TXMLObject& Item, TvCard& Card, bool EAS, uint32_t Options,
                  const std::string& Cert) {
  const bool ext = !EAS || Has(Options, xoPlainItem);
  const std::pair<std::string_view, core::TDateTime> dates[] = {{"Anniversary", Card.Anniversary},
                                                                {"Birthday", Card.Birthday}};
  for (const auto& [name, value] : dates) {
    // Outside EAS both dates are handed on, even when unset. In EAS the value 0 means no date and
    // the element is left out.
    if (!EAS) {
      AddItemElement(Item, name, FormatItemDate(value, false), false);
    } else if (value != 0) {
      AddItemElement(Item, ElementName(kP1, name, true),
                     ItemDateText(value, !Has(Options, xoPlainItem)), true);
    }
  }
  WriteTexts(Item, Card, EAS, Options, Cert);
  WriteAddresses(Item, Card, EAS, ext);
  AddEmails(Item, Card, EAS, EAS ? "Contacts:" : "", 3);
  WriteIMs(Item, Card, EAS);
  WritePhones(Item, Card, EAS, ext);
  if (ext) {
    // FindURL may return null, and an empty text then takes its place, so both elements are handed
    // on in the extended set.
    const TvCardURL* second = FindURL(Card, vuNone);
    const TvCardURL* home = FindURL(Card, vuHOME);
    AddItemElement(Item, "SecondWebpage", second ? second->Address : std::string(), EAS);
    AddItemElement(Item, "HomeWebpage", home ? home->Address : std::string(), EAS);
  }
  WriteMedia(Item, Card, EAS, Options);
}

}  // namespace

std::string CertificateOfKey(std::string_view Key) {
  const size_t begin = Key.find(PemBegin);
  if (begin == std::string_view::npos) return {};
  const size_t body = begin + PemBegin.size();
  // The search starts behind the opening marker, so an END that stands before it is not taken.
  // With several certificates in the text, the first one is returned.
  const size_t end = Key.find(PemEnd, body);
  if (end == std::string_view::npos) return {};
  return core::TrimBlanks(Key.substr(body, end - body));
}

std::string CertificateToPEM(std::string_view Base64) {
  std::string compact;
  for (const char c : Base64) {
    // Drops blanks, tabs, line breaks and other control characters. The cast matters where char is
    // signed: bytes above 127 would otherwise be negative and be dropped too. Whether the rest is
    // valid Base64 is not tested.
    if (uint8_t(c) > 32) compact.push_back(c);
  }
  if (compact.empty()) return {};
  std::string pem(PemBegin);
  pem += "\r\n";
  // 100 characters give lines of 64 and 36, as append stops at the end of the text; 128 give two
  // full lines and no empty third one.
  for (size_t at = 0; at < compact.size(); at += 64) {
    pem.append(compact, at, 64);
    pem += "\r\n";
  }
  pem += PemEnd;
  pem += "\r\n";
  return pem;
}

std::string XMLToVCard(std::string_view Text, bool EAS, uint32_t Options, TvCard* Card) {
  streams::TXMLObject document;
  document.LoadFromString(Text);
  const streams::TXMLObject* item = ItemElement(document);
  // Must stay ahead of every change to the card, so that a text without an element leaves a given
  // card as it was.
  if (item == nullptr) return {};
  // Declared at function level because Card becomes a borrowed pointer into it: the reference has
  // to live until SaveToString has run, and is released on return.
  core::Ref<TvCard> created;
  if (Card == nullptr) {
    created = core::MakeRef<TvCard>();
    Card = created.get();
  }
  const bool list = item->FindChild("Members") != nullptr;
  const bool plainItem = EAS && Has(Options, xoPlainItem);

  // Both ReadMembers and ReadEmails append, so without this an update would add the item's
  // addresses to the old ones.
  Card->ClearEmails();
  // What is cleared depends on how the readers work. With xoPlainItem, ReadIMs updates entries by
  // position and needs the old IMs, while attachments and photo are replaced as a whole; a
  // distribution list does not read those two and so keeps them. In the other modes ReadIMs
  // appends, so the IMs must go.
  if (plainItem) {
    if (!list) {
      Card->Attachments->ClearAndFree();
      ClearPhoto(*Card->Photo);
    }
  } else {
    Card->IMs->ClearAndFree();
  }
  // An item with neither element leaves the card's note untouched.
  if (item->FindChild("Body") != nullptr || item->FindChild("CompressedRTF") != nullptr) {
    // The note is either nested inside a Body element or stored directly under the item; this
    // picks the element from which ReadItemBody starts.
    const bool bodyElement = EAS && Has(Options, xoBodyElement | xoPlainItem);
    ReadItemBody(bodyElement ? item->FindChild("Body") : item, *Card);
  }
  if (list) {
    Card->Kind = vkGroup;
    Card->Categories = ReadItemCategories(item, "Categories", EAS);
    Card->FormattedName = ItemValue(item, "DLName");
    ApplySensitivity(*item, *Card);
    if (const streams::TXMLObject* members = item->FindChild("Members")) {
      ReadMembers(*members, *Card);
    }
  } else {
    ReadContact(*item, EAS, Options, *Card);
  }
  return Card->SaveToString(true, false);
}

std::string VCardToXML(TvCard& Card, bool EAS, uint32_t Options,
                       const TReminderCallbackData* Data) {
  const std::string cert = CertificateOfKey(Card.Key);
  streams::TXMLObject document;
  if (Has(Options, xoRecipient)) {
    WriteRecipient(document, Card, EAS, cert);
    return SaveItemDocument(document);
  }
  if (Has(Options, xoSearchResult)) {
    WriteSearchResult(document, Card, EAS);
    return SaveItemDocument(document);
  }
  streams::TXMLObject& item = *document.AddChild(EAS ? "ApplicationData" : "contact");
  // The prefixes used in the element names below have to be declared on the item element for the
  // XML to be well formed with namespaces.
  if (EAS) {
    item.SetAttribute("xmlns:Contacts", "urn:Contacts");
    item.SetAttribute("xmlns:Contacts2", "urn:Contacts2");
    item.SetAttribute("xmlns:AirSyncBase", "urn:AirSyncBase");
  }
  const bool plainItem = EAS && Has(Options, xoPlainItem);
  if (plainItem && Data != nullptr) {
    AddItemElement(item, "UserIsCreator", Data->UserIsCreator ? "-1" : "0", true);
  }
  if (Has(Options, xoBodyElement | xoPlainItem)) {
    WriteItemBody(item, Card, Has(Options, xoHTMLBody | xoPlainItem), EAS);
  } else {
    AddItemElement(item, ElementName(kP1, "Body", EAS), Card.Description, EAS);
  }
  if (Card.Kind == vkGroup) {
    // Drops the document built so far and returns an empty text, so callers must be ready for ""
    // from a valid card.
    if (!plainItem) return {};
    WriteItemCategories(item, ElementName(kP1, "Categories", EAS), Card.Categories, EAS);
    AddItemElement(item, "DLName", Card.FormattedName, EAS);
    AddItemElement(item, "Sensitivity", SensitivityText(Card.Classification), EAS);
    WriteMembers(item, Card, EAS);
  } else {
    // Receives the certificate text already cut out of the KEY value; it is empty when the key
    // holds no PEM certificate.
    WriteContact(item, Card, EAS, Options, cert);
  }
  return SaveItemDocument(document);
}

}  // namespace versit
