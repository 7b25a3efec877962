// LDIF entries through the default mapping, entries split from LDIF files
// (the RFC 2849 examples and a directory dump as ldapsearch writes it), the
// LDIF writer's safe strings, vCards back to LDIF, and the metadata of an
// entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "tests/versit/VersitLdifFixtures.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using ldiftest::Describe;

struct MappingCase {
  const char* name;
  std::string entry;
  std::string fields;  // Describe of the card
  bool keep_raw = false;
};

TEST(VersitLdif, DefaultMapping) {
  const std::string photo("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12);
  const MappingCase cases[] = {
      {"names and organisation",
       "personalTitle: Dr.\ngivenName: Babs\nsn: Jensen\ncn: Barbara Jensen\n"
       "displayName: Babs Jensen\no: Airius\nou: Product Development\ntitle: Manager\n"
       "description: A big sailing fan.\nphysicalDeliveryOfficeName: B-12\n"
       "assistant: cn=Ann Smith,ou=People,dc=airius,dc=com\n"
       "manager: CN=Jane Doe\\, Jr.,OU=People,DC=airius,DC=com\n",
       "FN=Babs Jensen|N=Jensen/Babs/Dr.|ORG=Airius/Product Development/Manager|"
       "NOTE=A big sailing fan.|OFFICE=B-12|ASSISTANT=Ann Smith|MANAGER=Jane Doe, Jr.|"},
      // "department" only while the unit is empty; the dn, which no row maps,
      // is a raw property.
      {"department after ou", "dn: cn=x,dc=example\nou: Sales\ndepartment: Marketing\n",
       "ORG=/Sales/|RAW=dn:cn=x,dc=example|RAW=department:Marketing|"},
      {"department alone", "department: Marketing\n", "ORG=/Marketing/|"},
      // The single address attributes fill one work address; the first
      // value of each part wins.
      {"address parts",
       "street: 1 Main St\nstreetAddress: 2 Side St\nl: Springfield\nlocation: Shelbyville\n"
       "st: IL\npostalCode: 62701\nco: USA\n",
       "ADR=WORK:1 Main St/Springfield/IL/62701/USA|"},
      {"postal addresses",
       "postalAddress: 1 Main St \\24 Co \\5c Sons $ Springfield$IL$62701$USA\n"
       "homePostalAddress: 9 Elm$Ogdenville\n",
       "ADR=WORK:1 Main St $ Co \\ Sons/Springfield/IL/62701/USA|ADR=HOME:9 Elm/Ogdenville///|"},
      {"labeledURI", "labeledURI: http://h.example,http://w.example,http://o.example\n",
       "URL=HOME:http://h.example|URL=WORK:http://w.example|URL=:http://o.example|"},
      {"web page", "wWWHomePage: http://www.example.com\n", "URL=:http://www.example.com|"},
      {"phones",
       "telephoneNumber: 1\notherTelephone: 2\nhomePhone: 3\notherHomePhone: 4\nmobile: 5\n"
       "otherMobile: 6\npager: 7\notherPager: 8\nfacsimileNumber: 9\n"
       "facsimileTelephoneNumber: 10\notherFacsimileTelephoneNumber: 11\n"
       "primaryTelexNumber: 12\ntelexNumber: 13\ntelephoneNumber:\n",
       "TEL=1:PREF,WORK,VOICE|TEL=2:WORK,VOICE|TEL=3:PREF,HOME,VOICE|TEL=4:HOME,VOICE|"
       "TEL=5:CELL|TEL=6:CELL|TEL=7:PAGER|TEL=8:PAGER|TEL=9:FAX|TEL=10:WORK,FAX|TEL=11:FAX|"
       "TEL=12:X-TELEX|TEL=13:X-TELEX|"},
      // Proxy addresses: only "smtp" (any case) with a valid address, as the
      // address alone; values without a prefix stay.
      {"mail and proxy addresses",
       "mail: babs@airius.com\nproxyAddresses: SMTP:b.jensen@airius.com\n"
       "proxyAddresses: smtp:bj@airius.com:extra\nproxyAddresses: X400:c=US;a= ;p=Airius\n"
       "proxyAddresses: smtp:not an address\notherMailbox: plain@airius.com\n"
       "otherMailbox: x500:/o=Airius\nmail:\n",
       "EMAIL=babs@airius.com:primary|EMAIL=b.jensen@airius.com|EMAIL=bj@airius.com|"
       "EMAIL=plain@airius.com|"},
      // A thumbnail photo is decoded once, whether it came as "::" or as
      // Base64 text after one colon.
      {"photo as ::", "thumbnailPhoto:: " + core::EncodeBase64(photo) + "\n",
       "PHOTO=image/jpeg:" + ldiftest::Hex(photo) + "|"},
      {"photo as text", "thumbnailPhoto: " + core::EncodeBase64(photo) + "\n",
       "PHOTO=image/jpeg:" + ldiftest::Hex(photo) + "|"},
      // Not passed on as raw properties: comments, the version line, binary
      // values, credentials, names that are no attribute names. A "<" URL
      // value stays text.
      {"raw attributes",
       "version: 1\n# a comment\n  continued\ndn: cn=x\nobjectGUID:: " +
           core::EncodeBase64(std::string("\x01\x9a\0\xff", 4)) +
           "\nuserPassword: secret\nunicodePwd:: IgBzAGUAYwByAGUAdAAiAA==\n"
           "userCertificate;binary:: MIIB\njpegPhoto:< file:///photos/x.jpg\n"
           "seeAlso:: " +
           core::EncodeBase64("cn=a\nb") + "\nbad name: 1\nbegin: vcard\n",
       "RAW=dn:cn=x|RAW=jpegphoto:< file:///photos/x.jpg|RAW=seealso:cn=a\nb|"},
      // With KeepRawAttributes every attribute is also a raw property, still
      // without credentials and binary values.
      {"kept raw attributes",
       "cn: Babs\nsambaNTPassword: 0123\nKrbPrincipalKey:: AAEC\nmail: b@airius.com\n",
       "FN=Babs|EMAIL=b@airius.com:primary|RAW=cn:Babs|RAW=mail:b@airius.com|", true},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    core::Ref<TvCard> card;
    const std::string text = LDIFEntryToVCard(c.entry, nullptr, &card, c.keep_raw);
    ASSERT_TRUE(card);
    EXPECT_EQ(Describe(*card), c.fields);
    // The text holds the same card.
    auto again = core::MakeRef<TvCard>();
    again->LoadFromString(text);
    EXPECT_EQ(Describe(*again, false), Describe(*card, false)) << text;
  }
}

TEST(VersitLdif, EntryBoundariesAndLifeCycle) {
  // An empty entry still gives a card (without properties).
  const std::string empty = LDIFEntryToVCard("");
  EXPECT_TRUE(empty.starts_with("BEGIN:VCARD\r\n")) << empty;
  EXPECT_EQ(empty.find("FN"), std::string::npos);
  // An entry without a final line end keeps its last value whole.
  core::Ref<TvCard> card;
  LDIFEntryToVCard("cn: Babs", nullptr, &card);
  EXPECT_EQ(card->FormattedName, "Babs");
  // GetVCard without a new entry gives "".
  TLDIFTovCardDefault converter;
  EXPECT_NE(LDIFEntryToVCard("cn: A\n", &converter), "");
  EXPECT_EQ(converter.GetVCard(nullptr), "");
  EXPECT_FALSE(converter.Card);

  // Entries split at empty lines, whatever the line ends.
  const std::pair<const char*, std::string> files[] = {
      {"LF", "cn: A\nsn: X\n\ncn: B\n\n\n\ncn: C\n"},
      {"CR LF", "cn: A\r\nsn: X\r\n\r\ncn: B\r\n\r\ncn: C"},
      {"mixed", "\n\ncn: A\r\nsn: X\n\r\ncn: B\n\ncn: C\r\n\r\n"},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ldiftest::CardNames(LDIFToVCards(text)), "A|B|C|");
  }
}

// Without a converter of the caller's, cards are written by the routines
// themselves: the text must be the codec's text of the same card, entry by
// entry and across a run of entries (nothing of one card stays for the next).
TEST(VersitLdif, OwnConverterWritesTheCodecText) {
  const std::string long_text =
      "Sch\xC3\xB6n, lang; und \\ mit Umlauten \xC3\xA4\xC3\xB6\xC3\xBC " + std::string(150, 'x') +
      "\xE2\x82\xAC" + std::string(160, 'y');
  const std::string photo("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  const std::string entries[] = {
      "",
      "cn: Plain Name\nsn: Name\ngivenName: Plain\n",
      // Text that escapes: ',', ';', '\', a line end and other control bytes.
      "cn: Smith, John; Jr. \\ II\nsn: Smith;Jones\ngivenName: John, Jr.\n"
      "personalTitle: Dr.\\\ndescription:: " +
          core::EncodeBase64("Line 1\r\nLine 2\tTab\x01"
                             "end") +
          "\n",
      // Long values fold, with multi-byte characters at the cuts; parts of
      // names and addresses never fold.
      "cn: " + long_text + "\ndescription: " + long_text + "\nsn: " + long_text +
          "\nstreet: " + long_text + "\ndn: " + long_text + "\n",
      "description: " + std::string(160, 'a') + "\ntitle: " + std::string(161, 'b') + "\n",
      "o: Example, Inc.\nou: R;D\ntitle: Lead\\Chief\nassistant: cn=Ann\\, A.,dc=x\n"
      "manager: CN=Boss,OU=People\nphysicalDeliveryOfficeName: B-12, 3rd floor\n",
      "department: Sales\n",
      "postalAddress: 1 Main St, Apt 2 \\24 5$Springfield;North$IL$62701$USA\n"
      "homePostalAddress: 9 Elm\nstreet: 2 Side St\nl: Shelbyville\nco: USA\n",
      "labeledURI: http://h.example/a,b,,http://o.example/x;y\nwWWHomePage: http://w.example\n",
      "telephoneNumber: +1 555, ext. 1\notherTelephone: 2\nhomePhone: 3\notherHomePhone: 4\n"
      "mobile: 5\notherMobile: 6\npager: 7\notherPager: 8\nfacsimileNumber: 9\n"
      "facsimileTelephoneNumber: 10\notherFacsimileTelephoneNumber: 11\n"
      "primaryTelexNumber: 12\ntelexNumber: 13\ntelephoneNumber:\n",
      "mail: a@example.com\nproxyAddresses: SMTP:b@example.com\notherMailbox: c@example.com\n"
      "proxyAddresses: X400:c=US;a= ;p=Example\nmail:\n",
      // Raw properties: a DN with commas, object classes, names that are item
      // names of the card, an option in a name.
      "dn: cn=J\xC3\xB6rg M\xC3\xBCller,ou=People,dc=example,dc=com\nobjectClass: top\n"
      "objectClass: person\nn: raw n\norg: raw org\nadr: raw adr\nx-custom: a;b\n"
      "description;lang-de: Beschreibung\ncn: Raw\n",
      // A photo: the codec writes the card.
      "cn: Photo\nthumbnailPhoto:: " + core::EncodeBase64(photo) + "\n",
      "cn: After the photo\n",
  };
  std::string all;
  for (const std::string& entry : entries) all += entry + "\n";
  const std::string prod_id = VersitProdID();
  for (const char* prod : {"", "-//Quill, test//LDIF;1"}) {
    VersitProdID() = prod;
    for (const bool keep_raw : {false, true}) {
      SCOPED_TRACE(std::string(prod) + (keep_raw ? " raw kept" : ""));
      for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        TLDIFTovCardDefault codec(keep_raw);
        EXPECT_EQ(LDIFEntryToVCard(entry, nullptr, nullptr, keep_raw),
                  LDIFEntryToVCard(entry, &codec));
      }
    }
    TLDIFTovCardDefault codec(false);
    EXPECT_EQ(LDIFToVCards(all), LDIFToVCards(all, &codec));
    for (const char* file : {ldiftest::kRfcExamples, ldiftest::kLdapsearchDump}) {
      TLDIFTovCardDefault converter(false);
      EXPECT_EQ(LDIFToVCards(file), LDIFToVCards(file, &converter));
    }
  }
  VersitProdID() = prod_id;
}

TEST(VersitLdif, RFC2849Examples) {
  const std::string cards = LDIFToVCards(ldiftest::kRfcExamples);
  const std::string rodney =
      "\xE5\xB0\x8F\xE7\xAC\xA0\xE5\x8E\x9F \xE3\x83\xAD\xE3\x83\x89\xE3\x83\x8B\xE3\x83\xBC";
  EXPECT_EQ(ldiftest::CardNames(cards),
            "Babs Jensen|Bjorn Jensen|Babs Jensen|Gern O Jensen|"
            "Horatio N Jensen|" +
                rodney + "|");
  const auto parsed = ldiftest::LoadCards(cards);
  ASSERT_EQ(parsed.size(), 6u);
  // The folded description, and the Base64 one with its CR.
  EXPECT_EQ(parsed[2]->Description,
            "Babs is a big sailing fan, and travels extensively in search of perfect sailing "
            "conditions.");
  // A vCard text value cannot hold a CR: the card has the text without it.
  std::string gern = ldiftest::kGernDescription;
  gern.erase(gern.find('\r'), 1);
  EXPECT_EQ(parsed[3]->Description, gern);
  EXPECT_EQ(parsed[2]->Organization->Title, "Product Manager, Rod and Reel Division");
  EXPECT_EQ(parsed[0]->GetPhone(0, 0), "+1 408 555 1212");
  // Raw properties: the URL value stays text, options stay in the names,
  // the Base64 DN is decoded; the password and the comments are gone.
  EXPECT_NE(cards.find("\r\njpegphoto:< file:///usr/local/directory/photos/hjensen.jpg\r\n"),
            std::string::npos);
  EXPECT_NE(cards.find("\r\ndescription;lang-ja:\xE5\x96\xB6\xE6\xA5\xAD\xE9\x83\xA8\r\n"),
            std::string::npos);
  EXPECT_NE(
      cards.find("\r\ndn:uid=rogasawara\\,ou=\xE5\x96\xB6\xE6\xA5\xAD\xE9\x83\xA8\\,o=Airius\r\n"),
      std::string::npos);
  for (const char* gone : {"userpassword", "{SHA}", "Example", "folded", "version:1"})
    EXPECT_EQ(cards.find(gone), std::string::npos) << gone;
}

TEST(VersitLdif, DirectoryDumpAsLdapsearchWritesIt) {
  const std::string cards = LDIFToVCards(ldiftest::kLdapsearchDump);
  const auto parsed = ldiftest::LoadCards(cards);
  // The header and trailer comment blocks are no entries.
  ASSERT_EQ(parsed.size(), 2u);
  TvCard& ann = *parsed[0];
  EXPECT_EQ(ann.FormattedName, "Ann Smith");
  EXPECT_EQ(ann.Description,
            "Works on the directory migration and the address book synchronisation for "
            "the sales offices.");
  ASSERT_TRUE(ann.Photo->HasData());
  EXPECT_EQ(ann.Photo->GetValue(), ldiftest::kThumbnail);
  EXPECT_EQ(ann.GetEmail(0), "ann@example.com");
  EXPECT_EQ(ann.GetEmail(1), "ann.smith@example.com");
  EXPECT_EQ(parsed[1]->FormattedName, "J\xC3\xB6rg M\xC3\xBCller");
  EXPECT_EQ(parsed[1]->Name->FamilyName, "M\xC3\xBCller");
  // The binary GUID is no raw property; the object classes are.
  EXPECT_EQ(cards.find("objectguid"), std::string::npos);
  EXPECT_NE(cards.find("\r\nobjectclass:organizationalPerson\r\n"), std::string::npos);
}

TEST(VersitLdif, WriterUsesBase64ForUnsafeStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "cn: plain text\r\n"},
      {"inner: colon < and space", "cn: inner: colon < and space\r\n"},
      {"\tinner\ttab", "cn:: " + core::EncodeBase64("\tinner\ttab") + "\r\n"},
      {": )", "cn:: OiAp\r\n"},
      {" leading", "cn:: " + core::EncodeBase64(" leading") + "\r\n"},
      {"<url>", "cn:: " + core::EncodeBase64("<url>") + "\r\n"},
      {"trailing ", "cn:: " + core::EncodeBase64("trailing ") + "\r\n"},
      {"line 1\nline 2", "cn:: bGluZSAxCmxpbmUgMg==\r\n"},
      {"a\rb", "cn:: " + core::EncodeBase64("a\rb") + "\r\n"},
      {std::string("a\0b", 3), "cn:: " + core::EncodeBase64(std::string("a\0b", 3)) + "\r\n"},
      {"Zo\xC3\xAB", "cn:: Wm/Dqw==\r\n"},
  };
  for (const auto& [value, line] : cases) {
    SCOPED_TRACE(value);
    auto card = core::MakeRef<TvCard>();
    card->Organization->Name = value;
    const std::string ldif = VCardToLDIF(*card);
    EXPECT_EQ(ldif, "o" + line.substr(2));
    // Read back, the value is the same.
    core::Ref<TvCard> back;
    LDIFEntryToVCard(ldif, nullptr, &back);
    std::string expected = value;
    EXPECT_EQ(back->Organization->Name, expected);
  }
}

TEST(VersitLdif, VCardToLDIFAndBack) {
  auto card = core::MakeRef<TvCard>();
  card->Description = "Line 1\nLine 2";
  card->FormattedName = "Babs Jensen";
  card->Name->GivenName = "Babs";
  card->Name->FamilyName = "Jensen";
  card->Organization->Name = "Airius";
  card->Organization->Unit = "Sales";
  card->Organization->Title = "Manager";
  card->AddURL("http://other.example", vuNone);
  card->AddURL("http://home1.example", vuHOME);
  card->AddURL("http://home2.example", vuHOME);
  card->AddURL("", vuWORK);
  TvCardAddress* work = card->GetAddress(vcWORK);
  work->Street = "1 Main St $ Co \\ Sons";
  work->Locality = "Springfield";
  work->PostalCode = "62701";
  card->GetAddress(vcHOME)->Street = "9 Elm";
  card->GetAddress(vcPOSTAL)->Locality = "no street: not written";
  auto phone = [&](const char* number, std::initializer_list<TVersitPhone> types) {
    TvCardPhone* p = card->AddPhone(number, vpNone);
    for (const TVersitPhone t : types) p->SetType(t, true);
  };
  phone("1", {vpHOME, vpVOICE});
  phone("2", {vpCELL, vpHOME});
  phone("3", {vpPAGER});
  phone("4", {vpFAX, vpWORK});
  phone("5", {vpXTELEX});
  phone("6", {vpWORK, vpVOICE});
  phone("1", {vpWORK});
  card->AddEmail("a@example.com", veINTERNET);
  card->AddEmail("b@example.com", veINTERNET);
  card->AddEmail("a@example.com", veINTERNET);
  const std::string ldif = VCardToLDIF(*card);
  EXPECT_EQ(ldif,
            "description:: TGluZSAxCkxpbmUgMg==\r\n"
            "cn: Babs Jensen\r\ndisplayName: Babs Jensen\r\ngivenName: Babs\r\nsn: Jensen\r\n"
            "o: Airius\r\nou: Sales\r\ntitle: Manager\r\n"
            "labeledURI: http://home2.example,,http://other.example\r\n"
            "postalAddress: 1 Main St \\24 Co \\5C Sons$Springfield$$62701$\r\n"
            "homePostalAddress: 9 Elm$$$$\r\n"
            "homePhone: 1\r\nmobile: 2\r\npager: 3\r\nfacsimileTelephoneNumber: 4\r\n"
            "telexNumber: 5\r\ntelephoneNumber: 6\r\n"
            "mail: a@example.com\r\nmail: b@example.com\r\n");
  core::Ref<TvCard> back;
  LDIFEntryToVCard(ldif, nullptr, &back);
  EXPECT_EQ(Describe(*back),
            "FN=Babs Jensen|N=Jensen/Babs/|ORG=Airius/Sales/Manager|NOTE=Line 1\nLine 2|"
            "ADR=WORK:1 Main St $ Co \\ Sons/Springfield//62701/|ADR=HOME:9 Elm////|"
            "URL=HOME:http://home2.example|URL=WORK:|URL=:http://other.example|"
            "TEL=1:PREF,HOME,VOICE|TEL=2:CELL|TEL=3:PAGER|TEL=4:WORK,FAX|TEL=5:X-TELEX|"
            "TEL=6:PREF,WORK,VOICE|EMAIL=a@example.com:primary|EMAIL=b@example.com:primary|");
}

TEST(VersitLdif, AttributePairAndMetadata) {
  const char* entry =
      "dn: cn=Sales,ou=Lists,dc=example\r\nobjectClass: top\r\nobjectClass: group\r\n"
      "name: Sales\r\nmail: sales@example.com\r\nuid: sales\r\ncn: Sales team\r\n";
  std::string a, b;
  EXPECT_TRUE(LDIFGetAttributePair(entry, "uid", "dn", a, b));
  EXPECT_EQ(a, "sales");
  EXPECT_EQ(b, "cn=Sales,ou=Lists,dc=example");
  EXPECT_FALSE(LDIFGetAttributePair(entry, "uid", "missing", a, b));

  TLDIFSettings settings;
  settings.FirstAttribute = "uid";
  settings.SecondAttribute = "cn";
  settings.ContactClasses = ";person;inetOrgPerson;";
  settings.ListClasses = ";group;groupOfNames;";
  struct Case {
    std::string text;
    bool result;
    TLDAPItemType type;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {entry, true, litDistributionList, "sales", "Sales team"},
      {"objectClass: person\nuid: ann\n", false, litContact, "ann", ""},
      // No object class of the settings: true whatever the values.
      {"cn: x\n", true, litUnknown, "", "x"},
      {"objectClass: Person\nuid: a\ncn: b\n", true, litUnknown, "a", "b"},
  };
  TLDAPMetadata metadata;
  metadata.Name = "from an earlier entry";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LDIFToMetadata(c.text, settings, metadata), c.result);
    EXPECT_EQ(metadata.ItemType, c.type);
    EXPECT_EQ(metadata.FirstValue, c.first);
    EXPECT_EQ(metadata.SecondValue, c.second);
  }
  EXPECT_EQ(metadata.Name, "");
  LDIFToMetadata(entry, settings, metadata);
  EXPECT_EQ(metadata.DN, "cn=Sales,ou=Lists,dc=example");
  EXPECT_EQ(metadata.Name, "Sales");
  EXPECT_EQ(metadata.Mail, "sales@example.com");
}

}  // namespace
