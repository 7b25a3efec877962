// The recurrence pattern: validation, the versit recurrence in and out, the
// weekday masks and the validating setters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "versit/VersitRecurrenceUnit.h"

namespace {

using namespace versit;

// The defaults form a valid daily pattern, so a case names only the values it changes. Designated
// initializers must follow the order of declaration, so moving a field here can break the cases
// below.
struct TPatternValues {
  TRecurrenceType kind = rtDaily;
  int32_t end = 0;
  int32_t count = 0;
  double duration = 0;
  int32_t interval = 1;
  bool no_end = true;
  int32_t day = 0;
  int32_t month = 0;
  int32_t instance = 0;
};

// The constructor validates, so this throws for bad values. The start day, the start time, the
// weekday mask and the first day of the week are fixed, as no case is about them.
core::Ref<TRecurrencePattern> Make(const TPatternValues& V) {
  return core::MakeRef<TRecurrencePattern>(V.kind, 45000, V.end, 0.5, V.count, V.duration,
                                           V.interval, V.no_end, TWeekDays(0x02), V.day, V.month,
                                           V.instance, dayMon);
}

// Cases with two faults pin which check comes first. A duration of -0.1 with interval 0 reports
// the duration, a count of -1 with interval 0 reports the count, and day 0 with month 13 reports
// the day.
TEST(RecurrencePattern, ValidationMessagesInOrder) {
  struct Case {
    TPatternValues values;
    std::string message;  // "" = valid
  };
  // NaN compares false with everything, so it is not below zero and passes the duration check.
  const double nan = std::nan("");
  // Without recurrence, interval 0 is accepted. A day of the month runs from 1 to 31, or is -1 for
  // the last day, and -2 is refused. The pair of day and month is checked without a year, so 29
  // February passes while 30 February and 31 April do not. An instance runs from 1 to 5.
  const std::vector<Case> cases = {
      {{.kind = rtNone, .interval = 0}, ""},
      {{.end = 45010, .no_end = true}, "NoEndDate set together with some date"},
      {{.end = 45010, .no_end = false}, ""},
      {{.duration = -0.1, .interval = 0}, "Duration has to be nonnegative"},
      {{.duration = nan}, ""},
      {{.count = -1, .interval = 0}, "Count cannot be negative"},
      {{.interval = 0}, "Invalid interval value"},
      {{.kind = rtWeekly, .interval = -3}, "Invalid interval value"},
      {{.kind = rtMonthPosition, .day = 0}, "Invalid DayOfMonth value"},
      {{.kind = rtMonthPosition, .day = 32}, "Invalid DayOfMonth value"},
      {{.kind = rtMonthPosition, .day = -2}, "Invalid DayOfMonth value"},
      {{.kind = rtMonthPosition, .day = -1}, ""},  // the last day of the month
      {{.kind = rtMonthPosition, .day = 31}, ""},
      {{.kind = rtYearMonthly, .day = 0, .month = 13}, "Invalid DayOfMonth value"},
      {{.kind = rtYearMonthly, .day = 1, .month = 13}, "Invalid MonthOfYear value"},
      {{.kind = rtYearDaily, .month = 0, .instance = 1}, "Invalid MonthOfYear value"},
      {{.kind = rtYearMonthly, .day = 30, .month = 2},
       "Invalid DayOfMonth and MonthOfYear combination"},
      {{.kind = rtYearMonthly, .day = 31, .month = 4},
       "Invalid DayOfMonth and MonthOfYear combination"},
      {{.kind = rtYearMonthly, .day = 29, .month = 2}, ""},
      {{.kind = rtYearMonthly, .day = -1, .month = 2}, ""},
      {{.kind = rtMonthDaily, .instance = 0}, "Invalid instance index"},
      {{.kind = rtYearDaily, .month = 5, .instance = 6}, "Invalid instance index"},
      {{.kind = rtMonthDaily, .instance = 5}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.empty() ? "valid" : c.message);
    // Both outcomes are checked. If nothing is thrown, the expected message must be empty; if a
    // valid case throws, its message is compared with the empty text and fails.
    try {
      auto pattern = Make(c.values);
      EXPECT_EQ(c.message, "");
      EXPECT_EQ(pattern->Interval(), c.values.interval);
    } catch (const EInvalidRecurrencePatternException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(RecurrencePattern, FromAndToVersitRecurrence) {
  struct Case {
    const char* what;
    TRecurrenceType type;
    int32_t mask, day, month, instance, interval;
    TRecurrenceType kind;
    int32_t pattern_interval;
    TWeekDays days;
  };
  // A daily rule reads its interval from the day field, so day 3 means every third day. Once it
  // has weekdays it becomes weekly with interval 1, and the day value 2 is dropped. In the weekly
  // case 0x114 loses the bit above the seven weekdays and leaves 0x14.
  const std::vector<Case> cases = {
      {"daily keeps its interval in the day", rtDaily, 0, 3, 0, 0, 0, rtDaily, 3, 0},
      {"daily with weekdays is weekly", rtDaily, 0x3E, 2, 0, 0, 0, rtWeekly, 1, 0x3E},
      {"weekly", rtWeekly, 0x14 | 0x100, 0, 0, 0, 2, rtWeekly, 2, 0x14},
      {"month by day", rtMonthPosition, 0, 15, 0, 0, 3, rtMonthPosition, 3, 0},
      {"month by weekday", rtMonthDaily, 0x02, 0, 0, 5, 1, rtMonthDaily, 1, 0x02},
      {"year by day", rtYearMonthly, 0, 29, 2, 0, 4, rtYearMonthly, 4, 0},
      {"year by weekday", rtYearDaily, 0x40, 0, 11, 4, 1, rtYearDaily, 1, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rule = core::MakeRef<TvRecurrence>();
    rule->RecurrenceType = c.type;
    rule->DayOfWeekMask = c.mask;
    rule->DayOfMonth = c.day;
    rule->MonthOfYear = c.month;
    rule->Instance = c.instance;
    // All three fields get the same value, so a case does not depend on which one its kind reads.
    // The daily cases put 0 here and still expect 3 and 1, which shows that they use none of them.
    rule->WeekInterval = rule->MonthInterval = rule->YearInterval = c.interval;
    rule->Occurrences = 7;
    rule->Until = -45100.0;  // a date-only end
    auto pattern = core::MakeRef<TRecurrencePattern>(*rule);
    EXPECT_EQ(pattern->RecurrenceType(), c.kind);
    EXPECT_EQ(pattern->Interval(), c.pattern_interval);
    EXPECT_EQ(pattern->DayOfWeekMask(), c.days);
    EXPECT_EQ(pattern->Count(), 7);
    // The sign that marks a date-only end is dropped, so -45100.0 becomes day 45100. Saving writes
    // it back as a positive number, as checked below.
    EXPECT_EQ(pattern->EndDate(), 45100);
    EXPECT_FALSE(pattern->NoEndDate());

    auto back = core::MakeRef<TvRecurrence>();
    back->YearInterval = 99;  // a field no kind but the yearly ones writes
    pattern->SaveToVersitRecurrence(*back);
    // The round trip is compared pattern with pattern, not rule with rule, because the saved rule
    // may differ in form: daily with weekdays comes back as weekly.
    auto again = core::MakeRef<TRecurrencePattern>(*back);
    EXPECT_EQ(again->RecurrenceType(), pattern->RecurrenceType());
    EXPECT_EQ(again->Interval(), pattern->Interval());
    EXPECT_EQ(again->DayOfWeekMask(), pattern->DayOfWeekMask());
    EXPECT_EQ(again->DayOfMonth(), pattern->DayOfMonth());
    EXPECT_EQ(again->MonthOfYear(), pattern->MonthOfYear());
    EXPECT_EQ(again->Instance(), pattern->Instance());
    EXPECT_EQ(back->Until, 45100.0);
    // For the yearly kinds the 99 must have been replaced, or the interval read back above would
    // be 99 and not 4 or 1.
    if (c.kind != rtYearMonthly && c.kind != rtYearDaily) {
      EXPECT_EQ(back->YearInterval, 99);
    }
  }
}

TEST(RecurrencePattern, EndDatesAndInvalidRecurrences) {
  auto rule = core::MakeRef<TvRecurrence>();
  rule->RecurrenceType = rtDaily;
  // The interval of a daily rule, needed to make the rule valid while the end dates are tested.
  rule->DayOfMonth = 1;
  // No end, and an end past the last representable day.
  EXPECT_TRUE(core::MakeRef<TRecurrencePattern>(*rule)->NoEndDate());
  // Far outside the range of a 32-bit day number, so it has to be limited before it is converted.
  // The result is 2958465, which is 9999-12-31.
  rule->Until = 1e300;
  EXPECT_EQ(core::MakeRef<TRecurrencePattern>(*rule)->EndDate(), 2958465);
  // An interval of 0 from the versit side is refused, not divided by.
  rule->Until = 0;
  rule->DayOfMonth = 0;
  EXPECT_THROW(core::MakeRef<TRecurrencePattern>(*rule), EInvalidRecurrencePatternException);
}

TEST(RecurrencePattern, MasksAndSetters) {
  EXPECT_EQ(TRecurrencePattern::TWeekDaysToVersitDayOfWeekMask(TWeekDays(0xFF)), 0x7F);
  // 0x1C3 has bits above the seven weekdays; keeping the low seven, 0x1C3 & 0x7F, gives 0x43.
  EXPECT_EQ(TRecurrencePattern::VersitDayOfWeekMaskToTWeekDays(0x1C3), TWeekDays(0x43));

  auto pattern = core::MakeRef<TRecurrencePattern>();
  EXPECT_EQ(pattern->RecurrenceType(), rtNone);
  EXPECT_EQ(pattern->StartOfWeekDay(), daySun);
  pattern->SetStartDate(45000);
  pattern->SetStartTime(0.25);
  pattern->SetDuration(1.5);
  pattern->SetCount(3);
  // Setting an end date must also clear NoEndDate, since validation refuses the two together.
  pattern->SetEndDate(45010);
  EXPECT_EQ(pattern->EndDate(), 45010);
  EXPECT_FALSE(pattern->NoEndDate());
  EXPECT_THROW(pattern->SetCount(-1), EInvalidRecurrencePatternException);
  EXPECT_THROW(pattern->SetDuration(-1), EInvalidRecurrencePatternException);
}

}  // namespace

namespace {

using namespace versit;

// An End of 0 stands for no end and sets the flag to match, which keeps the pair valid.
core::Ref<TRecurrencePattern> Daily(int32_t Interval, int32_t Count, int32_t End,
                                    double Duration = 0) {
  return core::MakeRef<TRecurrencePattern>(rtDaily, 45000, End, 0.25, Count, Duration, Interval,
                                           End == 0, TWeekDays(0), 0, 0, 0, daySun);
}

TEST(RecurrenceEngines, DailyOccurrencesCountsEndsAndLimits) {
  struct Case {
    const char* what;
    int32_t interval, count, end;
    // The index n counts from 0, and the expected date is 0 where no such occurrence exists.
    int32_t n, nth;    // GetNthOccurrenceDate(n)
    int32_t d, index;  // GetNextOccurrenceIndex(d)
  };
  // With interval 3 the days are 45000, 45003 and 45006, so from 45004 the next index is 2.
  // GetNextOccurrenceIndex does not stop at the count or the end: with count 3 it answers 3, one
  // past the last, and only the date lookup then gives 0. In the last case (2147483647 - 45000) /
  // 1000000 is about 2147.4, rounded up to 2148.
  const std::vector<Case> cases = {
      {"first", 1, 0, 0, 0, 45000, 44000, 0},
      {"every third day", 3, 0, 0, 2, 45006, 45004, 2},
      {"on an occurrence day", 3, 0, 0, 1, 45003, 45003, 1},
      {"past the count", 2, 3, 0, 3, 0, 45005, 3},
      {"past the end date", 1, 0, 45010, 11, 0, 45011, 11},
      {"negative index", 1, 0, 0, -1, 0, 45000, 0},
      {"past 9999-12-31", 1, 0, 0, 3000000, 0, 2958465, 2913465},
      {"large index and interval in 64 bits", 1000000, 0, 0, 2147483647, 0, 2147483647, 2148},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary Ref ends with this statement, so the engine must keep for itself whatever it
    // needs of the pattern.
    TRecurrenceDaily engine(Daily(c.interval, c.count, c.end).get());
    EXPECT_EQ(engine.GetNthOccurrenceDate(c.n), c.nth);
    EXPECT_EQ(engine.GetNextOccurrenceIndex(c.d), c.index);
  }
}

TEST(RecurrenceEngines, NextIndexAgreesWithAScanOfOccurrences) {
  for (int32_t interval : {1, 2, 7}) {
    for (double duration : {0.0, 0.5, 2.0}) {
      // The pattern has neither count nor end. That matters for the scan below: a date of 0 for a
      // missing occurrence would never reach d, and the loop would run on.
      TRecurrenceDaily engine(Daily(interval, 0, 0, duration).get());
      for (int32_t d = 44990; d < 45040; ++d) {
        // Looks for the first occurrence whose last day is not before d. With interval 7 and a
        // span of 2, the one on 45000 still counts for 45002, but from 45003 on the answer is
        // index 1.
        int32_t scan = 0;
        while (engine.GetNthOccurrenceDate(scan) + engine.DaySpan < d) ++scan;
        EXPECT_EQ(engine.GetNextOccurrenceIndex(d), scan)
            << interval << " " << duration << " " << d;
        EXPECT_EQ(engine.GetNextOccurrenceDate(d), engine.GetNthOccurrenceDate(scan));
      }
    }
  }
}

TEST(RecurrenceEngines, AfterEndNoRecurrenceAndBadInterval) {
  // Two days long (0.25 + 1.8 days): the span is 2.
  TRecurrenceDaily counted(Daily(2, 3, 0, 1.8).get());
  EXPECT_EQ(counted.DaySpan, 2);
  // The third and last occurrence starts on 45000 + 2 * 2 = 45004, runs two days further, and the
  // day after that is the result.
  EXPECT_EQ(counted.GetAfterEndDate(), 45004 + 2 + 1);
  TRecurrenceDaily ended(Daily(1, 0, 45010).get());
  EXPECT_EQ(ended.GetAfterEndDate(), 45011);
  TRecurrenceDaily open(Daily(1, 0, 0).get());
  EXPECT_EQ(open.GetAfterEndDate(), LastOccurrenceDay);

  // Starts at 0.5 and lasts 0.25, so it ends on its own day. Interval 0 is valid for this kind.
  auto single = core::MakeRef<TRecurrencePattern>(rtNone, 45000, 0, 0.5, 0, 0.25, 0, true,
                                                  TWeekDays(0), 0, 0, 0, daySun);
  TNoRecurrence none(single.get());
  EXPECT_EQ(none.GetNthOccurrenceDate(0), 45000);
  EXPECT_EQ(none.GetNthOccurrenceDate(1), 0);
  EXPECT_EQ(none.GetNextOccurrenceIndex(45000), 0);  // still running on its day
  EXPECT_EQ(none.GetNextOccurrenceIndex(45001), 1);

  // A pattern whose load failed keeps interval 0: the engine refuses it
  // rather than dividing by it.
  auto bare = core::MakeRef<TRecurrencePattern>();
  auto rule = core::MakeRef<TvRecurrence>();
  rule->RecurrenceType = rtDaily;
  // The rule's day field, which holds the daily interval, was not set, so the load fails on
  // interval 0.
  EXPECT_THROW(bare->LoadFromVersitRecurrence(*rule), EInvalidRecurrencePatternException);
  // The failed load has already stored the kind, so the pattern is left partly filled. The engine
  // check below depends on that state.
  ASSERT_EQ(bare->RecurrenceType(), rtDaily);
  try {
    TRecurrenceDaily engine(bare.get());
    ADD_FAILURE() << "engine made over interval 0";
  } catch (const EInvalidRecurrencePatternException& e) {
    EXPECT_EQ(e.Message(), "Invalid interval value");
  }
}

}  // namespace
