/*
 * Holds one recurrence rule as plain fields and moves it to and from the versit form. Loading
 * clears every field, copies the count and end, copies only the fields the kind needs, and then
 * validates. Each setter and the constructor taking plain values end in the same validation, which
 * throws on the first rule broken. Saving runs the copy in the other direction without validating.
 * Kind decides which fields mean something, so the loading switch, the saving switch and the kind
 * checks have to stay in step.
 */
#include "versit/VersitRecurrence.h"

#include <cmath>

namespace versit {

namespace {

// Seven weekday bits; bit 7 of the 8-bit set and any higher bit of a versit mask are dropped in
// both directions.
constexpr int32_t kWeekDayBits = 0x7F;
// The day number of 9999-12-31.
constexpr int32_t kLastDay = 2958465;

// The days of Month in a common year, February counting 29.
int32_t MaxDaysOfMonth(int32_t Month) {
  static constexpr int32_t days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month has to be 1 to 12, since it indexes the table directly; the caller checks the month
  // first.
  return days[Month - 1];
}

}  // namespace

TRecurrencePattern::TRecurrencePattern() = default;

TRecurrencePattern::TRecurrencePattern(TRecurrenceType ARecurrenceType, int32_t AStartDate,
                                       int32_t AEndDate, double AStartTime, int32_t ACount,
                                       double ADuration, int32_t AInterval, bool ANoEndDate,
                                       TWeekDays ADayOfWeekMask, int32_t ADayOfMonth,
                                       int32_t AMonthOfYear, int32_t AInstance,
                                       TWeekDay AStartOfWeekDay)
    : day_of_week_mask_(ADayOfWeekMask),
      recurrence_type_(ARecurrenceType),
      start_date_(AStartDate),
      end_date_(AEndDate),
      start_time_(AStartTime),
      count_(ACount),
      duration_(ADuration),
      interval_(AInterval),
      no_end_date_(ANoEndDate),
      day_of_month_(ADayOfMonth),
      month_of_year_(AMonthOfYear),
      instance_(AInstance),
      start_of_week_day_(AStartOfWeekDay) {
  // Runs once all fields are stored, because some checks compare two fields; when it throws, no
  // object comes into being.
  Validate();
}

TRecurrencePattern::TRecurrencePattern(const TvRecurrence& Recurrence) {
  LoadFromVersitRecurrence(Recurrence);
}

void TRecurrencePattern::Reset() {
  day_of_week_mask_ = 0;
  recurrence_type_ = rtNone;
  start_date_ = end_date_ = count_ = interval_ = 0;
  start_time_ = duration_ = 0;
  no_end_date_ = false;
  day_of_month_ = month_of_year_ = instance_ = 0;
  start_of_week_day_ = daySun;
}

void TRecurrencePattern::Validate() const {
  // The flag and a nonzero end date contradict each other. Loading cannot fail here, as it derives
  // the flag from the end date.
  if (no_end_date_ && end_date_ != 0)
    throw EInvalidRecurrencePatternException("NoEndDate set together with some date");
  if (duration_ < 0) throw EInvalidRecurrencePatternException("Duration has to be nonnegative");
  if (count_ < 0) throw EInvalidRecurrencePatternException("Count cannot be negative");
  ValidateKindFields();
}

void TRecurrencePattern::ValidateKindFields() const {
  const TRecurrenceType kind = recurrence_type_;
  // Recurrence engines divide by the interval, so 0 is refused for repeating kinds; rtNone may
  // keep 0.
  if (kind != rtNone && interval_ <= 0)
    throw EInvalidRecurrencePatternException("Invalid interval value");
  // -1 is the month's last day.
  if ((kind == rtMonthPosition || kind == rtYearMonthly) && day_of_month_ != -1 &&
      (day_of_month_ < 1 || day_of_month_ > 31))
    throw EInvalidRecurrencePatternException("Invalid DayOfMonth value");
  if ((kind == rtYearMonthly || kind == rtYearDaily) && (month_of_year_ < 1 || month_of_year_ > 12))
    throw EInvalidRecurrencePatternException("Invalid MonthOfYear value");
  // Depends on the month check above for its table index. February 29 passes here and February 30
  // fails (30 > 29); the last-day value -1 is below every length and passes.
  if (kind == rtYearMonthly && day_of_month_ > MaxDaysOfMonth(month_of_year_))
    throw EInvalidRecurrencePatternException("Invalid DayOfMonth and MonthOfYear combination");
  if ((kind == rtMonthDaily || kind == rtYearDaily) && (instance_ < 1 || instance_ > 5))
    throw EInvalidRecurrencePatternException("Invalid instance index");
}

void TRecurrencePattern::LoadFromVersitRecurrence(const TvRecurrence& Recurrence) {
  // Also zeroes the start date, start time and duration, which the versit recurrence does not
  // supply here, so they must be set after loading. If validation throws, the newly loaded values
  // remain.
  Reset();
  LoadCountAndEnd(Recurrence);
  LoadKindFields(Recurrence);
  Validate();
}

int32_t TRecurrencePattern::WholeDays(double Value) {
  // The magnitude is taken before the fraction is cut, so -45000.75 gives 45000. The range test
  // comes before the cast because converting an out-of-range double to an integer is undefined.
  const double days = std::fabs(Value);
  // Past 9999-12-31 (or not a number) the day is that last day (or 0).
  return days < kLastDay ? int32_t(days) : std::isnan(days) ? 0 : kLastDay;
}

void TRecurrencePattern::LoadCountAndEnd(const TvRecurrence& Recurrence) {
  count_ = Recurrence.Occurrences;
  end_date_ = WholeDays(Recurrence.Until);
  // The end date is already whole here, so only 0 counts as no end; an Until of 0.5 was cut to 0
  // and therefore means no end too.
  no_end_date_ = end_date_ < 0.0001;
}

void TRecurrencePattern::LoadKindFields(const TvRecurrence& Recurrence) {
  const TWeekDays days = VersitDayOfWeekMaskToTWeekDays(Recurrence.DayOfWeekMask);
  // A kind that matches no case leaves rtNone from Reset, so nothing repeats.
  switch (Recurrence.RecurrenceType) {
    case rtNone:
      break;
    case rtDaily:
      // The daily interval is ignored on this branch. The pattern is later saved as weekly with
      // WeekInterval 1, not as daily again.
      if (days != 0) {
        recurrence_type_ = rtWeekly;
        interval_ = 1;
        day_of_week_mask_ = days;
      } else {
        recurrence_type_ = rtDaily;
        interval_ = Recurrence.DayOfMonth;
      }
      break;
    case rtWeekly:
      recurrence_type_ = rtWeekly;
      interval_ = Recurrence.WeekInterval;
      day_of_week_mask_ = days;
      break;
    case rtMonthPosition:
      recurrence_type_ = rtMonthPosition;
      interval_ = Recurrence.MonthInterval;
      day_of_month_ = Recurrence.DayOfMonth;
      break;
    case rtMonthDaily:
      recurrence_type_ = rtMonthDaily;
      interval_ = Recurrence.MonthInterval;
      instance_ = Recurrence.Instance;
      day_of_week_mask_ = days;
      break;
    case rtYearMonthly:
      recurrence_type_ = rtYearMonthly;
      interval_ = Recurrence.YearInterval;
      month_of_year_ = Recurrence.MonthOfYear;
      day_of_month_ = Recurrence.DayOfMonth;
      break;
    case rtYearDaily:
      recurrence_type_ = rtYearDaily;
      interval_ = Recurrence.YearInterval;
      month_of_year_ = Recurrence.MonthOfYear;
      instance_ = Recurrence.Instance;
      day_of_week_mask_ = days;
      break;
  }
}

void TRecurrencePattern::SaveToVersitRecurrence(TvRecurrence& Recurrence) const {
  Recurrence.Occurrences = count_;
  // 0 is the form that loading reads back as no end; a time of day in the loaded Until is not
  // restored.
  Recurrence.Until = no_end_date_ ? 0 : end_date_;
  Recurrence.RecurrenceType = recurrence_type_;
  const int32_t mask = TWeekDaysToVersitDayOfWeekMask(day_of_week_mask_);
  switch (recurrence_type_) {
    case rtNone:
      break;
    case rtDaily:
      Recurrence.DayOfMonth = interval_;
      break;
    case rtWeekly:
      Recurrence.WeekInterval = interval_;
      Recurrence.DayOfWeekMask = mask;
      break;
    case rtMonthPosition:
      Recurrence.MonthInterval = interval_;
      Recurrence.DayOfMonth = day_of_month_;
      break;
    case rtMonthDaily:
      Recurrence.MonthInterval = interval_;
      Recurrence.Instance = instance_;
      Recurrence.DayOfWeekMask = mask;
      break;
    case rtYearMonthly:
      Recurrence.YearInterval = interval_;
      Recurrence.MonthOfYear = month_of_year_;
      Recurrence.DayOfMonth = day_of_month_;
      break;
    case rtYearDaily:
      Recurrence.YearInterval = interval_;
      Recurrence.MonthOfYear = month_of_year_;
      Recurrence.Instance = instance_;
      Recurrence.DayOfWeekMask = mask;
      break;
  }
}

int32_t TRecurrencePattern::TWeekDaysToVersitDayOfWeekMask(TWeekDays Days) {
  return int32_t(Days) & kWeekDayBits;
}

TWeekDays TRecurrencePattern::VersitDayOfWeekMaskToTWeekDays(int32_t Mask) {
  return TWeekDays(Mask & kWeekDayBits);
}

void TRecurrencePattern::SetStartDate(int32_t Value) {
  start_date_ = Value;
  // Validation covers the whole pattern, not just the new value: after SetDuration(-1) has thrown,
  // the -1 is still stored and this call throws as well.
  Validate();
}

void TRecurrencePattern::SetEndDate(int32_t Value) {
  end_date_ = Value;
  // Cleared before validating, otherwise a nonzero end date on a pattern without end would be
  // rejected.
  no_end_date_ = false;
  Validate();
}

void TRecurrencePattern::SetStartTime(double Value) {
  start_time_ = Value;
  Validate();
}

void TRecurrencePattern::SetCount(int32_t Value) {
  count_ = Value;
  Validate();
}

void TRecurrencePattern::SetDuration(double Value) {
  duration_ = Value;
  Validate();
}

}  // namespace versit
