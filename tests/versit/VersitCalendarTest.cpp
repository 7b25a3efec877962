// The calendar objects: the example calendars load, rebuild and load again
// with the same fields; dates in zones, UTC and floating form; the 7-bit
// form; lists, alarms, continuation lines and calendars one after another.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "system/DateUtils.h"
#include "tests/versit/VersitCalendarFixtures.h"
#include "tests/versit/VersitTestLines.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;
using calfixture::Calendar;
using calfixture::CRLF;
using quilltest::Lines;

// The returned reference keeps the calendar alive. Callers hold it in a variable for as long as
// they use an object taken from it.
core::Ref<TvCalendar> Load(const std::string& Text) {
  auto calendar = core::MakeRef<TvCalendar>();
  calendar->LoadFromString(Text);
  return calendar;
}

// The object still belongs to the calendar, so the reference is valid only until that calendar is
// released, reloaded or cleared.
TvCalendarObject& First(TvCalendar& Cal) {
  EXPECT_NE(Cal.FirstObject(), nullptr);
  return *Cal.FirstObject();
}

// The time of day is the fraction of the day count and no zone is attached. A negated result
// stands for a date without a time, as in the expected values of the all-day cases.
core::TDateTime At(int Y, int M, int D, int H = 0, int N = 0) {
  return sys::EncodeDate(Y, M, D) + sys::EncodeTime(H, N, 0, 0);
}

// Compares whole lines, so a property with an unexpected parameter or an extra character does not
// count as found.
bool HasLine(const std::string& Text, const std::string& Line) {
  for (const std::string& l : Lines(Text))
    if (l == Line) return true;
  return false;
}

// Gives the first match, or -1 when there is none; -1 is lower than any real index.
int IndexOfLine(const std::string& Text, const std::string& Line) {
  const auto lines = Lines(Text);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == Line) return int(i);
  return -1;
}

// Serves mostly to show that a property is absent: the name alone matches whatever parameters or
// value might follow it.
bool HasLinePrefix(const std::string& Text, const std::string& Prefix) {
  for (const std::string& l : Lines(Text))
    if (l.starts_with(Prefix)) return true;
  return false;
}

TEST(VersitCalendar, ExamplesLoadRebuildAndLoadAgainWithTheSameFields) {
  SetVersitClock([] { return At(2026, 6, 1); });
  std::vector<calfixture::Fixture> all = calfixture::StandardExamples();
  // The legacy calendar takes the same path in the 7-bit form, so both ways of writing are covered
  // by one loop.
  all.push_back({"legacy", calfixture::LegacyCalendar()});
  for (const auto& fixture : all) {
    auto first = Load(fixture.Text);
    ASSERT_NE(first->FirstObject(), nullptr) << fixture.Name;
    // The written text is compared with the next rebuild and not with the fixture, since the
    // writer may order, fold or fill in properties its own way. Equal descriptions show that no
    // field was lost, and equal texts show that the writer has reached a stable form after one
    // pass.
    const std::string written = first->Text();
    auto second = Load(written);
    EXPECT_EQ(calfixture::Describe(*first), calfixture::Describe(*second)) << fixture.Name << "\n"
                                                                           << written;
    // And a second rebuild writes the same text.
    EXPECT_EQ(written, second->Text()) << fixture.Name;
  }
  SetVersitClock(nullptr);
}

TEST(VersitCalendar, ExamplesGiveTheFieldsTheyHold) {
  SetVersitClock([] { return At(2026, 6, 1); });
  // The blocks below pick examples by position, so inserting or reordering fixtures changes what
  // they test.
  const auto& examples = calfixture::StandardExamples();
  {
    auto cal = Load(examples[0].Text);
    TvCalendarObject& o = First(*cal);
    EXPECT_EQ(o.TimeFormat, tfUTC);
    EXPECT_DOUBLE_EQ(o.DTStart, At(1996, 9, 18, 14, 30));
    EXPECT_DOUBLE_EQ(o.DTEnd, At(1996, 9, 20, 22, 0));
    EXPECT_EQ(o.Status, vsCONFIRMED);
    // Line breaks inside a text value are held as CR LF in the field, whatever their form in the
    // calendar text.
    EXPECT_EQ(
        o.Description,
        "Networld+Interop Conference and Exhibit\r\nAtlanta World Congress Center\r\nAtlanta, "
        "Georgia");
    EXPECT_EQ(o.Organizer, "jsmith@example.com");
  }
  {
    auto cal = Load(examples[1].Text);
    TvCalendarObject& o = First(*cal);
    ASSERT_EQ(cal->TimeZones->Count(), 1);
    EXPECT_EQ(o.TimeFormat, tfTZ);
    // Compares pointers: the event refers to the zone object in the calendar's own list, not to a
    // copy of it.
    EXPECT_EQ(o.TimeZone.get(), cal->TimeZones->GetItem(0));
    EXPECT_DOUBLE_EQ(o.DTStart, At(1998, 3, 12, 8, 30));
    ASSERT_EQ(o.Attendees->Count(), 1);
    EXPECT_EQ(o.Attendees->GetItem(0)->Email, "employee-a@example.com");
    EXPECT_TRUE(o.Attendees->GetItem(0)->RSVP);
    const std::string text = cal->Text();
    // The zoned start goes out with its TZID and the local digits it came with, and the zone
    // definition is written ahead of the event that refers to it.
    EXPECT_TRUE(HasLine(text, "DTSTART;TZID=America/New_York:19980312T083000")) << text;
    EXPECT_LT(IndexOfLine(text, "BEGIN:VTIMEZONE"), IndexOfLine(text, "BEGIN:VEVENT")) << text;
  }
  {
    auto cal = Load(examples[3].Text);
    TvCalendarObject& o = First(*cal);
    EXPECT_EQ(o.CalendarType, vctToDo);
    EXPECT_EQ(o.TimeFormat, tfFloating);
    // The time format is floating, so the due date is midnight by the digits and no offset is
    // applied.
    EXPECT_DOUBLE_EQ(o.Due, At(1998, 4, 15));
    ASSERT_EQ(o.Alarms->Count(), 1);
    EXPECT_EQ(o.Alarms->GetItem(0)->Action, aaAudio);
    EXPECT_EQ(o.Alarms->GetItem(0)->Target, "http://example.com/pub/audio-files/ssbanner.aud");
    // The alarm comes back as a block nested in the to-do.
    const std::string text = cal->Text();
    const int alarm = IndexOfLine(text, "BEGIN:VALARM");
    // Two comparisons are needed to prove nesting: the alarm begins after the to-do begins, and it
    // ends before the to-do ends.
    EXPECT_GT(alarm, IndexOfLine(text, "BEGIN:VTODO")) << text;
    EXPECT_LT(IndexOfLine(text, "END:VALARM"), IndexOfLine(text, "END:VTODO")) << text;
  }
  {
    auto cal = Load(examples[5].Text);
    TvCalendarObject& o = First(*cal);
    EXPECT_EQ(o.CalendarType, vctFreeBusy);
    EXPECT_EQ(o.FreeBusy->Count(), 3);
    ASSERT_EQ(o.URLs->Count(), 1);
    const std::string text = cal->Text();
    // An event gets CLASS:PUBLIC by default, as WritingDetails shows, but iCalendar does not allow
    // CLASS or PRIORITY in a free/busy object, so the writer must leave them out here.
    EXPECT_FALSE(HasLinePrefix(text, "PRIORITY")) << text;
    EXPECT_FALSE(HasLinePrefix(text, "CLASS")) << text;
    EXPECT_TRUE(HasLine(text, "FREEBUSY;FBTYPE=BUSY:19980316T153000Z/19980316T163000Z")) << text;
  }
  SetVersitClock(nullptr);
}

TEST(VersitCalendar, LegacyCalendarReadsRulesAlarmsAndExceptionLists) {
  auto cal = Load(calfixture::LegacyCalendar());
  EXPECT_EQ(cal->Content->Format, vf7bit);
  ASSERT_EQ(cal->Objects->Count(), 2);
  TvCalendarObject& o = First(*cal);
  EXPECT_EQ(o.Content->Format, vf7bit);
  EXPECT_EQ(o.Summary, "Weekly status");
  EXPECT_EQ(o.Description, "R\xC3\xA9union d'\xC3\xA9quipe\r\nsecond line");
  EXPECT_EQ(o.Recurrence->RecurrenceType, rtWeekly);
  EXPECT_EQ(o.Recurrence->Occurrences, 10);
  ASSERT_EQ(o.Exceptions->Count(), 2);
  // The second entry comes from the exception list of the legacy text. On writing, each exception
  // gets its own EXDATE line, as the checks further down expect.
  EXPECT_DOUBLE_EQ(o.Exceptions->GetItem(1)->Date, At(1996, 4, 15, 8, 30));
  ASSERT_EQ(o.Alarms->Count(), 2);
  EXPECT_EQ(o.Alarms->GetItem(0)->Action, aaAudio);
  // The text holds the alarm as an instant, 08:15Z, but the field holds its distance from the
  // 08:30Z start, -15 / 1440 of a day. Moving the start would therefore move the alarm with it.
  EXPECT_NEAR(o.Alarms->GetItem(0)->Trigger, -15.0 / 1440, 1e-9);
  EXPECT_EQ(o.Alarms->GetItem(1)->Action, aaDisplay);
  EXPECT_NEAR(o.Alarms->GetItem(1)->Trigger, -10.0 / 1440, 1e-9);
  EXPECT_EQ(o.Alarms->GetItem(1)->Description, "Status meeting");
  EXPECT_EQ(o.Classification, vcPrivate);
  const std::string text = cal->Text();
  EXPECT_TRUE(HasLine(text, "VERSION:1.0")) << text;
  // The short rule form of vCalendar 1.0: every week, on Monday, ten times.
  EXPECT_TRUE(HasLine(text, "RRULE:W1 MO #10")) << text;
  // The offset is turned back into an instant on writing: 08:30Z less 15 minutes. The line below
  // does the same with 10 minutes; its empty field and its 0 are the snooze time and the repeat
  // count that stand before the display text.
  EXPECT_TRUE(HasLine(text, "AALARM:19960401T081500Z")) << text;
  EXPECT_TRUE(HasLine(text, "DALARM:19960401T082000Z;;0;Status meeting")) << text;
  EXPECT_TRUE(HasLine(text, "EXDATE:19960408T083000Z")) << text;
  EXPECT_TRUE(HasLine(text, "EXDATE:19960415T083000Z")) << text;
  EXPECT_EQ(cal->Objects->GetItem(1)->CalendarType, vctToDo);
}

// A VTIMEZONE after the event still gives it its zone; the zone's local
// digits stay as written in the 8-bit form and move to UTC in the 7-bit
// form without changing the object.
TEST(VersitCalendar, ZonedDatesStayLocalAndGoOutInUTCInTheSevenBitForm) {
  SetVersitClock([] { return At(2026, 6, 1); });
  // The event comes first on purpose. Its TZID cannot be matched at the moment its line is read,
  // since the zone definition follows after it.
  const std::string text = Calendar(
      "BEGIN:VEVENT\nUID:z\nDTSTART;TZID=Europe/Prague:20250610T100000\n"
      "DTEND;TZID=Europe/Prague:20250610T110000\nEND:VEVENT\n" +
      calfixture::PragueZone());
  auto cal = Load(text);
  TvCalendarObject& o = First(*cal);
  EXPECT_EQ(o.TimeFormat, tfTZ);
  ASSERT_TRUE(o.TimeZone);
  EXPECT_EQ(o.TimeZone->TZID, "Europe/Prague");
  EXPECT_DOUBLE_EQ(o.DTStart, At(2025, 6, 10, 10));
  // Prague is two hours ahead of UTC in June, so 10:00 there is 08:00Z. The tolerance of 1e-9 day
  // is under a tenth of a millisecond: it forgives the rounding of day fractions but no real error
  // in time.
  EXPECT_NEAR(o.ToUniversalTime(o.DTStart), At(2025, 6, 10, 8), 1e-9);
  EXPECT_NEAR(o.ToLocalTime(At(2025, 6, 10, 8)), o.DTStart, 1e-9);
  const std::string eight = cal->Text();
  EXPECT_TRUE(HasLine(eight, "DTSTART;TZID=Europe/Prague:20250610T100000")) << eight;

  // Changing the form on the loaded calendar is enough to change how it is written. The same
  // object is used for both texts, so the two can be compared without loading again.
  cal->Content->Format = vf7bit;
  cal->Content->Version = "1.0";
  const std::string seven = cal->Text();
  EXPECT_TRUE(HasLine(seven, "DTSTART:20250610T080000Z")) << seven;
  EXPECT_TRUE(HasLine(seven, "DTEND:20250610T090000Z")) << seven;
  // With each date in UTC nothing refers to the zone any more, so its definition is left out.
  EXPECT_FALSE(HasLinePrefix(seven, "BEGIN:VTIMEZONE")) << seven;
  // Writing must work on converted copies of the dates. If it changed the object itself, a second
  // call to Text would start from shifted digits.
  EXPECT_EQ(o.TimeFormat, tfTZ);
  EXPECT_DOUBLE_EQ(o.DTStart, At(2025, 6, 10, 10));
  SetVersitClock(nullptr);
}

// Every date of an object is held in the form of its first date.
TEST(VersitCalendar, OtherDatesAreConvertedIntoTheFormOfTheFirst) {
  SetVersitClock([] { return At(2026, 6, 1); });
  // Both zones are defined in every case, so an unresolved TZID can only come from a name that
  // neither of them has.
  const std::string zones = calfixture::PragueZone() + calfixture::NewYorkZone();
  struct Case {
    const char* start;
    const char* end;
    // The expected format follows from the start line alone, and dtend is the end expressed in
    // that format. Negative values stand for dates without a time.
    TvTimeFormat format;
    core::TDateTime dtstart, dtend;
  } cases[] = {
      // A UTC end in a Prague event: 09:00Z is 11:00 in Prague in June.
      {"DTSTART;TZID=Europe/Prague:20250610T100000", "DTEND:20250610T090000Z", tfTZ,
       At(2025, 6, 10, 10), At(2025, 6, 10, 11)},
      // An end in New York time: 06:00 there is 12:00 in Prague.
      {"DTSTART;TZID=Europe/Prague:20250610T100000", "DTEND;TZID=America/New_York:20250610T060000",
       tfTZ, At(2025, 6, 10, 10), At(2025, 6, 10, 12)},
      // A zoned end of a UTC event: 06:00 in New York is 10:00Z.
      {"DTSTART:20250610T080000Z", "DTEND;TZID=America/New_York:20250610T060000", tfUTC,
       At(2025, 6, 10, 8), At(2025, 6, 10, 10)},
      // A floating event keeps the digits of every date.
      {"DTSTART:20250610T080000", "DTEND:20250610T090000Z", tfFloating, At(2025, 6, 10, 8),
       At(2025, 6, 10, 9)},
      // A date-only end stays date-only.
      {"DTSTART;TZID=Europe/Prague:20250610T100000", "DTEND;VALUE=DATE:20250611", tfTZ,
       At(2025, 6, 10, 10), -At(2025, 6, 11)},
      // A TZID that names no zone counts as floating.
      {"DTSTART:20250610T080000Z", "DTEND;TZID=Mars/Olympus:20250610T090000", tfUTC,
       At(2025, 6, 10, 8), At(2025, 6, 10, 9)},
  };
  for (const Case& c : cases) {
    auto cal = Load(Calendar(zones + "BEGIN:VEVENT\n" + c.start + "\n" + c.end + "\nEND:VEVENT\n"));
    TvCalendarObject& o = First(*cal);
    EXPECT_EQ(o.TimeFormat, c.format) << c.start << " " << c.end;
    EXPECT_NEAR(o.DTStart, c.dtstart, 1e-9) << c.start << " " << c.end;
    EXPECT_NEAR(o.DTEnd, c.dtend, 1e-9) << c.start << " " << c.end;
  }
  SetVersitClock(nullptr);
}

// A TZID that names no zone of the calendar selects none, and comes back
// with the same digits; so does any TZID of a calendar without zones.
TEST(VersitCalendar, UnknownZoneKeepsItsTZIDAndDigits) {
  SetVersitClock([] { return At(2026, 6, 1); });
  // The second pass has no zone definitions at all, which must give the same result as a zone that
  // is present but has another name.
  for (const std::string& zones : {calfixture::PragueZone(), std::string()}) {
    // The RRULE is needed for the EXDATE check below: without a rule the exception would be
    // dropped on reading.
    auto cal = Load(Calendar(zones + "BEGIN:VEVENT\nDTSTART;TZID=Pacific/Nowhere:20250610T100000\n"
                                     "DTEND;TZID=Pacific/Nowhere:20250610T110000\n"
                                     "EXDATE;TZID=Pacific/Nowhere:20250617T100000\n"
                                     "RRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT\n"));
    TvCalendarObject& o = First(*cal);
    EXPECT_FALSE(o.TimeZone);
    EXPECT_EQ(o.TimeFormat, tfFloating);
    // The name is kept apart from TimeZone, so the object counts as floating for conversions but
    // can still write the TZID it came with. Losing it would turn these dates into plain floating
    // ones on the next save.
    EXPECT_EQ(o.ForeignTZID, "Pacific/Nowhere");
    EXPECT_DOUBLE_EQ(o.DTStart, At(2025, 6, 10, 10));
    const std::string text = cal->Text();
    EXPECT_TRUE(HasLine(text, "DTSTART;TZID=Pacific/Nowhere:20250610T100000")) << text;
    EXPECT_TRUE(HasLine(text, "DTEND;TZID=Pacific/Nowhere:20250610T110000")) << text;
    EXPECT_TRUE(HasLine(text, "EXDATE;TZID=Pacific/Nowhere:20250617T100000")) << text;
  }
  SetVersitClock(nullptr);
}

TEST(VersitCalendar, ExceptionAndFreeBusyListsGiveOneEntryPerValue) {
  auto cal = Load(
      Calendar("BEGIN:VEVENT\nDTSTART:20250601T100000Z\nRRULE:FREQ=DAILY;COUNT=10\n"
               "EXDATE:20250602T100000Z,20250603T100000Z\nEXDATE:20250605T100000Z\nEND:VEVENT\n"
               "BEGIN:VFREEBUSY\nDTSTART:20250601T000000Z\n"
               "FREEBUSY;FBTYPE=BUSY-TENTATIVE;X-SUMMARY=Lunch:20250601T120000Z/PT1H,"
               "20250602T120000Z/20250602T130000Z\nEND:VFREEBUSY\n"
               "BEGIN:VEVENT\nDTSTART:20250601T100000Z\nEXDATE:20250602T100000Z\nEND:VEVENT\n"));
  ASSERT_EQ(cal->Objects->Count(), 3);
  TvCalendarObject& event = *cal->Objects->GetItem(0);
  // Two values from the first line and one from the second, kept in the order of the text.
  ASSERT_EQ(event.Exceptions->Count(), 3);
  EXPECT_DOUBLE_EQ(event.Exceptions->GetItem(1)->Date, At(2025, 6, 3, 10));
  TvCalendarObject& busy = *cal->Objects->GetItem(1);
  ASSERT_EQ(busy.FreeBusy->Count(), 2);
  // The parameters stand once on the line but apply to each of its periods. The first period gives
  // its length as PT1H and the second gives its end; both come out as one hour, 1/24 of a day.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(busy.FreeBusy->GetItem(i)->FBType, vfbBUSYTENTATIVE);
    EXPECT_EQ(busy.FreeBusy->GetItem(i)->Summary, "Lunch");
    EXPECT_NEAR(busy.FreeBusy->GetItem(i)->EndTime - busy.FreeBusy->GetItem(i)->StartTime, 1.0 / 24,
                1e-9);
  }
  // Without a rule an EXDATE means nothing and is not kept.
  EXPECT_EQ(cal->Objects->GetItem(2)->Exceptions->Count(), 0);
  // The rebuilt text has one line per entry, repeats the parameters on each, and gives a period by
  // its end even where a duration was read.
  const std::string text = cal->Text();
  for (const char* line :
       {"EXDATE:20250602T100000Z", "EXDATE:20250603T100000Z", "EXDATE:20250605T100000Z",
        "FREEBUSY;FBTYPE=BUSY-TENTATIVE;X-SUMMARY=Lunch:20250601T120000Z/20250601T130000Z",
        "FREEBUSY;FBTYPE=BUSY-TENTATIVE;X-SUMMARY=Lunch:20250602T120000Z/20250602T130000Z"})
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
}

// Duration, the defaults of a missing start or end, all-day marks.
TEST(VersitCalendar, MissingDatesAreDerived) {
  struct Case {
    const char* body;
    // A timed event without an end takes it from the duration: 10:00 plus 1 hour 30 is 11:30. An
    // all-day event without either lasts one day, and since its end is exclusive that is the next
    // date. An event with just an end starts at that end.
    core::TDateTime start, end;
  } cases[] = {
      {"BEGIN:VEVENT\nDTSTART:20250610T100000Z\nDURATION:PT1H30M\nEND:VEVENT\n",
       At(2025, 6, 10, 10), At(2025, 6, 10, 11, 30)},
      {"BEGIN:VEVENT\nDTSTART;VALUE=DATE:20250610\nEND:VEVENT\n", -At(2025, 6, 10),
       -At(2025, 6, 11)},
      {"BEGIN:VEVENT\nDTSTART;VALUE=DATE:20250610\nDURATION:P2D\nEND:VEVENT\n", -At(2025, 6, 10),
       -At(2025, 6, 12)},
      {"BEGIN:VEVENT\nDTSTART;VALUE=DATE:20250610\nDTEND;VALUE=DATE:20250611\nEND:VEVENT\n",
       -At(2025, 6, 10), -At(2025, 6, 11)},
      {"BEGIN:VEVENT\nDTEND:20250610T100000Z\nEND:VEVENT\n", At(2025, 6, 10, 10),
       At(2025, 6, 10, 10)},
      // Noon of each day, whatever the time.
      {"BEGIN:VEVENT\nDTSTART:20250610T100000Z\nDTEND:20250611T230000Z\n"
       "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE\nEND:VEVENT\n",
       -(At(2025, 6, 10) + 0.5), -(At(2025, 6, 11) + 0.5)},
  };
  for (const Case& c : cases) {
    auto cal = Load(Calendar(c.body));
    TvCalendarObject& o = First(*cal);
    EXPECT_NEAR(o.DTStart, c.start, 1e-9) << c.body;
    EXPECT_NEAR(o.DTEnd, c.end, 1e-9) << c.body;
    // A negative start marks an all-day event, and such an event must also be written with
    // VALUE=DATE. The prefix stops before the last digit so that one check fits the 10th, 11th and
    // 12th.
    if (c.start < 0) {
      EXPECT_TRUE(o.IsFloating()) << c.body;
      const std::string text = cal->Text();
      EXPECT_TRUE(HasLinePrefix(text, "DTSTART;VALUE=DATE:2025061")) << text;
      EXPECT_TRUE(HasLinePrefix(text, "DTEND;VALUE=DATE:2025061")) << text;
    }
  }
  // A to-do without a due date takes its start, just as the event above with just an end takes
  // that as its start.
  auto todo = Load(Calendar("BEGIN:VTODO\nDTSTART:20250610T100000Z\nEND:VTODO\n"));
  EXPECT_DOUBLE_EQ(First(*todo).Due, At(2025, 6, 10, 10));
}

TEST(VersitCalendar, BusyStatusPrefersTheIntendedOne) {
  auto cal =
      Load(Calendar("BEGIN:VEVENT\nDTSTART:20250610T100000Z\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\n"
                    "X-MICROSOFT-CDO-INTENDEDSTATUS:OOF\nEND:VEVENT\n"));
  // Both properties fill the same field, and the intended status wins over the plain one.
  EXPECT_EQ(First(*cal).BusyStatus, vbsOOF);
  const std::string text = cal->Text();
  EXPECT_TRUE(HasLine(text, "X-MICROSOFT-CDO-BUSYSTATUS:oof")) << text;
  EXPECT_FALSE(HasLinePrefix(text, "X-MICROSOFT-CDO-INTENDEDSTATUS")) << text;
  // The count of lines must not change on a second round trip, which would happen if the status
  // were written under both names or added again to the unknown properties.
  EXPECT_EQ(Lines(text).size(), Lines(Load(text)->Text()).size());
}

// After DESCRIPTION a line that does not name a property continues it
// after a line break; a name of capitals, digits and '-' (with a group) is
// a property.
TEST(VersitCalendar, DescriptionContinuationLines) {
  struct Case {
    // next is the line placed right after DESCRIPTION. The description must grow by it or stay
    // "first", depending on whether the line is taken as a property.
    const char* next;
    const char* description;
    bool isProperty;
  } cases[] = {
      {"second line", "first\r\nsecond line", false},
      {"Agenda: talks", "first\r\nAgenda: talks", false},
      {"location:Room", "first\r\nlocation:Room", false},
      {"LOCATION:Room", "first", true},
      {"X-ROOM2:Room", "first", true},
      {"ITEM1.X-ROOM:Room", "first", true},
      {"item1.X-ROOM:Room", "first\r\nitem1.X-ROOM:Room", false},
      {"LOCATION;LANGUAGE=en:Room", "first", true},
  };
  for (const Case& c : cases) {
    // The SUMMARY that follows shows that a continuation ends at the next real property and does
    // not swallow the rest of the event.
    auto cal = Load(Calendar(std::string("BEGIN:VEVENT\nDESCRIPTION:first\n") + c.next +
                             "\nSUMMARY:s\nEND:VEVENT\n"));
    TvCalendarObject& o = First(*cal);
    EXPECT_EQ(o.Description, c.description) << c.next;
    EXPECT_EQ(o.Summary, "s") << c.next;
    // A property stays one and is written back as one.
    const std::string next = c.next;
    // The name ends at the first colon or semicolon; a line with neither is taken whole. Raising
    // it to capitals also catches a "location:Room" wrongly turned into a LOCATION property. For
    // the line with LANGUAGE the check asks for "LOCATION:", so the parameter is not expected
    // back.
    const std::string name = AsciiUpper(next.substr(0, next.find_first_of(":;")));
    EXPECT_EQ(HasLinePrefix(cal->Text(), name + ":"), c.isProperty) << c.next;
  }
}

TEST(VersitCalendar, WritingDetails) {
  auto cal = Load(
      Calendar("X-WR-CALNAME:Team\nCALSCALE:GREGORIAN\nBEGIN:VEVENT\nDTSTART:20250610T100000Z\n"
               "GEO:37.386013;-122.082932\nX-PEER:a;b,c\n"
               "ORGANIZER;CN=\"Doe, Jane\";SENT-BY=\"mailto:Boss@Example.com\":mailto:Jane@"
               "Example.com\nEND:VEVENT\n" +
               calfixture::PragueZone()));
  TvCalendarObject& o = First(*cal);
  EXPECT_EQ(o.Geo, "37.386013;-122.082932");
  // The address is held in lower case and without its mailto: prefix, and both are seen again in
  // the ORGANIZER line written below.
  EXPECT_EQ(o.OrganizerSentBy, "boss@example.com");
  std::string name, address;
  o.SplitOrganizer(name, address);
  // The comma inside the quoted name must not split the parameter. The quotes are syntax and not
  // part of the name, so they are gone here and come back on writing.
  EXPECT_EQ(name, "Doe, Jane");
  EXPECT_EQ(address, "jane@example.com");
  // Set by hand so that a priority of zero is seen to be written out as PRIORITY:0 and not treated
  // as missing.
  o.Priority = 0;
  const std::string text = cal->Text();
  // Calendar properties before the zones and the components.
  EXPECT_GE(IndexOfLine(text, "X-WR-CALNAME:Team"), 0) << text;
  EXPECT_LT(IndexOfLine(text, "X-WR-CALNAME:Team"), IndexOfLine(text, "BEGIN:VTIMEZONE")) << text;
  EXPECT_LT(IndexOfLine(text, "CALSCALE:GREGORIAN"), IndexOfLine(text, "BEGIN:VEVENT")) << text;
  // X-PEER has no field of its own and must return exactly as read: escaping its semicolon or
  // comma would change a value whose meaning is unknown here.
  for (const char* line :
       {"GEO:37.386013;-122.082932", "X-PEER:a;b,c", "PRIORITY:0", "SEQUENCE:0", "CLASS:PUBLIC",
        "ORGANIZER;CN=\"Doe, Jane\";SENT-BY=\"mailto:boss@example.com\":mailto:jane@example.com"})
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
}

// A calendar cut off before its END lines still decodes its objects.
TEST(VersitCalendar, TruncatedCalendarIsDecoded) {
  // Neither the event nor the calendar is closed, so the decoding cannot depend on seeing an END
  // line.
  auto cal = Load(
      CRLF("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:cut\nDTSTART:20250610T100000Z\n"));
  TvCalendarObject& o = First(*cal);
  EXPECT_EQ(o.Summary, "cut");
  EXPECT_DOUBLE_EQ(o.DTStart, At(2025, 6, 10, 10));
}

// A VERSION line after the first component still selects the 7-bit form.
TEST(VersitCalendar, LateVersionLineDecidesTheFormat) {
  // The rule D1 #3 and the AALARM are in vCalendar 1.0 syntax, but the line that says so comes
  // after the event. The expected values are reached only if the object is decoded once the whole
  // calendar has been read.
  auto cal =
      Load(CRLF("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20250610T100000Z\nRRULE:D1 #3\n"
                "AALARM:20250610T094500Z\nEND:VEVENT\nVERSION:1.0\nEND:VCALENDAR\n"));
  TvCalendarObject& o = First(*cal);
  EXPECT_EQ(o.Content->Format, vf7bit);
  EXPECT_EQ(o.Recurrence->RecurrenceType, rtDaily);
  EXPECT_EQ(o.Recurrence->Occurrences, 3);
  ASSERT_EQ(o.Alarms->Count(), 1);
  EXPECT_NEAR(o.Alarms->GetItem(0)->Trigger, -15.0 / 1440, 1e-9);
}

// Events before and after the zone they name, loaded twice into the same
// calendar: each resolves its zone, whatever was read before it.
TEST(VersitCalendar, EventsAroundTheirZoneResolveIt) {
  // The UID tells the events apart in the failure message through SCOPED_TRACE.
  const auto event = [](const char* Uid) {
    return std::string("BEGIN:VEVENT\nUID:") + Uid +
           "\nDTSTART;TZID=Europe/Prague:20250610T100000\nEND:VEVENT\n";
  };
  const std::string text = Calendar(event("before") + calfixture::PragueZone() + event("after"));
  auto cal = core::MakeRef<TvCalendar>();
  // One calendar object takes all three texts in turn. The event stands before its zone in the
  // first and third, and after it in the second, so a zone left from an earlier load could wrongly
  // seem to resolve it.
  for (const std::string& input :
       {text, Calendar(calfixture::PragueZone() + event("only")), text}) {
    cal->LoadFromString(input);
    ASSERT_GE(cal->Objects->Count(), 1);
    for (int32_t i = 0; i < cal->Objects->Count(); ++i) {
      const TvCalendarObject& o = *cal->Objects->GetItem(i);
      SCOPED_TRACE(o.UID);
      EXPECT_EQ(o.TimeFormat, tfTZ);
      ASSERT_TRUE(o.TimeZone);
      // The pointer must be that of the zone just loaded. One kept from the load before would
      // point at a zone that is no longer in the list.
      EXPECT_EQ(o.TimeZone.get(), cal->TimeZones->GetItem(0));
      EXPECT_NEAR(o.ToUniversalTime(o.DTStart), At(2025, 6, 10, 8), 1e-9);
    }
  }
}

TEST(VersitCalendar, ObjectOperations) {
  auto cal = core::MakeRef<TvCalendar>();
  auto zone = core::MakeRef<TvTimeZone>();
  ReadTimeZone(calfixture::PragueZone(), *zone, vf8bit);
  TvCalendarObject* a = cal->AddObject();
  TvCalendarObject* b = cal->AddObject();
  // The zone was read outside the calendar, so using it puts a copy into the calendar's list,
  // which the differing pointers below confirm. The second call finds that copy instead of adding
  // another, hence a count of one and a shared pointer.
  a->UseTimeZone(*zone);
  b->UseTimeZone(*zone);
  EXPECT_EQ(cal->TimeZones->Count(), 1);
  EXPECT_EQ(a->TimeZone.get(), b->TimeZone.get());
  EXPECT_NE(a->TimeZone.get(), zone.get());

  a->DTStart = At(2025, 6, 10, 10);
  a->DTEnd = At(2025, 6, 10, 11);
  a->RecurrenceID = At(2025, 6, 10, 10);
  auto exception = core::MakeRef<TvException>();
  exception->Date = At(2025, 6, 17, 10);
  a->Exceptions->Add(exception.Detach());
  // Marks the object as all-day by making its start, end and recurrence date negative. The
  // exceptions keep their positive dates.
  a->SetFloating(true);
  EXPECT_LT(a->DTStart, 0);
  EXPECT_LT(a->DTEnd, 0);
  EXPECT_LT(a->RecurrenceID, 0);
  EXPECT_GT(a->Exceptions->GetItem(0)->Date, 0);
  EXPECT_TRUE(a->IsFloating());
  a->SetFloating(false);
  // The time of day survives the change in both directions, because the mark is the sign and the
  // magnitude is left alone.
  EXPECT_DOUBLE_EQ(a->DTStart, At(2025, 6, 10, 10));

  a->SetOrganizer("Jane Doe", "mailto:Jane@Example.com");
  std::string name, address;
  a->SplitOrganizer(name, address);
  EXPECT_EQ(name, "Jane Doe");
  EXPECT_EQ(address, "jane@example.com");
  // Replaces the name and must leave the address as it was.
  a->SetOrganizerName("J. Doe");
  a->GetOrganizerAddress(address);
  EXPECT_EQ(address, "jane@example.com");

  EXPECT_EQ(cal->FirstObject(), a);
  auto c = core::MakeRef<TvCalendarObject>(cal.get());
  // Takes the place of the first object instead of being put before it, so the count stays at two.
  // After this a serves for comparing pointers and must not be used as an object.
  cal->SetFirstObject(c.Detach());
  EXPECT_EQ(cal->Objects->Count(), 2);
  EXPECT_NE(cal->FirstObject(), a);
  cal->ClearObjects();
  EXPECT_EQ(cal->FirstObject(), nullptr);
}

TEST(VersitCalendar, CalendarsLoadOneAfterAnotherFromOneReader) {
  // The second calendar is in lower case and follows several blank lines, so the search for the
  // next BEGIN has to ignore both case and empty lines. The card at the end is an object of
  // another kind.
  const std::string text = Calendar("BEGIN:VEVENT\nSUMMARY:one\nEND:VEVENT\n") + "\r\n\r\n" +
                           CRLF(
                               "begin:vcalendar\nversion:2.0\nbegin:vevent\nsummary:two\n"
                               "end:vevent\nend:vcalendar\n") +
                           "\r\n" + CRLF("BEGIN:VCARD\nVERSION:3.0\nFN:x\nEND:VCARD\n");
  // The stream is declared before the reader that works on it, so it is also destroyed after it.
  std::unique_ptr<core::TMemoryStream> stream = streams::TStreamTools::StringToStream(text);
  streams::TStreamReader reader(stream.get(), false);
  std::vector<std::string> summaries;
  // The loop ends when the next object is not a calendar. The reader must find that out by looking
  // ahead, because the checks below still expect the first line of the card.
  while (core::Ref<TvCalendar> cal = LoadNextCalendar(reader)) {
    ASSERT_NE(cal->FirstObject(), nullptr);
    summaries.push_back(cal->FirstObject()->Summary);
  }
  EXPECT_EQ(summaries, (std::vector<std::string>{"one", "two"}));
  // The card is left for another reader.
  EXPECT_EQ(TXVersitParser::PeekObjectType(reader), "VCARD");
  std::string line;
  reader.ReadLine(line);
  EXPECT_EQ(line, "BEGIN:VCARD");
}

// A reused object and calendar forget what the last load gave them.
TEST(VersitCalendar, ReloadStartsFromNothing) {
  // This example brings a zone and an attendee, which the second text lacks. Either of them still
  // present after the reload would be left over from the first.
  auto cal = Load(calfixture::StandardExamples()[1].Text);
  cal->LoadFromString(Calendar("BEGIN:VEVENT\nSUMMARY:plain\nEND:VEVENT\n"));
  EXPECT_EQ(cal->TimeZones->Count(), 0);
  ASSERT_EQ(cal->Objects->Count(), 1);
  EXPECT_EQ(First(*cal).Summary, "plain");
  EXPECT_EQ(First(*cal).Attendees->Count(), 0);
}

// A nested block written back as it stands is folded line by line: its
// lines of less than 160 bytes stay whole, and the alarm stays one block.
TEST(VersitCalendar, LongAlarmStaysOneBlock) {
  // DESCRIPTION: adds 12 bytes, so the lengths give lines of 152, 262 and 412 bytes: one below the
  // limit of 160 and two above it.
  for (const size_t length : {140, 250, 400}) {
    const std::string description(length, 'd');
    auto cal = Load(calfixture::Calendar(
        "BEGIN:VEVENT\nDTSTART:20250610T100000Z\nBEGIN:VALARM\nACTION:DISPLAY\n"
        "TRIGGER:-PT15M\nDESCRIPTION:" +
        description + "\nEND:VALARM\nEND:VEVENT\n"));
    const std::string text = cal->Text();
    // A value of 148 bytes would give a line of exactly 160, so of the three lengths just 140
    // takes this check; the longer ones are folded and have no single line to look for.
    if (length <= 148) {
      EXPECT_TRUE(HasLine(text, "DESCRIPTION:" + description)) << text;
    }
    EXPECT_TRUE(HasLine(text, "END:VALARM")) << text;
    // Folding must be undone completely on reading. A break that was not joined again would
    // shorten the description or leave a stray line inside the alarm, and the text written from
    // the reloaded calendar would then differ from the first.
    auto again = Load(text);
    ASSERT_EQ(again->FirstObject()->Alarms->Count(), 1) << text;
    EXPECT_EQ(again->FirstObject()->Alarms->GetItem(0)->Description, description);
    EXPECT_EQ(again->Text(), text);
  }
}

}  // namespace
