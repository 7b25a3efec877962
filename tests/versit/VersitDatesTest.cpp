// Date, date-time and duration values, recurrence rules in both forms and
// the weekday helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "system/DateUtils.h"
#include "versit/VersitTypes.h"

namespace {

using namespace versit;

// Feeds tables of texts and values to the date, duration and recurrence functions and compares the
// results with values written out by hand. Times are counted in days, with the time of day as the
// fraction, and At builds them from calendar parts. The sign carries meaning: a negative date-time
// stands for a date without a time, a negative duration for one that runs backwards. Rule tests
// parse a text, compare the fields through ExpectFields and write the rule out again; the RRULE
// table also reads the written text back. The closing test repeats a few calls through
// TVersitTypesHelper.
core::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0) {
  return sys::EncodeDate(Year, Month, Day) + sys::EncodeTime(Hour, Minute, Second, 0);
}

// One second as a part of a day, the unit of all values here, so 20 * Second is the 20S of a
// duration.
constexpr double Second = 1.0 / 86400;

TEST(VersitDates, DateTimeTextsAndTheirTimeFormat) {
  const core::TDateTime march10 = At(2024, 3, 10, 8, 30);
  struct Case {
    const char* Text;
    // A zone name outweighs the trailing Z: the same text gives htfUTC without a name and htfTZ
    // with Europe/Prague. The clock reading itself is not shifted in either case.
    const char* TZID;
    // Negative where the text holds a date alone, which is how the result tells 10 March from 10
    // March at midnight.
    core::TDateTime Expected;
    TvtHelperTimeFormat Format;
  };
  const Case cases[] = {
      {"20240310T083000Z", "", march10, htfUTC},
      {"2024-03-10T08:30:00Z", "", march10, htfUTC},
      {"20240310T083000Z", "Europe/Prague", march10, htfTZ},
      {"20240310T083000", "", march10, htfFloating},
      {"20240310", "", -At(2024, 3, 10), htfFloating},
      {"20240310", "Europe/Prague", -At(2024, 3, 10), htfTZ},
      // RFC 5545 3.3.4 to 3.3.5.
      {"19970714", "", -At(1997, 7, 14), htfFloating},
      {"19980118T230000", "", At(1998, 1, 18, 23), htfFloating},
      {"19980119T070000Z", "", At(1998, 1, 19, 7), htfUTC},
      {"19970714T133000", "", At(1997, 7, 14, 13, 30), htfFloating},
      {"19980119T020000", "America/New_York", At(1998, 1, 19, 2), htfTZ},
      // A time that does not exist leaves the date.
      {"20240310T253000Z", "", At(2024, 3, 10), htfUTC},
  };
  for (const Case& c : cases) {
    // The format starts at a value other than the expected one, so a parser that never sets it
    // fails the check.
    TvtHelperTimeFormat format = htfTZ;
    if (c.Format == htfTZ) format = htfUTC;
    // Fractions of a day are seldom exact in binary. The tolerance of 1e-9 days is under a tenth
    // of a millisecond, far below the one-second step of the texts.
    EXPECT_NEAR(ParseDateValue(c.Text, vdtDateTime, &format, c.TZID), c.Expected, 1e-9) << c.Text;
    EXPECT_EQ(format, c.Format) << c.Text;
  }
  // An empty text gives 0 and leaves the caller's format as it was, so a caller has to set it
  // beforehand.
  TvtHelperTimeFormat untouched = htfTZ;
  EXPECT_EQ(ParseDateValue("", vdtDateTime, &untouched), 0);
  EXPECT_EQ(untouched, htfTZ);
}

TEST(VersitDates, DatePartsAndTheYearsBefore1900) {
  const struct {
    const char* Text;
    // Years before 1900 are moved up: 0004 becomes 1904, 1899 becomes 1999 and 1800 becomes 1900.
    // As 1900 is no leap year, 29 February 1800 ends up on 1 March, just as 29 February 2023 does.
    // Other impossible dates, such as 31 April or month 13, give 0.
    core::TDateTime Expected;
  } cases[] = {
      {"20240229", At(2024, 2, 29)},
      {"2024-02-29", At(2024, 2, 29)},
      {"00040101", At(1904, 1, 1)},
      {"18990601", At(1999, 6, 1)},
      {"18000229", At(1900, 3, 1)},
      {"20230229", At(2023, 3, 1)},
      {"18900415", At(1990, 4, 15)},
      {"20241301", 0},
      {"20240431", 0},
      {"abcdefgh", 0},
      {"2024", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDateValue(c.Text, vdtDate), c.Expected) << c.Text;
}

TEST(VersitDates, Durations) {
  const struct {
    const char* Text;
    // In days, with the leading sign applied to the whole sum: -P1DT2H is -(1 + 2/24), not -1 +
    // 2/24. Weeks and days may be mixed, so P1W2D is 7 + 2 = 9.
    double Expected;
  } cases[] = {
      {"PT15M", 15.0 / 1440},
      {"-P1DT2H", -(1 + 2.0 / 24)},
      {"P2W", 14},
      {"P1W2D", 9},
      {"P7W", 49},
      {"P15DT5H0M20S", 15 + 5.0 / 24 + 20 * Second},
      {"+PT1H", 1.0 / 24},
      {"-PT5M", -5.0 / 1440},
      {"PT1H30M", 1.0 / 24 + 30.0 / 1440},
      // Counts beyond 16 bits.
      {"PT100000S", 100000 * Second},
      {"P70000D", 70000},
      // An absolute trigger.
      {"19970317T133000Z", At(1997, 3, 17, 13, 30)},
  };
  for (const auto& c : cases) {
    // A date-time text is accepted in place of a duration and comes back as a point in time, so
    // callers must tell the two apart by size, as IsDuration does.
    EXPECT_NEAR(ParseDateValue(c.Text, vdtDuration), c.Expected, 1e-9) << c.Text;
  }
}

TEST(VersitDates, FormattedValues) {
  const struct {
    TVersitDateType Kind;
    TvtHelperTimeFormat Format;
    // The value can override the kind. A negative date-time is written as a date alone, 0 and
    // infinity give an empty text, and 45000 is too large for a duration and is written as a
    // date-time. 100000 seconds split into 86400 + 3 * 3600 + 46 * 60 + 40, hence P1DT3H46M40S.
    core::TDateTime Value;
    const char* Expected;
  } cases[] = {
      {vdtDate, htfUTC, At(2024, 3, 10, 8, 30), "20240310"},
      {vdtDateTime, htfUTC, At(2024, 3, 10, 8, 30), "20240310T083000Z"},
      {vdtDateTime, htfFloating, At(2024, 3, 10, 8, 30), "20240310T083000"},
      {vdtDateTime, htfTZ, At(2024, 3, 10, 23, 59, 59), "20240310T235959"},
      {vdtDateTime, htfUTC, -At(2024, 3, 10), "20240310"},
      {vdtDateTime, htfUTC, 0, ""},
      {vdtDateTime, htfUTC, INFINITY, ""},
      {vdtDuration, htfUTC, 1.5, "P1DT12H"},
      {vdtDuration, htfUTC, -0.25, "-PT6H"},
      {vdtDuration, htfUTC, 0, "PT0M"},
      {vdtDuration, htfUTC, 15 + 5.0 / 24 + 20 * Second, "P15DT5H20S"},
      {vdtDuration, htfUTC, 100000 * Second, "P1DT3H46M40S"},
      {vdtDuration, htfUTC, 45000, "20230315T000000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateValue(c.Kind, c.Format, "", nullptr, c.Value), c.Expected) << c.Expected;
  }
  // A pattern of the caller's own replaces the standard layout, and no Z is added although the
  // format is UTC. In the pattern mm is the month and nn the minutes.
  EXPECT_EQ(FormatDateValue(vdtDateTime, htfUTC, "", nullptr, At(2024, 3, 10, 8, 30), nullptr,
                            "yyyy-mm-dd hh:nn"),
            "2024-03-10 08:30");
}

TEST(VersitDates, FormattedValuesBecomeItemsWithTheirValueParameter) {
  // One parser serves all the cases, so its items pile up. The count further down is therefore
  // compared with an earlier count and not with zero.
  auto parser = core::MakeRef<TVersitParser>();
  const struct {
    TVersitDateType Kind;
    core::TDateTime Value;
    const char* Text;
    // Null means that no parameter may be written: a date-time is what the property holds by
    // default, while a date alone or a trigger has to name its type.
    const char* ValueParameter;
  } cases[] = {
      {vdtDuration, 45000, "20230315T000000Z", "DATE-TIME"},
      {vdtDuration, -0.5, "-PT12H", "DURATION"},
      {vdtDateTime, -At(2024, 3, 10), "20240310", "DATE"},
      {vdtDateTime, At(2024, 3, 10, 8, 30), "20240310T083000Z", nullptr},
  };
  for (const auto& c : cases) {
    TVersitItem* item = nullptr;
    EXPECT_EQ(FormatDateValue(c.Kind, htfUTC, "TRIGGER", parser.get(), c.Value, &item), c.Text);
    ASSERT_NE(item, nullptr) << c.Text;
    EXPECT_EQ(item->Value, c.Text);
    if (c.ValueParameter == nullptr) {
      EXPECT_EQ(item->Params->Count(), 0) << c.Text;
    } else {
      ASSERT_EQ(item->Params->Count(), 1) << c.Text;
      EXPECT_EQ(item->Params->GetItem(0)->Name, "VALUE");
      EXPECT_EQ(item->Params->GetItem(0)->Value, c.ValueParameter);
    }
  }
  const int32_t before = parser->Content->Items->Count();
  // A pointer that is neither null nor real, and is not dereferenced. It shows that the function
  // itself clears the result when there is nothing to write; a null start value would hide that.
  TVersitItem* none = reinterpret_cast<TVersitItem*>(1);
  EXPECT_EQ(FormatDateValue(vdtDateTime, htfUTC, "DTSTART", parser.get(), 0, &none), "");
  EXPECT_EQ(none, nullptr);
  // A value of 0 must not leave an empty DTSTART item behind in the parser.
  EXPECT_EQ(parser->Content->Items->Count(), before);
}

// The tables fill this by position, so the order of the members must not change. Interval stands
// for whichever interval field the rule's type uses.
struct TRuleFields {
  TRecurrenceType Type;
  int32_t Mask, DayOfMonth, MonthOfYear, Interval, Instance, Occurrences;
};

int32_t IntervalOf(const TvRecurrence& Rule) {
  switch (Rule.RecurrenceType) {
    case rtDaily:
      // A daily rule keeps its interval in DayOfMonth, so FREQ=DAILY;INTERVAL=2 is found there as
      // 2.
      return Rule.DayOfMonth;
    case rtWeekly:
      return Rule.WeekInterval;
    case rtMonthPosition:
    case rtMonthDaily:
      return Rule.MonthInterval;
    case rtYearMonthly:
    case rtYearDaily:
      return Rule.YearInterval;
    default:
      // A rule of no type has no interval field to look at, and the tables expect 0 for it.
      return 0;
  }
}

void ExpectFields(const TvRecurrence& Rule, const TRuleFields& F, const std::string& Text) {
  EXPECT_EQ(Rule.RecurrenceType, F.Type) << Text;
  EXPECT_EQ(Rule.DayOfWeekMask, F.Mask) << Text;
  // For daily rules that field is the interval, which is compared below through IntervalOf.
  // Comparing it here with the table's day of 0 would fail.
  if (F.Type != rtDaily) {
    EXPECT_EQ(Rule.DayOfMonth, F.DayOfMonth) << Text;
  }
  EXPECT_EQ(Rule.MonthOfYear, F.MonthOfYear) << Text;
  EXPECT_EQ(IntervalOf(Rule), F.Interval) << Text;
  EXPECT_EQ(Rule.Instance, F.Instance) << Text;
  EXPECT_EQ(Rule.Occurrences, F.Occurrences) << Text;
}

// One bit per weekday, counted from Sunday as bit 0, so a set of days is a sum: MO | WE | FR is 2
// + 8 + 32 = 42.
constexpr int32_t SU = 1, MO = 2, TU = 4, WE = 8, TH = 16, FR = 32, SA = 64;

TEST(VersitDates, RRuleExamplesReadWriteAndReadAgain) {
  const struct {
    const char* Text;
    // What the fields cannot hold is reduced: BYMONTHDAY=2,15 keeps 2, and BYMONTH=6,7 keeps 6.
    // Instance 5 means the last one, so -1FR gives 5, and so does -2MO, while 5MO becomes 4.
    TRuleFields Fields;
    // Null where the exact text is not compared; such rules still go through the second reading
    // below.
    const char* Written;
  } cases[] = {
      {"FREQ=DAILY;COUNT=10", {rtDaily, 0, 0, 0, 1, 0, 10}, "FREQ=DAILY;INTERVAL=1;COUNT=10"},
      {"FREQ=DAILY;INTERVAL=2", {rtDaily, 0, 0, 0, 2, 0, 0}, "FREQ=DAILY;INTERVAL=2"},
      {"FREQ=DAILY;INTERVAL=10;COUNT=5", {rtDaily, 0, 0, 0, 10, 0, 5}, nullptr},
      {"FREQ=WEEKLY;COUNT=10", {rtWeekly, 0, 0, 0, 1, 0, 10}, nullptr},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU", {rtWeekly, 0, 0, 0, 2, 0, 0}, "FREQ=WEEKLY;INTERVAL=2"},
      {"FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH",
       {rtWeekly, TU | TH, 0, 0, 1, 0, 10},
       "FREQ=WEEKLY;INTERVAL=1;BYDAY=TU,TH;COUNT=10"},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=10",
       {rtWeekly, MO | WE | FR, 0, 0, 1, 0, 10},
       "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE,FR;COUNT=10"},
      {"FREQ=MONTHLY;COUNT=10;BYDAY=1FR", {rtMonthDaily, FR, 0, 0, 1, 1, 10}, nullptr},
      {"FREQ=MONTHLY;BYDAY=-1FR",
       {rtMonthDaily, FR, 0, 0, 1, 5, 0},
       "FREQ=MONTHLY;INTERVAL=1;BYDAY=-1FR"},
      {"FREQ=MONTHLY;COUNT=6;BYDAY=-2MO", {rtMonthDaily, MO, 0, 0, 1, 5, 6}, nullptr},
      {"FREQ=MONTHLY;BYDAY=5MO", {rtMonthDaily, MO, 0, 0, 1, 4, 0}, nullptr},
      {"FREQ=MONTHLY;BYMONTHDAY=-3", {rtMonthPosition, 0, -3, 0, 1, 0, 0}, nullptr},
      {"FREQ=MONTHLY;BYMONTHDAY=-1",
       {rtMonthPosition, 0, -1, 0, 1, 0, 0},
       "FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=-1"},
      {"FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15", {rtMonthPosition, 0, 2, 0, 1, 0, 10}, nullptr},
      {"FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10",
       {rtMonthPosition, 0, 10, 0, 18, 0, 10},
       nullptr},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
       {rtMonthDaily, MO | TU | WE | TH | FR, 0, 0, 1, 5, 0},
       "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
      {"FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
       {rtMonthDaily, TU | WE | TH, 0, 0, 1, 3, 3},
       nullptr},
      {"FREQ=YEARLY;COUNT=10;BYMONTH=6,7", {rtYearMonthly, 0, 0, 6, 1, 0, 10}, nullptr},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
       {rtYearDaily, SU, 0, 3, 1, 5, 0},
       "FREQ=YEARLY;INTERVAL=1;BYMONTH=3;BYDAY=-1SU"},
      {"FREQ=YEARLY;BYMONTH=4;BYDAY=1SU", {rtYearDaily, SU, 0, 4, 1, 1, 0}, nullptr},
      {"FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
       {rtYearDaily, TU, 0, 11, 4, 0, 0},
       nullptr},
      // Names and enumerated values in any case, blanks around parts.
      {"freq=monthly; byday=-1fr ;interval=3",
       {rtMonthDaily, FR, 0, 0, 3, 5, 0},
       "FREQ=MONTHLY;INTERVAL=3;BYDAY=-1FR"},
      {"FREQ=Weekly;INTERVAL=0", {rtWeekly, 0, 0, 0, 1, 0, 0}, "FREQ=WEEKLY;INTERVAL=1"},
      {"FREQ=HOURLY;INTERVAL=2", {rtNone, 0, 0, 0, 0, 0, 0}, ""},
      // A position means nothing in a weekly rule and is not written.
      {"FREQ=WEEKLY;BYDAY=SU,-1FR",
       {rtWeekly, SU | FR, 0, 0, 1, 5, 0},
       "FREQ=WEEKLY;INTERVAL=1;BYDAY=SU,FR"},
      {"", {rtNone, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    auto rule = ParseRRule(c.Text, false);
    ExpectFields(*rule, c.Fields, c.Text);
    const std::string written = FormatRRule(*rule, false, false);
    if (c.Written != nullptr) {
      EXPECT_EQ(written, c.Written) << c.Text;
    }
    // Writing may change the text, as when INTERVAL=1 is added, but it has to settle: reading the
    // written form and writing it again must give the same text.
    auto again = ParseRRule(written, false);
    EXPECT_EQ(FormatRRule(*again, false, false), written) << c.Text;
    // Weekly rules are left out because writing drops their position. SU,-1FR is read with
    // Instance 5 but written as SU,FR, so the second reading has no position.
    if (rule->RecurrenceType != rtWeekly) {
      EXPECT_EQ(again->KeyText(), rule->KeyText()) << c.Text << " -> " << written;
    }
  }
}

TEST(VersitDates, RRuleUntilAsDateTimeOrDate) {
  auto rule = ParseRRule("FREQ=DAILY;UNTIL=19971224T000000Z", false);
  EXPECT_EQ(rule->Until, At(1997, 12, 24));
  EXPECT_EQ(FormatRRule(*rule, false, false), "FREQ=DAILY;INTERVAL=1;UNTIL=19971224T000000Z");
  auto dateOnly = ParseRRule("FREQ=WEEKLY;UNTIL=19971007;BYDAY=TU", false);
  // An end without a time is stored as a negative value, like other dates without a time.
  EXPECT_EQ(dateOnly->Until, -At(1997, 10, 7));
  // The last argument asks for a date-only end. With false, the same rule gets midnight UTC added,
  // as the next check shows.
  EXPECT_EQ(FormatRRule(*dateOnly, false, true), "FREQ=WEEKLY;INTERVAL=1;BYDAY=TU;UNTIL=19971007");
  EXPECT_EQ(FormatRRule(*dateOnly, false, false),
            "FREQ=WEEKLY;INTERVAL=1;BYDAY=TU;UNTIL=19971007T000000Z");
  // A rule with an interval of 0 writes nothing.
  auto zero = core::MakeRef<TvRecurrence>();
  // The rule is put together by hand because reading INTERVAL=0 yields 1, as the weekly row in the
  // table above shows. The interval is simply not set here.
  zero->RecurrenceType = rtMonthDaily;
  zero->DayOfWeekMask = MO;
  EXPECT_EQ(FormatRRule(*zero, false, false), "");
  EXPECT_EQ(FormatRRule(*zero, true, false), "");
}

TEST(VersitDates, LegacyRulesReadByContent) {
  const struct {
    const char* Text;
    // What follows the letters decides the type: a weekday makes the monthly rule rtMonthDaily, a
    // bare number rtMonthPosition, whether it began with MP or MD. A missing position counts as 1,
    // and 6+ is lowered to 4. The count after # is kept even when the rule is not recognised, and
    // #0 means no count.
    TRuleFields Fields;
    // The form is chosen from the fields and not from the text that was read, so MD1 2 TU comes
    // back as MP1 2+ TU, and LD as 1-.
    const char* Written;
  } cases[] = {
      {"D2 #0", {rtDaily, 0, 0, 0, 2, 0, 0}, "D2 #0"},
      {"D1 #10", {rtDaily, 0, 0, 0, 1, 0, 10}, "D1 #10"},
      {"W2 TU TH #5", {rtWeekly, TU | TH, 0, 0, 2, 0, 5}, "W2 TU TH #5"},
      {"W1 MO WE FR #0", {rtWeekly, MO | WE | FR, 0, 0, 1, 0, 0}, "W1 MO WE FR #0"},
      // The published positional form.
      {"MP1 1+ TU #10", {rtMonthDaily, TU, 0, 0, 1, 1, 10}, "MP1 1+ TU #10"},
      {"MP2 2+ SU #0", {rtMonthDaily, SU, 0, 0, 2, 2, 0}, "MP2 2+ SU #0"},
      {"MP1 1- FR #3", {rtMonthDaily, FR, 0, 0, 1, 5, 3}, "MP1 1- FR #3"},
      {"MP1 TU TH #0", {rtMonthDaily, TU | TH, 0, 0, 1, 1, 0}, "MP1 1+ TU TH #0"},
      // The published day-number form.
      {"MD1 15 #10", {rtMonthPosition, 0, 15, 0, 1, 0, 10}, "MD1 15 #10"},
      {"MD1 1- #0", {rtMonthPosition, 0, -1, 0, 1, 0, 0}, "MD1 1- #0"},
      {"MD1 3- #0", {rtMonthPosition, 0, -3, 0, 1, 0, 0}, "MD1 3- #0"},
      {"MD1 LD #0", {rtMonthPosition, 0, -1, 0, 1, 0, 0}, "MD1 1- #0"},
      {"MD6 1 7 #4", {rtMonthPosition, 0, 1, 0, 6, 0, 4}, "MD6 1 #4"},
      // The swapped form that older writers produced reads the same by content.
      {"MD1 2 TU #0", {rtMonthDaily, TU, 0, 0, 1, 2, 0}, "MP1 2+ TU #0"},
      {"MD1 2+ TU #0", {rtMonthDaily, TU, 0, 0, 1, 2, 0}, "MP1 2+ TU #0"},
      {"MP1 15 #0", {rtMonthPosition, 0, 15, 0, 1, 0, 0}, "MD1 15 #0"},
      {"M1 2MO #0", {rtMonthDaily, MO, 0, 0, 1, 2, 0}, "MP1 2+ MO #0"},
      {"MP1 6+ MO #0", {rtMonthDaily, MO, 0, 0, 1, 4, 0}, "MP1 4+ MO #0"},
      {"mp1 1+ tu #2", {rtNone, 0, 0, 0, 0, 0, 2}, ""},
      {"MP1 1+ tu #2", {rtMonthDaily, TU, 0, 0, 1, 1, 2}, "MP1 1+ TU #2"},
      // Yearly: the first number is the month.
      {"YM1 6 7 #10", {rtYearMonthly, 0, 0, 6, 1, 0, 10}, "YM1 6 #10"},
      {"YM2 12 #0", {rtYearMonthly, 0, 0, 12, 2, 0, 0}, "YM2 12 #0"},
      {"YD1 1 100 200 #10", {rtYearMonthly, 0, 0, 0, 1, 0, 10}, "YM1 #10"},
      {"Q1 #3", {rtNone, 0, 0, 0, 0, 0, 3}, ""},
      // Numbers that are no day of a month or month of a year are dropped.
      {"MD1 32 0 18005021 #2", {rtMonthPosition, 0, 0, 0, 1, 0, 2}, "MD1 #2"},
      {"YM1 13 #2", {rtYearMonthly, 0, 0, 0, 1, 0, 2}, "YM1 #2"},
  };
  for (const auto& c : cases) {
    auto rule = ParseRRule(c.Text, true);
    ExpectFields(*rule, c.Fields, c.Text);
    EXPECT_EQ(FormatRRule(*rule, true, false), c.Written) << c.Text;
  }
}

TEST(VersitDates, LegacyRuleEnds) {
  auto rule = ParseRRule("W1 MO 19990101T000000Z", true);
  EXPECT_EQ(rule->RecurrenceType, rtWeekly);
  EXPECT_EQ(rule->DayOfWeekMask, MO);
  EXPECT_EQ(rule->Until, At(1999, 1, 1));
  // The stored end is midnight at the start of 1 January, yet the legacy text names the last
  // second of that day. Reading this text again would thus give a later Until than the one stored.
  EXPECT_EQ(FormatRRule(*rule, true, false), "W1 MO 19990101T235959Z");
  EXPECT_EQ(FormatRRule(*rule, true, true), "W1 MO 19990101");
  // A yearly weekday rule has no legacy form of its own: every 12 months.
  auto yearly = ParseRRule("FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYDAY=-1SU;COUNT=4", false);
  // Two years become 2 * 12 = 24 months. The month from BYMONTH has no place in this text, so
  // reading it back would not restore it.
  EXPECT_EQ(FormatRRule(*yearly, true, false), "MP24 1- SU #4");
}

TEST(VersitDates, WeekdayHelpers) {
  const struct {
    const char* Text;
    bool Legacy;
    // Digits count from Sunday as 0 up to 6, but only outside the legacy form, where "0" gives no
    // day. A mask of 0 means the name was not recognised, and longer names such as MON are not
    // shortened to fit.
    int32_t Mask;
  } names[] = {{"SU", false, SU}, {"sa", true, SA},  {"We", false, WE},
               {"0", false, SU},  {"6", false, SA},  {"0", true, 0},
               {"7", false, 0},   {"MON", false, 0}, {"", false, 0}};
  for (const auto& n : names) EXPECT_EQ(DayNameToMask(n.Text, n.Legacy), n.Mask) << n.Text;

  // The days come out from Sunday to Saturday, whatever order the mask was put together in.
  EXPECT_EQ(MaskToDays(SA | SU | WE, 0), "SU,WE,SA");
  // The position is repeated before each day, and 5 is written as -1, the reverse of how the RRULE
  // reader stores it.
  EXPECT_EQ(MaskToDays(MO | FR, 2), "2MO,2FR");
  EXPECT_EQ(MaskToDays(FR, 5), "-1FR");
  EXPECT_EQ(MaskToDays(0, 3), "");
  EXPECT_TRUE(IsSingleDay(TH));
  EXPECT_FALSE(IsSingleDay(TH | FR));
  EXPECT_FALSE(IsSingleDay(0));
  // The index of the lowest bit set: TH is 16, bit 4, and comes before SA. An empty mask gives 0,
  // which is also Sunday's index in this count, so test for an empty mask first.
  EXPECT_EQ(FirstDay(TH | SA), 4);
  EXPECT_EQ(FirstDay(0), 0);
}

TEST(VersitDates, SmallValueHelpers) {
  // The limit of 3650 days belongs to the durations on both sides of zero. Anything beyond it is
  // taken for a date, which is why 45000 was written as a date-time above.
  EXPECT_TRUE(IsDuration(3650));
  EXPECT_TRUE(IsDuration(-3650));
  EXPECT_FALSE(IsDuration(3650.5));
  EXPECT_TRUE(IsFloatingDate(-45000));
  // A small negative value is a duration running backwards, so the sign alone does not make a
  // floating date.
  EXPECT_FALSE(IsFloatingDate(-0.5));
  EXPECT_EQ(SetDateFloating(true, 45000.5), -45000.5);
  EXPECT_EQ(SetDateFloating(false, -45000), 45000);
  EXPECT_NEAR(MinutesToTime(90), 1.5 / 24, 1e-12);
  // Minutes are accepted from 0 to 1439. Both -1 and 1440 give 0, which cannot be told from
  // midnight, so check with IsValidMinutes where that matters.
  EXPECT_EQ(MinutesToTime(-1), 0);
  EXPECT_EQ(MinutesToTime(24 * 60), 0);
  EXPECT_FALSE(IsValidMinutes(-1));
  // The prefix is matched in capitals too, and the address is lowered with or without it, so two
  // spellings of one address compare equal.
  EXPECT_EQ(StripMailto("MAILTO:John.Doe@Example.COM"), "john.doe@example.com");
  EXPECT_EQ(StripMailto("Jane@Example.com"), "jane@example.com");

  auto bare = core::MakeRef<TVersitAttribute>();
  bare->Name = "HOME";
  // A parameter without a value, such as a bare HOME, is represented by its name; once a value is
  // set, that is used instead.
  EXPECT_EQ(ParameterText(*bare), "HOME");
  bare->Value = "WORK";
  EXPECT_EQ(ParameterText(*bare), "WORK");
}

}  // namespace

namespace {

using versit::TVersitTypesHelper;

TEST(VersitTypesHelper, ForwardsWithItsTwoDifferences) {
  // The rule's UNTIL is always a date-time, also for a date-only end.
  auto rule = TVersitTypesHelper::ParseRRule("FREQ=WEEKLY;UNTIL=19971007;BYDAY=TU", false);
  // No date-only flag can be passed here. The direct function called with true wrote
  // UNTIL=19971007 for this same rule.
  EXPECT_EQ(TVersitTypesHelper::FormatRRule(*rule, false),
            "FREQ=WEEKLY;INTERVAL=1;BYDAY=TU;UNTIL=19971007T000000Z");
  // The helper takes the zone name directly after the kind and has no argument for reporting the
  // time format. The zone name does not shift the result.
  EXPECT_EQ(TVersitTypesHelper::ParseDateValue("20240310T083000", versit::vdtDateTime, "Z/One"),
            At(2024, 3, 10, 8, 30));
  auto zone = core::MakeRef<versit::TvTimeZone>();
  EXPECT_TRUE(TVersitTypesHelper::ReadTimeZone(
      "BEGIN:VTIMEZONE\r\nTZID:A\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
      "END:VTIMEZONE\r\n",
      *zone, versit::vf8bit));
  // The offset is given in days, so +0100 is 1/24. The zone has no DAYLIGHT part, which leaves the
  // standard offset as the only one it can give.
  EXPECT_NEAR(TVersitTypesHelper::GetOffset(*zone, At(2024, 1, 1), true), 1.0 / 24, 1e-12);
  EXPECT_EQ(TVersitTypesHelper::StripMailto("MAILTO:A@B"), "a@b");
}

}  // namespace
