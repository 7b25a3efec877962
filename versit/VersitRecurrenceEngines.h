// Occurrence engines over a recurrence pattern: the start day of the N-th
// occurrence and the index of the first occurrence not ended by a day, in
// constant time whatever the index or the day. vCard and vCalendar.
//
// The engines follow the pattern's model, which is not RFC 5545 in these
// cases, on purpose:
// - a day of the month past the month's end (31, or -1 for the last day) is
//   clipped to the month's last day; a yearly 29 February is 28 February in
//   common years (RFC 5545 skips such months and years);
// - the weekday-position kinds (rtMonthDaily, rtYearDaily) use only the first
//   selected weekday in week order from StartOfWeekDay (BYDAY=MO,TU;
//   BYSETPOS=1 is the first Monday here), and Instance 5 is the last such
//   weekday of the month, the fifth or the fourth;
// - a daily recurrence with weekdays is weekly with interval 1 (the pattern's
//   load), whatever its interval was;
// - a weekday kind without a selected weekday uses the week's first day
//   (weekly: the start's weekday, added to the pattern).
// Day numbers count days since 1899-12-30 (proleptic Gregorian, any 32-bit
// day); the arithmetic runs in 64 bits and an occurrence past 9999-12-31 is
// no occurrence (0).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/TypesUnit.h"
#include "versit/VersitRecurrence.h"

namespace versit {

// The day number of 9999-12-31: no occurrence starts after it.
inline constexpr int32_t LastOccurrenceDay = 2958465;

class TRecurrenceEngine : public core::TObject {
 public:
  QUILL_CLASS_NAME(TRecurrenceEngine)

  // Retains APattern. EInvalidRecurrencePatternException, with the
  // pattern's texts, for what the kind cannot use: "Invalid interval value"
  // for a kind other than rtNone with an Interval below 1, and a day, month
  // or instance out of range (a pattern whose validation failed keeps them).
  explicit TRecurrenceEngine(TRecurrencePattern* APattern);
  ~TRecurrenceEngine() override;

  // GetNthOccurrenceDate(GetNextOccurrenceIndex(D)).
  virtual int32_t GetNextOccurrenceDate(int32_t D);
  // The index of the first occurrence whose start day plus DaySpan is at
  // least D; it may lie past the count or the end (saturated at the 32-bit
  // maximum).
  virtual int32_t GetNextOccurrenceIndex(int32_t D) = 0;
  // The start day of the N-th occurrence (from 0); 0 when there is none.
  virtual int32_t GetNthOccurrenceDate(int32_t N) = 0;
  // The first day after the whole recurrence has ended: 2958465 when it
  // never ends, else the day after the end date or after the last counted
  // occurrence's span, the earlier one.
  int32_t GetAfterEndDate();

  core::Ref<TRecurrencePattern> Pattern;
  // Whole days an occurrence extends past its start day.
  int32_t DaySpan = 0;

 protected:
  // N outside 0..Count-1 (Count > 0).
  bool OutsideCount(int32_t N) const;
  // Day when it is a day of the recurrence (from the start, up to the end
  // and 9999-12-31), else 0.
  int32_t Accept(int64_t Day) const;
};

// rtNone: the start day only.
class TNoRecurrence : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TNoRecurrence)
  using TRecurrenceEngine::TRecurrenceEngine;
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;
};

// rtDaily: every Interval days.
class TRecurrenceDaily : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TRecurrenceDaily)
  using TRecurrenceEngine::TRecurrenceEngine;
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;
};

// The offsets of the selected weekdays in a week, ascending.
using TDayOfWeekMap = std::vector<int16_t>;

// rtWeekly: the selected weekdays of every Interval-th week. An empty
// weekday set gets the start's weekday (in the pattern, seen by every holder).
class TRecurrenceWeekly : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TRecurrenceWeekly)
  explicit TRecurrenceWeekly(TRecurrencePattern* APattern);
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;

  TDayOfWeekMap WeekdayOffsets;
  int32_t DaysPerWeek = 0;
  // The selected weekdays from the start's weekday to the week's end.
  int32_t FirstWeekCount = 0;
  // The start's offset in its week.
  int32_t StartOffset = 0;
};

// rtMonthPosition: day DayOfMonth (clipped to the month) of every
// Interval-th month.
class TRecurrenceMonthPosition : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TRecurrenceMonthPosition)
  explicit TRecurrenceMonthPosition(TRecurrencePattern* APattern);
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;

  // The start's date. Years are 32-bit, so that start days outside the
  // years 1 to 9999 keep their year.
  int32_t StartDay = 0;
  int32_t StartMonth = 0;
  int32_t StartYear = 0;
};

// rtMonthDaily: the Instance-th of one weekday in every Interval-th month.
class TRecurrenceMonthDaily : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TRecurrenceMonthDaily)
  explicit TRecurrenceMonthDaily(TRecurrencePattern* APattern);
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;

  // 1 when the start month holds occurrence 0, else 0.
  int32_t StartsInFirstPeriod = 0;
  int32_t StartDay = 0;
  int32_t StartMonth = 0;
  int32_t StartYear = 0;
  // The weekday's offset in the week; with no weekday selected 0, the
  // week's first day, which then counts like a selected one.
  int16_t TargetOffset = 0;
};

// rtYearMonthly: day DayOfMonth of MonthOfYear every Interval years.
class TRecurrenceYearMonthly : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TRecurrenceYearMonthly)
  explicit TRecurrenceYearMonthly(TRecurrencePattern* APattern);
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;

  // The start year holds occurrence 0.
  bool StartsInFirstPeriod = false;
  int32_t StartYear = 0;
};

// rtYearDaily: the Instance-th of one weekday in MonthOfYear every Interval
// years.
class TRecurrenceYearDaily : public TRecurrenceEngine {
 public:
  QUILL_CLASS_NAME(TRecurrenceYearDaily)
  explicit TRecurrenceYearDaily(TRecurrencePattern* APattern);
  int32_t GetNextOccurrenceIndex(int32_t D) override;
  int32_t GetNthOccurrenceDate(int32_t N) override;

  int32_t StartYear = 0;
  // 1 when the start year holds occurrence 0, else 0.
  int32_t StartsInFirstPeriod = 0;
  int16_t TargetOffset = 0;
};

// The engine of APattern's kind (TNoRecurrence for rtNone), retaining it;
// EInvalidRecurrencePatternException "Invalid interval value" for a kind
// other than rtNone with an Interval below 1.
std::unique_ptr<TRecurrenceEngine> CreateRecurrenceEngine(TRecurrencePattern* APattern);

}  // namespace versit
