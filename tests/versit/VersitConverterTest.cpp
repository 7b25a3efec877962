// The class facade of the versit conversions: what it adds (no callback
// data for notes, the organizer cut, both zone readers alike, unknown format
// names), and one call per family of routines showing that each method
// reaches its routine with the arguments unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "tests/versit/VersitXmlTestSupport.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitRecurrenceUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using TC = TVersitConverter;

// Runs conversions through the facade alias TC and compares them with the free routines of the
// same library or with hand-written results. The tests share one fixture, which installs this
// clock, standing at 1 June 2026, 10:30, before a test body and removes it afterwards. Small
// loaders build fresh calendars, cards and notes from shared samples, so a conversion that writes
// to its target cannot disturb a later one. The last test runs one function per family twice,
// directly and then through the facade, and compares the strings each run collects.
core::TDateTime FixedClock() {
  return xmlitemtest::At(2026, 6, 1, 10, 30);
}

// gtest builds a new fixture for each TEST_F, so the clock is set again for each body. With the
// time held still, a text that carries the current time cannot differ between two conversions
// merely because a second passed between them.
class VersitConverter : public ::testing::Test {
 protected:
  void SetUp() override { SetVersitClock(&FixedClock); }
  // gtest calls TearDown even when an ASSERT has ended the body early, so the clock does not stay
  // installed for tests outside this fixture.
  void TearDown() override { SetVersitClock(nullptr); }
};

// The order of the lines matters: ATTACH is the sixth property of the first event, position 5
// counted from zero, and the last test looks it up as "_0_5". A property added before it would
// shift that key.
const char* const kCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quill//test//EN\r\n"
    "BEGIN:VEVENT\r\nUID:f1\r\nDTSTART:20260601T100000Z\r\nDTEND:20260601T110000Z\r\n"
    "SUMMARY:Planning\r\nDESCRIPTION:Agenda\r\n"
    "ATTACH;ENCODING=BASE64;VALUE=BINARY:SGVsbG8=\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

const char* const kCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
    "EMAIL;TYPE=INTERNET:ann@example.org\r\nTEL;TYPE=WORK:+1 555 0100\r\n"
    "ADR;TYPE=WORK:;;1 Main St;Springfield;;12345;US\r\nEND:VCARD\r\n";

// Each call parses the text again. The recurrence row changes the event it loads, so its second
// run needs a new calendar and not the one already moved.
core::Ref<TvCalendar> LoadCalendar(const std::string& Text) {
  auto calendar = core::MakeRef<TvCalendar>();
  calendar->LoadFromString(Text);
  return calendar;
}

core::Ref<TvCard> LoadCard(const std::string& Text) {
  auto card = core::MakeRef<TvCard>();
  card->LoadFromString(Text);
  return card;
}

core::Ref<TvNote> SampleNote() {
  auto note = core::MakeRef<TvNote>();
  note->Summary = "Shopping";
  // The ampersand must be escaped in XML and turned back on reading, so a round trip of this note
  // covers more than plain letters.
  note->Description = "milk & bread";
  note->Categories = "Home";
  return note;
}

// UTC+1 with summer time from the last Sunday of March to the last of
// October.
TIME_ZONE_INFORMATION CentralEurope() {
  TIME_ZONE_INFORMATION info{};
  // Bias is in minutes and is added to local time to get UTC, so UTC+1 is -60. The daylight bias
  // is added on top: -60 + -60 = -120, which is UTC+2 in summer.
  info.Bias = -60;
  const char* name = "Central Europe";
  // The names are arrays of 16-bit characters, so the text is copied one character at a time. The
  // zeroed structure supplies the terminator that the loop does not copy.
  for (int k = 0; name[k]; ++k) info.StandardName[k] = info.DaylightName[k] = char16_t(name[k]);
  // The fields run year, month, weekday, day, hour. Year 0 marks a yearly rule, weekday 0 is
  // Sunday and day 5 means the last such day of the month, here October at 3:00.
  info.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
  info.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  info.DaylightBias = -60;
  return info;
}

TEST_F(VersitConverter, NotesGoOutWithoutCallbackData) {
  auto note = SampleNote();
  // The routine itself writes the flag when it is given data; the facade
  // gives none, whatever the options.
  TReminderCallbackData data;
  data.UserIsCreator = true;
  // This direct call shows that the flag does appear once data is passed. Without it, the absence
  // checks below would also pass if the flag were never written at all.
  ASSERT_NE(VNoteToXML(*note, true, xoPlainItem, &data).find("UserIsCreator"), std::string::npos);
  for (const uint32_t options : {0u, uint32_t(xoPlainItem), uint32_t(xoPlainItem | xoNoteAsEvent),
                                 uint32_t(xoPlainItem | xoNoteAsTask)}) {
    for (const bool eas : {true, false}) {
      const std::string xml = TC::VNoteToXML(*note, eas, options);
      // The summary must be present, or an empty result would satisfy the absence check on the
      // next line.
      EXPECT_NE(xml.find("Shopping"), std::string::npos) << options << eas;
      EXPECT_EQ(xml.find("UserIsCreator"), std::string::npos) << options << eas << xml;
    }
  }
}

TEST_F(VersitConverter, BothBase64ReadersGiveTheSameZone) {
  // The zone has to be in place before the local record is taken below, because the empty-text
  // case compares against that record. Where the zone file is not installed, no name is passed.
  xmlitemtest::ZoneScope zone(xmlitemtest::HaveZoneFile("America/New_York")
                                  ? std::optional<std::string>("America/New_York")
                                  : std::nullopt);
  TIME_ZONE_INFORMATION fixed{};
  // -330 minutes is UTC+5:30. The transition dates stay zero, which means a zone without summer
  // time.
  fixed.Bias = -330;
  const std::string local = TC::VTimeZoneToBase64(*TC::LocalVTimeZone(), false, false);
  struct Case {
    const char* what;
    std::string text;
    // Left empty where the two readers are only compared with each other. The short record is such
    // a case: both must still give a zone from its four bytes, and the same one.
    std::string zone;  // the record the zone writes back
  } const cases[] = {
      {"summer time", TimeZoneInfoToBytes(CentralEurope()), ""},
      {"fixed offset", TimeZoneInfoToBytes(fixed), ""},
      {"short record", std::string("\xC4\xFF\xFF\xFF", 4), ""},
      {"empty text: the machine's zone", "", local},
  };
  for (const Case& c : cases) {
    const std::string text = c.text.empty() ? "" : core::EncodeBase64(c.text, "");
    core::Ref<TvTimeZone> one = TC::TimeZoneFromBase64(text);
    core::Ref<TvTimeZone> other = TC::Base64ToVTimeZone(text);
    ASSERT_TRUE(one && other) << c.what;
    EXPECT_NE(one.get(), other.get()) << c.what;  // each call a new zone
    EXPECT_EQ(one->TZID, other->TZID) << c.what;
    // A zone may lack either part, so a missing one is compared as an empty text instead of being
    // dereferenced. A part found by only one reader then shows up as a difference.
    EXPECT_EQ(one->Standard ? one->Standard->KeyText() : "",
              other->Standard ? other->Standard->KeyText() : "")
        << c.what;
    EXPECT_EQ(one->Daylight ? one->Daylight->KeyText() : "",
              other->Daylight ? other->Daylight->KeyText() : "")
        << c.what;
    const std::string written = TC::VTimeZoneToBase64(*one, false, false);
    EXPECT_EQ(written, TC::VTimeZoneToBase64(*other, false, false)) << c.what;
    if (!c.zone.empty()) {
      EXPECT_EQ(written, c.zone) << c.what;
    }
  }
}

TEST_F(VersitConverter, UnknownFormatNamesGiveNothing) {
  // Near misses of a real name count as unknown, and a filter suffix does not help:
  // "xml;filter=ATTACH" works in the last test, while the name before the semicolon here is not
  // accepted.
  for (const char* format :
       {"json", "xml2", "ldif", "eas2", "x ml", "\x01", "versit;filter=SUMMARY"}) {
    for (const char* text : {kCalendar, "not versit at all", "<a><b/></a>"}) {
      // The start value differs from the expected empty text, so a call that throws before
      // assigning fails the comparison as well.
      std::string out = "unset";
      EXPECT_NO_THROW(out = TC::ConvertFormat(text, format)) << format;
      EXPECT_EQ(out, "") << format;
    }
  }
}

// The organizer the caller names is handed on as at most 255 bytes, never
// ending inside a character.
TEST_F(VersitConverter, DefaultOrganizerIsCutAtACharacterBefore255Bytes) {
  // In UTF-8 these take two and three bytes, which lets the cases put a character across the limit
  // or exactly up to it.
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC";
  struct Case {
    const char* what;
    std::string organizer;
    std::string expected;
  };
  // After 254 bytes a two-byte character fills bytes 255 and 256, so it is dropped whole and 254
  // remain. After 253 it ends at byte 255 and is kept.
  const std::string head254(254, 'o'), head253(253, 'o');
  const std::vector<Case> cases = {
      {"two-byte character across byte 255", head254 + e_acute + std::string(44, 'x'), head254},
      {"three-byte character across byte 255", head253 + euro + std::string(44, 'x'), head253},
      {"character ending at byte 255", head253 + e_acute + std::string(45, 'x'), head253 + e_acute},
      {"255 bytes kept whole", std::string(255, 'a'), std::string(255, 'a')},
      {"256 bytes lose the last", std::string(256, 'b'), std::string(255, 'b')},
      {"short one kept as it is", "org@example.org", "org@example.org"},
  };
  // The item has an attendee but names no organizer, which leaves room for the default one passed
  // in the call.
  const std::string item =
      "<ApplicationData><Cal:Subject>s</Cal:Subject>"
      "<Cal:Start>20260601T090000Z</Cal:Start><Cal:End>20260601T100000Z</Cal:End>"
      "<Cal:Attendees><Cal:Attendee><Cal:Email>ann@example.org</Cal:Email></Cal:Attendee>"
      "</Cal:Attendees></ApplicationData>";
  for (const Case& c : cases) {
    const std::string text =
        TC::XMLToVCalendarObject(item, true, 0, nullptr, false, nullptr, nullptr, c.organizer);
    auto calendar = LoadCalendar(text);
    ASSERT_NE(calendar->FirstObject(), nullptr) << c.what;
    // The value is read from the parsed calendar and not searched for in the text, where a long
    // line may be folded.
    EXPECT_EQ(calendar->FirstObject()->Organizer, c.expected) << c.what;
  }
}

// One call per family of routines: the facade and the routine give the same
// results for the same arguments, and each result is one a method that did
// nothing or answered "" could not give.
TEST_F(VersitConverter, EveryFamilyReachesItsRoutines) {
  struct Row {
    const char* family;
    // The flag picks the facade or the direct routine. Each run builds its own input and returns
    // its results as strings, so values of different types can be compared in one way.
    std::function<std::vector<std::string>(bool facade)> run;
  };
  const std::vector<Row> rows = {
      {"time zones",
       [](bool f) {
         core::Ref<TvTimeZone> zone = f ? TC::TimeZoneInfoToVTimeZone(CentralEurope())
                                        : TimeZoneInfoToVTimeZone(CentralEurope());
         const TIME_ZONE_INFORMATION info =
             f ? TC::VTimeZoneToTimeZoneInfo(*zone, true) : VTimeZoneToTimeZoneInfo(*zone, true);
         core::Ref<TvTimeZone> local = f ? TC::LocalVTimeZone() : LocalVTimeZone();
         // The local zone is encoded by the direct routine in both runs, so a difference in the
         // third string can only come from how the zone was obtained.
         return std::vector<std::string>{
             TimeZoneInfoToBytes(info),
             f ? TC::VTimeZoneToBase64(*zone, false, true) : VTimeZoneToBase64(*zone, false, true),
             VTimeZoneToBase64(*local, true, false)};
       }},
      {"contacts",
       [](bool f) {
         auto card = LoadCard(kCard);
         const std::string xml =
             f ? TC::VCardToXML(*card, true, 0, nullptr) : VCardToXML(*card, true, 0);
         auto target = LoadCard(kCard);
         // The XML to be read comes from the direct routine in both runs, which leaves the reader
         // as the only thing that varies.
         const std::string sif =
             f ? TC::XMLToVCard(VCardToXML(*card, false, 0), false, 0, target.get())
               : XMLToVCard(VCardToXML(*card, false, 0), false, 0, target.get());
         const std::string temp =
             f ? TC::VCardToVCardTemp(*card, true) : VCardToVCardTemp(*card, true);
         return std::vector<std::string>{xml, sif, target->FormattedName, temp};
       }},
      {"events",
       [](bool f) {
         auto calendar = LoadCalendar(kCalendar);
         const std::string xml = f ? TC::VCalendarObjectToXML(*calendar, true, xoBodyElement)
                                   : VCalendarObjectToXML(*calendar, true, xoBodyElement);
         auto target = LoadCalendar(kCalendar);
         // The XML just produced is the input here, so a difference in the first conversion would
         // carry over into the second string.
         const std::string back = f ? TC::XMLToVCalendarObject(xml, true, 0, target.get(), false)
                                    : XMLToVCalendarObject(xml, true, 0, target.get(), false);
         return std::vector<std::string>{xml, back};
       }},
      {"notes",
       [](bool f) {
         auto note = SampleNote();
         const std::string xml = f ? TC::VNoteToXML(*note, false, 0) : VNoteToXML(*note, false, 0);
         auto target = core::MakeRef<TvNote>();
         const std::string vnote = f ? TC::XMLToVNote(xml, false, 0, target.get())
                                     : XMLToVNote(xml, false, 0, target.get());
         const std::string document =
             f ? TC::VNoteToDocumentXML(*note, 0) : VNoteToDocumentXML(*note, 0);
         core::Ref<TvNote> read =
             f ? TC::DocumentXMLToVNote(document) : DocumentXMLToVNote(document);
         streams::TXMLObject body_node("<Body><Type>1</Type><Data>plain body</Data></Body>");
         auto body = core::MakeRef<TXVersitParser>();
         if (f) {
           TC::ReadItemBody(ItemElement(body_node), *body);
         } else {
           ReadItemBody(ItemElement(body_node), *body);
         }
         // ReadItemBody returns nothing, so its effect is collected through the description it
         // leaves in the parser.
         return std::vector<std::string>{
             xml,
             vnote,
             document,
             read->Summary,
             f ? TC::GetXMLItemKind(xml, false) : GetXMLItemKind(xml, false),
             f ? TC::TextToVNote("a\r\nb") : TextToVNote("a\r\nb"),
             f ? TC::DecodeSIFEntities("&apos;x") : DecodeSIFEntities("&apos;x"),
             body->Description};
       }},
      {"LDIF",
       [](bool f) {
         const std::string entry =
             "dn: cn=Ann Lee,o=example\ncn: Ann Lee\nsn: Lee\nmail: ann@example.org\n"
             "telephoneNumber: +1 555 0100\nroomNumber: 12\n";
         core::Ref<TvCard> card;
         // The facade uses another name for this routine. The call also fills card, which
         // VCardToLDIF reads below, so it has to come first.
         const std::string one = f ? TC::LDIFToVCard(entry, nullptr, &card, true)
                                   : LDIFEntryToVCard(entry, nullptr, &card, true);
         // Each entry ends in a line feed, and the one added between them makes the blank line
         // that separates LDIF entries.
         const std::string all =
             f ? TC::LDIFToVCards(entry + "\n" + entry) : LDIFToVCards(entry + "\n" + entry);
         return std::vector<std::string>{one, all, f ? TC::VCardToLDIF(*card) : VCardToLDIF(*card)};
       }},
      {"format and attachments",
       [](bool f) {
         TIME_ZONE_INFORMATION info{};
         info.Bias = -120;
         core::Ref<TvTimeZone> zone = TimeZoneInfoToVTimeZone(info);
         const std::string xml = f ? TC::ConvertFormat(kCalendar, "xml;filter=ATTACH", zone.get())
                                   : ConvertFormat(kCalendar, "xml;filter=ATTACH", zone.get());
         return std::vector<std::string>{
             xml,
             f ? TC::FindAttachmentData(kCalendar, "_0_5") : FindAttachmentData(kCalendar, "_0_5"),
             f ? TC::FindAttachmentData(kCalendar, "_9_0_5", "_9")
               : FindAttachmentData(kCalendar, "_9_0_5", "_9")};
       }},
      {"recurrence",
       [](bool f) {
         // Monday 1 June 2026; the rule's days are Wednesdays.
         auto calendar = LoadCalendar(
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r1\r\n"
             "DTSTART:20260601T090000Z\r\nDTEND:20260601T100000Z\r\n"
             "RRULE:FREQ=WEEKLY;BYDAY=WE;COUNT=2\r\n"
             "EXDATE:20260603T090000Z,20260610T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
         TvCalendarObject& event = *calendar->FirstObject();
         const double start = event.DTStart;
         // Asked before the start is moved. The two occurrences fall on 3 and 10 June, and EXDATE
         // names both.
         const bool excluded =
             f ? TC::AllOccurrencesExcluded(event) : AllOccurrencesExcluded(event);
         if (f) {
           TC::MoveStartToFirstOccurrence(event);
         } else {
           MoveStartToFirstOccurrence(event);
         }
         // A false answer becomes an empty string, so the check for empty results below also
         // catches a start that did not move.
         return std::vector<std::string>{excluded ? "all excluded" : "",
                                         event.DTStart > start ? std::to_string(event.DTStart) : "",
                                         std::to_string(event.DTEnd)};
       }},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> direct = row.run(false);
    // Checked on the direct results first: two empty answers would be equal and would prove
    // nothing about the facade.
    for (size_t i = 0; i < direct.size(); ++i) EXPECT_FALSE(direct[i].empty()) << row.family << i;
    EXPECT_EQ(row.run(true), direct) << row.family;
  }
}

}  // namespace
