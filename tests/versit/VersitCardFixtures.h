// Published example vCards typed in (the 4.0 example card, the two 3.0
// example cards, a 2.1 card in the 2.1 form with bare types,
// quoted-printable in another charset and a Base64 photo), and a text of
// every field of a card, so that two loads compare as one string.
#pragma once

#include <string>
#include <vector>

#include "core/Base64.h"
#include "crypto/MD5Digests.h"
#include "versit/VersitDates.h"
#include "versit/VersitUnit.h"

namespace quilltest {

// Supplies card texts, and the helpers that load and flatten them, to tests that compare two
// cards. CardFixtures() builds the texts once, LoadCard() turns one text into a fresh TvCard, and
// CardFields() flattens a TvCard into one string, so a single string comparison covers two whole
// cards and a mismatch shows the differing line. The name is more than a label: the peer tests
// branch on its "2.1" prefix, and one of them takes that card by its position in the list.
struct CardFixture {
  std::string name;
  std::string text;
};

// A small GIF image.
inline std::string FixturePhotoBytes() {
  std::string bytes = "GIF87a\x10\x00\x10\x00";
  // Steps of 37 modulo 256 give 11, 48, 85 and so on. As 37 is odd, the 200 values are all
  // different, and the one at i = 145 is zero, so the photo tests a value with an embedded NUL.
  // The bytes are the same on each call, which keeps digests comparable.
  for (int i = 0; i < 200; ++i) bytes += char((i * 37 + 11) & 0xFF);
  return bytes;
}

inline const std::vector<CardFixture>& CardFixtures() {
  // The lambda runs once, on the first call, and later calls return the same vector. References to
  // its elements therefore stay valid between calls, and callers may hold them.
  static const std::vector<CardFixture> fixtures = [] {
    std::string photo;
    const std::string b64 = core::EncodeBase64(FixturePhotoBytes(), "");
    // Cuts the Base64 text into lines of 64 characters; substr shortens the last, so 150
    // characters give 64, 64 and 22. The four leading spaces mark each line as a continuation of
    // PHOTO; without them a line would read as a new property. The empty line after the photo in
    // the card ends the 2.1 Base64 value.
    for (size_t i = 0; i < b64.size(); i += 64) photo += "    " + b64.substr(i, 64) + "\r\n";
    // Order matters here: the peer test reads the 2.1 card as element 3, so a new fixture belongs
    // after it. Lines that start with a space, as in the ADR values, are folded continuations, and
    // that space is not part of the value.
    return std::vector<CardFixture>{
        {"4.0 example",
         "BEGIN:VCARD\r\n"
         "VERSION:4.0\r\n"
         "FN:Simon Perreault\r\n"
         "N:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
         "BDAY:--0203\r\n"
         "ANNIVERSARY:20090808T1430-0500\r\n"
         "GENDER:M\r\n"
         "LANG;PREF=1:fr\r\n"
         "LANG;PREF=2:en\r\n"
         "ORG;TYPE=work:Viagenie\r\n"
         "ADR;TYPE=work:;Suite D2-630;2875 Laurier;\r\n"
         " Quebec;QC;G1V 2M2;Canada\r\n"
         "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-9254;ext=102\r\n"
         "TEL;VALUE=uri;TYPE=\"work,cell,voice,video,text\":tel:+1-418-262-6501\r\n"
         "EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\n"
         "GEO;TYPE=work:geo:46.772673,-71.282945\r\n"
         "KEY;TYPE=work;VALUE=uri:\r\n"
         " http://www.viagenie.ca/simon.perreault/simon.asc\r\n"
         "TZ:-0500\r\n"
         "URL;TYPE=home:http://nomis80.org\r\n"
         "END:VCARD\r\n"},
        {"3.0 example one",
         "BEGIN:vCard\r\n"
         "VERSION:3.0\r\n"
         "FN:Frank Dawson\r\n"
         "ORG:Lotus Development Corporation\r\n"
         "ADR;TYPE=WORK,POSTAL,PARCEL:;;6544 Battleford Drive\r\n"
         " ;Raleigh;NC;27613-3502;U.S.A.\r\n"
         "TEL;TYPE=VOICE,MSG,WORK:+1-919-676-9515\r\n"
         "TEL;TYPE=FAX,WORK:+1-919-676-9564\r\n"
         "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\n"
         "EMAIL;TYPE=INTERNET:fdawson@earthlink.net\r\n"
         "URL:http://home.earthlink.net/~fdawson\r\n"
         "END:vCard\r\n"},
        {"3.0 example two",
         "BEGIN:vCard\r\n"
         "VERSION:3.0\r\n"
         "FN:Tim Howes\r\n"
         "ORG:Netscape Communications Corp.\r\n"
         "ADR;TYPE=WORK:;;501 E. Middlefield Rd.;Mountain View;\r\n"
         " CA; 94043;U.S.A.\r\n"
         "TEL;TYPE=VOICE,MSG,WORK:+1-415-937-3419\r\n"
         "TEL;TYPE=FAX,WORK:+1-415-528-4164\r\n"
         "EMAIL;TYPE=INTERNET:howes@netscape.com\r\n"
         "END:vCard\r\n"},
        {"2.1 card",
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "N:Smith;John;M.;Mr.;Esq.\r\n"
         "FN:Mr. John M. Smith, Esq.\r\n"
         "TEL;WORK;VOICE;MSG:+1 (919) 555-1234\r\n"
         "TEL;CELL:+1 (919) 554-6758\r\n"
         "TEL;WORK;FAX:+1 (919) 555-9876\r\n"
         "ADR;DOM;HOME:P.O. Box 101;Suite 101;123 Main Street;Any Town;CA;91921-1234;\r\n"
         "LABEL;DOM;HOME;ENCODING=QUOTED-PRINTABLE:Suite 101=0D=0A123 Main Street=0D=0AAny "
         "Town, CA\r\n"
         "NOTE;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Caf=E9 meeting=0D=0A=\r\n"
         "second line\r\n"
         "EMAIL;INTERNET:john.smith@example.com\r\n"
         "URL:http://www.example.com/~jsmith\r\n"
         "BDAY:19650131\r\n"
         "PHOTO;ENCODING=BASE64;TYPE=GIF:\r\n" +
             photo +
             "\r\n"
             "X-CUSTOM;X-P=1:a;b\r\n"
             "END:VCARD\r\n"},
    };
  }();
  return fixtures;
}

// Each call makes a new TvCard, so nothing from one text can carry over into the next comparison.
// The returned Ref shares ownership and must outlive raw pointers taken from the card.
inline core::Ref<versit::TvCard> LoadCard(const std::string& Text) {
  auto card = core::MakeRef<versit::TvCard>();
  card->LoadFromString(Text);
  return card;
}

// Every field of Card, one per line, lists in order with their types.
inline std::string CardFields(versit::TvCard& Card) {
  using versit::DateTimeText;
  std::string out;
  // Values are written unescaped, so a note with a line break spans several lines of the result.
  // That does no harm to a comparison, since both cards are flattened by the same rule, but the
  // text is not meant to be parsed back.
  auto add = [&](const char* name, const std::string& value) {
    out += std::string(name) + "=" + value + "\n";
  };
  auto hex = [](const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (const char c : s) h += std::string{digits[uint8_t(c) >> 4], digits[uint8_t(c) & 15]};
    return h;
  };
  add("FN", Card.FormattedName);
  // The bars keep empty parts in place: family A, given B and prefix Dr. give "A|B||Dr.|". Without
  // them a value that moved from one part to its neighbour could yield the same text.
  add("N", Card.Name->FamilyName + "|" + Card.Name->GivenName + "|" + Card.Name->AdditionalNames +
               "|" + Card.Name->Prefix + "|" + Card.Name->Suffix);
  add("BDAY", DateTimeText(Card.Birthday, false));
  add("ANNIVERSARY", DateTimeText(Card.Anniversary, false));
  add("REV", DateTimeText(Card.Revision, true));
  add("CREATED", DateTimeText(Card.Created, true));
  add("CATEGORIES", Card.Categories);
  // Class, kind and gender appear as their numeric values, so a failure shows numbers that have to
  // be looked up in the declarations.
  add("CLASS", std::to_string(Card.Classification));
  add("KIND", std::to_string(Card.Kind));
  add("GENDER", std::to_string(Card.Gender));
  // The first entry spells out std::pair because the list's element type is deduced from it alone;
  // the braced entries after it convert to that type. Each field must therefore be of the same
  // string type as Assistant. The labels follow the property names where these differ from the
  // members, as with NOTE for Description.
  for (auto [name, field] : {std::pair{"ASSISTANT", &Card.Assistant},
                             {"FBURL", &Card.FreeBusyURL},
                             {"GEO", &Card.Geo},
                             {"KEY", &Card.Key},
                             {"MAILER", &Card.Mailer},
                             {"MANAGER", &Card.Manager},
                             {"NICKNAME", &Card.NickName},
                             {"OFFICE", &Card.Office},
                             {"SERVERUID", &Card.ServerUID},
                             {"SORT", &Card.SortString},
                             {"SPOUSE", &Card.Spouse},
                             {"UID", &Card.UID},
                             {"NOTE", &Card.Description},
                             {"HTML", &Card.HTMLDescription}})
    add(name, *field);
  // Title and Role are held by the organization object, so they are compared on this line rather
  // than under labels of their own.
  add("ORG", Card.Organization->Name + "|" + Card.Organization->Unit + "|" +
                 Card.Organization->SubUnit + "|" + Card.Organization->Title + "|" +
                 Card.Organization->Role);
  // Photo and logo share one label and are told apart by order, photo first. Both pointers are
  // dereferenced unchecked, so a card without pictures must still hold both objects. The digest
  // stands in for the bytes to keep failure messages readable.
  for (versit::TvAttachment* a : {Card.Photo.get(), Card.Organization->Logo.get()})
    add("ATTACHMENT", std::to_string(a->ValueType) + "|" + a->MimeType + "|" +
                          crypto::MD5OfString(a->GetValue(), true));
  // Types is a bit set printed as a decimal number: bits 1 and 3 together print as 10. Items
  // appear in list order, so the same phones in another order count as a difference.
  for (int32_t i = 0; i < Card.Phones->Count(); ++i)
    add("TEL",
        Card.Phones->GetItem(i)->Number + "|" + std::to_string(Card.Phones->GetItem(i)->Types));
  for (int32_t i = 0; i < Card.Emails->Count(); ++i)
    add("EMAIL", Card.Emails->GetItem(i)->Address + "|" + Card.Emails->GetItem(i)->Name + "|" +
                     std::to_string(Card.Emails->GetItem(i)->Types));
  for (int32_t i = 0; i < Card.IMs->Count(); ++i)
    add("IMPP", Card.IMs->GetItem(i)->Address + "|" + std::to_string(Card.IMs->GetItem(i)->Types));
  for (int32_t i = 0; i < Card.URLs->Count(); ++i)
    add("URL", Card.URLs->GetItem(i)->Address + "|" + std::to_string(Card.URLs->GetItem(i)->Types));
  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    const versit::TvCardAddress* a = Card.Addresses->GetItem(i);
    // The label is compared as part of its address, so a LABEL attached to the wrong address shows
    // up here even when its text is right.
    add("ADR", a->POBox + "|" + a->ExtendedAddress + "|" + a->Street + "|" + a->Locality + "|" +
                   a->Region + "|" + a->PostalCode + "|" + a->Country + "|" + a->Label + "|" +
                   std::to_string(a->Types));
  }
  // Covers Name and Value of the extra items; a difference in anything else an item may hold does
  // not show in the result.
  for (int32_t i = 0; i < Card.ExtraItems->Count(); ++i)
    add("KEPT", Card.ExtraItems->GetItem(i)->Name + ":" + Card.ExtraItems->GetItem(i)->Value);
  return out;
}

}  // namespace quilltest
