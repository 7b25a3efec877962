// Versit text through format strings: the generic XML form both ways, its
// property filter and attachment ids, time attributes, and the XML item
// dialects. Every generic XML document written is checked with xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "streams/XMLObject.h"
#include "tests/versit/VersitCalendarFixtures.h"
#include "tests/versit/VersitCardFixtures.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;

const char* const kEventWithAttachment =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//quill//test//EN\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:a1\r\n"
    "DTSTART:20260601T100000Z\r\n"
    "SUMMARY:Review\r\n"
    "ATTACH;ENCODING=BASE64;VALUE=BINARY;FMTTYPE=text/plain:SGVsbG8gd29ybGQ=\r\n"
    "ATTACH:https://example.org/a.txt\r\n"
    "DTEND:20260601T110000Z\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

class VersitConvertFormat : public ::testing::Test {
 protected:
  void TearDown() override { xmlitemtest::ExpectWellFormed(written_); }
  std::string Xml(std::string_view Text, std::string_view Format,
                  const TvTimeZone* Zone = nullptr) {
    std::string Out = ConvertFormat(Text, Format, Zone);
    written_.push_back(Out);
    return Out;
  }
  std::vector<std::string> written_;
};

TEST_F(VersitConvertFormat, GenericFormCarriesHeadersPropertiesAndParameters) {
  const std::string Out = Xml(kEventWithAttachment, "xml");
  EXPECT_EQ(Out.find("<?xml"), std::string::npos);
  EXPECT_NE(Out.find("<VCALENDAR>"), std::string::npos) << Out;
  EXPECT_LT(Out.find("<PRODID>"), Out.find("<VERSION>"));
  EXPECT_NE(Out.find("<VEVENT>"), std::string::npos) << Out;
  EXPECT_NE(Out.find("<SUMMARY>Review</SUMMARY>"), std::string::npos) << Out;
  EXPECT_NE(Out.find("FMTTYPE=\"text/plain\""), std::string::npos) << Out;
  EXPECT_NE(Out.find("SGVsbG8gd29ybGQ=&#13;&#10;</ATTACH>"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\r\n"), std::string::npos);
}

// The format name is case-blind and trimmed; parameters follow ';'.
TEST_F(VersitConvertFormat, FilterIsExactCaseBlindListMembership) {
  struct Case {
    const char* format_spec;
    bool summary_kept;
    bool dtend_kept;
  } const cases[] = {
      {"xml", true, true},
      {" XML ;filter=SUMMARY", false, true},
      {"xml;filter=summary,dtend", false, false},
      {"xml;FILTER=XSUMMARY", true, true},    // a longer name does not match
      {"xml;filter=SUMMAR", true, true},      // nor a shorter one
      {"xml;filter=%53UMMARY", false, true},  // the value is URL-decoded
  };
  for (const Case& c : cases) {
    const std::string Out = Xml(kEventWithAttachment, c.format_spec);
    EXPECT_EQ(Out.find("<SUMMARY>") != std::string::npos, c.summary_kept) << c.format_spec;
    EXPECT_EQ(Out.find("<DTEND") != std::string::npos, c.dtend_kept) << c.format_spec;
  }
}

TEST_F(VersitConvertFormat, FilteredAttachmentsLeaveIdsThatFindTheirData) {
  const std::string Out = Xml(kEventWithAttachment, "xml;filter=ATTACH");
  // The event is the first property of the calendar, the inline attachment
  // the fourth of the event.
  EXPECT_NE(Out.find("<ATTACH NV_ATTACH_ID=\"_0_3\" NV_ATTACH_SIZE=\"11\" VALUE=\"BINARY\""),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("<ATTACH NV_ATTACH_ID=\"_0_4\"/>"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("SGVsbG8"), std::string::npos) << Out;

  struct Case {
    const char* id;
    const char* data;
  } const cases[] = {
      {"_0_3", "SGVsbG8gd29ybGQ="},
      {"_0_4", "aHR0cHM6Ly9leGFtcGxlLm9yZy9hLnR4dA=="},
      {"_0_2", ""},  // not an attachment
      {"_3", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindAttachmentData(kEventWithAttachment, c.id), c.data) << c.id;
  }
  EXPECT_EQ(FindAttachmentData("", "_0_3"), "");
}

TEST_F(VersitConvertFormat, InvalidXMLNamesAreLeftOut) {
  const std::string Out =
      Xml("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n1X:bad\r\nNOTE:kept\r\nEND:VCARD\r\n", "xml");
  EXPECT_EQ(Out.find("bad"), std::string::npos) << Out;
  EXPECT_NE(Out.find("<NOTE>kept</NOTE>"), std::string::npos) << Out;
}

TEST_F(VersitConvertFormat, TimeAttributesGiveTheUTCInstantAndTheZoneTime) {
  // 10:00Z is Unix 1780308000.
  const std::string Out = Xml(kEventWithAttachment, "xml");
  EXPECT_NE(Out.find("X-UNIXTIME=\"1780308000\""), std::string::npos) << Out;
  EXPECT_NE(Out.find("X-UNIXTIME=\"1780311600\""), std::string::npos) << Out;
  EXPECT_EQ(Out.find("X-LOCALTIME"), std::string::npos) << Out;

  // UTC+2 all year (June: summer time of central Europe).
  TIME_ZONE_INFORMATION Info{};
  Info.Bias = -120;
  core::Ref<TvTimeZone> Zone = TimeZoneInfoToVTimeZone(Info);
  const std::string Local = Xml(kEventWithAttachment, "xml", Zone.get());
  EXPECT_NE(Local.find("X-LOCALTIME=\"20260601T120000\""), std::string::npos) << Local;

  const std::string Floating =
      Xml("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20260601T100000\r\n"
          "END:VEVENT\r\nEND:VCALENDAR\r\n",
          "xml");
  EXPECT_EQ(Floating.find("X-UNIXTIME"), std::string::npos) << Floating;
}

TEST_F(VersitConvertFormat, GenericFormReadsBackToTheSameObject) {
  const std::string Out = Xml(kEventWithAttachment, "xml");
  const std::string Back = ConvertFormat(Out, "");
  core::Ref<TvCalendar> Original = core::MakeRef<TvCalendar>();
  Original->LoadFromString(kEventWithAttachment);
  core::Ref<TvCalendar> Read = core::MakeRef<TvCalendar>();
  Read->LoadFromString(Back);
  ASSERT_NE(Read->FirstObject(), nullptr) << Back;
  EXPECT_EQ(Read->FirstObject()->Summary, "Review");
  EXPECT_EQ(Read->FirstObject()->UID, "a1");
  EXPECT_EQ(Read->FirstObject()->DTStart, Original->FirstObject()->DTStart);
  EXPECT_NE(Back.find("FMTTYPE=text/plain"), std::string::npos) << Back;
}

TEST_F(VersitConvertFormat, OtherNamesAndBadInput) {
  EXPECT_EQ(ConvertFormat(kEventWithAttachment, "json"), "");
  EXPECT_EQ(ConvertFormat("", "xml"), "");
  EXPECT_EQ(ConvertFormat("", ""), "");
  EXPECT_EQ(ConvertFormat("<a/>", ""), "BEGIN:a\r\nEND:a\r\n");
  EXPECT_THROW(ConvertFormat("BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n", ""), core::Exception);
}

TEST_F(VersitConvertFormat, ItemDialectsTakeTheOptionsNumber) {
  core::Ref<TvCalendar> Calendar = core::MakeRef<TvCalendar>();
  Calendar->LoadFromString(kEventWithAttachment);
  EXPECT_EQ(ConvertFormat(kEventWithAttachment, "EAS=8;filter=SUMMARY"),
            VCalendarObjectToXML(*Calendar, true, 8));
  const char* const Card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nN:Lee;Ann\r\nEND:VCARD\r\n";
  core::Ref<TvCard> Parsed = core::MakeRef<TvCard>();
  Parsed->LoadFromString(Card);
  EXPECT_EQ(ConvertFormat(Card, "sif=$0"), VCardToXML(*Parsed, false, 0));
}

}  // namespace

namespace {

// A chain of Depth objects L0 .. L(Depth-1), the innermost holding an
// attachment; each object's nested object is its first property.
std::string NestedChain(int Depth) {
  std::string Text;
  for (int i = 0; i < Depth; ++i) Text += "BEGIN:L" + std::to_string(i) + "\r\n";
  Text += "ATTACH:deep\r\n";
  for (int i = Depth - 1; i >= 0; --i) Text += "END:L" + std::to_string(i) + "\r\n";
  return Text;
}

std::string ChainId(int Depth) {
  std::string Id;
  for (int i = 1; i < Depth; ++i) Id += "_0";
  return Id + "_0";
}

TEST_F(VersitConvertFormat, NestingIsBoundedAtTheCodecsDepth) {
  struct Case {
    int depth;
    bool found;
  } const cases[] = {{2, true}, {10, true}, {32, true}, {33, false}, {40, false}};
  for (const Case& c : cases) {
    const std::string Text = NestedChain(c.depth);
    EXPECT_EQ(FindAttachmentData(Text, ChainId(c.depth)), c.found ? "ZGVlcA==" : "") << c.depth;
    const std::string Out = Xml(Text, "xml");
    // Within the bound the innermost object is an element; past it the
    // object at the bound is a plain element holding its text.
    EXPECT_EQ(Out.find("<ATTACH>deep</ATTACH>") != std::string::npos, c.depth <= 32) << c.depth;
    EXPECT_EQ(Out.find("<L32>BEGIN:L32") != std::string::npos, c.depth > 32) << c.depth;
    EXPECT_EQ(Out.find("<L33>"), std::string::npos) << c.depth;
    // The generic form reads back; objects below the bound are not written.
    const std::string Back = ConvertFormat(Out, "");
    EXPECT_EQ(Back.find("BEGIN:L0"), 0u) << c.depth;
    EXPECT_EQ(Back.find("BEGIN:L32\r\n"), std::string::npos) << c.depth;
  }
}

TEST_F(VersitConvertFormat, DeepXMLElementsAreLeftOutOfTheVersitText) {
  std::string Xml;
  for (int i = 0; i < 40; ++i) Xml += "<L" + std::to_string(i) + "><P>v</P>";
  for (int i = 39; i >= 0; --i) Xml += "</L" + std::to_string(i) + ">";
  const std::string Text = ConvertFormat(Xml, "");
  EXPECT_EQ(Text.find("BEGIN:L0\r\nP:v\r\nBEGIN:L1\r\n"), 0u) << Text;
  EXPECT_NE(Text.find("BEGIN:L31\r\nP:v\r\nEND:L31\r\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("L32"), std::string::npos) << Text;
}

TEST_F(VersitConvertFormat, ZonedTimesGetTheirUTCInstant) {
  const char* const Text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Plus2\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0200\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nDTSTART;TZID=Plus2:20260601T120000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::string Out = Xml(Text, "xml");
  EXPECT_NE(Out.find("X-UNIXTIME=\"1780308000\""), std::string::npos) << Out;
}

}  // namespace

namespace {

// Versit text through the generic XML form and back: what the typed objects
// model survives.
TEST_F(VersitConvertFormat, PublishedCardsSurviveTheGenericForm) {
  for (const quilltest::CardFixture& fixture : quilltest::CardFixtures()) {
    auto original = quilltest::LoadCard(fixture.text);
    const std::string back = ConvertFormat(Xml(fixture.text, "xml"), "");
    auto read = quilltest::LoadCard(back);
    EXPECT_EQ(quilltest::CardFields(*read), quilltest::CardFields(*original))
        << fixture.name << "\n"
        << back;
  }
}

TEST_F(VersitConvertFormat, PublishedCalendarsSurviveTheGenericForm) {
  std::vector<calfixture::Fixture> all = calfixture::StandardExamples();
  all.push_back({"legacy", calfixture::LegacyCalendar()});
  all.push_back({"zoned", calfixture::Calendar(calfixture::PragueZone() +
                                               "BEGIN:VEVENT\nUID:z1\n"
                                               "DTSTART;TZID=Europe/Prague:20260601T120000\n"
                                               "DTEND;TZID=Europe/Prague:20260601T130000\n"
                                               "END:VEVENT\n")});
  for (const calfixture::Fixture& fixture : all) {
    auto original = core::MakeRef<TvCalendar>();
    original->LoadFromString(fixture.Text);
    const std::string back = ConvertFormat(Xml(fixture.Text, "xml"), "");
    auto read = core::MakeRef<TvCalendar>();
    read->LoadFromString(back);
    EXPECT_EQ(calfixture::Describe(*read), calfixture::Describe(*original)) << fixture.Name << "\n"
                                                                            << back;
  }
}

// The options number is decimal or '$'-hexadecimal, 32 bits; anything else
// counts as 0.
TEST_F(VersitConvertFormat, OptionsNumberIsDecimalOrHexadecimal) {
  const std::string Text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:o1\r\n"
      "DTSTART:20260601T100000Z\r\nDTEND:20260601T110000Z\r\nSUMMARY:Budget\r\n"
      "DESCRIPTION:Line one\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  struct FixedClock {
    FixedClock() {
      SetVersitClock([] { return core::TDateTime(46174.5); });
    }
    ~FixedClock() { SetVersitClock(nullptr); }
  } const Clock;
  auto Expected = [&](uint32_t Options) {
    auto Calendar = core::MakeRef<TvCalendar>();
    Calendar->LoadFromString(Text);
    return VCalendarObjectToXML(*Calendar, true, Options);
  };
  ASSERT_NE(Expected(xoBodyElement), Expected(0));  // the number shows in the output
  struct Case {
    const char* format;
    uint32_t options;
  } const cases[] = {
      {"eas=8", xoBodyElement},
      {"eas=$8", xoBodyElement},
      {"eas = $0008 ;filter=X", xoBodyElement},
      {"eas=$2008", xoBodyElement | xoHTMLBody},
      {"eas=$ffffffff", 0xFFFFFFFF},
      {"eas=4294967295", 0xFFFFFFFF},
      {"eas=$100000008", 0},  // past 32 bits: not its low bits
      {"eas=4294967304", 0},
      {"eas=$8G", 0},
      {"eas=$", 0},
      {"eas=-8", 0},
      {"eas=", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertFormat(Text, c.format), Expected(c.options)) << c.format;
}

// Property lines through the generic form and back: list separators reach
// the reader, repeated and bare parameters become one attribute.
TEST_F(VersitConvertFormat, PartsAndParametersKeepTheirShape) {
  struct Case {
    const char* line;
    const char* element;  // in the generic form
    const char* back;     // the line read back
  } const cases[] = {
      {"N:Lee;Ann;;Dr.;", "<N>Lee;Ann;;Dr.;</N>", "N:Lee;Ann;;Dr.;"},
      {"ADR;TYPE=WORK:;;1 Main St;Town;;12345;US", "<ADR TYPE=\"WORK\">;;1 Main St;Town;;12345;US",
       "ADR;TYPE=WORK:;;1 Main St;Town;;12345;US"},
      {"NOTE:a\\, b\\; c\\\\d\\ne", "<NOTE>a, b; c\\d&#13;&#10;e</NOTE>", "NOTE:a, b; c\\\\d\\ne"},
      {"TEL;TYPE=WORK;TYPE=VOICE:+1 555", "<TEL TYPE=\"WORK,VOICE\">",
       "TEL;TYPE=\"WORK,VOICE\":+1 555"},
      {"TEL;WORK;VOICE;X-A=1:+1 555", "<TEL TYPE=\"WORK,VOICE\" X-A=\"1\">",
       "TEL;TYPE=\"WORK,VOICE\";X-A=1:+1 555"},
      {"X-C;X-P=1;X-P=2:v", "<X-C X-P=\"1,2\">v</X-C>", "X-C;X-P=\"1,2\":v"},
  };
  for (const Case& c : cases) {
    const std::string Text =
        std::string("BEGIN:VCARD\r\nVERSION:3.0\r\n") + c.line + "\r\nEND:VCARD\r\n";
    const std::string Out = Xml(Text, "xml");
    EXPECT_NE(Out.find(c.element), std::string::npos) << c.line << "\n" << Out;
    const std::string Back = ConvertFormat(Out, "");
    EXPECT_NE(Back.find(std::string("\r\n") + c.back + "\r\n"), std::string::npos) << c.line << "\n"
                                                                                   << Back;
  }
  // The typed reader sees the parts and both types.
  auto Card = quilltest::LoadCard(ConvertFormat(
      Xml("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nTEL;WORK;FAX:+1 555\r\nEND:VCARD\r\n", "xml"),
      ""));
  EXPECT_EQ(Card->Name->FamilyName, "Lee");
  EXPECT_EQ(Card->Name->GivenName, "Ann");
  ASSERT_EQ(Card->Phones->Count(), 1);
  EXPECT_TRUE(Card->Phones->GetItem(0)->HasType(vpWORK));
  EXPECT_TRUE(Card->Phones->GetItem(0)->HasType(vpFAX));
}

// Versit text written from the generic form carries the time attributes as
// parameters; its generic form again holds each attribute once, with the
// value computed anew, and the text is then stable.
TEST_F(VersitConvertFormat, GenericFormOfItsOwnVersitTextIsStable) {
  const std::string Once = ConvertFormat(Xml(kEventWithAttachment, "xml"), "");
  EXPECT_NE(Once.find("DTSTART;X-UNIXTIME=1780308000:"), std::string::npos) << Once;
  const std::string Again = Xml(Once, "xml");
  EXPECT_EQ(Again.find("X-UNIXTIME", Again.find("X-UNIXTIME") + 1),
            Again.find("X-UNIXTIME", Again.find("<DTEND")))
      << Again;
  EXPECT_EQ(ConvertFormat(Again, ""), Once);
  // A parameter that claims another instant is replaced.
  std::string Claimed = Once;
  Claimed.replace(Claimed.find("X-UNIXTIME=1780308000"), 21, "X-UNIXTIME=1");
  EXPECT_NE(Xml(Claimed, "xml").find("X-UNIXTIME=\"1780308000\""), std::string::npos);
}

// A versit line without a name has no element, lines outside a block no
// root element, and text between elements is no property.
TEST_F(VersitConvertFormat, NamelessLinesAndStrayTextAreLeftOut) {
  const std::string Out =
      Xml("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n:orphan\r\nNOTE:n\r\nEND:VCARD\r\n", "xml");
  EXPECT_EQ(Out.find("orphan"), std::string::npos) << Out;
  EXPECT_NE(Out.find("<NOTE>n</NOTE>"), std::string::npos) << Out;
  // Lines outside any block are no object at all.
  EXPECT_EQ(ConvertFormat("VERSION:2.1\r\nFN:Ann\r\nNOTE:n\r\n", "xml"), "");
  struct Case {
    const char* xml;
    const char* versit;
  } const cases[] = {
      {"<VCARD>stray<FN>Ann</FN> more </VCARD>", "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"},
      {"<VCALENDAR><VEVENT>x<SUMMARY>s</SUMMARY></VEVENT>y</VCALENDAR>",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:s\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertFormat(c.xml, ""), c.versit) << c.xml;
}

// Names that are no UTF-8 cannot be written into a document that is XML;
// their properties are left out like those of other invalid names.
TEST_F(VersitConvertFormat, NamesThatAreNoUTF8AreLeftOut) {
  const std::string Out =
      Xml("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\n\xFF\xFENOTE:bad\r\nTEL;X-\xC3=1:bad\r\n"
          "NOTE:kept\r\nEND:VCARD\r\n",
          "xml");
  EXPECT_EQ(Out.find("bad"), std::string::npos) << Out;
  EXPECT_NE(Out.find("<NOTE>kept</NOTE>"), std::string::npos) << Out;
  EXPECT_EQ(ConvertFormat("BEGIN:\xFFV\r\nNOTE:n\r\nEND:\xFFV\r\n", "xml"), "");
}

// 8-bit text that names no charset is no UTF-8; the document holds it as
// Latin-1 characters, so it stays XML and keeps every byte.
TEST_F(VersitConvertFormat, ValuesThatAreNoUTF8AreReadAsLatin1) {
  const std::string Out =
      Xml("BEGIN:VCARD\r\nVERSION:2.1\r\nPRODID:P\xF6\r\nFN:Jos\xE9\r\nTEL;X-P=\xE4:1\r\n"
          "NOTE:caf\xC3\xA9 stays\r\nEND:VCARD\r\n",
          "xml");
  EXPECT_NE(Out.find("<FN>Jos\xC3\xA9</FN>"), std::string::npos) << Out;
  EXPECT_NE(Out.find("<PRODID>P\xC3\xB6</PRODID>"), std::string::npos) << Out;
  EXPECT_NE(Out.find("X-P=\"\xC3\xA4\""), std::string::npos) << Out;
  EXPECT_NE(Out.find("<NOTE>caf\xC3\xA9 stays</NOTE>"), std::string::npos) << Out;
}

}  // namespace
