// Contacts and distribution lists in the XML item form (EAS and SIF), both
// ways: peer samples read in, cards written out, round trips under several
// zones, merging into a stored card, and the reduced shapes. Every document
// written is checked with xmllint.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "streams/XMLObject.h"
#include "tests/versit/VersitCardFixtures.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using xmlitemtest::At;

// A certificate's Base64 body, longer than one PEM line.
const std::string CertBase64 = core::EncodeBase64(std::string(100, '\x30') + "cert-bytes");

// Wraps the body in lines of 64 characters between the two markers, with a bare LF after each.
// CertBase64 encodes 110 bytes, so it is 148 characters long and gives lines of 64, 64 and 20. An
// empty body gives the two markers alone.
std::string PemOf(const std::string& Base64) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t at = 0; at < Base64.size(); at += 64) pem += Base64.substr(at, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

// A card with a value in every field the item form carries.
std::string SampleVCard() {
  std::string key = PemOf(CertBase64);
  std::string escaped;
  // Each LF of the key becomes a backslash and an n, the vCard escape for a line end. A raw line
  // end would end the KEY property after the BEGIN marker.
  for (const char c : key) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "BEGIN:VCARD\r\n"
         "VERSION:3.0\r\n"
         "FN:Dr. Jana Nov\xC3\xA1kov\xC3\xA1\r\n"
         "N:Nov\xC3\xA1kov\xC3\xA1;Jana;Marie;Dr.;PhD\r\n"
         "ORG:Acme s.r.o.;Research\r\n"
         "TITLE:Chief Engineer\r\n"
         "ROLE:Chemist\r\n"
         "NICKNAME:Janka\r\n"
         "NOTE:Line one\\nLine \"two\" & <three>\r\n"
         "CATEGORIES:Work,Friends\r\n"
         "CLASS:PRIVATE\r\n"
         "BDAY:19800229\r\n"
         "ANNIVERSARY:20050618\r\n"
         "X-MS-ASSISTANT:Petr\r\n"
         "X-MS-MANAGER:Eva\r\n"
         "X-MS-SPOUSE:Tom\xC3\xA1\xC5\xA1\r\n"
         "OFFICE:B-204\r\n"
         "FBURL:http://fb.example.org/jana\r\n"
         "KEY:" +
         escaped +
         "\r\n"
         "TEL;TYPE=WORK,VOICE,PREF:+420 111\r\n"
         "TEL;TYPE=HOME,VOICE,PREF:+420 222\r\n"
         "TEL;TYPE=CELL:+420 333\r\n"
         "TEL;TYPE=WORK,FAX:+420 444\r\n"
         "TEL;TYPE=X-CALLBACK:+420 555\r\n"
         "TEL:+420 666\r\n"
         "ADR;TYPE=WORK:;;Main 1;Praha;;11000;CZ\r\n"
         "ADR;TYPE=HOME:PO 5;;Home 2;Brno;JM;60200;CZ\r\n"
         "ADR:;;Other 3;Ostrava;;70200;CZ\r\n"
         "EMAIL;TYPE=INTERNET:jana@example.org\r\n"
         "EMAIL;TYPE=INTERNET:jana.n@example.com\r\n"
         "IMPP:xmpp:jana@chat.example.org\r\n"
         "IMPP:sip:jana@voip.example.org\r\n"
         "IMPP:aim:jana\r\n"
         "URL:http://home.example.org/\r\n"
         "URL:http://work.example.org/\r\n"
         "PHOTO;ENCODING=b;TYPE=image/gif:" +
         core::EncodeBase64(quilltest::FixturePhotoBytes()) +
         "\r\n"
         "END:VCARD\r\n";
}

// Puts a CR before each LF, because a multi-line value comes back from a vCard or SIF document
// with CRLF line ends. The input must hold bare LFs: an existing CRLF would turn into CR CR LF.
std::string Crlf(const std::string& Text) {
  std::string out;
  for (const char c : Text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// A failed load is reported with the text that caused it but does not stop the test, so the caller
// still gets a card and its own checks run on whatever was read.
core::Ref<TvCard> Load(const std::string& Text) {
  auto card = core::MakeRef<TvCard>();
  EXPECT_TRUE(card->LoadFromString(Text)) << Text;
  return card;
}

// Parses the whole document anew for each call and takes a path with the root element first, its
// names separated by slashes and spelled with their prefixes. An empty result alone does not show
// that an element was written, so tests that depend on this use FindChild or search the text.
std::string Value(const std::string& Xml, const std::string& Path) {
  streams::TXMLObject doc(Xml);
  return doc.GetPathValue(Path);
}

// Keeps the card's order and any duplicates, so comparing the result checks order and count as
// well as the addresses.
std::vector<std::string> Addresses(const TvCard& Card) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < Card.Emails->Count(); ++i)
    out.push_back(Card.Emails->GetItem(i)->Address);
  return out;
}

std::vector<std::string> IMs(const TvCard& Card) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < Card.IMs->Count(); ++i) out.push_back(Card.IMs->GetItem(i)->Address);
  return out;
}

// Gives the first match in list order, or an empty string if no URL has the type.
std::string FirstURL(const TvCard& Card, TVersitURL Type) {
  for (int32_t i = 0; i < Card.URLs->Count(); ++i) {
    if (Card.URLs->GetItem(i)->HasType(Type)) return Card.URLs->GetItem(i)->Address;
  }
  return {};
}

// A missing phone gives an empty string, which lets the round trip test compare a number that the
// form does not carry with "" and needs no null check.
std::string Phone(const TvCard& Card, TVersitPhoneSet Types, TVersitPhoneSet Excluded) {
  const TvCardPhone* phone = FindPhone(*Card.Phones, Types, false, Excluded);
  return phone != nullptr ? phone->Number : std::string();
}

// Asking for vcNone also matches an address whose Types is 0, which is how the "other" address is
// stored. The pointer belongs to the card's list, so it is good only while the card and that entry
// exist; null means no match.
const TvCardAddress* AddressOf(const TvCard& Card, TVersitAddress Type) {
  for (int32_t i = 0; i < Card.Addresses->Count(); ++i) {
    const TvCardAddress* address = Card.Addresses->GetItem(i);
    if (address->HasType(Type) || (Type == vcNone && address->Types == 0)) return address;
  }
  return nullptr;
}

// Gathers the documents a test writes and has them checked together once the test body is over. A
// test opts in by passing its output through Keep.
class VersitXmlContacts : public ::testing::Test {
 protected:
  // GoogleTest runs this after a failed ASSERT too, so documents kept up to that point are still
  // checked.
  void TearDown() override { xmlitemtest::ExpectWellFormed(written_); }

  // Stores a copy and hands the text back, so a call can be wrapped where it stands. Results
  // expected to be empty are not passed through here, since an empty string is not a well-formed
  // document.
  std::string Keep(std::string Document) {
    written_.push_back(Document);
    return Document;
  }

 private:
  std::vector<std::string> written_;
};

// A contact of a synchronisation reply, in the form of the public EAS
// contact document's examples (element names as this form names them).
TEST_F(VersitXmlContacts, EasContactSample) {
  // The sample mixes forms on purpose: the first e-mail address carries a display name and the
  // second is bare, and the IM elements put their number either at the end (IMAddress2) or in the
  // middle (IM3Address).
  const std::string sample =
      "<ApplicationData xmlns:Contacts=\"urn:Contacts\" xmlns:Contacts2=\"urn:Contacts2\" "
      "xmlns:AirSyncBase=\"urn:AirSyncBase\">"
      "<AirSyncBase:Body><AirSyncBase:Type>1</AirSyncBase:Type>"
      "<AirSyncBase:EstimatedDataSize>19</AirSyncBase:EstimatedDataSize>"
      "<AirSyncBase:Data>Met at the &lt;fair&gt;</AirSyncBase:Data></AirSyncBase:Body>"
      "<Contacts:FileAs>Jones, Faith</Contacts:FileAs>"
      "<Contacts:FirstName>Faith</Contacts:FirstName>"
      "<Contacts:LastName>Jones</Contacts:LastName>"
      "<Contacts:CompanyName>Fourth Coffee</Contacts:CompanyName>"
      "<Contacts:JobTitle>Barista</Contacts:JobTitle>"
      "<Contacts:Birthday>1975-04-12T00:00:00.000Z</Contacts:Birthday>"
      "<Contacts:Email1Address>\"Faith Jones\" &lt;faith@fourthcoffee.example&gt;"
      "</Contacts:Email1Address>"
      "<Contacts:Email2Address>faith.j@mail.example</Contacts:Email2Address>"
      "<Contacts:BusinessTelephoneNumber>(206) 555-0100</Contacts:BusinessTelephoneNumber>"
      "<Contacts:MobileTelephoneNumber>(206) 555-0101</Contacts:MobileTelephoneNumber>"
      "<Contacts:BusinessAddressCity>Redmond</Contacts:BusinessAddressCity>"
      "<Contacts:BusinessAddressStreet>1 Main St</Contacts:BusinessAddressStreet>"
      "<Contacts:Categories><Contacts:Category>Customers</Contacts:Category>"
      "<Contacts:Category>VIP</Contacts:Category></Contacts:Categories>"
      "<Contacts2:IMAddress>faith@im.example</Contacts2:IMAddress>"
      "<Contacts2:IMAddress2>faith2@im.example</Contacts2:IMAddress2>"
      "<Contacts2:IM3Address>faith3@im.example</Contacts2:IM3Address>"
      "<Contacts2:NickName>Fay</Contacts2:NickName>"
      "<Contacts:Picture>" +
      core::EncodeBase64("\xFF\xD8jpeg") +
      "</Contacts:Picture>"
      "</ApplicationData>";
  auto card = core::MakeRef<TvCard>();
  // One call gives two results: the card passed in is filled, and the same contact is returned as
  // vCard text. The next check ties them together, so what is then tested on the card holds for
  // what the text was saved from.
  const std::string vcard = XMLToVCard(sample, true, xoBodyElement, card.get());
  EXPECT_EQ(vcard, card->SaveToString(true, false));
  // The formatted name is taken from FileAs as it stands, not put together from the first and last
  // names.
  EXPECT_EQ(card->FormattedName, "Jones, Faith");
  EXPECT_EQ(card->Name->GivenName, "Faith");
  EXPECT_EQ(card->Name->FamilyName, "Jones");
  EXPECT_EQ(card->Organization->Name, "Fourth Coffee");
  EXPECT_EQ(card->Organization->Title, "Barista");
  EXPECT_EQ(card->NickName, "Fay");
  EXPECT_EQ(card->Description, "Met at the <fair>");
  // The Category children are joined with a comma and no space. SIF has a single text element
  // instead, whose own spacing is kept, as SifContactSample shows.
  EXPECT_EQ(card->Categories, "Customers,VIP");
  // Midnight marked Z is read as the calendar day 12 April. Converting it to local time would move
  // the birthday to 11 April in zones west of UTC.
  EXPECT_EQ(card->Birthday, At(1975, 4, 12));
  EXPECT_EQ(Addresses(*card),
            (std::vector<std::string>{"faith@fourthcoffee.example", "faith.j@mail.example"}));
  EXPECT_EQ(card->Emails->GetItem(0)->Name, "Faith Jones");
  // All three IM elements, in both spellings.
  EXPECT_EQ(IMs(*card), (std::vector<std::string>{"faith@im.example", "faith2@im.example",
                                                  "faith3@im.example"}));
  // The first mask names the wanted types as bits. A business number is stored as work, voice and
  // preferred together, while a mobile number has the cell type.
  EXPECT_EQ(card->GetPhone(1u << vpWORK | 1u << vpVOICE | 1u << vpPREF, 0), "(206) 555-0100");
  EXPECT_EQ(card->GetPhone(1u << vpCELL, 0), "(206) 555-0101");
  const TvCardAddress* work = AddressOf(*card, vcWORK);
  // Stops the test here if the address is missing, because the lines below dereference the
  // pointer.
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->Locality, "Redmond");
  EXPECT_EQ(work->Street, "1 Main St");
  EXPECT_EQ(card->Photo->GetValue(), "\xFF\xD8jpeg");
  // The EAS picture element has no type attribute, and the reader does not work one out from the
  // bytes.
  EXPECT_EQ(card->Photo->MimeType, "");
}

// A SIF contact as a synchronisation client sends it: entities for quotes
// and line ends, dates with hyphens, the photo's type as an attribute.
TEST_F(VersitXmlContacts, SifContactSample) {
  // The certificate is broken by a CRLF after 30 characters. The reader has to drop that break
  // before it wraps the body at 64, or the key would not match PemOf.
  const std::string sample =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<contact><SIFVersion>1.1</SIFVersion>"
      "<FileAs>O&apos;Neil, Sean</FileAs><FirstName>Sean</FirstName><LastName>O'Neil</LastName>"
      "<Body>Says &quot;hi&quot;&#13;&#10;often</Body>"
      "<Birthday>1969-07-20</Birthday><Anniversary></Anniversary>"
      "<Categories>Family, Golf</Categories><Sensitivity>2</Sensitivity>"
      "<HomeTelephoneNumber>+353 1 555</HomeTelephoneNumber>"
      "<OtherTelephoneNumber>+353 9 999</OtherTelephoneNumber>"
      "<HomeAddressCity>Cork</HomeAddressCity><HomeAddressPostOfficeBox>PO 7"
      "</HomeAddressPostOfficeBox><OtherAddressStreet>Quay 3</OtherAddressStreet>"
      "<Email1Address>sean@example.ie</Email1Address>"
      "<HomeWebpage>http://sean.example.ie/</HomeWebpage>"
      "<Certificate>" +
      CertBase64.substr(0, 30) + "\r\n" + CertBase64.substr(30) +
      "</Certificate>"
      "<Photo TYPE=\"image/png\">" +
      core::EncodeBase64("\x89PNG") + "</Photo></contact>";
  auto card = core::MakeRef<TvCard>();
  // The returned text is loaded into a second card, so the certificate can be checked both as the
  // XML reader stored it and after a pass through vCard escaping.
  const auto reread = Load(XMLToVCard(sample, false, 0, card.get()));
  EXPECT_EQ(reread->Key, Crlf(PemOf(CertBase64)));
  EXPECT_EQ(card->FormattedName, "O'Neil, Sean");
  EXPECT_EQ(card->Description, "Says \"hi\"\r\noften");
  EXPECT_EQ(card->Birthday, At(1969, 7, 20));
  // An Anniversary element that is present but empty means no date, which the card holds as 0.
  EXPECT_EQ(card->Anniversary, 0);
  EXPECT_EQ(card->Categories, "Family, Golf");
  EXPECT_EQ(card->Classification, vcPrivate);
  EXPECT_EQ(card->GetPhone(1u << vpHOME | 1u << vpVOICE | 1u << vpPREF, 0), "+353 1 555");
  // The second mask, 0xFFFFE, has bits 1 to 19 set and rules those types out. This keeps the typed
  // home number from being returned in place of the untyped one.
  EXPECT_EQ(card->GetPhone(0, 0xFFFFE), "+353 9 999");  // no types at all
  ASSERT_NE(AddressOf(*card, vcHOME), nullptr);
  EXPECT_EQ(AddressOf(*card, vcHOME)->POBox, "PO 7");
  EXPECT_EQ(AddressOf(*card, vcNone)->Street, "Quay 3");
  EXPECT_EQ(card->GetURL(vuHOME), "http://sean.example.ie/");
  // The certificate comes in as PEM text in 64-character lines, as the
  // vCard text reads it back too.
  EXPECT_EQ(card->Key, Crlf(PemOf(CertBase64)));
  EXPECT_EQ(card->Photo->GetValue(), "\x89PNG");
  EXPECT_EQ(card->Photo->MimeType, "image/png");
}

TEST_F(VersitXmlContacts, EasWrite) {
  auto card = Load(SampleVCard());
  // A second copy of an address, and one that needs quoting in EAS.
  card->AddEmail("jana@example.org", veINTERNET);
  card->AddEmail("team,lead@example.org", veINTERNET);
  const std::string xml = Keep(VCardToXML(*card, true, 0));
  const std::string root = "ApplicationData/";
  // Written without xoPlainItem, so the checks down to the root element cover the plain contact
  // set.
  EXPECT_EQ(Value(xml, root + "Contacts:FileAs"), "Dr. Jana Nov\xC3\xA1kov\xC3\xA1");
  EXPECT_EQ(Value(xml, root + "Contacts:Department"), "Research");
  EXPECT_EQ(Value(xml, root + "Contacts2:ManagerName"), "Eva");
  EXPECT_EQ(Value(xml, root + "Contacts:Title"), "Dr.");
  EXPECT_EQ(Value(xml, root + "Contacts:Birthday"), "1980-02-29T00:00:00.000Z");
  // The vCard escape \n was loaded as a line end and goes out as CRLF. Without body options the
  // text sits directly in Contacts:Body, not in an AirSyncBase body.
  EXPECT_EQ(Value(xml, root + "Contacts:Body"), "Line one\r\nLine \"two\" & <three>");
  // This is the second URL of the card. A 3.0 vCard types its URLs by order, so the first one
  // counts as the home page, which this option set leaves out.
  EXPECT_EQ(Value(xml, root + "Contacts:WebPage"), "http://work.example.org/");
  EXPECT_EQ(Value(xml, root + "Contacts:Email1Address"), "jana@example.org");
  EXPECT_EQ(Value(xml, root + "Contacts:Email2Address"), "jana.n@example.com");
  EXPECT_EQ(Value(xml, root + "Contacts:Email3Address"), "\"team,lead@example.org\"");
  EXPECT_EQ(Value(xml, root + "Contacts2:IMAddress2"), "sip:jana@voip.example.org");
  EXPECT_EQ(Value(xml, root + "Contacts2:IMAddress3"), "aim:jana");
  EXPECT_EQ(Value(xml, root + "Contacts:OtherAddressStreet"), "Other 3");
  EXPECT_EQ(Value(xml, root + "Contacts:Picture"),
            core::EncodeBase64(quilltest::FixturePhotoBytes()));
  // Without the extended set: no certificate, sensitivity, ext phones or
  // post-office boxes.
  for (const char* name : {"Certificate", "Sensitivity", "CallbackTelephoneNumber",
                           "HomeAddressPostOfficeBox", "HomeWebpage", "Gender", "UserIsCreator"}) {
    // Searches the raw text and not a path, so the name is caught under any prefix and even when
    // its element is empty.
    EXPECT_EQ(xml.find(name), std::string::npos) << name;
  }
  EXPECT_NE(xml.find("<ApplicationData xmlns:Contacts=\"urn:Contacts\" "
                     "xmlns:Contacts2=\"urn:Contacts2\" xmlns:AirSyncBase=\"urn:AirSyncBase\">"),
            std::string::npos);

  // The extended set with its HTML body, gender, dates without a zone
  // letter and the creator flag.
  card->Gender = 1;
  // Extra facts that are not part of the card reach the writer through this structure.
  TReminderCallbackData data;
  data.UserIsCreator = true;
  const std::string ext = Keep(VCardToXML(*card, true, xoPlainItem, &data));
  // True is written as -1, not 1.
  EXPECT_EQ(Value(ext, root + "UserIsCreator"), "-1");
  EXPECT_EQ(Value(ext, root + "AirSyncBase:NativeBodyType"), "2");
  // The children of the written body have no prefix, unlike AirSyncBase:Type in the sample of
  // EasContactSample. Type 2 is HTML in EAS.
  EXPECT_EQ(Value(ext, root + "AirSyncBase:Body/Type"), "2");
  EXPECT_NE(Value(ext, root + "AirSyncBase:Body/Data").find("three"), std::string::npos);
  EXPECT_EQ(Value(ext, root + "Contacts:Birthday"), "1980-02-29T00:00:00.000");
  // The two sides number gender the other way round: a card value of 1 is written as 2, and
  // AttachmentsAndGender shows 2 written as 1.
  EXPECT_EQ(Value(ext, root + "Gender"), "2");
  EXPECT_EQ(Value(ext, root + "Sensitivity"), "2");
  // The element holds the bare Base64 body, so CertificateOfKey is applied to the key, markers and
  // line ends included, to get the expected text.
  EXPECT_EQ(Value(ext, root + "Certificate"), CertificateOfKey(Crlf(PemOf(CertBase64))));
  EXPECT_EQ(Value(ext, root + "CallbackTelephoneNumber"), "+420 555");
  EXPECT_EQ(Value(ext, root + "OtherTelephoneNumber"), "+420 666");
  EXPECT_EQ(Value(ext, root + "Contacts:HomeAddressPostOfficeBox"), "PO 5");
  EXPECT_EQ(Value(ext, root + "HomeWebpage"), "http://home.example.org/");
  // The card has two URLs, used up by HomeWebpage and Contacts:WebPage, so nothing is left for a
  // second page.
  EXPECT_EQ(Value(ext, root + "SecondWebpage"), "");
}

// Covers what is written when a source value is missing or unusable: the last name, which may fall
// back to the formatted name, and the certificate, which becomes empty.
TEST_F(VersitXmlContacts, LastNameAndCertificateCases) {
  struct Case {
    const char* vcard;
    uint32_t options;
    const char* lastName;
  };
  // The formatted name stands in for the last name when the card has neither name parts nor an
  // organization, and the extended set is off. Row 1 meets this; row 2 has the extended set, row 3
  // an organization and row 4 a given name, so each leaves the last name empty. Row 5 has a real
  // family name, which is used.
  const Case cases[] = {
      {"FN:Only Formatted\r\n", 0, "Only Formatted"},
      {"FN:Only Formatted\r\n", xoPlainItem, ""},
      {"FN:Shop\r\nORG:Shop Ltd\r\n", 0, ""},
      {"FN:A B\r\nN:;A;;;\r\n", 0, ""},
      {"FN:A B\r\nN:B;A;;;\r\n", 0, "B"},
  };
  for (const Case& c : cases) {
    auto card = Load(std::string("BEGIN:VCARD\r\nVERSION:3.0\r\n") + c.vcard + "END:VCARD\r\n");
    const std::string xml = Keep(VCardToXML(*card, true, c.options));
    EXPECT_EQ(Value(xml, "ApplicationData/Contacts:LastName"), c.lastName) << c.vcard;
  }
  // A key without certificate markers gives an empty certificate.
  auto card = core::MakeRef<TvCard>();
  card->Key = "http://keys.example.org/a.asc";
  const std::string sif = Keep(VCardToXML(*card, false, 0));
  streams::TXMLObject doc(sif);
  // The element must be there even with nothing in it. Value would return an empty string either
  // way, so its presence is checked first.
  ASSERT_NE(doc.FindChild("contact")->FindChild("Certificate"), nullptr);
  EXPECT_EQ(Value(sif, "contact/Certificate"), "");
  // Without the END marker the body is not taken, even though Base64 text follows the BEGIN line.
  EXPECT_EQ(CertificateOfKey("-----BEGIN CERTIFICATE-----\nAAAA\n"), "");
  // Blank input gives no PEM text at all, not a pair of markers around nothing.
  EXPECT_EQ(CertificateToPEM(" \r\n"), "");
}

// vCard -> XML -> vCard in every dialect and option set, under zones on
// both sides of UTC: whatever the form carries comes back unchanged.
TEST_F(VersitXmlContacts, RoundTripsUnderZones) {
  struct Form {
    const char* name;
    bool eas;
    uint32_t options;
  };
  const Form forms[] = {{"EAS", true, 0},
                        {"EAS body element", true, xoBodyElement},
                        {"EAS HTML body", true, xoBodyElement | xoHTMLBody},
                        {"EAS extended", true, xoPlainItem},
                        {"SIF", false, 0}};
  const std::optional<std::string> zones[] = {"UTC", "Europe/Prague", "America/New_York",
                                              "Australia/Sydney"};
  // Loaded once, before a test zone is set, and used as the reference in each zone. A date that
  // depended on the current zone would show up as a difference.
  const auto source = Load(SampleVCard());
  for (const auto& zone : zones) {
    // A zone whose data is not installed is skipped without failing, so on such a machine the test
    // covers fewer zones.
    if (!xmlitemtest::HaveZoneFile(*zone)) continue;
    xmlitemtest::ZoneScope scope(zone);
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(form.name) + " in " + *zone);
      // Each form starts from a fresh card, so a change made by one writer call could not leak
      // into the next form.
      auto card = Load(SampleVCard());
      const std::string xml = Keep(VCardToXML(*card, form.eas, form.options));
      // The writer leaves the card as it was.
      EXPECT_EQ(card->SaveToString(true, false), source->SaveToString(true, false));
      auto read = core::MakeRef<TvCard>();
      // The XML is read into one card and the returned text into another. The first shows what the
      // XML reader took in, the second what survives vCard text as well.
      const auto reread = Load(XMLToVCard(xml, form.eas, form.options, read.get()));
      // The card read, and the vCard text it gave read once more.
      for (const TvCard* back : {read.get(), reread.get()}) {
        // True for SIF and for EAS with xoPlainItem. The other three forms drop the certificate,
        // free/busy URL, role, callback phone, post-office box and sensitivity, so those checks
        // expect empty or default values there.
        const bool ext = !form.eas || (form.options & xoPlainItem) != 0;
        // True for the HTML body form and for the extended one, which writes HTML even without
        // xoHTMLBody.
        const bool html = (form.options & (xoHTMLBody | xoPlainItem)) != 0;
        EXPECT_EQ(back->FormattedName, source->FormattedName);
        EXPECT_EQ(back->Name->GivenName, "Jana");
        EXPECT_EQ(back->Name->FamilyName, source->Name->FamilyName);
        EXPECT_EQ(back->Name->AdditionalNames, "Marie");
        EXPECT_EQ(back->Name->Prefix, "Dr.");
        EXPECT_EQ(back->Name->Suffix, "PhD");
        EXPECT_EQ(back->Organization->Name, "Acme s.r.o.");
        EXPECT_EQ(back->Organization->Unit, "Research");
        EXPECT_EQ(back->Organization->Title, "Chief Engineer");
        EXPECT_EQ(back->Assistant, "Petr");
        EXPECT_EQ(back->Manager, "Eva");
        EXPECT_EQ(back->Spouse, source->Spouse);
        EXPECT_EQ(back->Office, "B-204");
        EXPECT_EQ(back->NickName, "Janka");
        EXPECT_EQ(back->Categories, "Work,Friends");
        EXPECT_EQ(back->Birthday, At(1980, 2, 29));
        EXPECT_EQ(back->Anniversary, At(2005, 6, 18));
        // Plain text that has been through HTML need not match character for character, so the
        // checks here look for fragments in both the HTML and the plain description.
        if (html) {
          EXPECT_NE(back->HTMLDescription.find("three"), std::string::npos);
          EXPECT_NE(back->Description.find("Line one"), std::string::npos);
        } else {
          EXPECT_EQ(back->Description, source->Description);
        }
        EXPECT_EQ(Addresses(*back), Addresses(*source));
        EXPECT_EQ(IMs(*back), IMs(*source));
        // A 3.0 vCard keeps no URL types: its first URL reads as the home page.
        if (back == read.get()) {
          EXPECT_EQ(FirstURL(*back, vuWORK), "http://work.example.org/");
        }
        for (const auto& [type, street] : {std::pair{vcWORK, "Main 1"}, std::pair{vcHOME, "Home 2"},
                                           std::pair{vcNone, "Other 3"}}) {
          const TvCardAddress* address = AddressOf(*back, type);
          // Leaves the whole test, not just this turn of the loop, because the next line
          // dereferences the pointer.
          ASSERT_NE(address, nullptr);
          EXPECT_EQ(address->Street, street);
        }
        EXPECT_EQ(AddressOf(*back, vcHOME)->POBox, ext ? "PO 5" : "");
        for (const auto& [types, number] :
             {std::pair{1u << vpWORK | 1u << vpVOICE | 1u << vpPREF, "+420 111"},
              std::pair{1u << vpHOME | 1u << vpVOICE | 1u << vpPREF, "+420 222"},
              std::pair{1u << vpCELL, "+420 333"},
              std::pair{1u << vpWORK | 1u << vpFAX, "+420 444"}}) {
          EXPECT_EQ(Phone(*back, types, 0), number);
        }
        EXPECT_EQ(Phone(*back, 1u << vpXCALLBACK, 0), ext ? "+420 555" : "");
        EXPECT_EQ(back->Photo->GetValue(), quilltest::FixturePhotoBytes());
        EXPECT_EQ(back->Key, ext ? source->Key : "");
        EXPECT_EQ(back->FreeBusyURL, ext ? source->FreeBusyURL : "");
        EXPECT_EQ(back->Organization->Role, ext ? "Chemist" : "");
        // A form without a Sensitivity element reads back as public: the private class of the
        // source is not carried over.
        EXPECT_EQ(back->Classification, ext ? vcPrivate : vcPublic);
        if (ext && back == read.get()) {
          EXPECT_EQ(FirstURL(*back, vuHOME), "http://home.example.org/");
        }
        // SIF has a TYPE attribute for the photo's media type; the EAS picture has no place for
        // it, so nothing is checked for EAS.
        if (!form.eas) {
          EXPECT_EQ(back->Photo->MimeType, "image/gif");
        }
      }
    }
  }
}

// XML -> vCard -> XML: a second pass writes the same document, so nothing
// the first reading took in is lost on the way out (IMs, certificate).
TEST_F(VersitXmlContacts, XmlRoundTripIsStable) {
  const auto source = Load(SampleVCard());
  // Without URLs, which a 3.0 vCard text types by their order only.
  const auto noURLs = Load(SampleVCard());
  // The second half of the loop goes through vCard text, where URL types are lost. With URLs left
  // in, the home and work pages could change places and the documents would differ.
  noURLs->URLs->ClearAndFree();
  // The list's element type is deduced, so each pair must have exactly the same type; hence 0u and
  // the conversion of xoPlainItem to uint32_t.
  for (const auto& [eas, options] :
       {std::pair{true, 0u}, std::pair{true, uint32_t(xoPlainItem)}, std::pair{false, 0u}}) {
    SCOPED_TRACE(std::to_string(eas) + "/" + std::to_string(options));
    const std::string first = Keep(VCardToXML(*source, eas, options));
    auto card = core::MakeRef<TvCard>();
    XMLToVCard(first, eas, options, card.get());
    // Compares the full text, so a changed element order or layout fails here as well as a lost
    // value.
    EXPECT_EQ(Keep(VCardToXML(*card, eas, options)), first);

    const std::string plain = Keep(VCardToXML(*noURLs, eas, options));
    // No card is passed here: the returned text is the sole result, and the card to write again is
    // built from it.
    auto reread = Load(XMLToVCard(plain, eas, options));
    EXPECT_EQ(Keep(VCardToXML(*reread, eas, options)), plain);
  }
}

TEST_F(VersitXmlContacts, SensitivityRule) {
  struct Case {
    const char* sensitivity;
    TVersitClass before;
    TVersitClass after;
  };
  // In these rows 2 and 3 change a public card, to private and confidential, but leave a card that
  // is already private or confidential as it is: 2 keeps confidential and 3 keeps private. The
  // values 0 and 1, and the unreadable x, make the card public whatever it was.
  const Case cases[] = {
      {"2", vcConfidential, vcConfidential},
      {"1", vcConfidential, vcPublic},
      {"0", vcPrivate, vcPublic},
      {"3", vcPublic, vcConfidential},
      {"2", vcPublic, vcPrivate},
      {"x", vcPrivate, vcPublic},
      {"3", vcPrivate, vcPrivate},
  };
  for (const Case& c : cases) {
    auto card = core::MakeRef<TvCard>();
    // Set before reading, because the outcome depends on the class the card already has.
    card->Classification = c.before;
    XMLToVCard(std::string("<contact><Sensitivity>") + c.sensitivity + "</Sensitivity></contact>",
               false, 0, card.get());
    EXPECT_EQ(card->Classification, c.after) << c.sensitivity << " " << int(c.before);
  }
}

// Reading into a stored card: what the item does not carry stays, what it
// carries replaces the card's value.
TEST_F(VersitXmlContacts, MergeIntoStoredCard) {
  // The prefixes are not declared in this document, yet the first name is found: elements are
  // matched by their prefixed name as text.
  const std::string plain =
      "<ApplicationData><Contacts:FirstName>New</Contacts:FirstName></ApplicationData>";
  {
    auto card = Load(SampleVCard());
    XMLToVCard(plain, true, 0, card.get());
    EXPECT_EQ(card->Categories, "Work,Friends");  // no categories: kept
    EXPECT_EQ(card->Name->GivenName, "New");
    // A plain text field that is absent is cleared, unlike categories and the photo. A caller that
    // sends a partial item therefore loses the names it leaves out.
    EXPECT_EQ(card->Name->FamilyName, "");  // absent: cleared
    EXPECT_TRUE(card->Photo->HasData());    // no picture: kept
    EXPECT_EQ(card->Emails->Count(), 0);
    // The plain set rebuilds the IM list from the item, so no IM elements means no IMs. The
    // extended set in the next block treats an absent element as "leave alone".
    EXPECT_EQ(card->IMs->Count(), 0);
    EXPECT_EQ(card->Key, Load(SampleVCard())->Key);  // ext rows untouched
    // The untyped address is the other address: updated, not duplicated.
    EXPECT_EQ(card->Addresses->Count(), 3);
  }
  {
    // The extended set clears categories, photo and attachments; the n-th
    // IM element updates the n-th IM, an absent one leaves it.
    auto card = Load(SampleVCard());
    card->Photo->SetValue("held as data");
    const std::string ext =
        "<ApplicationData><Contacts:FirstName>New</Contacts:FirstName>"
        "<Contacts2:IM2Address>changed@im</Contacts2:IM2Address></ApplicationData>";
    XMLToVCard(ext, true, xoPlainItem, card.get());
    EXPECT_EQ(card->Categories, "");
    EXPECT_FALSE(card->Photo->HasData());
    // The item carries the second IM alone: the second entry changes and the first and third stay
    // in place.
    EXPECT_EQ(IMs(*card),
              (std::vector<std::string>{"xmpp:jana@chat.example.org", "changed@im", "aim:jana"}));
    auto empty = core::MakeRef<TvCard>();
    XMLToVCard(ext, true, xoPlainItem, empty.get());
    // With no entries to line up with, the second IM element becomes the first entry, and no blank
    // one is put before it.
    EXPECT_EQ(IMs(*empty), std::vector<std::string>{"changed@im"});
    EXPECT_TRUE(empty->IMs->GetItem(0)->HasType(vimPERSONAL));
  }
  {
    // No element: "" and the card untouched.
    auto card = Load(SampleVCard());
    // Input without an element is turned down before the stored card is changed, so a bad reply
    // cannot wipe a contact. The empty result is how a caller can tell.
    EXPECT_EQ(XMLToVCard("just text", true, 0, card.get()), "");
    EXPECT_EQ(XMLToVCard("", false, 0, card.get()), "");
    EXPECT_EQ(card->SaveToString(true, false), Load(SampleVCard())->SaveToString(true, false));
  }
  {
    // A contact without addresses still leaves the three kinds, empty and
    // not written to the vCard.
    auto card = core::MakeRef<TvCard>();
    const std::string vcard =
        XMLToVCard("<contact><FileAs>X</FileAs></contact>", false, 0, card.get());
    // The three are work, home and the untyped other address. Code that walks the list after a
    // read has to expect entries with no content.
    EXPECT_EQ(card->Addresses->Count(), 3);
    EXPECT_EQ(vcard.find("ADR"), std::string::npos);
    EXPECT_EQ(vcard.find("TEL"), std::string::npos);
  }
}

TEST_F(VersitXmlContacts, DistributionLists) {
  // The DLName element marks the item as a list. Between the members stands an unrelated element,
  // which must be skipped without ending the list, and the second member has an empty name.
  const std::string list =
      "<ApplicationData><Contacts:Categories><Contacts:Category>Team</Contacts:Category>"
      "</Contacts:Categories><DLName>Friday lunch</DLName><Sensitivity>2</Sensitivity>"
      "<Members><Member><Address>a@example.org</Address><Name>Ann</Name></Member>"
      "<Other/><Member><Address>b@example.org</Address><Name></Name></Member></Members>"
      "</ApplicationData>";
  auto card = Load(XMLToVCard(list, true, xoPlainItem));
  EXPECT_EQ(card->Kind, vkGroup);
  EXPECT_EQ(card->FormattedName, "Friday lunch");
  EXPECT_EQ(card->Categories, "Team");
  EXPECT_EQ(card->Classification, vcPrivate);
  EXPECT_EQ(Addresses(*card), (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ(card->Emails->GetItem(0)->Name, "Ann");

  // A group can be written in the extended EAS form. SIF and the other EAS option sets tried here
  // return an empty string in place of a partial contact.
  EXPECT_EQ(VCardToXML(*card, false, 0), "");
  EXPECT_EQ(VCardToXML(*card, true, 0), "");
  EXPECT_EQ(VCardToXML(*card, true, xoBodyElement), "");
  const std::string xml = Keep(VCardToXML(*card, true, xoPlainItem));
  auto again = Load(XMLToVCard(xml, true, xoPlainItem));
  EXPECT_EQ(again->Kind, vkGroup);
  EXPECT_EQ(again->FormattedName, "Friday lunch");
  EXPECT_EQ(again->Categories, "Team");
  EXPECT_EQ(again->Classification, vcPrivate);
  EXPECT_EQ(Addresses(*again), Addresses(*card));
  EXPECT_EQ(again->Emails->GetItem(0)->Name, "Ann");
  // The path matches two members, and the value comes from the first.
  EXPECT_EQ(Value(xml, "ApplicationData/Members/Member/Name"), "Ann");
}

// SIF text keeps quotes and line ends as they are; attributes stay fully
// escaped, and a photo type that is no media type is not written at all.
TEST_F(VersitXmlContacts, SifTextAndPhotoType) {
  auto card = core::MakeRef<TvCard>();
  card->FormattedName = "Say \"cheese\" & 'smile'";
  card->Photo->SetValue("bytes");
  card->Photo->ValueType = vtBinary;
  struct Case {
    const char* type;
    bool written;
  };
  // The first two rows have the type/subtype form and are written. Rows three and four hold quotes
  // or brackets that would end the attribute early, and the last three lack one or both halves.
  const Case cases[] = {{"image/jpeg", true},
                        {"image/svg+xml", true},
                        {"image/x\" onload=\"x", false},
                        {"image/\"/><evil/><x a=\"", false},
                        {"image", false},
                        {"/jpeg", false},
                        {"", false}};
  for (const Case& c : cases) {
    // The photo's bytes stay the same in each row, so what changes in the output comes from the
    // type alone.
    card->Photo->MimeType = c.type;
    const std::string xml = Keep(VCardToXML(*card, false, 0));
    EXPECT_NE(xml.find("<FileAs>Say \"cheese\" &amp; 'smile'</FileAs>"), std::string::npos);
    streams::TXMLObject doc(xml);
    const streams::TXMLObject* photo = doc.FindChild("contact")->FindChild("Photo");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->GetAttribute("TYPE"), c.written ? c.type : "") << c.type;
    // A missing attribute and an empty one both read as "", so the count is what shows that
    // nothing was written.
    EXPECT_EQ(photo->Attributes().size(), c.written ? 1u : 0u) << c.type;
    EXPECT_EQ(doc.FindChild("contact")->FindChild("evil"), nullptr);
    auto back = Load(XMLToVCard(xml, false, 0));
    EXPECT_EQ(back->FormattedName, card->FormattedName);
  }
  // A photo by reference has no bytes to send.
  card->Photo->SetValue("http://example.org/me.jpg");
  // The value type decides whether the content counts as photo data. With vtURL the whole Photo
  // element is left out, not written empty.
  card->Photo->ValueType = vtURL;
  EXPECT_EQ(Keep(VCardToXML(*card, false, 0)).find("<Photo"), std::string::npos);
}

TEST_F(VersitXmlContacts, ReducedShapes) {
  auto card = Load(SampleVCard());
  card->AddEmail("x;y@example.org", veINTERNET);
  card->AddEmail("z@example.org", veINTERNET);
  // With both options set the recipient shape wins; xoSearchResult alone gives the Properties
  // shape below.
  const std::string recipient = Keep(VCardToXML(*card, true, xoRecipient | xoSearchResult));
  // The full text is compared, which fixes element order, indentation and CRLF line ends. The
  // address with a semicolon is put in quotes, which EAS text escapes as &quot;, and the
  // certificate's 148 characters stay on one line.
  EXPECT_EQ(recipient,
            "<Recipient>\r\n"
            "  <Name>Dr. Jana Nov\xC3\xA1kov\xC3\xA1</Name>\r\n"
            "  <Email1Address>jana@example.org</Email1Address>\r\n"
            "  <Email2Address>jana.n@example.com</Email2Address>\r\n"
            "  <Email3Address>&quot;x;y@example.org&quot;</Email3Address>\r\n"
            "  <Certificate>" +
                CertBase64 +
                "</Certificate>\r\n"
                "</Recipient>\r\n");
  const std::string search = Keep(VCardToXML(*card, true, xoSearchResult));
  // A search result carries the first address only, and a single number each for work, home and
  // mobile. Gal:Title holds the name prefix "Dr."; the job title does not appear.
  EXPECT_EQ(search,
            "<Properties>\r\n"
            "  <Gal:FirstName>Jana</Gal:FirstName>\r\n"
            "  <Gal:LastName>Nov\xC3\xA1kov\xC3\xA1</Gal:LastName>\r\n"
            "  <Gal:FileAs>Dr. Jana Nov\xC3\xA1kov\xC3\xA1</Gal:FileAs>\r\n"
            "  <Gal:NickName>Janka</Gal:NickName>\r\n"
            "  <Gal:Title>Dr.</Gal:Title>\r\n"
            "  <Gal:CompanyName>Acme s.r.o.</Gal:CompanyName>\r\n"
            "  <Gal:OfficeLocation>B-204</Gal:OfficeLocation>\r\n"
            "  <Gal:BusinessTelephoneNumber>+420 111</Gal:BusinessTelephoneNumber>\r\n"
            "  <Gal:HomeTelephoneNumber>+420 222</Gal:HomeTelephoneNumber>\r\n"
            "  <Gal:MobileTelephoneNumber>+420 333</Gal:MobileTelephoneNumber>\r\n"
            "  <Gal:Email1Address>jana@example.org</Gal:Email1Address>\r\n"
            "</Properties>\r\n");
}

TEST_F(VersitXmlContacts, AttachmentsAndGender) {
  auto card = core::MakeRef<TvCard>();
  card->FormattedName = "With files";
  card->Gender = 2;
  auto file = core::MakeRef<TvAttachment>();
  file->ValueType = vtBinary;
  file->FileName = "a.bin";
  // The length is given because the first byte is zero: built from the literal alone, the string
  // would be empty.
  file->SetValue(std::string("\x00\x01\xFF", 3));
  // Detach gives up this reference's hold so that the list takes the object over; file must not be
  // used after this.
  card->Attachments->Add(file.Detach());
  // ValueType is not set here, yet the attachment comes back as vtURL, so a new attachment counts
  // as a link until it is marked binary.
  auto link = core::MakeRef<TvAttachment>();
  link->FileName = "b";
  link->SetValue("http://example.org/b");
  card->Attachments->Add(link.Detach());
  const std::string xml = Keep(VCardToXML(*card, true, xoPlainItem));
  EXPECT_EQ(Value(xml, "ApplicationData/Gender"), "1");
  auto back = core::MakeRef<TvCard>();
  XMLToVCard(xml, true, xoPlainItem, back.get());
  EXPECT_EQ(back->Gender, 2u);
  // Checked before the items are fetched by index, so a lost attachment ends the test in place of
  // reading past the list.
  ASSERT_EQ(back->Attachments->Count(), 2);
  EXPECT_EQ(back->Attachments->GetItem(0)->ValueType, vtBinary);
  // The zero byte and the high byte come back unchanged, with the length still 3.
  EXPECT_EQ(back->Attachments->GetItem(0)->GetValue(), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(back->Attachments->GetItem(0)->FileName, "a.bin");
  EXPECT_EQ(back->Attachments->GetItem(1)->ValueType, vtURL);
  EXPECT_EQ(back->Attachments->GetItem(1)->GetValue(), "http://example.org/b");
  // Without the extended set neither is written.
  const std::string plain = Keep(VCardToXML(*card, true, 0));
  EXPECT_EQ(plain.find("Attachments"), std::string::npos);
  EXPECT_EQ(plain.find("Gender"), std::string::npos);
}

}  // namespace
