// Recurring events through their pattern: the pattern an event gives, the
// start moved to the first occurrence, and whether the exceptions remove
// every occurrence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VersitCalendarFixtures.h"
#include "system/DateUtils.h"
#include "tests/support/Exceptions.h"
#include "versit/VersitRecurrenceUnit.h"
#include "versit/VersitUnit.h"

namespace {

using namespace versit;

// The first object of a calendar around Body (LF line ends), which stays
// alive with it.
struct TLoaded {
  core::Ref<TvCalendar> calendar;
  // A raw pointer into the calendar, so it must not be used once the Ref beside it is gone. It
  // stays null when the calendar holds no object, which is why the tests assert on it before they
  // dereference it.
  TvCalendarObject* object = nullptr;
};

// Wraps Body with the calendar fixture, parses it and returns the Ref together with the pointer,
// so the object outlives this call. The result of FirstObject is passed on unchecked.
TLoaded Load(const std::string& Body) {
  TLoaded loaded;
  loaded.calendar = core::MakeRef<TvCalendar>();
  loaded.calendar->LoadFromString(calfixture::Calendar(Body));
  loaded.object = loaded.calendar->FirstObject();
  return loaded;
}

// The end line is appended directly, so Lines must finish with a line break of its own. Without
// one, "RRULE:FREQ=DAILY" would run on into "END:VEVENT" and spoil the rule.
std::string Event(const std::string& Lines) {
  return "BEGIN:VEVENT\nUID:e@example.com\n" + Lines + "END:VEVENT\n";
}

double Day(int Year, int Month, int DayOfMonth) {
  return sys::EncodeDate(Year, Month, DayOfMonth);
}

// Time is the fraction of a day added to the day number: 11:30 is 690 minutes, and 690 / 1440
// gives about 0.479.
double At(int Year, int Month, int DayOfMonth, int Hour, int Minute) {
  return Day(Year, Month, DayOfMonth) + (Hour * 60 + Minute) / 1440.0;
}

TEST(VersitRecurrenceObjects, PatternOfAnEvent) {
  struct Case {
    const char* what;
    std::string lines;
    TRecurrenceType kind;
    double start, time, duration;
    // These are six integers in a row filled by position, so two swapped values in a case still
    // compile. A field that the kind of recurrence does not use is expected to be 0, and so is the
    // end when no_end is true.
    int32_t count, end, interval, day_of_month, month, instance;
    bool no_end;
  };
  const double hour = 1 / 24.0;
  // In the first case the rule names no day, so 20 and 3 come from the start, 20 March. UNTIL
  // keeps just its day: 23:59:59 on 31 December is expected as the whole number of that day.
  // BYDAY=-1SU, the last Sunday, is expected as instance 5, with the day of the month left at 0.
  const std::vector<Case> cases = {
      {"yearly takes the start's month and day",
       "DTSTART:20240320T100000Z\nDTEND:20240320T120000Z\nRRULE:FREQ=YEARLY;COUNT=2\n",
       rtYearMonthly, Day(2024, 3, 20), 10 * hour, 2 * hour, 2, 0, 1, 20, 3, 0, true},
      {"monthly takes the start's day, until is the end",
       "DTSTART:20240320T100000Z\nDTEND:20240320T100000Z\nRRULE:FREQ=MONTHLY;INTERVAL=2;"
       "UNTIL=20241231T235959Z\n",
       rtMonthPosition, Day(2024, 3, 20), 10 * hour, 0, 0, int32_t(Day(2024, 12, 31)), 2, 20, 0, 0,
       false},
      {"a set day of the month stays",
       "DTSTART:20240320T100000Z\nDTEND:20240320T100000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=5\n",
       rtMonthPosition, Day(2024, 3, 20), 10 * hour, 0, 0, 0, 1, 5, 0, 0, true},
      {"yearly by weekday position takes the start's month",
       "DTSTART:20240320T100000Z\nDTEND:20240320T100000Z\nRRULE:FREQ=YEARLY;BYDAY=-1SU\n",
       rtYearDaily, Day(2024, 3, 20), 10 * hour, 0, 0, 0, 1, 0, 3, 5, true},
      {"floating dates count by their day",
       "DTSTART;VALUE=DATE:20240320\nDTEND;VALUE=DATE:20240322\nRRULE:FREQ=DAILY;COUNT=4\n",
       rtDaily, Day(2024, 3, 20), 0, 2, 4, 0, 1, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLoaded loaded = Load(Event(c.lines));
    ASSERT_NE(loaded.object, nullptr);
    auto pattern = core::MakeRef<TRecurrencePattern>(*loaded.object);
    EXPECT_EQ(pattern->RecurrenceType(), c.kind);
    EXPECT_EQ(pattern->StartDate(), int32_t(c.start));
    // The times are fractions such as 10/24, which have no exact binary form, so they are compared
    // within 1e-6 of a day, under a tenth of a second.
    EXPECT_NEAR(pattern->StartTime(), c.time, 1e-6);
    EXPECT_NEAR(pattern->Duration(), c.duration, 1e-6);
    EXPECT_EQ(pattern->Count(), c.count);
    EXPECT_EQ(pattern->EndDate(), c.end);
    EXPECT_EQ(pattern->NoEndDate(), c.no_end);
    EXPECT_EQ(pattern->Interval(), c.interval);
    EXPECT_EQ(pattern->DayOfMonth(), c.day_of_month);
    EXPECT_EQ(pattern->MonthOfYear(), c.month);
    EXPECT_EQ(pattern->Instance(), c.instance);
  }
}

TEST(VersitRecurrenceObjects, ObjectsThatGiveNoPattern) {
  TLoaded todo = Load(
      "BEGIN:VTODO\nDTSTART:20240320T100000Z\nDUE:20240321T100000Z\nRRULE:FREQ=DAILY\n"
      "END:VTODO\n");
  ASSERT_NE(todo.object, nullptr);
  // The text from MessageOf holds the exception's class name as well as its message, so this pins
  // both.
  EXPECT_EQ(quilltest::MessageOf([&] { core::MakeRef<TRecurrencePattern>(*todo.object); }),
            "EInvalidRecurrencePatternException: Versit object is not vEvent");
  // The operations leave other objects alone.
  const double due = todo.object->Due;
  MoveStartToFirstOccurrence(*todo.object);
  EXPECT_EQ(todo.object->Due, due);
  EXPECT_FALSE(AllOccurrencesExcluded(*todo.object));

  // An event that ends before it starts: both operations pass the
  // pattern's error on and change nothing.
  TLoaded backwards =
      Load(Event("DTSTART:20240320T100000Z\nDTEND:20240320T110000Z\nRRULE:FREQ=DAILY;COUNT=1\n"
                 "EXDATE:20240320T100000Z\n"));
  ASSERT_NE(backwards.object, nullptr);
  // Sets the end half a day before the start, a duration of -0.5. It is written to the object
  // after loading, so the error comes from the operations and not from reading the text.
  backwards.object->DTEnd = backwards.object->DTStart - 0.5;
  const std::string negative = "EInvalidRecurrencePatternException: Duration has to be nonnegative";
  EXPECT_EQ(quilltest::MessageOf([&] { MoveStartToFirstOccurrence(*backwards.object); }), negative);
  // The rule has COUNT=1 and one exception, so there are not too few exceptions to cover the
  // occurrences, and the pattern's error has to come through instead of a plain false.
  EXPECT_EQ(quilltest::MessageOf([&] { AllOccurrencesExcluded(*backwards.object); }), negative);
  // An end of 0 is not taken as a missing end: it lies before the start like any other early day
  // number and gives the same error.
  backwards.object->DTEnd = 0;
  EXPECT_EQ(quilltest::MessageOf([&] { AllOccurrencesExcluded(*backwards.object); }), negative);
}

TEST(VersitRecurrenceObjects, MoveStartToFirstOccurrence) {
  struct Case {
    const char* what;
    std::string lines;
    double start, end;  // expected; the floating ones negative
  };
  // 6 March 2024 is a Wednesday, so BYDAY=MO,TH gives Thursday the 7th first. Start and end shift
  // by the same number of days: in the midnight case both move by two, from the 6th and 7th to the
  // 8th and 9th. Date-only values are expected negative, while times without a zone are expected
  // as positive numbers. With UNTIL on the 8th, the first Monday, the 11th, comes too late, so
  // nothing moves.
  const std::vector<Case> cases = {
      {"weekly from a Wednesday to the Thursday",
       "DTSTART:20240306T100000Z\nDTEND:20240306T113000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO,TH\n",
       At(2024, 3, 7, 10, 0), At(2024, 3, 7, 11, 30)},
      {"monthly day 10 from the 20th to the next month",
       "DTSTART:20240320T090000Z\nDTEND:20240320T100000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=10\n",
       At(2024, 4, 10, 9, 0), At(2024, 4, 10, 10, 0)},
      {"an occurrence over midnight keeps its day distance",
       "DTSTART:20240306T230000Z\nDTEND:20240307T010000Z\nRRULE:FREQ=WEEKLY;BYDAY=FR\n",
       At(2024, 3, 8, 23, 0), At(2024, 3, 9, 1, 0)},
      {"date-only dates stay floating",
       "DTSTART;VALUE=DATE:20240306\nDTEND;VALUE=DATE:20240308\nRRULE:FREQ=WEEKLY;BYDAY=SA\n",
       -Day(2024, 3, 9), -Day(2024, 3, 11)},
      {"floating times keep their mark and time",
       "DTSTART:20240306T083000\nDTEND:20240306T093000\nRRULE:FREQ=WEEKLY;BYDAY=TU\n",
       At(2024, 3, 12, 8, 30), At(2024, 3, 12, 9, 30)},
      {"already on the first occurrence",
       "DTSTART:20240306T100000Z\nDTEND:20240306T110000Z\nRRULE:FREQ=DAILY;COUNT=5\n",
       At(2024, 3, 6, 10, 0), At(2024, 3, 6, 11, 0)},
      {"no occurrence at all leaves the event",
       "DTSTART:20240306T100000Z\nDTEND:20240306T110000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO;"
       "UNTIL=20240308T000000Z\n",
       At(2024, 3, 6, 10, 0), At(2024, 3, 6, 11, 0)},
      {"no rule", "DTSTART:20240306T100000Z\nDTEND:20240306T110000Z\n", At(2024, 3, 6, 10, 0),
       At(2024, 3, 6, 11, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLoaded loaded = Load(Event(c.lines));
    ASSERT_NE(loaded.object, nullptr);
    // Changes the object in place, which is why each case loads a calendar of its own.
    MoveStartToFirstOccurrence(*loaded.object);
    EXPECT_NEAR(loaded.object->DTStart, c.start, 1e-6);
    EXPECT_NEAR(loaded.object->DTEnd, c.end, 1e-6);
  }

  // A moved event is written on its new day, zone and all.
  TLoaded zoned =
      Load(calfixture::PragueZone() + Event("DTSTART;TZID=Europe/Prague:20240306T100000\n"
                                            "DTEND;TZID=Europe/Prague:20240306T110000\n"
                                            "RRULE:FREQ=WEEKLY;BYDAY=TH\n"));
  ASSERT_NE(zoned.object, nullptr);
  MoveStartToFirstOccurrence(*zoned.object);
  // Checks the written text, since the numbers alone would not show whether the zone survived. The
  // clock time must stay 10:00 in Prague, and the lines end in CRLF although the input had LF.
  const std::string text = zoned.calendar->Text();
  EXPECT_NE(text.find("DTSTART;TZID=Europe/Prague:20240307T100000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DTEND;TZID=Europe/Prague:20240307T110000\r\n"), std::string::npos) << text;
}

TEST(VersitRecurrenceObjects, AllOccurrencesExcluded) {
  struct Case {
    const char* what;
    // Holds the whole calendar body and not just the event's lines, because the zoned case needs
    // its time zone block next to the event.
    std::string body;
    bool excluded;
  };
  // 4 March 2024 is a Monday, so the daily, weekly and first-Monday rules below all have their
  // first occurrence on the start itself.
  const std::string daily = "DTSTART:20240304T100000Z\nDTEND:20240304T110000Z\n";
  // Matching goes by day, not by time or by the number of exceptions. Three exceptions on the 4th,
  // 4th and 6th leave the 5th standing, so the answer is false, while date-only exceptions do
  // cover timed occurrences. UNTIL includes its own day: the weekly rule runs on the 4th, 11th and
  // 18th, and all three must be excluded. A rule without occurrences counts as fully excluded, but
  // an event without a rule does not, even when its start is excluded.
  const std::vector<Case> cases = {
      {"count 3, all three excluded",
       Event(daily + "RRULE:FREQ=DAILY;COUNT=3\nEXDATE:20240304T100000Z,20240305T100000Z\n"
                     "EXDATE:20240306T100000Z\n"),
       true},
      {"count 3, one missing",
       Event(daily + "RRULE:FREQ=DAILY;COUNT=3\n"
                     "EXDATE:20240304T100000Z,20240306T100000Z,20240307T100000Z\n"),
       false},
      {"count 3, two exceptions on one day",
       Event(daily + "RRULE:FREQ=DAILY;COUNT=3\n"
                     "EXDATE:20240304T100000Z,20240304T120000Z,20240306T100000Z\n"),
       false},
      {"date-only exceptions of a timed event",
       Event(daily + "RRULE:FREQ=DAILY;COUNT=3\nEXDATE;VALUE=DATE:20240304,20240305,20240306\n"),
       true},
      {"unending rule",
       Event(daily +
             "RRULE:FREQ=DAILY\nEXDATE:20240304T100000Z,20240305T100000Z,20240306T100000Z\n"),
       false},
      {"until, weekly",
       Event(daily + "RRULE:FREQ=WEEKLY;UNTIL=20240318T100000Z\n"
                     "EXDATE:20240304T100000Z,20240311T100000Z,20240318T100000Z\n"),
       true},
      {"until, the last week not excluded",
       Event(daily + "RRULE:FREQ=WEEKLY;UNTIL=20240318T100000Z\n"
                     "EXDATE:20240304T100000Z,20240311T100000Z\n"),
       false},
      {"count below what until allows",
       Event(daily + "RRULE:FREQ=DAILY;INTERVAL=2;COUNT=2;UNTIL=20240330T000000Z\n"
                     "EXDATE:20240304T100000Z,20240306T100000Z\n"),
       true},
      {"monthly on the start's day",
       Event(daily + "RRULE:FREQ=MONTHLY;COUNT=2\nEXDATE:20240304T100000Z,20240404T100000Z\n"),
       true},
      {"monthly on the first Monday",
       Event(daily +
             "RRULE:FREQ=MONTHLY;BYDAY=1MO;COUNT=2\nEXDATE:20240304T100000Z,20240401T100000Z\n"),
       true},
      {"yearly on the start's day",
       Event(daily + "RRULE:FREQ=YEARLY;COUNT=2\nEXDATE:20240304T100000Z,20250304T100000Z\n"),
       true},
      {"until before the start: no occurrence", Event(daily + "RRULE:FREQ=DAILY;UNTIL=20240301\n"),
       true},
      {"no rule", Event(daily + "EXDATE:20240304T100000Z\n"), false},
      // Occurrences and exceptions are compared on the event's own days: a
      // quarter past midnight in Prague is the evening before in UTC.
      {"zoned event, exceptions in UTC",
       calfixture::PragueZone() +
           Event("DTSTART;TZID=Europe/Prague:20240305T001500\n"
                 "DTEND;TZID=Europe/Prague:20240305T011500\nRRULE:FREQ=DAILY;COUNT=3\n"
                 "EXDATE:20240304T231500Z,20240305T231500Z,20240306T231500Z\n"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLoaded loaded = Load(c.body);
    ASSERT_NE(loaded.object, nullptr);
    EXPECT_EQ(AllOccurrencesExcluded(*loaded.object), c.excluded);
  }
}

TEST(VersitRecurrenceObjects, ExclusionVisitsNoMoreThanTheExceptions) {
  // A daily rule until 9999 has millions of occurrences: a few exceptions
  // answer at once, before any occurrence is built.
  TLoaded loaded = Load(Event(
      "DTSTART:20240304T100000Z\nDTEND:20240304T110000Z\nRRULE:FREQ=DAILY;UNTIL=99991231T000000Z\n"
      "EXDATE:20240304T100000Z\n"));
  ASSERT_NE(loaded.object, nullptr);
  EXPECT_FALSE(AllOccurrencesExcluded(*loaded.object));

  // A count past the last day: the occurrences that exist are all excluded.
  auto object = core::MakeRef<TvCalendarObject>(nullptr);
  // Starts one day before the last representable day, at 6:00, so only 30 and 31 December 9999 can
  // hold an occurrence.
  object->DTStart = Day(9999, 12, 30) + 0.25;
  object->DTEnd = object->DTStart;
  object->Recurrence->RecurrenceType = rtDaily;
  // For a daily rule this field carries the interval, so 1 means every day. Left at 0, the pattern
  // would be refused for its interval.
  object->Recurrence->DayOfMonth = 1;
  // Asks for three occurrences although only two days are left, so the count cannot be reached.
  object->Recurrence->Occurrences = 3;
  for (int i = 0; i < 3; ++i) {
    auto exception = core::MakeRef<TvException>();
    // For i = 0, 1, 2 the days are the 30th, the 31st and the 30th again: three exceptions on two
    // different days.
    exception->Date = Day(9999, 12, 30) + (i < 2 ? i : 0) + 0.25;
    object->Exceptions->Add(exception.Detach());
  }
  // Two different exception days against a count of 3 give false.
  EXPECT_FALSE(AllOccurrencesExcluded(*object));
  // Moves the repeated exception to the 29th, before the start. It matches no occurrence but makes
  // a third different day, and the answer turns to true.
  object->Exceptions->GetItem(2)->Date = Day(9999, 12, 29);
  EXPECT_TRUE(AllOccurrencesExcluded(*object));
}

}  // namespace
