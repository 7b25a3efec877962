// LDIF texts and card views shared by the LDIF tests, the peer cross-checks
// and the fuzz seeds: the RFC 2849 examples, a directory dump in the form
// ldapsearch writes (LF line ends, comments, folded lines, "::" values), and
// a flat text view of the card fields the default mapping fills.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitUnit.h"

namespace ldiftest {

// Flattens cards into plain text so that a test can compare many fields with a single string
// check. Describe walks the fields in a fixed order and passes the photo bytes through Hex; both
// sides of a comparison need the same InMemory flag, since it adds entries. LoadCards reads the
// cards of a text through one reader, and CardNames reduces them to their names. The constants are
// inline so that several test sources can include them without clashing at link time.
inline std::string Hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The cast comes before the shift because char may be signed, and a byte such as 0xD8 could
  // otherwise give a negative index. Here it gives 13 and 8, so "d8". The braces make a
  // two-character string; parentheses would pick the constructor taking a count and a character.
  for (const char c : s) out += std::string{digits[uint8_t(c) >> 4], digits[uint8_t(c) & 15]};
  return out;
}

// The fields the default mapping fills, in a fixed order, each "KEY=...|".
// InMemory adds what a card read from vCard 3.0 text does not have: URL
// types, the Primary mark of e-mails and the raw properties (items named in
// lower case).
inline std::string Describe(versit::TvCard& Card, bool InMemory = true) {
  using namespace versit;
  std::string out;
  // Leaves out empty values, so an unset field and one set to an empty text look the same in the
  // result.
  auto add = [&](const std::string& key, const std::string& value) {
    if (!value.empty()) out += key + "=" + value + "|";
  };
  add("FN", Card.FormattedName);
  const TvCardName& n = *Card.Name;
  // One filled part is enough to write all three with their slashes: a family name alone gives
  // N=Jensen//|, which shows which part held the value.
  if (!n.FamilyName.empty() || !n.GivenName.empty() || !n.Prefix.empty())
    add("N", n.FamilyName + "/" + n.GivenName + "/" + n.Prefix);
  const TvCardOrg& org = *Card.Organization;
  if (!org.Name.empty() || !org.Unit.empty() || !org.Title.empty())
    add("ORG", org.Name + "/" + org.Unit + "/" + org.Title);
  add("NOTE", Card.Description);
  add("OFFICE", Card.Office);
  add("ASSISTANT", Card.Assistant);
  add("MANAGER", Card.Manager);
  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    const TvCardAddress* a = Card.Addresses->GetItem(i);
    // An address is written even when its fields are empty, so a stray entry shows up. WORK wins
    // when both types are set, and with neither the text before the colon stays empty.
    out += std::string("ADR=") +
           (a->HasType(vcWORK)   ? "WORK"
            : a->HasType(vcHOME) ? "HOME"
                                 : "") +
           ":" + a->Street + "/" + a->Locality + "/" + a->Region + "/" + a->PostalCode + "/" +
           a->Country + "|";
  }
  for (int32_t i = 0; i < Card.URLs->Count(); ++i) {
    const TvCardURL* u = Card.URLs->GetItem(i);
    std::string type;
    if (InMemory && u->HasType(vuHOME)) type = "HOME";
    // Tested after HOME, so WORK replaces it when both are set. Without InMemory the type stays
    // empty and the entry starts with URL=: instead.
    if (InMemory && u->HasType(vuWORK)) type = "WORK";
    out += "URL=" + type + ":" + u->Address + "|";
  }
  for (int32_t i = 0; i < Card.Phones->Count(); ++i) {
    const TvCardPhone* p = Card.Phones->GetItem(i);
    std::string types;
    // Starts at 1 to pass over value 0, which LookupValue also returns for an unknown text. Types
    // come out in enumeration order, whatever order they were set in.
    for (size_t t = 1; t < std::size(VersitPhoneTexts); ++t)
      if (p->HasType(TVersitPhone(t)))
        types += (types.empty() ? "" : ",") + std::string(VersitPhoneTexts[t]);
    out += "TEL=" + p->Number + ":" + types + "|";
  }
  for (int32_t i = 0; i < Card.Emails->Count(); ++i) {
    const TvCardEmail* e = Card.Emails->GetItem(i);
    out += "EMAIL=" + e->Address + (e->Primary && InMemory ? ":primary" : "") + "|";
  }
  // Raw photo bytes could hold a bar, a line break or a NUL and blur the entries, hence the hex
  // form.
  if (Card.Photo->HasData())
    out += "PHOTO=" + Card.Photo->MimeType + ":" + Hex(Card.Photo->GetValue()) + "|";
  if (InMemory) {
    for (int32_t i = 0; i < Card.Content->Items->Count(); ++i) {
      TVersitItem* item = Card.Content->Items->GetItem(i);
      // One lower-case letter anywhere is enough to keep an item: jpegPhoto is written, while FN
      // or X-NOTE is passed over.
      if (item->Name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) continue;
      out += "RAW=" + item->Name + ":" + item->GetValue() + "|";
    }
  }
  return out;
}

// Every card of a text of vCards.
inline std::vector<core::Ref<versit::TvCard>> LoadCards(const std::string& Text) {
  std::vector<core::Ref<versit::TvCard>> out;
  auto stream = streams::TStreamTools::StringToStream(Text);
  // The false leaves ownership with stream, which is declared first so that it is destroyed after
  // the reader pointing to it.
  streams::TStreamReader reader(stream.get(), false);
  for (;;) {
    // Each pass needs its own card, because the vector keeps a reference to it. Loading into one
    // shared object would leave several references to the last card read.
    auto card = core::MakeRef<versit::TvCard>();
    // The only normal way out of the loop. The card made for the failed pass is dropped with its
    // reference and never reaches the vector.
    if (!card->LoadNextObject(reader, "VCARD")) break;
    out.push_back(card);
  }
  return out;
}

// The formatted names of the cards, each followed by '|'.
inline std::string CardNames(const std::string& Text) {
  std::string out;
  // A card without a formatted name still adds its bar, so A, no name and B give A||B| and a
  // missing name is not hidden.
  for (const auto& card : LoadCards(Text)) out += card->FormattedName + "|";
  return out;
}

// The CR in the middle stands alone, without LF, so a comparison with this text fails if a reader
// strips it or rewrites it as a full line break.
inline const std::string kGernDescription =
    "What a careful reader you are!  This value is base-64-encoded because it has a control "
    "character in it (a CR).\r  By the way, you should really get out more.";

// The examples of RFC 2849 with content records: two entries, a folded
// value, a Base64 value, a URL value, UTF-8 names in Base64 and attribute
// options; comments (one folded) and the version line.
inline const char* const kRfcExamples =
    "version: 1\n"
    "# Example 1: two entries\n"
    "dn: cn=Barbara Jensen, ou=Product Development, dc=airius, dc=com\n"
    "objectclass: top\n"
    "objectclass: person\n"
    "objectclass: organizationalPerson\n"
    "cn: Barbara Jensen\n"
    "cn: Barbara J Jensen\n"
    "cn: Babs Jensen\n"
    "sn: Jensen\n"
    "uid: bjensen\n"
    "telephonenumber: +1 408 555 1212\n"
    "description: A big sailing fan.\n"
    "\n"
    "dn: cn=Bjorn Jensen, ou=Accounting, dc=airius, dc=com\n"
    "objectclass: top\n"
    "objectclass: person\n"
    "objectclass: organizationalPerson\n"
    "cn: Bjorn Jensen\n"
    "sn: Jensen\n"
    "telephonenumber: +1 408 555 1212\n"
    "\n"
    "# Example 2: a folded attribute value; this comment\n"
    "  is folded too\n"
    "dn:cn=Barbara Jensen, ou=Product Development, dc=airius, dc=com\n"
    "objectclass:top\n"
    "objectclass:person\n"
    "objectclass:organizationalPerson\n"
    "cn:Barbara Jensen\n"
    "cn:Barbara J Jensen\n"
    "cn:Babs Jensen\n"
    "sn:Jensen\n"
    "uid:bjensen\n"
    "telephonenumber:+1 408 555 1212\n"
    "description:Babs is a big sailing fan, and travels extensively in sea\n"
    " rch of perfect sailing conditions.\n"
    "title:Product Manager, Rod and Reel Division\n"
    "\n"
    "# Example 3: a Base64-encoded value\n"
    "dn: cn=Gern Jensen, ou=Product Testing, dc=airius, dc=com\n"
    "objectclass: top\n"
    "objectclass: person\n"
    "objectclass: organizationalPerson\n"
    "cn: Gern Jensen\n"
    "cn: Gern O Jensen\n"
    "sn: Jensen\n"
    "uid: gernj\n"
    "telephonenumber: +1 408 555 1212\n"
    "description:: V2hhdCBhIGNhcmVmdWwgcmVhZGVyIHlvdSBhcmUhICBUaGlzIHZhbHVl\n"
    " IGlzIGJhc2UtNjQtZW5jb2RlZCBiZWNhdXNlIGl0IGhhcyBhIGNvbnRyb2wgY2hhcmFjdG\n"
    " VyIGluIGl0IChhIENSKS4NICBCeSB0aGUgd2F5LCB5b3Ugc2hvdWxkIHJlYWxseSBnZXQg\n"
    " b3V0IG1vcmUu\n"
    "\n"
    "# Example 5: a value from a URL\n"
    "dn: cn=Horatio Jensen, ou=Product Testing, dc=airius, dc=com\n"
    "objectclass: top\n"
    "objectclass: person\n"
    "objectclass: organizationalPerson\n"
    "cn: Horatio Jensen\n"
    "cn: Horatio N Jensen\n"
    "sn: Jensen\n"
    "uid: hjensen\n"
    "telephonenumber: +1 408 555 1212\n"
    "jpegphoto:< file:///usr/local/directory/photos/hjensen.jpg\n"
    "\n"
    "# Example 4: UTF-8 in Base64, attribute options\n"
    "dn:: dWlkPXJvZ2FzYXdhcmEsb3U95Za25qWt6YOoLG89QWlyaXVz\n"
    "userpassword: {SHA}O3HSv1MusyL4kTjP+HKI5uxuNoM=\n"
    "objectclass: top\n"
    "objectclass: person\n"
    "uid: rogasawara\n"
    "cn;lang-en: Rodney Ogasawara\n"
    "cn:: 5bCP56yg5Y6fIOODreODieODi+ODvA==\n"
    "description;lang-ja:: 5Za25qWt6YOo\n";

// The length is passed because the fifth byte is NUL: built from the pointer alone, the string
// would end after 4 bytes. The pieces hold 4 times 23 plus 20 bytes, 112 in all, and the number
// must follow any change to them.
inline const std::string kThumbnail(
    "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\x0B\x30\x55"
    "\x7A\x9F\xC4\xE9\x0E\x33\x58\x7D\xA2\xC7\xEC\x11\x36\x5B\x80\xA5\xCA\xEF\x14\x39\x5E\x83\xA8"
    "\xCD\xF2\x17\x3C\x61\x86\xAB\xD0\xF5\x1A\x3F\x64\x89\xAE\xD3\xF8\x1D\x42\x67\x8C\xB1\xD6\xFB"
    "\x20\x45\x6A\x8F\xB4\xD9\xFE\x23\x48\x6D\x92\xB7\xDC\x01\x26\x4B\x70\x95\xBA\xDF\x04\x29\x4E"
    "\x73\x98\xBD\xE2\x07\x2C\x51\x76\x9B\xC0\xE5\x0A\x2F\x54\x79\x9E\xC3\xE8\xFF\xD9",
    112);

// A search of two people as ldapsearch -L writes it on Linux.
inline const char* const kLdapsearchDump =
    "version: 1\n"
    "\n"
    "# extended LDIF\n"
    "#\n"
    "# LDAPv3\n"
    "# base <ou=People,dc=example,dc=com> with scope subtree\n"
    "# filter: (objectClass=person)\n"
    "# requesting: ALL\n"
    "#\n"
    "\n"
    "# Ann Smith, People, example.com\n"
    "dn: cn=Ann Smith,ou=People,dc=example,dc=com\n"
    "objectClass: person\n"
    "objectClass: organizationalPerson\n"
    "cn: Ann Smith\n"
    "sn: Smith\n"
    "description: Works on the directory migration and the address book synchroni\n"
    " sation for the sales offices.\n"
    "mail: ann@example.com\n"
    "proxyAddresses: SMTP:ann.smith@example.com\n"
    "objectGUID:: mgEzfADeTxGiKwBQVp4RAg==\n"
    "thumbnailPhoto:: /9j/4AAQSkZJRgABAQAAAQABAAALMFV6n8TpDjNYfaLH7BE2W4Clyu8UOV6\n"
    " DqM3yFzxhhqvQ9Ro/ZImu0/gdQmeMsdb7IEVqj7TZ/iNIbZK33AEmS3CVut8EKU5zmL3iByxRdp\n"
    " vA5QovVHmew+j/2Q==\n"
    "\n"
    "# J\xC3\xB6rg M\xC3\xBCller, People, example.com\n"
    "dn:: Y249SsO2cmcgTcO8bGxlcixvdT1QZW9wbGUsZGM9ZXhhbXBsZSxkYz1jb20=\n"
    "objectClass: person\n"
    "cn:: SsO2cmcgTcO8bGxlcg==\n"
    "sn:: TcO8bGxlcg==\n"
    "\n"
    "# search result\n"
    "\n"
    "# numResponses: 3\n"
    "# numEntries: 2\n";

}  // namespace ldiftest
