// The vCard object: published example cards of every version load, rebuild
// and load again to the same fields; types, versions, photos and keys in
// their forms; what the card keeps as read; reuse; many cards in one input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "tests/versit/VersitCardFixtures.h"
#include "tests/versit/VersitTestLines.h"
#include "versit/VersitDates.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using quilltest::CardFields;
using quilltest::Count;
using quilltest::Lines;
using quilltest::LoadCard;

// Matches a prefix rather than a whole line, so one name also covers that property with
// parameters: "ADR" matches both "ADR:..." and "ADR;TYPE=HOME:...". It equally matches longer
// names that begin the same way, which suits the checks for absence; presence is checked with
// Count on full lines.
bool HasLineStarting(const std::vector<std::string>& Lines, const std::string& Prefix) {
  for (const std::string& l : Lines)
    if (l.starts_with(Prefix)) return true;
  return false;
}

// Body goes in just before END:VCARD with nothing added between, so each property in it has to
// bring its own CRLF. Without the last one, END:VCARD would become part of the last value and the
// block would not be closed.
std::string Card(const std::string& Version, const std::string& Body) {
  return "BEGIN:VCARD\r\nVERSION:" + Version + "\r\n" + Body + "END:VCARD\r\n";
}

// The comparison is between fields, not with the fixture text, because a rebuild may spell things
// differently from what it read, for example BDAY:1996-04-15 becomes BDAY:19960415. After one
// rebuild the spelling has settled, so from then on the text itself must be stable too.
TEST(VersitCardFixtures, LoadRebuildLoadGivesTheSameFields) {
  for (const quilltest::CardFixture& fixture : quilltest::CardFixtures()) {
    SCOPED_TRACE(fixture.name);
    auto card = LoadCard(fixture.text);
    const std::string fields = CardFields(*card);
    const std::string rebuilt = card->Text();
    auto again = LoadCard(rebuilt);
    EXPECT_EQ(CardFields(*again), fields) << rebuilt;
    // A second rebuild writes the same text.
    EXPECT_EQ(again->Text(), rebuilt);
  }
}

// The fixtures are picked by position: 0 is the 4.0 card, 1 a 3.0 card and 3 the 2.1 card.
// Reordering the fixture list or inserting an entry in front breaks these checks.
TEST(VersitCardFixtures, FieldsOfTheExamples) {
  const auto& fixtures = quilltest::CardFixtures();
  // The 4.0 example.
  auto simon = LoadCard(fixtures[0].text);
  EXPECT_EQ(simon->FormattedName, "Simon Perreault");
  EXPECT_EQ(simon->Name->FamilyName, "Perreault");
  // Several suffixes stay in one string with their commas. They are not split into a list.
  EXPECT_EQ(simon->Name->Suffix, "ing. jr,M.Sc.");
  // The card gives --0203, a day without a year, which the date field cannot hold, so it stays 0.
  // The property is still written back as BDAY:--0203, as the line list further down checks.
  EXPECT_EQ(simon->Birthday, 0);
  EXPECT_EQ(DateText(simon->Anniversary), "20090808");
  EXPECT_EQ(simon->Organization->Name, "Viagenie");
  // ASSERT rather than EXPECT, because the following lines index into the list and would read a
  // missing item if the count were wrong.
  ASSERT_EQ(simon->Addresses->Count(), 1);
  const TvCardAddress* adr = simon->Addresses->GetItem(0);
  EXPECT_EQ(adr->ExtendedAddress, "Suite D2-630");
  EXPECT_EQ(adr->Street, "2875 Laurier");
  EXPECT_EQ(adr->Locality, "Quebec");
  EXPECT_EQ(adr->PostalCode, "G1V 2M2");
  EXPECT_TRUE(adr->HasType(vcWORK));
  ASSERT_EQ(simon->Phones->Count(), 2);
  // A tel: value is stored whole, with its scheme and its ;ext=102 part. The semicolon there
  // belongs to the URI and does not separate components.
  EXPECT_EQ(simon->Phones->GetItem(0)->Number, "tel:+1-418-656-9254;ext=102");
  EXPECT_TRUE(simon->Phones->GetItem(0)->HasType(vpWORK));
  EXPECT_TRUE(simon->Phones->GetItem(0)->HasType(vpVOICE));
  EXPECT_TRUE(simon->Phones->GetItem(1)->HasType(vpCELL));
  EXPECT_TRUE(simon->Phones->GetItem(1)->HasType(vpVIDEO));
  EXPECT_EQ(simon->Geo, "geo:46.772673,-71.282945");
  EXPECT_EQ(simon->Key, "http://www.viagenie.ca/simon.perreault/simon.asc");
  ASSERT_EQ(simon->URLs->Count(), 1);
  EXPECT_TRUE(simon->URLs->GetItem(0)->HasType(vuHOME));
  const std::vector<std::string> lines = Lines(simon->Text());
  for (const char* line :
       {"VERSION:4.0", "BDAY:--0203", "LANG;PREF=1:fr", "LANG;PREF=2:en", "TZ:-0500",
        "GEO:geo:46.772673,-71.282945", "KEY:http://www.viagenie.ca/simon.perreault/simon.asc",
        "EMAIL;TYPE=INTERNET:simon.perreault@viagenie.ca", "URL;TYPE=HOME:http://nomis80.org",
        "ADR;TYPE=WORK:;Suite D2-630;2875 Laurier;Quebec;QC;G1V 2M2;Canada"})
    EXPECT_EQ(Count(lines, line), 1) << line;

  // The two 3.0 examples, read one after the other from one input.
  auto frank = LoadCard(fixtures[1].text);
  EXPECT_EQ(frank->Organization->Name, "Lotus Development Corporation");
  ASSERT_EQ(frank->Addresses->Count(), 1);
  EXPECT_EQ(frank->Addresses->GetItem(0)->Street, "6544 Battleford Drive");
  EXPECT_EQ(frank->Addresses->GetItem(0)->Country, "U.S.A.");
  // Types is a bit set and the enumerators are bit positions, hence the shifts. Comparing the
  // whole set also proves that no further type was added on reading, which HasType alone would not
  // show.
  EXPECT_EQ(frank->Addresses->GetItem(0)->Types,
            (1u << vcWORK) | (1u << vcPOSTAL) | (1u << vcPARCEL));
  ASSERT_EQ(frank->Emails->Count(), 2);
  EXPECT_EQ(frank->Emails->GetItem(0)->Address, "frank_dawson@lotus.com");
  EXPECT_EQ(frank->Emails->GetItem(0)->Types, (1u << veINTERNET) | (1u << vePREF));
  // The first argument of GetPhone is a mask of bits that must be set, the second a mask of bits
  // that must be clear. GetURL on the next line takes a plain enumerator instead, so no shift is
  // used there.
  EXPECT_EQ(frank->GetPhone(1u << vpFAX, 0), "+1-919-676-9564");
  EXPECT_EQ(frank->GetURL(vuHOME), "http://home.earthlink.net/~fdawson");

  // The 2.1 card: bare types, quoted-printable in another charset, Base64.
  auto john = LoadCard(fixtures[3].text);
  EXPECT_EQ(john->Content->Format, vf7bit);
  EXPECT_EQ(john->GetPhone((1u << vpWORK) | (1u << vpFAX), 0), "+1 (919) 555-9876");
  EXPECT_EQ(john->Phones->GetItem(0)->Types, (1u << vpWORK) | (1u << vpVOICE) | (1u << vpMSG));
  // Text fields hold UTF-8 whatever CHARSET the property named: C3 A9 is the two-byte form of the
  // accented e. Line breaks inside a value are held as CRLF.
  EXPECT_EQ(john->Description, "Caf\xC3\xA9 meeting\r\nsecond line");
  ASSERT_EQ(john->Addresses->Count(), 1);
  EXPECT_EQ(john->Addresses->GetItem(0)->POBox, "P.O. Box 101");
  // The label is stored on the address it belongs to, not in a list of its own.
  EXPECT_EQ(john->Addresses->GetItem(0)->Label, "Suite 101\r\n123 Main Street\r\nAny Town, CA");
  EXPECT_EQ(john->Photo->GetValue(), quilltest::FixturePhotoBytes());
  // The MIME field keeps the type as the 2.1 card spelled it, GIF, and is not turned into
  // image/gif. The rebuilt line can then use the same word.
  EXPECT_EQ(john->Photo->MimeType, "GIF");
  EXPECT_EQ(john->Photo->ValueType, vtBinary);
  const std::vector<std::string> john_lines = Lines(john->Text());
  EXPECT_EQ(Count(john_lines, "VERSION:2.1"), 1);
  EXPECT_EQ(Count(john_lines, "TEL;WORK;VOICE;MSG:+1 (919) 555-1234"), 1);
  // The charset that was read is not restored. The note goes out as UTF-8, so the accented e
  // becomes =C3=A9 and the CRLF inside the value becomes =0D=0A, which keeps the property on one
  // logical line.
  EXPECT_EQ(Count(john_lines,
                  "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
                  "Caf=C3=A9 meeting=0D=0Asecond line"),
            1);
  // A property the card has no field for is written back with its parameter and with the semicolon
  // in its value left unescaped.
  EXPECT_EQ(Count(john_lines, "X-CUSTOM;X-P=1:a;b"), 1);
}

// Version decides how a new card is spelled: an empty version is written as 4.0, and 2.1 uses bare
// types (TEL;HOME;VOICE) where the later versions use TYPE=HOME,VOICE. In the 7-bit case the name
// is also encoded, its C3 BC becoming =C3=BC, while the plain ASCII phone number needs no
// encoding.
TEST(VersitCard, TypesAndVersionsOfANewCard) {
  struct Case {
    std::string version;  // "" clears it
    TVersitFormat format;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"3.0", vf8bit, {"VERSION:3.0", "TEL;TYPE=HOME,VOICE:+1 555", "N:M\xC3\xBCller;J;;;"}},
      {"", vf8bit, {"VERSION:4.0", "TEL;TYPE=HOME,VOICE:+1 555"}},
      {"2.1",
       vf7bit,
       {"VERSION:2.1", "TEL;HOME;VOICE:+1 555",
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J;;;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto card = core::MakeRef<TvCard>();
    card->Content->Version = c.version;
    card->Content->Format = c.format;
    // AddPhone returns the phone it has just added, so a second type can be set on that same item.
    // Both bits then end up on a single TEL line.
    card->AddPhone("+1 555", vpHOME)->SetType(vpVOICE, true);
    card->Name->FamilyName = "M\xC3\xBCller";
    card->Name->GivenName = "J";
    const std::vector<std::string> lines = Lines(card->Text());
    for (const std::string& line : c.lines) EXPECT_EQ(Count(lines, line), 1) << line;
  }
}

// In the 3.0 case the TYPE of a URL is overruled by its position, so the first URL becomes HOME
// although it says WORK. In 4.0 the parameter counts, in either case of letters. An EMAIL without
// a type gets INTERNET, but one with TYPE=WORK,PREF ends up with PREF alone: no default is added
// and WORK leaves no bit.
TEST(VersitCard, TypesReadFromParameters) {
  struct Case {
    std::string version, body;
    TVersitURLSet first_url, second_url;
    TVersitEmailSet email;
  };
  const std::vector<Case> cases = {
      // Below 4.0 the order decides: HOME, then WORK.
      {"3.0", "URL;TYPE=WORK:http://a\r\nURL;TYPE=HOME:http://b\r\nEMAIL:a@b\r\n", 1u << vuHOME,
       1u << vuWORK, 1u << veINTERNET},
      {"4.0", "URL;TYPE=WORK:http://a\r\nURL;TYPE=home:http://b\r\nEMAIL;TYPE=WORK,PREF:A@B\r\n",
       1u << vuWORK, 1u << vuHOME, 1u << vePREF},
      {"2.1", "URL:http://a\r\nURL:http://b\r\nEMAIL;PREF;INTERNET;CHARSET=UTF-8:a@b\r\n",
       1u << vuHOME, 1u << vuWORK, (1u << veINTERNET) | (1u << vePREF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    auto card = LoadCard(Card(c.version, c.body));
    ASSERT_EQ(card->URLs->Count(), 2);
    EXPECT_EQ(card->URLs->GetItem(0)->Types, c.first_url);
    EXPECT_EQ(card->URLs->GetItem(1)->Types, c.second_url);
    ASSERT_EQ(card->Emails->Count(), 1);
    EXPECT_EQ(card->Emails->GetItem(0)->Types, c.email);
    // The 4.0 case reads A@B, so this also checks that addresses are lower-cased on loading. An
    // index past the end, as on the next line, yields an empty string and not a failure.
    EXPECT_EQ(card->GetEmail(0), "a@b");
    EXPECT_EQ(card->GetEmail(1), "");
  }
}

// An ADR has seven components, and a single filled one is enough for it to be written, even if
// that is the post-office box or the extended address. A label is written with the types of its
// address: LABEL:1 Main carries no type when read but comes back as LABEL;TYPE=HOME.
TEST(VersitCard, AddressesAndLabels) {
  struct Case {
    std::string what, body;
    std::vector<std::string> written, absent;
  };
  const std::vector<Case> cases = {
      {"only a post-office box is written back",
       "ADR;TYPE=HOME:PO 7;;;;;;\r\n",
       {"ADR;TYPE=HOME:PO 7;;;;;;"},
       {}},
      {"only an extended address", "ADR:;Floor 3;;;;;\r\n", {"ADR:;Floor 3;;;;;"}, {}},
      {"the label belongs to the first address",
       "ADR;TYPE=HOME:;;1 Main;;;;\r\nADR;TYPE=WORK:;;2 Side;;;;\r\nLABEL:1 Main\r\n",
       {"ADR;TYPE=HOME:;;1 Main;;;;", "LABEL;TYPE=HOME:1 Main", "ADR;TYPE=WORK:;;2 Side;;;;"},
       {"LABEL;TYPE=WORK:1 Main"}},
      {"an empty address is not written", "ADR:;;;;;;\r\n", {}, {"ADR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto card = LoadCard(Card("3.0", c.body));
    const std::vector<std::string> lines = Lines(card->Text());
    for (const std::string& line : c.written) EXPECT_EQ(Count(lines, line), 1) << line;
    for (const std::string& line : c.absent) EXPECT_FALSE(HasLineStarting(lines, line)) << line;
  }
  // An ADR with nothing but separators still creates an address on loading. That gives the LABEL
  // after it something to attach to, and the label is written back although the address has no
  // other content.
  auto labelled = LoadCard(Card("3.0", "ADR:;;;;;;\r\nLABEL:Somewhere\r\n"));
  ASSERT_EQ(labelled->Addresses->Count(), 1);
  EXPECT_EQ(labelled->Addresses->GetItem(0)->Label, "Somewhere");
  EXPECT_EQ(Count(Lines(labelled->Text()), "LABEL:Somewhere"), 1);
  // A LABEL without any ADR is dropped.
  EXPECT_EQ(LoadCard(Card("3.0", "LABEL:x\r\n"))->Addresses->Count(), 0);
}

// Kind and members are fields with two spellings, KIND and MEMBER in 4.0, X-KIND and X-MEMBER in
// 3.0. Members are kept in the e-mail list: the mailto: scheme is removed on loading and put back
// on writing, the address is lower-cased, and CN becomes the name.
TEST(VersitCard, GroupCardsAndKinds) {
  struct Case {
    std::string version, body, member_line;
    bool x_kind_kept;
  };
  for (const Case& c : {Case{"4.0", "KIND:group\r\nMEMBER;CN=Ann:mailto:Ann@Example.com\r\n",
                             "MEMBER;CN=Ann:mailto:ann@example.com", false},
                        Case{"3.0", "X-KIND:GROUP\r\nX-MEMBER;CN=Ann:mailto:ann@example.com\r\n",
                             "X-MEMBER;CN=Ann:mailto:ann@example.com", false}}) {
    SCOPED_TRACE(c.version);
    auto card = LoadCard(Card(c.version, c.body));
    EXPECT_EQ(card->Kind, vkGroup);
    ASSERT_EQ(card->Emails->Count(), 1);
    EXPECT_EQ(card->Emails->GetItem(0)->Address, "ann@example.com");
    EXPECT_EQ(card->Emails->GetItem(0)->Name, "Ann");
    // The modelled X- properties do not stay among the kept ones.
    EXPECT_EQ(card->ExtraItems->Count(), 0);
    const std::vector<std::string> lines = Lines(card->Text());
    EXPECT_EQ(Count(lines, c.member_line), 1);
    // The kind is written in lower case even where GROUP was read. The explicit std::string is
    // needed because two character pointers cannot be joined with +.
    EXPECT_EQ(Count(lines, (c.version == "4.0" ? "KIND" : "X-KIND") + std::string(":group")), 1);
  }
  // Of two X-KIND lines the last counts, at this load and the next ones.
  auto twice = LoadCard(Card("3.0",
                             "X-KIND:org\r\nX-KIND:group\r\nX-SERVER-UID:a\r\n"
                             "X-SERVER-UID:b\r\n"));
  EXPECT_EQ(twice->Kind, vkGroup);
  // The second load shows that the superseded values are gone from the rebuilt text. Had the first
  // X-KIND or X-SERVER-UID been kept as an extra line, it could come after the modelled one and
  // win on the next load.
  auto reloaded = LoadCard(twice->Text());
  EXPECT_EQ(reloaded->Kind, vkGroup);
  EXPECT_EQ(reloaded->ServerUID, "b");
  EXPECT_EQ(reloaded->ExtraItems->Count(), 0);
  // Changing the version between load and save changes the spellings.
  auto card = LoadCard(Card("4.0", "KIND:org\r\n"));
  // The version is consulted when the text is built, so the kind must live in the field and not as
  // the line that was read.
  card->Content->Version = "3.0";
  EXPECT_EQ(Count(Lines(card->Text()), "X-KIND:org"), 1);
}

// The two gender properties number their values the opposite way round: X-WAB-GENDER:1 loads as 2,
// while SEX:1 loads as 1 and is also written as X-WAB-GENDER:2. A gender of 0 means unset and
// produces no line. vcPublic is also what a card without CLASS reports, and CLASS:PUBLIC is not
// written back.
TEST(VersitCard, GenderClassAndSingleValues) {
  struct Case {
    std::string version, body;
    uint32_t gender;
    TVersitClass cls;
    std::vector<std::string> written, absent;
  };
  const std::vector<Case> cases = {
      {"3.0",
       "X-WAB-GENDER:1\r\nCLASS:PUBLIC\r\n",
       2,
       vcPublic,
       {"X-WAB-GENDER:1"},
       {"SEX", "CLASS"}},
      {"4.0",
       "SEX:1\r\nCLASS:PRIVATE\r\n",
       1,
       vcPrivate,
       {"SEX:1", "X-WAB-GENDER:2", "CLASS:PRIVATE"},
       {}},
      {"3.0", "X-WAB-GENDER:0\r\n", 0, vcPublic, {}, {"X-WAB-GENDER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto card = LoadCard(Card(c.version, c.body));
    EXPECT_EQ(card->Gender, c.gender);
    EXPECT_EQ(card->Classification, c.cls);
    const std::vector<std::string> lines = Lines(card->Text());
    for (const std::string& line : c.written) EXPECT_EQ(Count(lines, line), 1) << line;
    for (const std::string& line : c.absent) EXPECT_FALSE(HasLineStarting(lines, line)) << line;
  }
}

TEST(VersitCard, NicknamesGeoAndNotes) {
  auto card = LoadCard(Card("3.0",
                            "NICKNAME:Jim,Jimmie\r\nGEO:37.386013;-122.082932\r\n"
                            "NOTE:a\\, b\\; c\\nd\r\nX-ALT-NOTE;FMTTYPE=TEXT/HTML:<b>x</b>\r\n"));
  EXPECT_EQ(card->NickName, "Jim,Jimmie");
  EXPECT_EQ(card->Geo, "37.386013;-122.082932");
  // The escapes are undone on loading: \, and \; become the bare characters and \n becomes CRLF.
  // Writing reverses this, so the NOTE line comes back exactly as it was read.
  EXPECT_EQ(card->Description, "a, b; c\r\nd");
  EXPECT_EQ(card->HTMLDescription, "<b>x</b>");
  // The commas here separate nicknames, so they are written unescaped and the space after one is
  // dropped. The literal holds one backslash before the r; it is written doubled so that the next
  // load does not take it for an escape.
  card->NickName = "Jim, Jimmie,J\\r";
  const std::vector<std::string> lines = Lines(card->Text());
  for (const char* line : {"NICKNAME:Jim,Jimmie,J\\\\r", "GEO:37.386013;-122.082932",
                           "NOTE:a\\, b\\; c\\nd", "X-ALT-NOTE;FMTTYPE=TEXT/HTML:<b>x</b>"})
    EXPECT_EQ(Count(lines, line), 1) << line;
  // A line end in a value written unescaped cannot start a line of its own.
  card->Geo = "1;2\r\nX-INJECTED:1";
  EXPECT_FALSE(HasLineStarting(Lines(card->Text()), "X-INJECTED"));
}

// An empty birthday means that the date field is unset, not that the property is lost: partial
// dates and VALUE=text are kept as read and written back. Full dates are rewritten without
// hyphens. A REV is also written as DTSTAMP, and LAST-MODIFIED comes back as REV.
TEST(VersitCard, DatesWithAndWithoutYear) {
  struct Case {
    std::string version, body;
    std::string birthday;  // DateText of the field
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"3.0", "BDAY:1996-04-15\r\n", "19960415", {"BDAY:19960415"}},
      {"4.0", "BDAY:--0415\r\nANNIVERSARY:--1231\r\n", "", {"BDAY:--0415", "ANNIVERSARY:--1231"}},
      {"4.0", "BDAY;VALUE=text:circa 1800\r\n", "", {"BDAY;VALUE=text:circa 1800"}},
      {"3.0", "REV:20240102T030405Z\r\n", "", {"REV:20240102T030405Z", "DTSTAMP:20240102T030405Z"}},
      {"3.0", "LAST-MODIFIED:20240102T030405Z\r\n", "", {"REV:20240102T030405Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto card = LoadCard(Card(c.version, c.body));
    EXPECT_EQ(DateText(card->Birthday), c.birthday);
    const std::vector<std::string> lines = Lines(card->Text());
    for (const std::string& line : c.written) EXPECT_EQ(Count(lines, line), 1) << line;
  }
  // A date set in the field replaces the one kept as read.
  auto card = LoadCard(Card("4.0", "BDAY:--0415\r\n"));
  // The kept --0415 has to give way here. If both were written, the card would hold two birthdays
  // and the result would depend on which one a reader takes.
  card->Birthday = ParseDateValue("19800415", vdtDate);
  const std::vector<std::string> lines = Lines(card->Text());
  EXPECT_EQ(Count(lines, "BDAY:19800415"), 1);
  EXPECT_EQ(Count(lines, "BDAY:--0415"), 0);
}

TEST(VersitCard, PhotosInTheirForms) {
  // The explicit length 11 is needed because the data contains zero bytes; a plain literal would
  // end at the first one, after four bytes. The two bytes added afterwards bring it to 13.
  const std::string bytes = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "\x01\x02";
  const std::string b64 = core::EncodeBase64(bytes, "");
  struct Case {
    std::string what, version, body;
    TVersitValue value_type;
    std::string data, mime;
    // Left empty where the exact spelling is not checked. The data and value type must still
    // survive the second load in that case.
    std::string line;  // the PHOTO line written back
  };
  // The missing type of the first case is recognised from the leading bytes FF D8 FF of a JPEG.
  // URIs are written without escaping their comma. In the percent form %FF%D8A gives the bytes FF
  // D8 41, whose four 6-bit groups 63, 61, 33 and 1 are /9hB in Base64. That literal is split in
  // two because the A would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"3.0 binary without TYPE", "3.0", "PHOTO;ENCODING=b:" + b64 + "\r\n", vtBinary, bytes,
       "image/jpeg", "PHOTO;TYPE=image/jpeg;ENCODING=b;VALUE=BINARY:" + b64},
      {"3.0 URI", "3.0", "PHOTO;VALUE=uri:http://example.com/a,b.jpg\r\n", vtURL,
       "http://example.com/a,b.jpg", "", "PHOTO;VALUE=URI:http://example.com/a,b.jpg"},
      {"2.1 URL", "2.1", "PHOTO;VALUE=URL;TYPE=GIF:http://example.com/p.gif\r\n", vtURL,
       "http://example.com/p.gif", "GIF", "PHOTO;VALUE=URL;TYPE=GIF:http://example.com/p.gif"},
      {"URI without VALUE", "3.0", "PHOTO:https://example.com/p\r\n", vtURL,
       "https://example.com/p", "", "PHOTO;VALUE=URI:https://example.com/p"},
      {"4.0 data: URI", "4.0", "PHOTO:data:image/png;base64," + b64 + "\r\n", vtBinary, bytes,
       "image/png", "PHOTO:data:image/png;base64," + b64},
      {"percent data: URI", "4.0", "PHOTO:data:image/x-test,%FF%D8A\r\n", vtBinary,
       "\xFF\xD8"
       "A",
       "image/x-test", "PHOTO:data:image/x-test;base64,/9hB"},
      {"plain Base64 text of 2.1", "2.1", "PHOTO;TYPE=JPEG:" + b64 + "\r\n", vtBinary, bytes,
       "JPEG", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto card = LoadCard(Card(c.version, c.body));
    EXPECT_EQ(card->Photo->ValueType, c.value_type);
    EXPECT_EQ(card->Photo->GetValue(), c.data);
    EXPECT_EQ(card->Photo->MimeType, c.mime);
    const std::string text = card->Text();
    if (!c.line.empty()) {
      EXPECT_EQ(Count(Lines(text), c.line), 1) << text;
    }
    auto again = LoadCard(text);
    EXPECT_EQ(again->Photo->GetValue(), c.data) << text;
    EXPECT_EQ(again->Photo->ValueType, c.value_type);
  }
  // An empty value is no picture, in any form.
  for (const char* body : {"PHOTO;ENCODING=b;TYPE=PNG:\r\n", "PHOTO;VALUE=uri:\r\n"}) {
    SCOPED_TRACE(body);
    auto empty = LoadCard(Card("3.0", body));
    EXPECT_FALSE(empty->Photo->HasData());
    // The TYPE=PNG of the first body is dropped along with the empty value, so no type is left
    // behind without a picture.
    EXPECT_EQ(empty->Photo->MimeType, "");
    EXPECT_FALSE(HasLineStarting(Lines(empty->Text()), "PHOTO"));
  }
  // X-MS-CARDPICTURE wins and is written as PHOTO only.
  auto card =
      LoadCard(Card("3.0", "PHOTO;ENCODING=b:QUJD\r\nX-MS-CARDPICTURE;ENCODING=b:" + b64 + "\r\n"));
  // The PHOTO line decodes to ABC, so finding the longer bytes proves which property supplied the
  // picture. Neither line names a type, so image/jpeg in the rebuilt PHOTO again comes from the
  // data.
  EXPECT_EQ(card->Photo->GetValue(), bytes);
  const std::vector<std::string> lines = Lines(card->Text());
  EXPECT_FALSE(HasLineStarting(lines, "X-MS-CARDPICTURE"));
  EXPECT_EQ(Count(lines, "PHOTO;TYPE=image/jpeg;ENCODING=b;VALUE=BINARY:" + b64), 1);
}

TEST(VersitCard, KeysKeepTheirForm) {
  // The length is given because the ninth byte is zero and would otherwise end the string early.
  const std::string binary("\x30\x82\x01\x0A\x02\x82\x01\x01\x00\xC3", 10);
  struct Case {
    std::string what, version, body, key, line;
  };
  const std::vector<Case> cases = {
      {"binary in 3.0", "3.0", "KEY;ENCODING=b:" + core::EncodeBase64(binary, "") + "\r\n", binary,
       "KEY;ENCODING=b;VALUE=BINARY:" + core::EncodeBase64(binary, "")},
      {"binary as data: URI in 4.0", "4.0",
       "KEY:data:application/pgp-keys;base64," + core::EncodeBase64(binary, "") + "\r\n", binary,
       "KEY:data:application/octet-stream;base64," + core::EncodeBase64(binary, "")},
      {"URI in 3.0", "3.0", "KEY;VALUE=uri:https://example.com/k.asc\r\n",
       "https://example.com/k.asc", "KEY;VALUE=URI:https://example.com/k.asc"},
      {"URI in 4.0", "4.0", "KEY:https://example.com/k.asc\r\n", "https://example.com/k.asc",
       "KEY:https://example.com/k.asc"},
      {"text key", "3.0", "KEY:-----BEGIN PGP-----\\nabc\r\n", "-----BEGIN PGP-----\r\nabc",
       "KEY:-----BEGIN PGP-----\\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto card = LoadCard(Card(c.version, c.body));
    // Key is one string whether it holds decoded bytes, a URI or text, and the rebuilt line must
    // still use the matching form. The media type of a data: URI is not kept: application/pgp-keys
    // comes back as application/octet-stream. In the text key \n becomes CRLF in the field and \n
    // again on writing.
    EXPECT_EQ(card->Key, c.key);
    const std::string text = card->Text();
    EXPECT_EQ(Count(Lines(text), c.line), 1) << text;
    EXPECT_EQ(LoadCard(text)->Key, c.key);
  }
}

// Kept values are written as read, including separators and escapes such as the \, in SOURCE. Two
// things do change: the group prefix item1 is written in upper case, and TEL loses PREF=1 while
// its unknown X-SIDE parameter stays.
TEST(VersitCard, KeptPropertiesSurviveARebuild) {
  auto card = LoadCard(
      Card("3.0",
           "RELATED;TYPE=friend:urn:uuid:f81d4fae\r\nLANG;PREF=1:fr\r\nTZ;VALUE=text:-05:00\r\n"
           "item1.X-ABLABEL:_$!<Other>!$_\r\nitem1.X-ABADR;X-P=a:us\r\nX-STRUCT:a;b,c\r\n"
           "TEL;X-SIDE=1;PREF=1:+1 555\r\nSOURCE:ldap://ldap.example.com/cn=Babs\\, Jensen\r\n"));
  const std::vector<std::string> lines = Lines(card->Text());
  for (const char* line :
       {"RELATED;TYPE=friend:urn:uuid:f81d4fae", "LANG;PREF=1:fr", "TZ;VALUE=text:-05:00",
        "ITEM1.X-ABLABEL:_$!<Other>!$_", "ITEM1.X-ABADR;X-P=a:us", "X-STRUCT:a;b,c",
        "TEL;X-SIDE=1:+1 555", "SOURCE:ldap://ldap.example.com/cn=Babs\\, Jensen"})
    EXPECT_EQ(Count(lines, line), 1) << line;
}

TEST(VersitCard, ReusedCardKeepsNothingOfTheFirst) {
  auto card = LoadCard(Card("3.0",
                            "FN:First\r\nPHOTO;ENCODING=b;TYPE=PNG:QUJD\r\nTEL:1\r\n"
                            "ORG:Org;Unit\r\nLOGO;VALUE=uri:http://x/l.png\r\nX-A:1\r\n"));
  // Makes sure that the first load really filled the photo (QUJD is Base64 for ABC); otherwise the
  // checks for an empty one below would prove nothing.
  ASSERT_EQ(card->Photo->GetValue(), "ABC");
  // Loads into the same object, so anything the second card does not mention has to be reset by
  // the load itself. The nested logo of the organization is included in that.
  card->LoadFromString(Card("3.0", "FN:Second\r\n"));
  EXPECT_EQ(card->FormattedName, "Second");
  EXPECT_FALSE(card->Photo->HasData());
  EXPECT_EQ(card->Photo->MimeType, "");
  EXPECT_FALSE(card->Organization->Logo->HasData());
  EXPECT_EQ(card->Phones->Count(), 0);
  const std::vector<std::string> lines = Lines(card->Text());
  for (const char* name : {"PHOTO", "LOGO", "TEL", "ORG", "X-A"})
    EXPECT_FALSE(HasLineStarting(lines, name)) << name;

  // Clear resets every field but the categories.
  auto cleared = LoadCard(Card("3.0",
                               "FN:F\r\nCATEGORIES:a,b\r\nPHOTO;ENCODING=b:QUJD\r\n"
                               "EMAIL:a@b\r\nBDAY:19900101\r\nKIND:org\r\n"));
  cleared->Clear(false);
  EXPECT_EQ(cleared->FormattedName, "");
  EXPECT_EQ(cleared->Categories, "a,b");
  EXPECT_FALSE(cleared->Photo->HasData());
  // vtURL is the value type of an empty photo. The loaded picture was binary, so this shows that
  // the type is reset together with the data.
  EXPECT_EQ(cleared->Photo->ValueType, vtURL);
  EXPECT_EQ(cleared->Emails->Count(), 0);
  EXPECT_EQ(cleared->Birthday, 0);
}

TEST(VersitCard, Operations) {
  auto card = core::MakeRef<TvCard>();
  card->AddPhone("1", vpHOME);
  card->AddPhone("2", vpWORK)->SetType(vpFAX, true);
  card->AddPhone("3", vpNone);
  // vpNone stands for no types at all, so it must give an empty set and not be used as a bit
  // position.
  EXPECT_EQ(card->Phones->GetItem(2)->Types, 0u);
  EXPECT_EQ(card->GetPhone(1u << vpWORK, 0), "2");
  // Phone 2 is the one WORK number but also has FAX, which the second mask excludes. A required
  // mask of 0, as on the next line, accepts any types, so the first phone without HOME is
  // returned.
  EXPECT_EQ(card->GetPhone(1u << vpWORK, 1u << vpFAX), "");
  EXPECT_EQ(card->GetPhone(0, 1u << vpHOME), "2");
  card->AddIM("xmpp:a", vimWORK);
  card->AddIM("xmpp:b", vimHOME);
  EXPECT_EQ(card->GetIM(vimHOME), "xmpp:b");
  // vimNone asks for no particular type and gives the first entry in the list, whereas a type that
  // no entry has gives an empty string.
  EXPECT_EQ(card->GetIM(vimNone), "xmpp:a");
  EXPECT_EQ(card->GetIM(vimMOBILE), "");
  card->AddURL("http://u", vuWORK);
  EXPECT_EQ(card->GetURL(vuWORK), "http://u");
  EXPECT_EQ(card->GetURL(vuHOME), "");
  // No address exists yet, so GetAddress creates one of the requested type. Asking again must
  // return that same object, which the pointer comparison and the count of 1 confirm; calling it
  // can therefore change the card.
  TvCardAddress* home = card->GetAddress(vcHOME);
  EXPECT_TRUE(home->HasType(vcHOME));
  EXPECT_EQ(card->GetAddress(vcHOME), home);
  EXPECT_EQ(card->Addresses->Count(), 1);
  card->AddEmail("a@b", veINTERNET);
  card->ClearEmails();
  EXPECT_EQ(card->Emails->Count(), 0);
  auto org = core::MakeRef<TvCardOrg>();
  org->Name = "O";
  // The plain pointer is taken before the move, because org gives up its reference in the call and
  // could not be compared afterwards.
  TvCardOrg* raw = org.get();
  card->SetOrganization(std::move(org));
  EXPECT_EQ(card->Organization.get(), raw);
  // Here the argument is the card's own reference. Releasing the old organization before taking
  // hold of the new one would destroy the object being set, so its name must still be readable
  // afterwards.
  card->SetOrganization(card->Organization);
  EXPECT_EQ(card->Organization->Name, "O");
}

TEST(VersitCard, ManyCardsFromOneReader) {
  // The input opens with blank and space-only lines, and another line end follows each fixture, so
  // the reader has to skip empty lines both before the first block and between blocks.
  std::string text = "\r\n  \r\n";
  for (const quilltest::CardFixture& fixture : quilltest::CardFixtures())
    text += fixture.text + "\r\n";
  text += "begin:vnote\r\nBODY:x\r\nEND:VNOTE\r\n";
  auto stream = streams::TStreamTools::StringToStream(text);
  // The reader works on the stream through a plain pointer, so the stream has to outlive it.
  // Declaring the stream first ensures that, as locals are destroyed in reverse order.
  streams::TStreamReader reader(stream.get(), false);
  std::vector<std::string> names;
  auto card = core::MakeRef<TvCard>();
  while (card->LoadNextObject(reader, "VCARD")) names.push_back(card->FormattedName);
  // One card object is reused for all the blocks, so each name is copied into the list before the
  // next load replaces it. The loop ends at the note, because its type is not VCARD.
  EXPECT_EQ(names, (std::vector<std::string>{"Simon Perreault", "Frank Dawson", "Tim Howes",
                                             "Mr. John M. Smith, Esq."}));
  // The note is left for a reader of notes, its BEGIN line unread.
  EXPECT_EQ(TXVersitParser::PeekObjectType(reader), "VNOTE");
  auto note = core::MakeRef<TvNote>();
  // Block types are matched without regard to case: the input says begin:vnote, the peek reports
  // VNOTE and the request here is vnote.
  EXPECT_TRUE(note->LoadNextObject(reader, "vnote"));
  EXPECT_EQ(note->Description, "x");
  // At the end of the input the peek gives an empty string, the same answer as for a line that
  // begins no block, so the two cannot be told apart by it.
  EXPECT_EQ(TXVersitParser::PeekObjectType(reader), "");
  EXPECT_FALSE(card->LoadNextObject(reader, "VCARD"));

  // A line that begins no block stops the reading.
  auto other = streams::TStreamTools::StringToStream("VERSION:3.0\r\nBEGIN:VCARD\r\nEND:VCARD\r\n");
  streams::TStreamReader other_reader(other.get(), false);
  EXPECT_EQ(TXVersitParser::PeekObjectType(other_reader), "");
  // The stray VERSION line is not skipped in search of a later BEGIN, so the complete card behind
  // it is not loaded.
  EXPECT_FALSE(card->LoadNextObject(other_reader, "VCARD"));
}

}  // namespace
