/*
 * Answers two questions about a recurrence: which day occurrence N (from 0) falls on, and which
 * occurrence is the first that has not ended before a given day. The factory picks one engine per
 * kind, and the base constructor checks the pattern before the derived one caches start values.
 * Index queries move the asked day back by DaySpan, count the occurrences before it, and ignore
 * the count and end limits. Date queries apply those limits and return 0 for no occurrence, so
 * GetNextOccurrenceDate simply chains the two. Both must agree on whether the start's own period
 * holds an occurrence.
 */
#include "versit/VersitRecurrenceEngines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "system/DateUtils.h"

namespace versit {

namespace {

// A count of days or occurrences, or a day, as 32 bits, saturated.
int32_t IndexOf64(int64_t Index) {
  // Clamping keeps a huge index huge; a plain cast could wrap it round to a small or negative one.
  return int32_t(std::clamp<int64_t>(Index, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

int64_t FloorMod(int64_t A, int64_t B) {
  const int64_t r = A % B;
  // The % operator keeps the sign of A, so -1 and 7 give -1 and then 6. B has to be positive.
  return r < 0 ? r + B : r;
}

// A day number as a proleptic Gregorian date.
struct TCivilDate {
  int64_t Year;
  int32_t Month;
  int32_t Day;
};

// Day 0 (1899-12-30) counted from 0000-03-01, the start of the 400-year
// cycles below.
constexpr int64_t kDayZero = 719468 - 25569;

// Years are counted from March, which puts the leap day at the end of a year. Day 45000 gives z =
// 738899, era 5, day 8414 of the era, year 23 and day 14 of that year, which is 2023-03-15.
TCivilDate CivilOf(int64_t DayNumber) {
  const int64_t z = DayNumber + kDayZero;
  // Division truncates toward zero, so negative values are shifted first to round down and keep
  // doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int32_t month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, int32_t(doy - (153 * mp + 2) / 5 + 1)};
}

// Inverse of CivilOf. January and February belong to the previous March-based year, hence the
// subtraction; Month has to be 1 to 12.
int64_t DayNumberOf(int64_t Year, int32_t Month, int32_t Day) {
  const int64_t y = Year - (Month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDayZero;
}

int32_t DaysOfMonth(int64_t Year, int32_t Month) {
  // The leap-year rule repeats every 400 years.
  return sys::DaysInAMonth(int32_t(FloorMod(Year, 400)) + 400, Month);
}

// The year and month Offset months after Year-Month.
void AddMonths(int64_t Year, int32_t Month, int64_t Offset, int64_t& OutYear, int32_t& OutMonth) {
  // Months are counted from 0 so that the division carries years: 2023-11 plus 3 gives 24289,
  // which is year 2024, remainder 1, so February.
  const int64_t months = Year * 12 + (Month - 1) + Offset;
  OutYear = (months >= 0 ? months : months - 11) / 12;
  OutMonth = int32_t(months - OutYear * 12) + 1;
}

// (A - B) reduced into 0 to 6.
int32_t WeekdayDistance(int64_t A, int64_t B) {
  return int32_t(FloorMod(A - B, 7));
}

// 0 = Sunday; day 0 was a Saturday.
int32_t WeekdayOfDay(int64_t DayNumber) {
  // Day 0 gives -1, reduced to 6 (Saturday); day 45000 gives 3, a Wednesday.
  return int32_t(FloorMod(DayNumber - 1, 7));
}

// The position of a day in a week that begins on the pattern's first weekday.
int32_t OffsetOfDay(const TRecurrencePattern& P, int64_t DayNumber) {
  return WeekdayDistance(WeekdayOfDay(DayNumber), P.StartOfWeekDay());
}

// The day of the Instance-th weekday of offset Target in a month whose first
// day has offset First; Instance 5 is the last one.
int32_t InstanceDayOfMonth(const TRecurrencePattern& P, int32_t First, int32_t Target,
                           int32_t Month, int64_t Year) {
  // With the 1st on a Wednesday (3) and Friday (5) as target, the first match is day 3 and
  // instance 5 is day 31. Instance 5 can reach 35, so one step back of 7 always fits the month,
  // while instances 1 to 4 end at 28 at the latest.
  const int32_t d = WeekdayDistance(Target, First) + 1 + (P.Instance() - 1) * 7;
  return d > DaysOfMonth(Year, Month) ? d - 7 : d;
}

// The day number of the instance day of Year-Month.
int64_t InstanceDayNumber(const TRecurrencePattern& P, int32_t Target, int32_t Month,
                          int64_t Year) {
  const int64_t first = DayNumberOf(Year, Month, 1);
  return first - 1 + InstanceDayOfMonth(P, OffsetOfDay(P, first), Target, Month, Year);
}

// The pattern's day of the month, the last day (-1) counting as 31.
int32_t TargetDayOfMonth(const TRecurrencePattern& P) {
  // 31 is clipped to the real month length later. Comparisons with a start day use the unclipped
  // value, which gives the same answer because no start day exceeds its month's length.
  return P.DayOfMonth() == -1 ? 31 : P.DayOfMonth();
}

// The day number of Day clipped to Year-Month.
int64_t ClippedDayNumber(int32_t Day, int32_t Month, int64_t Year) {
  return DayNumberOf(Year, Month, std::min(Day, DaysOfMonth(Year, Month)));
}

// The offset of the first selected weekday in week order; with none, 0 (the
// week's first day), which then decides the first period like a selected
// day, so that both queries agree on it.
int16_t FirstSelectedOffset(const TRecurrencePattern& P) {
  // Monthly and yearly weekday rules use just this one weekday, even if more are selected: Tuesday
  // and Thursday in a week from Sunday give 2.
  for (int32_t i = 0; i < 7; ++i)
    if (P.DayOfWeekMask() & (1 << ((P.StartOfWeekDay() + i) % 7))) return int16_t(i);
  return 0;
}

// Years past this one hold no occurrence; checked before a year becomes a
// day number, so that no day count overflows.
constexpr int64_t kLastYear = 9999;

}  // namespace

TRecurrenceEngine::TRecurrenceEngine(TRecurrencePattern* APattern) : Pattern(APattern) {
  // Must come before the derived constructors and queries, which divide by the interval and index
  // by the month.
  Pattern->ValidateKindFields();
  // Days an occurrence reaches past its starting day: start 0.75 with duration 0.5 gives 1. Index
  // queries do not recompute it, so a later change of time or duration on the pattern leaves it as
  // it is.
  const double span = std::trunc(Pattern->StartTime() + Pattern->Duration());
  // A span beyond the calendar (or not a number) reaches past every day.
  DaySpan = std::isnan(span) ? 0 : int32_t(std::clamp(span, 0.0, double(LastOccurrenceDay)));
}

TRecurrenceEngine::~TRecurrenceEngine() = default;

int32_t TRecurrenceEngine::GetNextOccurrenceDate(int32_t D) {
  // The index may lie beyond the count or the end date; the date query then turns it into 0.
  return GetNthOccurrenceDate(GetNextOccurrenceIndex(D));
}

int32_t TRecurrenceEngine::GetAfterEndDate() {
  int64_t r = LastOccurrenceDay;
  // The result is the day after the last one an occurrence may touch: end date 45000 with DaySpan
  // 1 gives 45002.
  if (!Pattern->NoEndDate()) r = int64_t(Pattern->EndDate()) + DaySpan + 1;
  if (Pattern->Count() > 0) {
    const int32_t last = GetNthOccurrenceDate(Pattern->Count() - 1);
    // 0 means the last counted occurrence lies past the end date or the calendar, so the bound
    // found above stands.
    if (last != 0) r = std::min<int64_t>(r, int64_t(last) + DaySpan + 1);
  }
  return IndexOf64(r);
}

bool TRecurrenceEngine::OutsideCount(int32_t N) const {
  // A count of 0 means unlimited.
  return N < 0 || (Pattern->Count() > 0 && N >= Pattern->Count());
}

int32_t TRecurrenceEngine::Accept(int64_t Day) const {
  // Takes 64 bits so that callers can pass an unchecked sum; past these tests the value fits the
  // 32-bit cast.
  if (Day > LastOccurrenceDay || Day < Pattern->StartDate()) return 0;
  if (!Pattern->NoEndDate() && Day > Pattern->EndDate()) return 0;
  return int32_t(Day);
}

int32_t TNoRecurrence::GetNextOccurrenceIndex(int32_t D) {
  // Compares the exact end moment with the start of day D. Start 45000 at 0.5 lasting 0.25 ends at
  // 45000.75, so day 45000 gives 0 and day 45001 gives 1, an index without a date.
  return Pattern->StartDate() + Pattern->StartTime() + Pattern->Duration() > D ? 0 : 1;
}

int32_t TNoRecurrence::GetNthOccurrenceDate(int32_t N) {
  return N == 0 ? Pattern->StartDate() : 0;
}

int32_t TRecurrenceDaily::GetNextOccurrenceIndex(int32_t D) {
  const int64_t b = int64_t(D) - DaySpan - Pattern->StartDate();
  if (b <= 0) return 0;
  const int64_t interval = Pattern->Interval();
  // Rounds up to the first start not before the shifted day: 4 days after the start with interval
  // 3 gives (4 + 2) / 3 = 2, the occurrence on day 6.
  return IndexOf64((b + interval - 1) / interval);
}

int32_t TRecurrenceDaily::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  return Accept(int64_t(Pattern->StartDate()) + int64_t(N) * Pattern->Interval());
}

TRecurrenceWeekly::TRecurrenceWeekly(TRecurrencePattern* APattern) : TRecurrenceEngine(APattern) {
  const TRecurrencePattern& p = *Pattern;
  StartOffset = OffsetOfDay(p, p.StartDate());
  // An empty set would leave DaysPerWeek at 0 and break the divisions below. This changes the
  // pattern itself, so a later save carries the added weekday; p refers to the same object, so the
  // loop sees it.
  if ((p.DayOfWeekMask() & 0x7F) == 0)
    Pattern->day_of_week_mask_ |= TWeekDays(1 << WeekdayOfDay(p.StartDate()));
  for (int32_t i = 0; i < 7; ++i) {
    // Walks in week order, which leaves the offsets ascending, as the early break in the index
    // query needs.
    if (!(p.DayOfWeekMask() & (1 << ((p.StartOfWeekDay() + i) % 7)))) continue;
    WeekdayOffsets.push_back(int16_t(i));
    ++DaysPerWeek;
    if (i >= StartOffset) ++FirstWeekCount;
  }
}

int32_t TRecurrenceWeekly::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  // Renumbers from the first selected weekday of the start week. With Monday, Wednesday and Friday
  // and a start on Wednesday, DaysPerWeek is 3 and FirstWeekCount 2, so N = 0 gives k = 1 (that
  // Wednesday) and N = 2 gives k = 3, Monday of the next active week.
  const int64_t k = int64_t(N) + DaysPerWeek - FirstWeekCount;
  const int64_t weeks = (k / DaysPerWeek) * Pattern->Interval();
  // Past every 32-bit day (and the 64-bit range once multiplied by 7).
  if (weeks > (int64_t(1) << 34)) return 0;
  return Accept(int64_t(Pattern->StartDate()) - StartOffset + weeks * 7 +
                WeekdayOffsets[k % DaysPerWeek]);
}

int32_t TRecurrenceWeekly::GetNextOccurrenceIndex(int32_t D) {
  const int64_t a = int64_t(D) - DaySpan;
  if (a < Pattern->StartDate()) return 0;
  // Measured from the first day of the start week, so that whole periods line up with week
  // borders.
  const int64_t b = a - Pattern->StartDate() + StartOffset;
  if (b <= 0) return 0;
  const int64_t period = int64_t(Pattern->Interval()) * 7;
  // Occurrences before the current period. In the first period this is zero or negative and
  // cancels the weekdays before the start: in the example above it is -1, and on that Friday two
  // smaller offsets raise it to 1.
  int64_t r = (b / period - 1) * DaysPerWeek + FirstWeekCount;
  // In a skipped week, all weekdays of the period's active week are already past.
  if ((b % period) / 7 != 0) {
    r += DaysPerWeek;
  } else {
    const int32_t d = OffsetOfDay(*Pattern, a);
    for (const int16_t offset : WeekdayOffsets) {
      if (offset >= d) break;
      ++r;
    }
  }
  return IndexOf64(r);
}

TRecurrenceMonthPosition::TRecurrenceMonthPosition(TRecurrencePattern* APattern)
    : TRecurrenceEngine(APattern) {
  const TCivilDate start = CivilOf(Pattern->StartDate());
  StartYear = int32_t(start.Year);
  StartMonth = start.Month;
  StartDay = start.Day;
}

int32_t TRecurrenceMonthPosition::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  const int32_t day = TargetDayOfMonth(*Pattern);
  // If the day has passed in the start month, the first occurrence comes one whole interval later:
  // start January 20, day 15, interval 2 gives March 15.
  const int64_t n = int64_t(N) + (day < StartDay ? 1 : 0);
  int64_t year;
  int32_t month;
  AddMonths(StartYear, StartMonth, n * Pattern->Interval(), year, month);
  if (year > kLastYear) return 0;
  return Accept(ClippedDayNumber(day, month, year));
}

int32_t TRecurrenceMonthPosition::GetNextOccurrenceIndex(int32_t D) {
  const TCivilDate a = CivilOf(int64_t(D) - DaySpan);
  const int32_t day = TargetDayOfMonth(*Pattern);
  int64_t c = (a.Year - StartYear) * 12 + a.Month - StartMonth;
  // This month's day is over, so the search begins with the next month.
  if (day < a.Day) ++c;
  if (c <= 0) return 0;
  const int64_t interval = Pattern->Interval();
  // Rounds up to an active month, then undoes the shift used by the date query. In the January 20
  // example, March 16 gives c = 3 and (3 + 1) / 2 - 1 = 1, which is May 15.
  return IndexOf64((c + interval - 1) / interval - (day < StartDay ? 1 : 0));
}

TRecurrenceMonthDaily::TRecurrenceMonthDaily(TRecurrencePattern* APattern)
    : TRecurrenceEngine(APattern) {
  const TCivilDate start = CivilOf(Pattern->StartDate());
  StartYear = int32_t(start.Year);
  StartMonth = start.Month;
  StartDay = start.Day;
  TargetOffset = FirstSelectedOffset(*Pattern);
  const int32_t first = OffsetOfDay(*Pattern, DayNumberOf(StartYear, StartMonth, 1));
  // For a start on 2023-03-15 and the second Tuesday, March gives the 14th, already past, so the
  // flag is 0 and with interval 1 occurrence 0 falls on April 11.
  StartsInFirstPeriod =
      InstanceDayOfMonth(*Pattern, first, TargetOffset, StartMonth, StartYear) >= StartDay ? 1 : 0;
}

int32_t TRecurrenceMonthDaily::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  int64_t year;
  int32_t month;
  AddMonths(StartYear, StartMonth, (int64_t(N) - StartsInFirstPeriod + 1) * Pattern->Interval(),
            year, month);
  if (year > kLastYear) return 0;
  return Accept(InstanceDayNumber(*Pattern, TargetOffset, month, year));
}

int32_t TRecurrenceMonthDaily::GetNextOccurrenceIndex(int32_t D) {
  const TCivilDate a = CivilOf(int64_t(D) - DaySpan);
  const int64_t interval = Pattern->Interval();
  const int64_t c = (a.Year - StartYear) * 12 + a.Month - StartMonth;
  // Counts active months before the asked one: 4 months on with interval 2 there are two (0 and
  // 2), less one if the start month holds none.
  int64_t r = c <= 0 ? 0 : (c - 1) / interval + StartsInFirstPeriod;
  if (c % interval == 0) {
    const int64_t v = InstanceDayNumber(*Pattern, TargetOffset, a.Month, a.Year);
    // Only months up to the start month can get here, and nothing has occurred yet.
    if (v < Pattern->StartDate()) return 0;
    if (v < DayNumberOf(a.Year, a.Month, a.Day)) ++r;
  }
  return IndexOf64(r);
}

TRecurrenceYearMonthly::TRecurrenceYearMonthly(TRecurrencePattern* APattern)
    : TRecurrenceEngine(APattern) {
  const TCivilDate start = CivilOf(Pattern->StartDate());
  StartYear = int32_t(start.Year);
  const int32_t month = Pattern->MonthOfYear();
  // Decides whether occurrence 0 lies in the start year or one interval later.
  StartsInFirstPeriod =
      month > start.Month || (month == start.Month && TargetDayOfMonth(*Pattern) >= start.Day);
}

int32_t TRecurrenceYearMonthly::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  const int64_t year =
      StartYear + (int64_t(N) + (StartsInFirstPeriod ? 0 : 1)) * Pattern->Interval();
  if (year > kLastYear) return 0;
  // February 29 becomes February 28 in common years; such years are not skipped.
  return Accept(ClippedDayNumber(TargetDayOfMonth(*Pattern), Pattern->MonthOfYear(), year));
}

int32_t TRecurrenceYearMonthly::GetNextOccurrenceIndex(int32_t D) {
  const int64_t a_day = int64_t(D) - DaySpan;
  // Without this exit, a day before the start could yield -1 when the start year holds no
  // occurrence.
  if (a_day < Pattern->StartDate()) return 0;
  const TCivilDate a = CivilOf(a_day);
  const int64_t interval = Pattern->Interval();
  const int64_t years = a.Year - StartYear;
  int64_t r = (years + interval - 1) / interval;
  const int32_t month = Pattern->MonthOfYear();
  if (years % interval == 0 &&
      (month < a.Month || (month == a.Month && TargetDayOfMonth(*Pattern) < a.Day)))
    ++r;
  // Cannot go below 0: if the start year's date precedes the start, it also precedes the asked
  // day, so r was raised above. Start 2020-06-10, March 1, interval 2, asked in January 2022: 1 -
  // 1 = 0, which is March 2022.
  if (!StartsInFirstPeriod) --r;
  return IndexOf64(r);
}

TRecurrenceYearDaily::TRecurrenceYearDaily(TRecurrencePattern* APattern)
    : TRecurrenceEngine(APattern) {
  const TCivilDate start = CivilOf(Pattern->StartDate());
  StartYear = int32_t(start.Year);
  TargetOffset = FirstSelectedOffset(*Pattern);
  const int32_t month = Pattern->MonthOfYear();
  // Offset of the start month's first day; it matters only when the rule's month is the start
  // month.
  const int32_t first = OffsetOfDay(*Pattern, DayNumberOf(StartYear, start.Month, 1));
  const bool in_start_year =
      month > start.Month ||
      (month == start.Month &&
       InstanceDayOfMonth(*Pattern, first, TargetOffset, start.Month, StartYear) >= start.Day);
  StartsInFirstPeriod = in_start_year ? 1 : 0;
}

int32_t TRecurrenceYearDaily::GetNthOccurrenceDate(int32_t N) {
  if (OutsideCount(N)) return 0;
  const int64_t year =
      StartYear + int64_t(Pattern->Interval()) * (int64_t(N) - StartsInFirstPeriod + 1);
  if (year > kLastYear) return 0;
  return Accept(InstanceDayNumber(*Pattern, TargetOffset, Pattern->MonthOfYear(), year));
}

int32_t TRecurrenceYearDaily::GetNextOccurrenceIndex(int32_t D) {
  const int64_t a_day = int64_t(D) - DaySpan;
  if (a_day < Pattern->StartDate()) return 0;
  const TCivilDate a = CivilOf(a_day);
  const int64_t interval = Pattern->Interval();
  const int64_t years = a.Year - StartYear;
  // Occurrences in active years before the asked one; the asked year itself is handled below.
  int64_t r = years > 0 ? (years - 1) / interval + StartsInFirstPeriod : 0;
  const int32_t month = Pattern->MonthOfYear();
  if (years % interval == 0) {
    if (month == a.Month) {
      const int64_t v = InstanceDayNumber(*Pattern, TargetOffset, month, a.Year);
      if (v < Pattern->StartDate()) return 0;
      if (v < a_day) ++r;
    } else if (month < a.Month) {
      // In the start year, the past month counts only if it held an occurrence on or after the
      // start.
      r += years > 0 ? 1 : StartsInFirstPeriod;
    }
  }
  return IndexOf64(r);
}

namespace {

template <class TEngine>
std::unique_ptr<TRecurrenceEngine> MakeEngine(TRecurrencePattern* APattern) {
  return std::unique_ptr<TRecurrenceEngine>(core::New<TEngine>(APattern));
}

}  // namespace

// Any kind without a case, rtNone included, gets the engine with a single occurrence. APattern
// must not be null, and an invalid pattern throws from the engine's constructor. The caller owns
// the returned engine.
std::unique_ptr<TRecurrenceEngine> CreateRecurrenceEngine(TRecurrencePattern* APattern) {
  switch (APattern->RecurrenceType()) {
    case rtDaily:
      return MakeEngine<TRecurrenceDaily>(APattern);
    case rtWeekly:
      return MakeEngine<TRecurrenceWeekly>(APattern);
    case rtMonthPosition:
      return MakeEngine<TRecurrenceMonthPosition>(APattern);
    case rtMonthDaily:
      return MakeEngine<TRecurrenceMonthDaily>(APattern);
    case rtYearMonthly:
      return MakeEngine<TRecurrenceYearMonthly>(APattern);
    case rtYearDaily:
      return MakeEngine<TRecurrenceYearDaily>(APattern);
    default:
      return MakeEngine<TNoRecurrence>(APattern);
  }
}

}  // namespace versit
