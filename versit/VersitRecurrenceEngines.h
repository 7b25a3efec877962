// Occurrence engines over a recurrence pattern: the start day of the N-th
// occurrence and the index of the first occurrence not ended by a day, in
// constant time. vCard and vCalendar.
#pragma once

#include <cstdint>

#include "core/TypesUnit.h"
#include "versit/VersitRecurrence.h"

namespace versit {

// The day number of 9999-12-31: no occurrence starts after it.
inline constexpr int32_t LastOccurrenceDay = 2958465;

class TRecurrenceEngine : public core::TObject {
 public:
  QUILL_CLASS_NAME(TRecurrenceEngine)

  // Retains APattern. EInvalidRecurrencePatternException "Invalid interval
  // value" for a kind other than rtNone with an Interval below 1.
  explicit TRecurrenceEngine(TRecurrencePattern* APattern);
  ~TRecurrenceEngine() override;

  // GetNthOccurrenceDate(GetNextOccurrenceIndex(D)).
  virtual int32_t GetNextOccurrenceDate(int32_t D);
  // The index of the first occurrence whose start day plus DaySpan is at
  // least D; it may lie past the count or the end.
  virtual int32_t GetNextOccurrenceIndex(int32_t D) = 0;
  // The start day of the N-th occurrence (from 0); 0 when there is none.
  virtual int32_t GetNthOccurrenceDate(int32_t N) = 0;
  // The first day after the whole recurrence has ended (at most the day
  // after 9999-12-31).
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

}  // namespace versit
