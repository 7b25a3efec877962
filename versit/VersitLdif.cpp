#include "versit/VersitLdif.h"

#include <array>
#include <initializer_list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/Base64.h"
#include "core/StringEdits.h"
#include "core/StringEncodings.h"
#include "mail/MimeAddresses.h"
#include "net/LDAPLdif.h"
#include "streams/StreamClasses.h"
#include "versit/VersitEscaping.h"

namespace versit {

namespace {

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && uint8_t(s.front()) <= 32) s.remove_prefix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LDIFAttributeName(a) == LDIFAttributeName(b);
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

// Not text: ill-formed UTF-8, or control bytes other than TAB, CR and LF.
bool IsBinaryValue(std::string_view Value) {
  for (const char c : Value) {
    const uint8_t b = uint8_t(c);
    if ((b < 32 && c != '\t' && c != '\r' && c != '\n') || b == 127) return true;
  }
  return !core::IsWellFormedUTF8(Value);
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
  const std::string upper = AsciiUpper(Name);
  return upper != "BEGIN" && upper != "END" && upper != "VERSION";
}

// One attribute line of an entry, prepared: the name in lower case, the
// value without leading blanks and, when it came as "name::", decoded.
struct TEntryAttribute {
  std::string Name;
  std::string Value;
  bool Base64 = false;
};

void AddAttributeLine(std::string_view Line, std::vector<TEntryAttribute>& Out) {
  if (Line.starts_with('#')) return;
  const size_t colon = Line.find(':');
  TEntryAttribute attribute;
  attribute.Name = LDIFAttributeName(core::TrimBlanks(Line.substr(0, colon)));
  if (attribute.Name == "version") return;
  const std::string_view value =
      colon == std::string_view::npos ? std::string_view() : TrimLeft(Line.substr(colon + 1));
  if (value.starts_with(':')) {
    attribute.Value = core::DecodeBase64(value);
    attribute.Base64 = true;
  } else {
    attribute.Value.assign(value);
  }
  Out.push_back(std::move(attribute));
}

// The attributes of one entry text: lines end at LF (a CR before it is
// dropped), a line that starts with a blank continues the one before, and
// comment lines (with their continuations) and the version line are left
// out. The last attribute is an empty one (empty name and value), which
// starts an entry in a converter and adds nothing.
std::vector<TEntryAttribute> ReadEntry(std::string_view Text) {
  std::vector<TEntryAttribute> out;
  std::string logical;
  bool open = false;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t stop = Text.find('\n', pos);
    if (stop == std::string_view::npos) stop = Text.size();
    std::string_view line = Text.substr(pos, stop - pos);
    pos = stop + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(' ')) {
      if (open) logical.append(line.substr(1));
      continue;
    }
    if (open) AddAttributeLine(logical, out);
    open = !line.empty();
    logical.assign(line);
  }
  if (open) AddAttributeLine(logical, out);
  out.emplace_back();
  return out;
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

void TLDIFTovCardDefault::AddRawProperty(const std::string& Name, const std::string& Value) {
  if (!IsRawPropertyName(Name) || IsCredentialAttribute(Name) || IsBinaryValue(Value)) return;
  Card->AddItem(Name, Value);
}

void TLDIFTovCardDefault::AddEntryAttribute(TVersitItem* Item) {
  if (!HasEntry) {
    EndEntry();
    Card = core::MakeRef<TvCard>();
    HasEntry = true;
  }
  if (Item == nullptr) return;
  const std::string name = LDIFAttributeName(Item->Name);
  const std::string value = Item->GetValue();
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
  if (name == "description") {
    card.Description = value;
  } else if (name == "personaltitle") {
    card.Name->Prefix = value;
  } else if (name == "givenname") {
    card.Name->GivenName = value;
  } else if (name == "sn") {
    card.Name->FamilyName = value;
  } else if (name == "cn" || name == "displayname") {
    card.FormattedName = value;
  } else if (name == "o" || name == "company") {
    card.Organization->Name = value;
  } else if (name == "ou" || (name == "department" && card.Organization->Unit.empty())) {
    card.Organization->Unit = value;
  } else if (name == "title") {
    card.Organization->Title = value;
  } else if (name == "assistant") {
    card.Assistant = net::GetDNAttribute(value, "cn");
  } else if (name == "manager") {
    card.Manager = net::GetDNAttribute(value, "cn");
  } else if (name == "physicaldeliveryofficename") {
    card.Office = value;
  } else if (name == "labeleduri") {
    size_t start = 0;
    for (int32_t n = 0;; ++n) {
      const size_t stop = value.find(',', start);
      card.AddURL(std::string_view(value).substr(start, stop - start),
                  n == 0 ? vuHOME : (n == 1 ? vuWORK : vuNone));
      if (stop == std::string::npos) break;
      start = stop + 1;
    }
  } else if (name == "postaladdress" || name == "homepostaladdress") {
    auto address = core::MakeRef<TvCardAddress>();
    address->SetType(name == "postaladdress" ? vcWORK : vcHOME, true);
    FillPostalAddress(*address, value);
    card.Addresses->Add(address.Detach());
  } else if (name == "streetaddress" || name == "street") {
    SetPart(Address().Street, value);
  } else if (name == "location" || name == "l") {
    SetPart(Address().Locality, value);
  } else if (name == "st") {
    SetPart(Address().Region, value);
  } else if (name == "postalcode") {
    SetPart(Address().PostalCode, value);
  } else if (name == "co") {
    SetPart(Address().Country, value);
  } else if (name == "telephonenumber") {
    phone({vpPREF, vpWORK, vpVOICE});
  } else if (name == "othertelephone") {
    phone({vpWORK, vpVOICE});
  } else if (name == "homephone") {
    phone({vpPREF, vpHOME, vpVOICE});
  } else if (name == "otherhomephone") {
    phone({vpHOME, vpVOICE});
  } else if (name == "mobile" || name == "othermobile") {
    phone({vpCELL});
  } else if (name == "pager" || name == "otherpager") {
    phone({vpPAGER});
  } else if (name == "facsimilenumber" || name == "otherfacsimiletelephonenumber") {
    phone({vpFAX});
  } else if (name == "facsimiletelephonenumber") {
    phone({vpWORK, vpFAX});
  } else if (name == "primarytelexnumber" || name == "telexnumber") {
    phone({vpXTELEX});
  } else if (name == "mail") {
    email(true);
  } else if (name == "othermailbox" || name == "proxyaddresses") {
    email(false);
  } else if (name == "wwwhomepage") {
    card.AddURL(value, vuNone);
  } else if (name == "thumbnailphoto") {
    // A "::" value was decoded when the entry was read.
    const std::string data = Item->Encoding == veBase64 ? value : core::DecodeBase64(value);
    if (!data.empty()) {
      card.Photo->ValueType = vtBinary;
      card.Photo->SetValue(data);
      card.Photo->MimeType = "image/jpeg";
    }
  } else {
    mapped = false;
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

std::string LDIFEntryToVCard(std::string_view Text, TLDIFTovCard* Converter,
                             core::Ref<TvCard>* Card, bool KeepRawAttributes) {
  std::unique_ptr<TLDIFTovCardDefault> own;
  if (Converter == nullptr) {
    own = std::make_unique<TLDIFTovCardDefault>(KeepRawAttributes);
    Converter = own.get();
  }
  // One item carries each attribute to the converter in turn.
  auto holder = core::MakeRef<TLDIFObject>();
  core::Ref<TVersitItem> item = holder->CreateItem({});
  for (TEntryAttribute& attribute : ReadEntry(Text)) {
    if (attribute.Name == "othermailbox" || attribute.Name == "proxyaddresses") {
      const std::string& value = attribute.Value;
      const size_t colon = value.find(':');
      if (colon != std::string::npos) {
        if (LDIFAttributeName(value.substr(0, colon)) != "smtp") continue;
        const size_t next = value.find(':', colon + 1);
        std::string address = value.substr(colon + 1, next - colon - 1);
        if (!mail::IsValidMailAddress(address, false)) continue;
        attribute.Value = std::move(address);
      }
    }
    item->Name = std::move(attribute.Name);
    item->Value = std::move(attribute.Value);
    item->Encoding = attribute.Base64 ? veBase64 : vePlain;
    Converter->AddEntryAttribute(item.get());
  }
  return Converter->GetVCard(Card);
}

std::string LDIFToVCards(std::string_view Text, TLDIFTovCard* Converter) {
  std::unique_ptr<TLDIFTovCardDefault> own;
  if (Converter == nullptr) {
    own = std::make_unique<TLDIFTovCardDefault>(false);
    Converter = own.get();
  }
  std::string out;
  auto convert = [&](std::string_view piece) {
    const std::string text = core::TrimBlanks(piece);
    if (text.empty()) return;
    // Comments and the version line alone make no entry.
    bool entry = false;
    size_t start = 0;
    while (start < text.size() && !entry) {
      size_t stop = text.find('\n', start);
      if (stop == std::string::npos) stop = text.size();
      const std::string_view line = std::string_view(text).substr(start, stop - start);
      start = stop + 1;
      if (line.starts_with('#') || line.starts_with(' ') || TrimLeft(line).empty()) continue;
      entry = !EqualsNoCase(core::TrimBlanks(line.substr(0, line.find(':'))), "version");
    }
    if (entry) out += LDIFEntryToVCard(text + "\r\n", Converter, nullptr, false);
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
  bool found_a = false, found_b = false;
  for (const TEntryAttribute& attribute : ReadEntry(Text)) {
    if (attribute.Name == NameA) {
      ValueA = attribute.Value;
      found_a = true;
    }
    if (attribute.Name == NameB) {
      ValueB = attribute.Value;
      found_b = true;
    }
    if (found_a && found_b) return true;
  }
  return false;
}

bool LDIFToMetadata(std::string_view Text, const TLDIFSettings& Settings, TLDAPMetadata& Metadata) {
  Metadata.DN.clear();
  Metadata.FirstValue.clear();
  Metadata.SecondValue.clear();
  Metadata.Name.clear();
  Metadata.Mail.clear();
  Metadata.ItemType = litUnknown;
  for (const TEntryAttribute& attribute : ReadEntry(Text)) {
    const std::string& name = attribute.Name;
    const std::string& value = attribute.Value;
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
  }
  return Metadata.ItemType == litUnknown ||
         (!Metadata.FirstValue.empty() && !Metadata.SecondValue.empty());
}

}  // namespace versit
