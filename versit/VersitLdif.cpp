#include "versit/VersitLdif.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "core/Base64.h"
#include "core/StringEdits.h"
#include "mail/MimeAddresses.h"
#include "net/LDAPLdif.h"
#include "streams/StreamClasses.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitItems.h"
#include "versit/VersitObjects.h"

namespace versit {

namespace {

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && uint8_t(s.front()) <= 32) s.remove_prefix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// S without blank bytes (TAB, LF, CR, space) at both ends.
std::string_view TrimBlankView(std::string_view s) {
  const auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Attributes whose values are credentials: never copied into a card.
bool IsCredentialAttribute(std::string_view Name) {
  static constexpr std::array<std::string_view, 9> names = {
      "userpassword",    "unicodepwd",      "dbcspwd",
      "ntpwdhistory",    "lmpwdhistory",    "supplementalcredentials",
      "sambantpassword", "sambalmpassword", "krbprincipalkey"};
  for (const std::string_view name : names)
    if (EqualsNoCase(Name, name)) return true;
  return false;
}

// Not text (IsBinaryText), or holding DEL.
bool IsBinaryValue(std::string_view Value) {
  return Value.find('\x7f') != std::string_view::npos || IsBinaryText(Value);
}

// An attribute description (letters, digits, '-', options after ';',
// numeric OIDs with '.') that cannot end or open a block of the card.
bool IsRawPropertyName(std::string_view Name) {
  if (Name.empty()) return false;
  for (const char c : Name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == ';' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return !EqualsNoCase(Name, "begin") && !EqualsNoCase(Name, "end") &&
         !EqualsNoCase(Name, "version");
}

// One attribute line of an entry, prepared into the caller's strings: the
// name in lower case, the value without leading blanks and, when it came as
// "name::", decoded.
struct TEntryAttribute {
  std::string& Name;
  std::string& Value;
  bool Base64 = false;
};

// Fills Attribute from one logical line; false for a comment or the
// version line.
bool ReadAttributeLine(std::string_view Line, TEntryAttribute& Attribute) {
  if (Line.starts_with('#')) return false;
  const size_t colon = Line.find(':');
  const std::string_view name = TrimBlankView(Line.substr(0, colon));
  if (EqualsNoCase(name, "version")) return false;
  Attribute.Name.assign(name);
  for (char& c : Attribute.Name)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  const std::string_view value =
      colon == std::string_view::npos ? std::string_view() : TrimLeft(Line.substr(colon + 1));
  Attribute.Base64 = value.starts_with(':');
  if (Attribute.Base64) {
    Attribute.Value = core::DecodeBase64(value);
  } else {
    Attribute.Value.assign(value);
  }
  return true;
}

// The attributes of one entry text, each read into Attribute and handed to
// Each in turn: lines end at LF (a CR before it is dropped), a line that
// starts with a blank continues the one before, and comment lines (with
// their continuations) and the version line are left out. The last
// attribute is an empty one (empty name and value), which starts an entry
// in a converter and adds nothing.
template <class TEach>
void ReadEntry(std::string_view Text, TEntryAttribute& Attribute, TEach&& Each) {
  // The logical line: a piece of Text, or the pieces of a folded line joined.
  std::string_view logical;
  std::string joined;
  bool open = false, folded = false;
  const auto finish = [&] {
    if (open && ReadAttributeLine(folded ? std::string_view(joined) : logical, Attribute)) Each();
  };
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t stop = Text.find('\n', pos);
    if (stop == std::string_view::npos) stop = Text.size();
    std::string_view line = Text.substr(pos, stop - pos);
    pos = stop + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(' ')) {
      if (!open) continue;
      if (!folded) joined.assign(logical);
      folded = true;
      joined.append(line.substr(1));
      continue;
    }
    finish();
    open = !line.empty();
    logical = line;
    folded = false;
  }
  finish();
  Attribute.Name.clear();
  Attribute.Value.clear();
  Attribute.Base64 = false;
  Each();
}

// Whether an attribute becomes a raw property of the card: no binary value,
// credential or name that is no attribute name.
bool IsCopiedRawProperty(std::string_view Name, std::string_view Value) {
  return IsRawPropertyName(Name) && !IsCredentialAttribute(Name) && !IsBinaryValue(Value);
}

// A postal address part with its \24 and \5C escapes resolved.
std::string UnescapeAddressPart(std::string_view Part) {
  std::string out;
  out.reserve(Part.size());
  for (size_t i = 0; i < Part.size(); ++i) {
    if (Part[i] == '\\' && i + 2 < Part.size()) {
      const std::string code = AsciiUpper(Part.substr(i + 1, 2));
      if (code == "24" || code == "5C") {
        out += code == "24" ? '$' : '\\';
        i += 2;
        continue;
      }
    }
    out += Part[i];
  }
  return out;
}

std::string EscapeAddressPart(std::string_view Part) {
  std::string out;
  out.reserve(Part.size());
  for (const char c : Part) {
    if (c == '$') {
      out += "\\24";
    } else if (c == '\\') {
      out += "\\5C";
    } else {
      out += c;
    }
  }
  return out;
}

void FillPostalAddress(TvCardAddress& Address, std::string_view Value) {
  std::string* parts[] = {&Address.Street, &Address.Locality, &Address.Region, &Address.PostalCode,
                          &Address.Country};
  size_t start = 0;
  for (std::string* part : parts) {
    const size_t stop = Value.find('$', start);
    *part = UnescapeAddressPart(core::TrimBlanks(Value.substr(start, stop - start)));
    if (stop == std::string_view::npos) break;
    start = stop + 1;
  }
}

void SetPart(std::string& Part, const std::string& Value) {
  if (Part.empty()) Part = Value;
}

// The fields of the fixed mapping, by attribute name.
enum TDefaultField : uint8_t {
  dfNone,
  dfDescription,
  dfPrefix,
  dfGivenName,
  dfFamilyName,
  dfFormattedName,
  dfOrganization,
  dfUnit,
  dfDepartment,
  dfTitle,
  dfAssistant,
  dfManager,
  dfOffice,
  dfLabeledURI,
  dfPostalAddress,
  dfHomePostalAddress,
  dfStreet,
  dfLocality,
  dfRegion,
  dfPostalCode,
  dfCountry,
  dfTelephone,
  dfOtherTelephone,
  dfHomePhone,
  dfOtherHomePhone,
  dfMobile,
  dfPager,
  dfFax,
  dfWorkFax,
  dfTelex,
  dfMail,
  dfOtherMail,
  dfWebPage,
  dfPhoto,
};

// The field a lower-case attribute name maps onto; dfNone for the others.
TDefaultField DefaultFieldOf(std::string_view Name) {
  using TName = std::pair<std::string_view, TDefaultField>;
  static constexpr TName kNames[] = {
      {"description", dfDescription},
      {"personaltitle", dfPrefix},
      {"givenname", dfGivenName},
      {"sn", dfFamilyName},
      {"cn", dfFormattedName},
      {"displayname", dfFormattedName},
      {"o", dfOrganization},
      {"company", dfOrganization},
      {"ou", dfUnit},
      {"department", dfDepartment},
      {"title", dfTitle},
      {"assistant", dfAssistant},
      {"manager", dfManager},
      {"physicaldeliveryofficename", dfOffice},
      {"labeleduri", dfLabeledURI},
      {"postaladdress", dfPostalAddress},
      {"homepostaladdress", dfHomePostalAddress},
      {"streetaddress", dfStreet},
      {"street", dfStreet},
      {"location", dfLocality},
      {"l", dfLocality},
      {"st", dfRegion},
      {"postalcode", dfPostalCode},
      {"co", dfCountry},
      {"telephonenumber", dfTelephone},
      {"othertelephone", dfOtherTelephone},
      {"homephone", dfHomePhone},
      {"otherhomephone", dfOtherHomePhone},
      {"mobile", dfMobile},
      {"othermobile", dfMobile},
      {"pager", dfPager},
      {"otherpager", dfPager},
      {"facsimilenumber", dfFax},
      {"otherfacsimiletelephonenumber", dfFax},
      {"facsimiletelephonenumber", dfWorkFax},
      {"primarytelexnumber", dfTelex},
      {"telexnumber", dfTelex},
      {"mail", dfMail},
      {"othermailbox", dfOtherMail},
      {"proxyaddresses", dfOtherMail},
      {"wwwhomepage", dfWebPage},
      {"thumbnailphoto", dfPhoto},
  };
  // The names by their lengths: a handful to compare at most.
  static const auto by_length = [] {
    std::array<std::vector<TName>, 32> out;
    for (const TName& name : kNames) out[name.first.size()].push_back(name);
    return out;
  }();
  if (Name.size() >= by_length.size()) return dfNone;
  for (const auto& [name, field] : by_length[Name.size()])
    if (name == Name) return field;
  return dfNone;
}

// ---------------------------------------------------------------------------
// The text of a mapped card, written directly

constexpr std::string_view kLineEnd = "\r\n";

// Whether EscapeValue leaves Text as it is in the 8-bit form.
bool NeedsNoEscape(std::string_view Text) {
  static constexpr auto kEscaped = [] {
    std::array<bool, 256> out{};
    for (int32_t c = 0; c < 32; ++c) out[c] = true;
    out[','] = out[';'] = out['\\'] = true;
    return out;
  }();
  for (const char c : Text)
    if (kEscaped[uint8_t(c)]) return false;
  return true;
}

// A text value as the codec writes it in the 8-bit form: escaped, and
// folded past 160 bytes.
void AppendTextValue(std::string& Out, std::string_view Value) {
  if (Value.size() <= 160 && NeedsNoEscape(Value)) {
    Out += Value;
  } else {
    AppendFoldedValue(Out, EscapeValue(Value, vf8bit));
  }
}

// The parts of a multi-valued item, each escaped, joined by ';' (never
// folded).
void AppendParts(std::string& Out, std::initializer_list<const std::string*> Parts) {
  bool first = true;
  for (const std::string* part : Parts) {
    if (!first) Out += ';';
    first = false;
    AppendEscapedValue(Out, *part, vf8bit);
  }
}

// The TYPE parameter as the codec writes it in the 8-bit form: the texts of
// Table whose index Has accepts (the first, the none value, left out),
// joined by ','.
template <size_t N, class THas>
void AppendTypes(std::string& Out, const std::string_view (&Table)[N], THas Has) {
  bool first = true;
  for (size_t t = 1; t < N; ++t) {
    if (!Has(t) || Table[t].empty()) continue;
    Out += first ? std::string_view(";TYPE=") : std::string_view(",");
    first = false;
    for (const char c : Table[t]) Out += (uint8_t(c) < 32 && c != '\t') ? ' ' : c;
  }
}

// A text property without parameters; nothing for an empty value.
void AppendTextProperty(std::string& Out, std::string_view Name, std::string_view Value) {
  if (Value.empty()) return;
  Out += Name;
  Out += ':';
  AppendTextValue(Out, Value);
  Out += kLineEnd;
}

// A raw property kept aside until its card is written.
struct TRawProperty {
  std::string Name;
  std::string Value;
};

// Appends the text SaveMerged gives for Card with the properties Raw added
// after its items, when the card holds no more than the fixed mapping
// fills: the fields of a version 3.0 individual card that
// TvCard::EncodeProperties writes as plain text, names, organisation,
// addresses, URLs, phones and mail addresses, after properties without
// parameters. False (and nothing appended) for any other card, which the
// codec then writes.
bool AppendMappedCard(TvCard& Card, std::span<const TRawProperty> Raw, std::string& Out) {
  using namespace std::string_view_literals;
  const TVersitContent& content = *Card.Content;
  if (typeid(Card) != typeid(TvCard) || content.Format != vf8bit || content.Version != "3.0" ||
      !content.Method.empty() || !Card.ItemFilter.empty() || Card.ExtraItems->Count() > 0 ||
      Card.ExtraParameters->Count() > 0 || Card.Kind != vkIndividual || !Card.Categories.empty() ||
      !Card.Geo.empty() || !Card.Key.empty() || !Card.HTMLDescription.empty() ||
      Card.Classification != vcPublic || !Card.NickName.empty() || Card.Gender != 0 ||
      Card.Birthday != 0 || Card.Anniversary != 0 || Card.Created != 0 || Card.Revision != 0 ||
      Card.DTStamp != 0 || Card.Photo->Stream || !Card.Photo->Data.empty() ||
      Card.Organization->Logo->Stream || !Card.Organization->Logo->Data.empty() ||
      Card.IMs->Count() > 0 || Card.Attachments->Count() > 0)
    return false;
  const TVersitItemList& items = *content.Items;
  for (int32_t i = 0; i < items.Count(); ++i) {
    const TVersitItem* item = items.GetItem(i);
    if (typeid(*item) != typeid(TVersitItem) || item->Stream || item->IsBlock ||
        item->Encoding != veNone || item->Params.Count() > 0)
      return false;
  }

  Out += "BEGIN:VCARD\r\nVERSION:3.0\r\n"sv;
  if (!VersitProdID().empty()) {
    Out += "PRODID:"sv;
    AppendEscapedValue(Out, VersitProdID(), vf8bit);
    Out += kLineEnd;
  }
  for (int32_t i = 0; i < items.Count(); ++i)
    AppendTextProperty(Out, items.GetItem(i)->Name, items.GetItem(i)->Value);
  for (const TRawProperty& property : Raw) AppendTextProperty(Out, property.Name, property.Value);
  // The order of TvCard::EncodeProperties.
  AppendTextProperty(Out, "FN", Card.FormattedName);
  const TvCardName& name = *Card.Name;
  Out += "N:"sv;
  AppendParts(
      Out, {&name.FamilyName, &name.GivenName, &name.AdditionalNames, &name.Prefix, &name.Suffix});
  Out += kLineEnd;
  AppendTextProperty(Out, "MAILER", Card.Mailer);
  AppendTextProperty(Out, "SORT-STRING", Card.SortString);
  AppendTextProperty(Out, "NOTE", Card.Description);
  AppendTextProperty(Out, "FBURL", Card.FreeBusyURL);
  AppendTextProperty(Out, "UID", Card.UID);
  AppendTextProperty(Out, "X-SERVER-UID", Card.ServerUID);
  AppendTextProperty(Out, "X-MS-ASSISTANT", Card.Assistant);
  AppendTextProperty(Out, "X-MS-MANAGER", Card.Manager);
  AppendTextProperty(Out, "X-MS-SPOUSE", Card.Spouse);
  AppendTextProperty(Out, "OFFICE", Card.Office);
  const TvCardOrg& org = *Card.Organization;
  AppendTextProperty(Out, "TITLE", org.Title);
  AppendTextProperty(Out, "ROLE", org.Role);
  if (!org.Name.empty() || !org.Unit.empty()) {
    Out += "ORG:"sv;
    AppendParts(Out, {&org.Name, &org.Unit, &org.SubUnit});
    Out += kLineEnd;
  }
  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    const TvCardAddress& address = *Card.Addresses->GetItem(i);
    const auto has = [&](size_t t) { return address.HasType(TVersitAddress(t)); };
    bool any = !address.Label.empty();
    for (const std::string* part :
         {&address.POBox, &address.ExtendedAddress, &address.Street, &address.Locality,
          &address.Region, &address.PostalCode, &address.Country})
      any = any || !part->empty();
    if (!any) continue;
    Out += "ADR"sv;
    AppendTypes(Out, VersitAddressTexts, has);
    Out += ':';
    AppendParts(Out, {&address.POBox, &address.ExtendedAddress, &address.Street, &address.Locality,
                      &address.Region, &address.PostalCode, &address.Country});
    Out += kLineEnd;
    if (address.Label.empty()) continue;
    Out += "LABEL"sv;
    AppendTypes(Out, VersitAddressTexts, has);
    Out += ':';
    AppendTextValue(Out, address.Label);
    Out += kLineEnd;
  }
  for (int32_t i = 0; i < Card.URLs->Count(); ++i)
    AppendTextProperty(Out, "URL", Card.URLs->GetItem(i)->Address);
  for (int32_t i = 0; i < Card.Phones->Count(); ++i) {
    const TvCardPhone& phone = *Card.Phones->GetItem(i);
    if (phone.Number.empty()) continue;
    Out += "TEL"sv;
    AppendTypes(Out, VersitPhoneTexts, [&](size_t t) { return phone.HasType(TVersitPhone(t)); });
    Out += ':';
    AppendTextValue(Out, phone.Number);
    Out += kLineEnd;
  }
  for (int32_t i = 0; i < Card.Emails->Count(); ++i) {
    const TvCardEmail& email = *Card.Emails->GetItem(i);
    if (email.Address.empty()) continue;
    Out += "EMAIL"sv;
    AppendTypes(Out, VersitEmailTexts, [&](size_t t) { return email.HasType(TVersitEmail(t)); });
    Out += ':';
    AppendTextValue(Out, email.Address);
    Out += kLineEnd;
  }
  Out += "END:VCARD\r\n"sv;
  return true;
}

// The fixed mapping as the routines below use it when no converter is
// given: no caller sees its cards, so one card serves entry after entry
// (cleared in between), and a card asked for no further is written
// directly when it can be.
class TOwnDefaultConverter final : public TLDIFTovCardDefault {
 public:
  explicit TOwnDefaultConverter(bool AKeepRawAttributes)
      : TLDIFTovCardDefault(AKeepRawAttributes) {}

  void AddEntryAttribute(TVersitItem* Item) override {
    if (!HasEntry && spare_) {
      Card = std::move(spare_);
      Card->Clear(false);
      CurrentAddress = nullptr;
      raw_count_ = 0;
      HasEntry = true;
    }
    TLDIFTovCardDefault::AddEntryAttribute(Item);
  }

  std::string GetVCard(core::Ref<TvCard>* CardOut) override {
    if (!HasEntry) return {};
    std::string text;
    if (CardOut == nullptr) {
      // About as long as the last card.
      text.reserve(last_size_ + last_size_ / 4);
      if (AppendMappedCard(*Card, std::span(raw_).first(raw_count_), text)) {
        HasEntry = false;
        CurrentAddress = nullptr;
        spare_ = std::move(Card);
        last_size_ = text.size();
        return text;
      }
    }
    // The codec writes the card, with its raw properties as items.
    for (size_t i = 0; i < raw_count_; ++i) Card->AddItem(raw_[i].Name, raw_[i].Value);
    raw_count_ = 0;
    if (CardOut != nullptr) return TLDIFTovCardDefault::GetVCard(CardOut);
    streams::TSmartMemoryStream stream;
    Card->SaveMerged(stream);
    text = stream.DataString();
    HasEntry = false;
    CurrentAddress = nullptr;
    spare_ = std::move(Card);
    return text;
  }

 protected:
  // Kept aside (their strings reused from card to card) until the card is
  // written.
  void AddRawProperty(std::string_view Name, std::string_view Value) override {
    if (!IsCopiedRawProperty(Name, Value)) return;
    if (raw_count_ == raw_.size()) raw_.emplace_back();
    raw_[raw_count_].Name.assign(Name);
    raw_[raw_count_].Value.assign(Value);
    ++raw_count_;
  }

 private:
  core::Ref<TvCard> spare_;
  std::vector<TRawProperty> raw_;
  // The entries of raw_ that belong to the current card.
  size_t raw_count_ = 0;
  // The length of the last card's text.
  size_t last_size_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// TLDIFObject

TLDIFObject::TLDIFObject() {
  NoParameters = true;
}

core::Ref<TVersitItem> TLDIFObject::CreateItem(std::string_view Name) {
  core::Ref<TVersitItem> item = TVersitParser::CreateItem(Name);
  item->Encoding = vePlain;
  return item;
}

void TLDIFObject::WriteItem(TVersitItem* Item, core::TStream& Stream) {
  const std::string value = Item->GetValue();
  bool safe = value.empty() || (uint8_t(value.front()) > 32 && value.front() != ':' &&
                                value.front() != '<' && uint8_t(value.back()) > 32);
  for (size_t i = 0; safe && i < value.size(); ++i) {
    const uint8_t b = uint8_t(value[i]);
    safe = b != 0 && b != '\r' && b != '\n' && b < 0x80;
  }
  std::string line = Item->Name;
  if (safe) {
    line += ": ";
    line += value;
  } else {
    line += ":: ";
    line += core::EncodeBase64(value);
  }
  line += "\r\n";
  Stream.WriteBuffer(line.data(), int64_t(line.size()));
}

// ---------------------------------------------------------------------------
// TLDIFTovCardDefault

TLDIFTovCardDefault::TLDIFTovCardDefault(bool AKeepRawAttributes)
    : KeepRawAttributes(AKeepRawAttributes) {}

TvCardAddress& TLDIFTovCardDefault::Address() {
  if (CurrentAddress == nullptr) {
    auto address = core::MakeRef<TvCardAddress>();
    address->SetType(vcWORK, true);
    CurrentAddress = address.Detach();
    Card->Addresses->Add(CurrentAddress);
  }
  return *CurrentAddress;
}

void TLDIFTovCardDefault::AddRawProperty(std::string_view Name, std::string_view Value) {
  if (IsCopiedRawProperty(Name, Value)) Card->AddItem(Name, Value);
}

void TLDIFTovCardDefault::AddEntryAttribute(TVersitItem* Item) {
  if (!HasEntry) {
    EndEntry();
    Card = core::MakeRef<TvCard>();
    HasEntry = true;
  }
  if (Item == nullptr) return;
  // The prepared items carry lower-case names and plain values: those are
  // read in place.
  std::string lowered, streamed;
  const bool lower = std::none_of(Item->Name.begin(), Item->Name.end(),
                                  [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!lower) lowered = LDIFAttributeName(Item->Name);
  const std::string& name = lower ? Item->Name : lowered;
  const bool plain = typeid(*Item) == typeid(TVersitItem) && !Item->Stream;
  if (!plain) streamed = Item->GetValue();
  const std::string& value = plain ? Item->Value : streamed;
  TvCard& card = *Card;
  auto phone = [&](std::initializer_list<TVersitPhone> types) {
    if (value.empty()) return;
    TvCardPhone* entry = card.AddPhone(value, vpNone);
    for (const TVersitPhone type : types) entry->SetType(type, true);
  };
  auto email = [&](bool primary) {
    if (value.empty()) return;
    card.AddEmail(value, veINTERNET)->Primary = primary;
  };
  bool mapped = true;
  switch (DefaultFieldOf(name)) {
    case dfDescription:
      card.Description = value;
      break;
    case dfPrefix:
      card.Name->Prefix = value;
      break;
    case dfGivenName:
      card.Name->GivenName = value;
      break;
    case dfFamilyName:
      card.Name->FamilyName = value;
      break;
    case dfFormattedName:
      card.FormattedName = value;
      break;
    case dfOrganization:
      card.Organization->Name = value;
      break;
    case dfUnit:
      card.Organization->Unit = value;
      break;
    case dfDepartment:
      // The unit only while no "ou" set it; else a raw property.
      if (card.Organization->Unit.empty()) {
        card.Organization->Unit = value;
      } else {
        mapped = false;
      }
      break;
    case dfTitle:
      card.Organization->Title = value;
      break;
    case dfAssistant:
      card.Assistant = net::GetDNAttribute(value, "cn");
      break;
    case dfManager:
      card.Manager = net::GetDNAttribute(value, "cn");
      break;
    case dfOffice:
      card.Office = value;
      break;
    case dfLabeledURI: {
      size_t start = 0;
      for (int32_t n = 0;; ++n) {
        const size_t stop = value.find(',', start);
        card.AddURL(std::string_view(value).substr(start, stop - start),
                    n == 0 ? vuHOME : (n == 1 ? vuWORK : vuNone));
        if (stop == std::string::npos) break;
        start = stop + 1;
      }
      break;
    }
    case dfPostalAddress:
    case dfHomePostalAddress: {
      auto address = core::MakeRef<TvCardAddress>();
      address->SetType(DefaultFieldOf(name) == dfPostalAddress ? vcWORK : vcHOME, true);
      FillPostalAddress(*address, value);
      card.Addresses->Add(address.Detach());
      break;
    }
    case dfStreet:
      SetPart(Address().Street, value);
      break;
    case dfLocality:
      SetPart(Address().Locality, value);
      break;
    case dfRegion:
      SetPart(Address().Region, value);
      break;
    case dfPostalCode:
      SetPart(Address().PostalCode, value);
      break;
    case dfCountry:
      SetPart(Address().Country, value);
      break;
    case dfTelephone:
      phone({vpPREF, vpWORK, vpVOICE});
      break;
    case dfOtherTelephone:
      phone({vpWORK, vpVOICE});
      break;
    case dfHomePhone:
      phone({vpPREF, vpHOME, vpVOICE});
      break;
    case dfOtherHomePhone:
      phone({vpHOME, vpVOICE});
      break;
    case dfMobile:
      phone({vpCELL});
      break;
    case dfPager:
      phone({vpPAGER});
      break;
    case dfFax:
      phone({vpFAX});
      break;
    case dfWorkFax:
      phone({vpWORK, vpFAX});
      break;
    case dfTelex:
      phone({vpXTELEX});
      break;
    case dfMail:
      email(true);
      break;
    case dfOtherMail:
      email(false);
      break;
    case dfWebPage:
      card.AddURL(value, vuNone);
      break;
    case dfPhoto: {
      // A "::" value was decoded when the entry was read.
      const std::string data = Item->Encoding == veBase64 ? value : core::DecodeBase64(value);
      if (!data.empty()) {
        card.Photo->ValueType = vtBinary;
        card.Photo->SetValue(data);
        card.Photo->MimeType = "image/jpeg";
      }
      break;
    }
    case dfNone:
      mapped = false;
      break;
  }
  if (KeepRawAttributes || !mapped) AddRawProperty(name, value);
}

void TLDIFTovCardDefault::EndEntry() {
  HasEntry = false;
  CurrentAddress = nullptr;
  Card = nullptr;
}

std::string TLDIFTovCardDefault::GetVCard(core::Ref<TvCard>* CardOut) {
  if (!HasEntry) return {};
  streams::TSmartMemoryStream stream;
  Card->SaveMerged(stream);
  std::string text = stream.DataString();
  if (CardOut != nullptr) *CardOut = Card;
  EndEntry();
  return text;
}

// ---------------------------------------------------------------------------
// The routines

namespace {

// LDIFEntryToVCard with the item that carries each attribute to the
// converter in turn, set back to its first state here.
std::string ConvertEntry(std::string_view Text, TLDIFTovCard& Converter, TVersitItem& Item,
                         core::Ref<TvCard>* Card) {
  if (Item.Params.Count() > 0) Item.Params->ClearAndFree();
  Item.FreeStream();
  Item.RawValue.clear();
  Item.RawCharset.clear();
  Item.IsBlock = false;
  TEntryAttribute attribute{Item.Name, Item.Value};
  ReadEntry(Text, attribute, [&] {
    if (attribute.Name == "othermailbox" || attribute.Name == "proxyaddresses") {
      std::string& value = attribute.Value;
      const size_t colon = value.find(':');
      if (colon != std::string::npos) {
        if (!EqualsNoCase(std::string_view(value).substr(0, colon), "smtp")) return;
        const size_t next = value.find(':', colon + 1);
        if (!mail::IsValidMailAddress(std::string_view(value).substr(colon + 1, next - colon - 1),
                                      false))
          return;
        if (next != std::string::npos) value.erase(next);
        value.erase(0, colon + 1);
      }
    }
    Item.Encoding = attribute.Base64 ? veBase64 : vePlain;
    Converter.AddEntryAttribute(&Item);
  });
  return Converter.GetVCard(Card);
}

}  // namespace

std::string LDIFEntryToVCard(std::string_view Text, TLDIFTovCard* Converter,
                             core::Ref<TvCard>* Card, bool KeepRawAttributes) {
  std::unique_ptr<TOwnDefaultConverter> own;
  if (Converter == nullptr) {
    own = std::make_unique<TOwnDefaultConverter>(KeepRawAttributes);
    Converter = own.get();
  }
  auto holder = core::MakeRef<TLDIFObject>();
  core::Ref<TVersitItem> item = holder->CreateItem({});
  return ConvertEntry(Text, *Converter, *item, Card);
}

std::string LDIFToVCards(std::string_view Text, TLDIFTovCard* Converter) {
  std::unique_ptr<TOwnDefaultConverter> own;
  if (Converter == nullptr) {
    own = std::make_unique<TOwnDefaultConverter>(false);
    Converter = own.get();
  }
  // One item carries every attribute of every entry.
  auto holder = core::MakeRef<TLDIFObject>();
  core::Ref<TVersitItem> item = holder->CreateItem({});
  std::string out;
  // The cards take about as many bytes as the entries.
  out.reserve(Text.size());
  auto convert = [&](std::string_view piece) {
    const std::string_view text = TrimBlankView(piece);
    if (text.empty()) return;
    // Comments and the version line alone make no entry.
    bool entry = false;
    size_t start = 0;
    while (start < text.size() && !entry) {
      size_t stop = text.find('\n', start);
      if (stop == std::string::npos) stop = text.size();
      const std::string_view line = text.substr(start, stop - start);
      start = stop + 1;
      if (line.starts_with('#') || line.starts_with(' ') || TrimLeft(line).empty()) continue;
      entry = !EqualsNoCase(TrimBlankView(line.substr(0, line.find(':'))), "version");
    }
    if (entry) out += ConvertEntry(text, *Converter, *item, nullptr);
  };
  // Entries are separated by empty lines, whatever the line ends.
  size_t piece_start = 0, pos = 0;
  for (;;) {
    const size_t stop = Text.find('\n', pos);
    std::string_view line =
        Text.substr(pos, (stop == std::string_view::npos ? Text.size() : stop) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      convert(Text.substr(piece_start, pos - piece_start));
      piece_start = stop == std::string_view::npos ? Text.size() : stop + 1;
    }
    if (stop == std::string_view::npos) break;
    pos = stop + 1;
  }
  if (piece_start < Text.size()) convert(Text.substr(piece_start));
  return out;
}

std::string VCardToLDIF(TvCard& Card) {
  auto object = core::MakeRef<TLDIFObject>();
  TLDIFObject& ldif = *object;
  ldif.AddItem("description", Card.Description);
  ldif.AddItem("cn", Card.FormattedName);
  ldif.AddItem("displayName", Card.FormattedName);
  ldif.AddItem("givenName", Card.Name->GivenName);
  ldif.AddItem("sn", Card.Name->FamilyName);
  ldif.AddItem("o", Card.Organization->Name);
  ldif.AddItem("ou", Card.Organization->Unit);
  ldif.AddItem("title", Card.Organization->Title);

  std::string slots[3];
  bool any_url = false;
  for (int32_t i = 0; i < Card.URLs->Count(); ++i) {
    const TvCardURL* url = Card.URLs->GetItem(i);
    if (url->Address.empty()) continue;
    any_url = true;
    slots[url->HasType(vuHOME) ? 0 : (url->HasType(vuWORK) ? 1 : 2)] = url->Address;
  }
  if (any_url) ldif.AddItem("labeledURI", slots[0] + "," + slots[1] + "," + slots[2]);

  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    const TvCardAddress* address = Card.Addresses->GetItem(i);
    if (address->Street.empty()) continue;
    ldif.AddItem(address->HasType(vcHOME) ? "homePostalAddress" : "postalAddress",
                 EscapeAddressPart(address->Street) + "$" + EscapeAddressPart(address->Locality) +
                     "$" + EscapeAddressPart(address->Region) + "$" +
                     EscapeAddressPart(address->PostalCode) + "$" +
                     EscapeAddressPart(address->Country));
  }

  std::unordered_set<std::string> numbers;
  for (int32_t i = 0; i < Card.Phones->Count(); ++i) {
    const TvCardPhone* phone = Card.Phones->GetItem(i);
    if (!numbers.insert(phone->Number).second) continue;
    const char* name = "telephoneNumber";
    if (phone->HasType(vpHOME) && phone->HasType(vpVOICE)) {
      name = "homePhone";
    } else if (phone->HasType(vpCELL)) {
      name = "mobile";
    } else if (phone->HasType(vpPAGER)) {
      name = "pager";
    } else if (phone->HasType(vpFAX)) {
      name = "facsimileTelephoneNumber";
    } else if (phone->HasType(vpXTELEX)) {
      name = "telexNumber";
    }
    ldif.AddItem(name, phone->Number);
  }
  std::unordered_set<std::string> addresses;
  for (int32_t i = 0; i < Card.Emails->Count(); ++i) {
    const TvCardEmail* email = Card.Emails->GetItem(i);
    if (addresses.insert(email->Address).second) ldif.AddItem("mail", email->Address);
  }

  streams::TSmartMemoryStream stream;
  ldif.WriteItems(stream);
  return stream.DataString();
}

bool LDIFGetAttributePair(std::string_view Text, std::string_view NameA, std::string_view NameB,
                          std::string& ValueA, std::string& ValueB) {
  bool found_a = false, found_b = false, found = false;
  std::string name, value;
  TEntryAttribute attribute{name, value};
  ReadEntry(Text, attribute, [&] {
    if (found) return;
    if (attribute.Name == NameA) {
      ValueA = attribute.Value;
      found_a = true;
    }
    if (attribute.Name == NameB) {
      ValueB = attribute.Value;
      found_b = true;
    }
    found = found_a && found_b;
  });
  return found;
}

bool LDIFToMetadata(std::string_view Text, const TLDIFSettings& Settings, TLDAPMetadata& Metadata) {
  Metadata.DN.clear();
  Metadata.FirstValue.clear();
  Metadata.SecondValue.clear();
  Metadata.Name.clear();
  Metadata.Mail.clear();
  Metadata.ItemType = litUnknown;
  std::string name, value;
  TEntryAttribute attribute{name, value};
  ReadEntry(Text, attribute, [&] {
    if (name == "dn") Metadata.DN = value;
    if (name == Settings.FirstAttribute) {
      Metadata.FirstValue = value;
    } else if (name == Settings.SecondAttribute) {
      Metadata.SecondValue = value;
    }
    if (name == "name") Metadata.Name = value;
    if (name == "mail") Metadata.Mail = value;
    if (name == "objectclass") {
      const std::string key = ";" + value + ";";
      if (Settings.ContactClasses.find(key) != std::string::npos) {
        Metadata.ItemType = litContact;
      } else if (Settings.ListClasses.find(key) != std::string::npos) {
        Metadata.ItemType = litDistributionList;
      }
    }
  });
  return Metadata.ItemType == litUnknown ||
         (!Metadata.FirstValue.empty() && !Metadata.SecondValue.empty());
}

}  // namespace versit
