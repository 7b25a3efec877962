/*
 * Turns a calendar event into a validated recurrence pattern and puts an engine over it, either to
 * shift the event onto its first occurrence or to test whether its exceptions remove every
 * occurrence. Both public functions answer at once for anything that is not a recurring event,
 * then build the pattern and ask the engine for occurrence days. Dates are day numbers with the
 * time as their fraction, and a negative value marks a floating time, so the day arithmetic works
 * on magnitudes.
 */
#include "versit/VersitRecurrenceObjects.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/ObjectCollection.h"
#include "system/DateUtils.h"
#include "versit/VersitRecurrenceEngines.h"

namespace versit {

TRecurrencePattern::TRecurrencePattern(const TvCalendarObject& Object) {
  if (Object.CalendarType != vctEvent)
    throw EInvalidRecurrencePatternException("Versit object is not vEvent");
  // The sign only marks floating time: -45000.75 gives day 45000 and time 0.75.
  const double start = std::fabs(Object.DTStart);
  start_date_ = WholeDays(start);
  start_time_ = start - start_date_;
  duration_ = std::fabs(Object.DTEnd) - start;
  if (Object.Recurrence != nullptr) {
    LoadCountAndEnd(*Object.Recurrence);
    LoadKindFields(*Object.Recurrence);
  }
  sys::TDateTimeParts parts;
  // A rule may leave its day or month at 0, and the event's own start date then fills it in. This
  // has to come before Validate, which must see the final fields.
  if (sys::TryDecodeDateTime(start_date_, parts)) {
    if (recurrence_type_ == rtMonthPosition && day_of_month_ == 0) day_of_month_ = parts.Day;
    if (recurrence_type_ == rtYearMonthly) {
      if (month_of_year_ == 0) month_of_year_ = parts.Month;
      if (day_of_month_ == 0) day_of_month_ = parts.Day;
    }
    if (recurrence_type_ == rtYearDaily && month_of_year_ == 0) month_of_year_ = parts.Month;
  }
  Validate();
}

namespace {

bool IsRecurringEvent(const TvCalendarObject& Object) {
  return Object.CalendarType == vctEvent && Object.Recurrence != nullptr &&
         Object.Recurrence->RecurrenceType != rtNone;
}

// Value's magnitude moved to Day with the same time of day, negated again
// when Value was floating.
core::TDateTime OnDay(core::TDateTime Value, int64_t Day) {
  const double magnitude = std::fabs(Value);
  const double moved = double(Day) + (magnitude - std::trunc(magnitude));
  return Value < 0 ? -moved : moved;
}

}  // namespace

void MoveStartToFirstOccurrence(TvCalendarObject& Object) {
  if (!IsRecurringEvent(Object)) return;
  int32_t first;
  {
    auto pattern = core::MakeRef<TRecurrencePattern>(Object);
    first = CreateRecurrenceEngine(pattern.get())->GetNthOccurrenceDate(0);
  }
  // No occurrence at all: the event stays where it is.
  if (first == 0) return;
  const int32_t start_day = TRecurrencePattern::WholeDays(Object.DTStart);
  if (start_day == first) return;
  // Measured before DTStart changes: an event on days 45000 to 45002 whose first occurrence is day
  // 45003 ends on day 45005.
  const int64_t end_days = int64_t(TRecurrencePattern::WholeDays(Object.DTEnd)) - start_day;
  Object.DTStart = OnDay(Object.DTStart, first);
  Object.DTEnd = OnDay(Object.DTEnd, first + end_days);
}

bool AllOccurrencesExcluded(const TvCalendarObject& Object) {
  if (!IsRecurringEvent(Object)) return false;
  const TvRecurrence& rule = *Object.Recurrence;
  if (rule.Occurrences <= 0 && TRecurrencePattern::WholeDays(rule.Until) == 0) return false;

  auto pattern = core::MakeRef<TRecurrencePattern>(Object);
  std::unique_ptr<TRecurrenceEngine> engine = CreateRecurrenceEngine(pattern.get());
  int32_t n = pattern->Count();
  if (!pattern->NoEndDate()) {
    // The engine returns the first index whose start day plus DaySpan reaches the given day.
    // Asking for EndDate + DaySpan + 1 finds the first start after EndDate, and that index equals
    // the number of occurrences up to the end.
    const int32_t until_count =
        engine->GetNextOccurrenceIndex(int32_t(int64_t(pattern->EndDate()) + engine->DaySpan + 1));
    n = pattern->Count() >= 1 && pattern->Count() < until_count ? pattern->Count() : until_count;
  }
  if (n <= 0) return true;
  const int32_t exceptions = Object.Exceptions ? Object.Exceptions->Count() : 0;
  // Occurrences start on different days, so fewer exceptions than occurrences cannot cover them
  // all.
  if (exceptions < n) return false;

  // The days of the exceptions, keyed by the day number in decimal.
  core::THashObjectCollection days(true);
  for (int32_t i = 0; i < exceptions; ++i) {
    TvException* exception = Object.Exceptions->GetItem(i);
    days.Add(std::to_string(TRecurrencePattern::WholeDays(exception->Date)), exception);
  }
  if (days.Count() < n) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t day = engine->GetNthOccurrenceDate(i);
    // Past the last day there are no more occurrences to exclude.
    if (day == 0) break;
    if (!days.ContainsKey(std::to_string(day))) return false;
  }
  return true;
}

}  // namespace versit
