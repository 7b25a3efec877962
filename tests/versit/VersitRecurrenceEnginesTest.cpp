// The occurrence engines of every kind: hand-computed occurrences, the
// counts, ends and the last calendar day, the first occurrence not ended by
// a day against a scan of the occurrences, and libical's iterator as an
// oracle where its rules mean what the pattern means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "system/DateUtils.h"
#include "versit/VersitDates.h"
#include "versit/VersitRecurrenceUnit.h"

#if QUILL_TEST_ICALVCAL
#include <libical/ical.h>
#endif

namespace {

using namespace versit;

// Days are whole numbers, so tests can add to them: wed + 12 is twelve days later.
int32_t Day(int32_t Y, int32_t M, int32_t D) {
  return int32_t(sys::EncodeDate(Y, M, D));
}

// Lets a case name just the fields it needs. Designated initializers have to follow the order of
// declaration, so moving a member here breaks the cases that use it.
struct TFields {
  TRecurrenceType kind = rtDaily;
  int32_t start = 0;
  int32_t interval = 1;
  // A set of weekdays with one bit for each, as Bit makes them; 0 is the empty set.
  TWeekDays days = 0;
  // Day of the month; -1 stands for the last day.
  int32_t day = 0;
  int32_t month = 0;
  // Which weekday of the month is meant, from 1 to 5, where 5 takes the last one if there is no
  // fifth.
  int32_t instance = 0;
  TWeekDay week_start = daySun;
  int32_t count = 0;
  int32_t end = 0;  // 0: no end date
  // Time and duration are fractions of a day, so 23.0 / 24 is 23:00.
  double start_time = 0;
  double duration = 0;
};

// The constructor takes its arguments by position and in another order than TFields. The absence
// of an end is passed as a flag of its own, derived from an end of 0.
core::Ref<TRecurrencePattern> Pattern(const TFields& F) {
  return core::MakeRef<TRecurrencePattern>(F.kind, F.start, F.end, F.start_time, F.count,
                                           F.duration, F.interval, F.end == 0, F.days, F.day,
                                           F.month, F.instance, F.week_start);
}

// Sunday is bit 0, so 0x3E, bits 1 to 5, is Monday to Friday and 0x7F the whole week.
constexpr TWeekDays Bit(TWeekDay D) {
  return TWeekDays(1 << D);
}

TEST(RecurrenceEngineKinds, OccurrencesOfEveryKind) {
  const int32_t wed = Day(2024, 1, 3);
  struct Case {
    const char* what;
    TFields fields;
    std::vector<int32_t> occurrences;  // from index 0
  };
  // In the first case the week of 3 January runs from Sunday 31 December. Its Monday lies before
  // the start, so Thursday the 4th comes first; two weeks on follow Monday the 15th and Thursday
  // the 18th, wed + 12 and wed + 15. The next two cases differ only in the first day of the week:
  // 7 January ends the start's week when weeks begin on Monday, but opens a skipped week when they
  // begin on Sunday, which moves that Sunday to the 14th.
  const std::vector<Case> cases = {
      {"weekly every other week, Monday and Thursday, from a Wednesday",
       {.kind = rtWeekly,
        .start = wed,
        .interval = 2,
        .days = TWeekDays(Bit(dayMon) | Bit(dayThu))},
       {wed + 1, wed + 12, wed + 15, wed + 26}},
      {"weekly, weeks from Monday: Sunday ends the start's week",
       {.kind = rtWeekly,
        .start = Day(2024, 1, 1),
        .interval = 2,
        .days = TWeekDays(Bit(daySun) | Bit(dayMon)),
        .week_start = dayMon},
       {Day(2024, 1, 1), Day(2024, 1, 7), Day(2024, 1, 15), Day(2024, 1, 21)}},
      {"weekly, the same days in weeks from Sunday",
       {.kind = rtWeekly,
        .start = Day(2024, 1, 1),
        .interval = 2,
        .days = TWeekDays(Bit(daySun) | Bit(dayMon))},
       {Day(2024, 1, 1), Day(2024, 1, 14), Day(2024, 1, 15), Day(2024, 1, 28)}},
      {"day 31 clipped to each month",
       {.kind = rtMonthPosition, .start = Day(2024, 1, 31), .day = 31},
       {Day(2024, 1, 31), Day(2024, 2, 29), Day(2024, 3, 31), Day(2024, 4, 30)}},
      {"the last day (-1) of each month",
       {.kind = rtMonthPosition, .start = Day(2023, 1, 15), .day = -1},
       {Day(2023, 1, 31), Day(2023, 2, 28), Day(2023, 3, 31), Day(2023, 4, 30)}},
      {"day 10 from the 20th: the next month first",
       {.kind = rtMonthPosition, .start = Day(2024, 5, 20), .interval = 1, .day = 10},
       {Day(2024, 6, 10), Day(2024, 7, 10)}},
      {"day 15 every 18 months",
       {.kind = rtMonthPosition, .start = Day(2024, 1, 15), .interval = 18, .day = 15},
       {Day(2024, 1, 15), Day(2025, 7, 15), Day(2027, 1, 15)}},
      {"last weekday of the month uses only Monday of Monday to Friday",
       {.kind = rtMonthDaily, .start = Day(2024, 1, 1), .days = TWeekDays(0x3E), .instance = 5},
       {Day(2024, 1, 29), Day(2024, 2, 26), Day(2024, 3, 25), Day(2024, 4, 29)}},
      {"instance 5 is the fifth where the month has one",
       {.kind = rtMonthDaily, .start = Day(2024, 1, 1), .days = Bit(dayWed), .instance = 5},
       {Day(2024, 1, 31), Day(2024, 2, 28), Day(2024, 3, 27), Day(2024, 4, 24), Day(2024, 5, 29)}},
      {"second Tuesday from after the start month's one",
       {.kind = rtMonthDaily,
        .start = Day(2024, 3, 20),
        .interval = 2,
        .days = Bit(dayTue),
        .instance = 2},
       {Day(2024, 5, 14), Day(2024, 7, 9)}},
      {"first Sunday in weeks from Monday, in a month starting on Sunday",
       {.kind = rtMonthDaily,
        .start = Day(2024, 9, 1),
        .days = Bit(daySun),
        .instance = 1,
        .week_start = dayMon},
       {Day(2024, 9, 1), Day(2024, 10, 6)}},
      {"29 February is 28 February in common years",
       {.kind = rtYearMonthly, .start = Day(2024, 2, 29), .day = 29, .month = 2},
       {Day(2024, 2, 29), Day(2025, 2, 28), Day(2026, 2, 28), Day(2027, 2, 28), Day(2028, 2, 29)}},
      {"a yearly day already past in the start year",
       {.kind = rtYearMonthly, .start = Day(2024, 7, 1), .interval = 3, .day = 15, .month = 6},
       {Day(2027, 6, 15), Day(2030, 6, 15)}},
      {"fourth Thursday of November",
       {.kind = rtYearDaily,
        .start = Day(2024, 1, 1),
        .days = Bit(dayThu),
        .month = 11,
        .instance = 4},
       {Day(2024, 11, 28), Day(2025, 11, 27), Day(2026, 11, 26)}},
      {"last Sunday of March every four years, from after it",
       {.kind = rtYearDaily,
        .start = Day(2024, 3, 31),
        .interval = 4,
        .days = Bit(daySun),
        .month = 3,
        .instance = 5},
       {Day(2024, 3, 31), Day(2028, 3, 26), Day(2032, 3, 28)}},
      {"a yearly weekday in the start month before the start",
       {.kind = rtYearDaily,
        .start = Day(2024, 3, 20),
        .days = Bit(dayMon),
        .month = 3,
        .instance = 1},
       {Day(2025, 3, 3), Day(2026, 3, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary Ref from Pattern is gone after this statement; the engine's own Pattern member
    // is what keeps the pattern alive for the calls below.
    auto engine = CreateRecurrenceEngine(Pattern(c.fields).get());
    for (size_t i = 0; i < c.occurrences.size(); ++i) {
      EXPECT_EQ(engine->GetNthOccurrenceDate(int32_t(i)), c.occurrences[i]) << "index " << i;
      // The day of an occurrence and the day after the one before it both
      // give its index.
      EXPECT_EQ(engine->GetNextOccurrenceIndex(c.occurrences[i]), int32_t(i));
      // Index 0 has no occurrence before it to search from.
      if (i > 0) {
        EXPECT_EQ(engine->GetNextOccurrenceIndex(c.occurrences[i - 1] + 1), int32_t(i));
      }
    }
  }
}

TEST(RecurrenceEngineKinds, MakerGivesTheEngineOfEachKind) {
  struct Case {
    TFields fields;
    std::string_view name;
  };
  // A Monday, the first day of its month and of its year, so each pattern below has its start as
  // occurrence 0 and one check fits them all.
  const int32_t start = Day(2024, 1, 1);
  const std::vector<Case> cases = {
      {{.kind = rtNone, .start = start, .interval = 0}, "TNoRecurrence"},
      {{.kind = rtDaily, .start = start}, "TRecurrenceDaily"},
      {{.kind = rtWeekly, .start = start}, "TRecurrenceWeekly"},
      {{.kind = rtMonthPosition, .start = start, .day = 1}, "TRecurrenceMonthPosition"},
      {{.kind = rtMonthDaily, .start = start, .days = Bit(dayMon), .instance = 1},
       "TRecurrenceMonthDaily"},
      {{.kind = rtYearMonthly, .start = start, .day = 1, .month = 1}, "TRecurrenceYearMonthly"},
      {{.kind = rtYearDaily, .start = start, .days = Bit(dayMon), .month = 1, .instance = 1},
       "TRecurrenceYearDaily"},
  };
  for (const Case& c : cases) {
    auto pattern = Pattern(c.fields);
    auto engine = CreateRecurrenceEngine(pattern.get());
    EXPECT_EQ(engine->ClassName(), c.name);
    // The engine refers to the very pattern it was made from and not to a copy.
    EXPECT_EQ(engine->Pattern.get(), pattern.get());
    EXPECT_EQ(engine->GetNthOccurrenceDate(0), start) << c.name;
  }
}

TEST(RecurrenceEngineKinds, PatternsWithoutWeekdays) {
  // Bit 7 is no weekday: the set counts as empty.
  for (const TWeekDays days : {TWeekDays(0), TWeekDays(0x80)}) {
    auto pattern = Pattern({.kind = rtWeekly, .start = Day(2024, 1, 3), .days = days});
    TRecurrenceWeekly engine(pattern.get());
    // A weekly pattern with an empty set takes the weekday of its start: 3 January 2024 is a
    // Wednesday, so the next occurrence is the 10th. The mask leaves bit 7 out of the comparison.
    EXPECT_EQ(pattern->DayOfWeekMask() & 0x7F, Bit(dayWed));
    EXPECT_EQ(engine.DaysPerWeek, 1);
    EXPECT_EQ(engine.GetNthOccurrenceDate(1), Day(2024, 1, 10));
  }
  // The weekday kinds keep an empty set and use the week's first day,
  // from the start's own month or year when it has that day after the
  // start; both queries agree on it.
  struct Case {
    TFields fields;
    int32_t first, second;
  };
  // With weeks from Sunday the first case gives the first Sundays, 7 January and 4 February. In
  // the second, weeks begin on Monday and January's first Monday is the 1st, before the start on
  // the 8th, so February comes first. In the last, the second Sunday of March 2024 is the 10th,
  // already past on the 20th, so the series begins in 2025.
  const Case cases[] = {
      {{.kind = rtMonthDaily, .start = Day(2024, 1, 1), .instance = 1},
       Day(2024, 1, 7),
       Day(2024, 2, 4)},
      {{.kind = rtMonthDaily, .start = Day(2024, 1, 8), .instance = 1, .week_start = dayMon},
       Day(2024, 2, 5),
       Day(2024, 3, 4)},
      {{.kind = rtYearDaily, .start = Day(2024, 1, 1), .month = 3, .instance = 5},
       Day(2024, 3, 31),
       Day(2025, 3, 30)},
      {{.kind = rtYearDaily, .start = Day(2024, 3, 20), .month = 3, .instance = 2},
       Day(2025, 3, 9),
       Day(2026, 3, 8)},
  };
  for (const Case& c : cases) {
    auto weekdayless = Pattern(c.fields);
    auto engine = CreateRecurrenceEngine(weekdayless.get());
    EXPECT_EQ(weekdayless->DayOfWeekMask(), 0);
    EXPECT_EQ(engine->GetNthOccurrenceDate(0), c.first);
    EXPECT_EQ(engine->GetNthOccurrenceDate(1), c.second);
    // Searching from the start must give index 0 even when the first occurrence is weeks or a year
    // later.
    EXPECT_EQ(engine->GetNextOccurrenceIndex(c.fields.start), 0);
    EXPECT_EQ(engine->GetNextOccurrenceIndex(c.first + 1), 1);
  }
}

TEST(RecurrenceEngineKinds, CountsEndsAndTheLastCalendarDay) {
  const int32_t start = Day(2024, 1, 1);
  const int32_t late = Day(9999, 6, 1);
  const TFields kinds[] = {
      {.kind = rtDaily, .interval = 400},
      {.kind = rtWeekly, .interval = 60, .days = TWeekDays(0x7F)},
      {.kind = rtMonthPosition, .interval = 7, .day = 31},
      {.kind = rtMonthDaily, .interval = 7, .days = Bit(dayFri), .instance = 5},
      {.kind = rtYearMonthly, .day = 29, .month = 2},
      {.kind = rtYearDaily, .days = Bit(dayMon), .month = 6, .instance = 1},
  };
  // f is a copy, so the changes made for the counted, the ended and the late engine do not reach
  // the next kind.
  for (TFields f : kinds) {
    SCOPED_TRACE(int(f.kind));
    f.start = start;
    f.count = 5;
    auto counted = CreateRecurrenceEngine(Pattern(f).get());
    // With a count of 5 the valid indexes are 0 to 4. An index on either side of them gives 0, the
    // value for "no occurrence".
    const int32_t fifth = counted->GetNthOccurrenceDate(4);
    EXPECT_GT(fifth, start);
    EXPECT_EQ(counted->GetNthOccurrenceDate(5), 0);
    EXPECT_EQ(counted->GetNthOccurrenceDate(-1), 0);
    EXPECT_EQ(counted->GetAfterEndDate(), fifth + 1);
    // The index may lie past the count; its date is then 0.
    EXPECT_EQ(counted->GetNextOccurrenceIndex(fifth + 1), 5);
    EXPECT_EQ(counted->GetNextOccurrenceDate(fifth + 1), 0);

    f.count = 0;
    // The end falls one day before the fifth occurrence, which drops it and leaves the fourth
    // unchanged. The day after the end is then the date of the fifth.
    f.end = fifth - 1;
    auto ended = CreateRecurrenceEngine(Pattern(f).get());
    EXPECT_EQ(ended->GetNthOccurrenceDate(3), counted->GetNthOccurrenceDate(3));
    EXPECT_EQ(ended->GetNthOccurrenceDate(4), 0);
    EXPECT_EQ(ended->GetAfterEndDate(), fifth);

    // Past 9999-12-31 there is no occurrence, however large the index.
    f.end = 0;
    f.start = late;
    auto last = CreateRecurrenceEngine(Pattern(f).get());
    EXPECT_EQ(last->GetAfterEndDate(), LastOccurrenceDay);
    // The largest index, multiplied by an interval such as 400, does not fit in 32 bits. The
    // result must still be 0 and not some wrapped date.
    for (const int32_t n : {40, 100000, 2147483647}) {
      EXPECT_EQ(last->GetNthOccurrenceDate(n), 0) << n;
    }
    // Only the sign is checked: a search from the largest day number must not overflow into a
    // negative index.
    EXPECT_GE(last->GetNextOccurrenceIndex(2147483647), 0);
  }
}

TEST(RecurrenceEngineKinds, DaysBefore1900AreDaysToo) {
  // 1850-01-01 to 1850-06-30, on the first of each month.
  auto pattern = Pattern(
      {.kind = rtMonthPosition, .start = Day(1850, 1, 1), .day = 1, .end = Day(1850, 6, 30)});
  auto engine = CreateRecurrenceEngine(pattern.get());
  // Occurrence 0 is 1 January, so index 5 is 1 June and index 6, 1 July, lies past the end. A
  // search from 2 March skips the first three and gives 1 April, index 3.
  EXPECT_EQ(engine->GetNthOccurrenceDate(5), Day(1850, 6, 1));
  EXPECT_EQ(engine->GetNthOccurrenceDate(6), 0);
  EXPECT_EQ(engine->GetNextOccurrenceIndex(Day(1850, 3, 2)), 3);
  EXPECT_EQ(engine->GetAfterEndDate(), Day(1850, 7, 1));
}

TEST(RecurrenceEngineKinds, AnOccurrenceOverMidnightIsStillRunningNextDay) {
  const int32_t start = Day(2024, 1, 1);
  // 23:00 for two hours.
  auto pattern = Pattern({.kind = rtWeekly,
                          .start = start,
                          .days = TWeekDays(Bit(dayMon) | Bit(dayThu)),
                          .start_time = 23.0 / 24,
                          .duration = 2.0 / 24});
  auto engine = CreateRecurrenceEngine(pattern.get());
  // From 23:00 the two hours run until 01:00, one day past the start day. The searches count an
  // occurrence as running through that day: Tuesday still gives Monday's, Wednesday gives
  // Thursday's, and Friday, start + 4, still gives Thursday's at start + 3.
  EXPECT_EQ(engine->DaySpan, 1);
  EXPECT_EQ(engine->GetNextOccurrenceIndex(start + 1), 0);
  EXPECT_EQ(engine->GetNextOccurrenceIndex(start + 2), 1);
  EXPECT_EQ(engine->GetNextOccurrenceDate(start + 4), start + 3);
  EXPECT_EQ(engine->GetNextOccurrenceDate(start + 5), start + 7);
}

TEST(RecurrenceEngineKinds, PatternsEnginesCannotUseAreRefused) {
  // A load that fails leaves its fields in the pattern; the engine refuses
  // what it would divide by or look up rather than use it.
  struct Case {
    TRecurrenceType type;
    int32_t day, month, instance, interval;
    const char* message;
  };
  const std::vector<Case> cases = {
      {rtDaily, 0, 0, 0, 0, "Invalid interval value"},
      {rtWeekly, 0, 0, 0, 0, "Invalid interval value"},
      {rtMonthPosition, 15, 0, 0, -4, "Invalid interval value"},
      {rtMonthPosition, 40, 0, 0, 1, "Invalid DayOfMonth value"},
      {rtMonthDaily, 0, 0, 9, 1, "Invalid instance index"},
      {rtYearMonthly, 10, 13, 0, 1, "Invalid MonthOfYear value"},
      {rtYearDaily, 0, -3, 1, 1, "Invalid MonthOfYear value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto rule = core::MakeRef<TvRecurrence>();
    rule->RecurrenceType = c.type;
    rule->DayOfMonth = c.day;
    rule->MonthOfYear = c.month;
    rule->Instance = c.instance;
    // All three intervals get the same value, so a case need not know which one its kind reads.
    rule->WeekInterval = rule->MonthInterval = rule->YearInterval = c.interval;
    auto pattern = core::MakeRef<TRecurrencePattern>();
    // The load throws but leaves its fields behind, which gives the engine maker below an invalid
    // pattern to refuse.
    EXPECT_THROW(pattern->LoadFromVersitRecurrence(*rule), EInvalidRecurrencePatternException);
    try {
      CreateRecurrenceEngine(pattern.get());
      // Reached only when nothing was thrown; a missing exception would otherwise pass unnoticed.
      ADD_FAILURE() << "engine made";
    } catch (const EInvalidRecurrencePatternException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// The first occurrence not ended by D, found by walking the occurrences.
int32_t ScanIndex(TRecurrenceEngine& Engine, int32_t D) {
  // For patterns without an end only: past the last occurrence the date is 0, which stays below D,
  // and the loop would not stop. The sum is made in 64 bits so that adding the span cannot
  // overflow.
  int32_t i = 0;
  while (Engine.GetNthOccurrenceDate(i) + int64_t(Engine.DaySpan) < D) ++i;
  return i;
}

TEST(RecurrenceEngineKinds, NextIndexAgreesWithAScanForRandomPatterns) {
  // The seed is fixed, so a failing round comes back on the next run. With another standard
  // library or compiler the patterns can differ, as neither the distribution nor the order of the
  // calls inside one argument list is prescribed.
  std::mt19937 random(20240229);
  auto pick = [&](int32_t Low, int32_t High) {
    return std::uniform_int_distribution<int32_t>(Low, High)(random);
  };
  const TRecurrenceType kinds[] = {rtDaily,      rtWeekly,      rtMonthPosition,
                                   rtMonthDaily, rtYearMonthly, rtYearDaily};
  // The kinds take turns, so each gets 100 of the 600 rounds.
  for (int round = 0; round < 600; ++round) {
    TFields f;
    f.kind = kinds[round % 6];
    // Days up to 28 exist in each month; the 0 to 3 days added afterwards reach the 29th to 31st
    // or the next month without making an invalid date.
    f.start = Day(pick(1990, 2030), pick(1, 12), pick(1, 28)) + pick(0, 3);
    f.interval = pick(1, 4);
    f.days = TWeekDays(pick(0, 127));
    f.week_start = TWeekDay(pick(0, 6));
    f.month = pick(1, 12);
    f.day = pick(0, 31);
    // 0 is no day of a month, so that draw is used for the last day instead.
    if (f.day == 0) f.day = -1;
    // A yearly day is kept within 29 for February and 30 for other months. The minimum leaves -1
    // as it is.
    if (f.kind == rtYearMonthly) f.day = std::min(f.day, f.month == 2 ? 29 : 30);
    f.instance = pick(1, 5);
    f.start_time = pick(0, 23) / 24.0;
    // About a quarter of the rounds last from 1 to 80 hours, so that occurrences run over several
    // days and may overlap the next one.
    f.duration = pick(0, 3) == 0 ? pick(1, 80) / 24.0 : 0;
    auto pattern = Pattern(f);
    auto engine = CreateRecurrenceEngine(pattern.get());
    // Yearly patterns get about eleven years, since with an interval of up to four years 500 days
    // could hold hardly an occurrence. The comparison relies on the two yearly kinds being the
    // last in the enumeration.
    const int32_t horizon = f.kind >= rtYearMonthly ? 4000 : 500;
    for (int probe = 0; probe < 12; ++probe) {
      // Some probes fall up to 40 days before the start, where the answer must be index 0.
      const int32_t d = f.start + pick(-40, horizon);
      const int32_t scan = ScanIndex(*engine, d);
      ASSERT_EQ(engine->GetNextOccurrenceIndex(d), scan)
          << "kind " << f.kind << " start " << f.start << " interval " << f.interval << " days "
          << int(f.days) << " week start " << int(f.week_start) << " day " << f.day << " month "
          << f.month << " instance " << f.instance << " span " << engine->DaySpan << " D " << d;
      ASSERT_EQ(engine->GetNextOccurrenceDate(d), engine->GetNthOccurrenceDate(scan));
    }
  }
}

#if QUILL_TEST_ICALVCAL

// The day numbers libical's iterator gives for Rule from Start, up to Limit
// occurrences and before the year 2200.
std::vector<int32_t> PeerOccurrences(const char* Rule, int32_t Start, size_t Limit) {
  const sys::TDateTimeParts parts = sys::DecodeDateTime(Start);
  char text[16];
  // A date without a time, such as 20240103, so libical counts in whole days and no time zone
  // comes in.
  std::snprintf(text, sizeof text, "%04d%02d%02d", parts.Year, parts.Month, parts.Day);
  const icaltimetype dtstart = icaltime_from_string(text);
  icalrecur_iterator* it = icalrecur_iterator_new(icalrecurrencetype_from_string(Rule), dtstart);
  std::vector<int32_t> days;
  // A rule that gives no iterator returns an empty list, which the caller's check for at least ten
  // occurrences turns into a failure.
  if (!it) return days;
  // A rule with neither COUNT nor UNTIL has no end of its own; the year and Limit stop the walk.
  for (icaltimetype t = icalrecur_iterator_next(it);
       !icaltime_is_null_time(t) && t.year < 2200 && days.size() < Limit;
       t = icalrecur_iterator_next(it))
    days.push_back(Day(t.year, t.month, t.day));
  icalrecur_iterator_free(it);
  return days;
}

TEST(RecurrenceEnginePeers, OccurrencesAgreeWithLibicalWhereTheRulesMeanTheSame) {
  // Each start is an occurrence of its rule: libical always gives the start
  // first, the pattern only when it matches.
  struct Case {
    const char* rule;
    int32_t start;
  };
  // Days of the month are at most 28 or -1, and ordinals 1 to 4 or -1. Beyond these the meanings
  // part: for day 31 libical skips a short month where the pattern takes its last day, and a fifth
  // weekday is skipped where the pattern's instance 5 takes the last.
  const std::vector<Case> cases = {
      {"FREQ=DAILY", Day(2024, 1, 1)},
      {"FREQ=DAILY;INTERVAL=3;COUNT=40", Day(2023, 12, 30)},
      {"FREQ=DAILY;INTERVAL=10;UNTIL=20260315", Day(2024, 2, 29)},
      {"FREQ=WEEKLY;WKST=SU", Day(2024, 1, 3)},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;WKST=SU", Day(2024, 1, 4)},
      {"FREQ=WEEKLY;INTERVAL=3;BYDAY=SU,TU,SA;WKST=SU;COUNT=50", Day(2024, 1, 2)},
      {"FREQ=WEEKLY;INTERVAL=5;BYDAY=MO,TU,WE,TH,FR;WKST=SU;UNTIL=20270101", Day(2024, 5, 31)},
      {"FREQ=MONTHLY;BYDAY=1MO", Day(2024, 1, 1)},
      {"FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU", Day(2024, 3, 12)},
      {"FREQ=MONTHLY;INTERVAL=5;BYDAY=3SA;COUNT=30", Day(2023, 6, 17)},
      {"FREQ=MONTHLY;BYDAY=4TH", Day(2024, 1, 25)},
      {"FREQ=MONTHLY;BYDAY=-1FR", Day(2024, 5, 31)},
      {"FREQ=MONTHLY;INTERVAL=3;BYDAY=-1SU", Day(2024, 3, 31)},
      {"FREQ=MONTHLY;BYMONTHDAY=28", Day(2024, 1, 28)},
      {"FREQ=MONTHLY;INTERVAL=18;BYMONTHDAY=10;COUNT=10", Day(2024, 9, 10)},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", Day(2024, 1, 31)},
      {"FREQ=MONTHLY;INTERVAL=7;BYMONTHDAY=-1;UNTIL=20400101", Day(2023, 2, 28)},
      {"FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", Day(2024, 11, 28)},
      {"FREQ=YEARLY;INTERVAL=4;BYMONTH=3;BYDAY=-1SU", Day(2024, 3, 31)},
      {"FREQ=YEARLY;BYMONTH=9;BYDAY=1MO;COUNT=20", Day(2025, 9, 1)},
      {"FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=15", Day(2024, 6, 15)},
      {"FREQ=YEARLY;INTERVAL=2;BYMONTH=2;BYMONTHDAY=28;UNTIL=21000101", Day(2025, 2, 28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::vector<int32_t> peer = PeerOccurrences(c.rule, c.start, 500);
    // Ten is the smallest COUNT in the list, so a rule that libical cut short or did not
    // understand fails here and does not pass with little compared.
    ASSERT_GE(peer.size(), 10u);
    ASSERT_EQ(peer.front(), c.start);
    auto pattern = core::MakeRef<TRecurrencePattern>(*ParseRRule(c.rule, false));
    // The text of a rule has no start date; it has to be set before the engine is made.
    pattern->SetStartDate(c.start);
    auto engine = CreateRecurrenceEngine(pattern.get());
    for (size_t i = 0; i < peer.size(); ++i) {
      ASSERT_EQ(engine->GetNthOccurrenceDate(int32_t(i)), peer[i]) << "index " << i;
      // The day after each occurrence starts the next one's search.
      ASSERT_EQ(engine->GetNextOccurrenceIndex(peer[i] + 1), int32_t(i + 1));
    }
    // A rule that ends before the bounds of the peer's walk ends here too.
    const std::string_view rule = c.rule;
    if (rule.find("COUNT") != rule.npos || rule.find("UNTIL") != rule.npos) {
      // Fewer than the limit shows that the rule ended the walk and not the bound of 500.
      ASSERT_LT(peer.size(), 500u);
      EXPECT_EQ(engine->GetNthOccurrenceDate(int32_t(peer.size())), 0) << "past the peer's last";
      // The end date itself bounds an UNTIL rule; a count, its last day.
      EXPECT_EQ(engine->GetAfterEndDate(),
                rule.find("COUNT") != rule.npos ? peer.back() + 1 : pattern->EndDate() + 1);
    }
  }
}

#endif

}  // namespace
