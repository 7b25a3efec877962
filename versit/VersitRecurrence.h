// A recurrence in a normalised, validated form: kind, start and end or
// count, interval, weekdays, day, month and instance, filled from a versit
// recurrence or from plain values and written back. vCard and vCalendar.
#pragma once

#include <cstdint>

#include "core/Exceptions.h"
#include "core/TypesUnit.h"
#include "versit/VersitItems.h"

namespace versit {

class TvCalendarObject;

// Weekdays, 0 = Sunday.
enum TWeekDay : uint8_t { daySun, dayMon, dayTue, dayWed, dayThu, dayFri, daySat };
// A set of TWeekDay: bit 0 = Sunday to bit 6 = Saturday (the bits of the
// versit weekday mask).
using TWeekDays = uint8_t;

// Raised by the validation of a TRecurrencePattern.
using core::Exception;
QUILL_EXCEPTION(EInvalidRecurrencePatternException, Exception);

// Start and end dates are whole day numbers (days since 1899-12-30);
// StartTime is the time of day and Duration the length of one occurrence,
// both in days. A pattern of a kind other than rtNone has an Interval of at
// least 1 once validated.
class TRecurrencePattern : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TRecurrencePattern)

  // Every field 0 (rtNone, daySun, no weekdays); not validated.
  TRecurrencePattern();
  // Stores the values and validates (EInvalidRecurrencePatternException).
  TRecurrencePattern(TRecurrenceType ARecurrenceType, int32_t AStartDate, int32_t AEndDate,
                     double AStartTime, int32_t ACount, double ADuration, int32_t AInterval,
                     bool ANoEndDate, TWeekDays ADayOfWeekMask, int32_t ADayOfMonth,
                     int32_t AMonthOfYear, int32_t AInstance, TWeekDay AStartOfWeekDay);
  // LoadFromVersitRecurrence(Recurrence).
  explicit TRecurrencePattern(const TvRecurrence& Recurrence);
  // The pattern of an event (versit/VersitRecurrenceObjects.cpp): start day,
  // time of day and duration from DTSTART and DTEND (their magnitudes, so
  // floating dates count by their day), count, end and kind from its rule;
  // a monthly or yearly rule without a day or month takes the start's.
  // EInvalidRecurrencePatternException "Versit object is not vEvent" for
  // another kind of object, and the validation's texts ("Duration has to be
  // nonnegative" for an event that ends before it starts).
  explicit TRecurrencePattern(const TvCalendarObject& Object);

  // Fills the pattern from a versit recurrence (a daily one with weekdays
  // becomes weekly with interval 1; a daily one keeps its interval in
  // DayOfMonth) and validates; EInvalidRecurrencePatternException.
  void LoadFromVersitRecurrence(const TvRecurrence& Recurrence);
  // Writes count, end, kind and the fields the kind uses into Recurrence;
  // the fields the kind does not use are left as they are.
  void SaveToVersitRecurrence(TvRecurrence& Recurrence) const;

  // Bits 0 to 6 of the one in the form of the other.
  static int32_t TWeekDaysToVersitDayOfWeekMask(TWeekDays Days);
  static TWeekDays VersitDayOfWeekMaskToTWeekDays(int32_t Mask);
  // The whole days of Value's magnitude (a floating date counts by its day):
  // 0 for a value that is not a number, 2958465 (9999-12-31) at most.
  static int32_t WholeDays(double Value);

  TRecurrenceType RecurrenceType() const { return recurrence_type_; }
  int32_t StartDate() const { return start_date_; }
  int32_t EndDate() const { return end_date_; }
  double StartTime() const { return start_time_; }
  int32_t Count() const { return count_; }
  double Duration() const { return duration_; }
  int32_t Interval() const { return interval_; }
  bool NoEndDate() const { return no_end_date_; }
  TWeekDays DayOfWeekMask() const { return day_of_week_mask_; }
  int32_t DayOfMonth() const { return day_of_month_; }
  int32_t MonthOfYear() const { return month_of_year_; }
  int32_t Instance() const { return instance_; }
  TWeekDay StartOfWeekDay() const { return start_of_week_day_; }

  // Each stores the value and validates (EInvalidRecurrencePatternException,
  // the value then stays); SetEndDate also clears NoEndDate.
  void SetStartDate(int32_t Value);
  void SetEndDate(int32_t Value);
  void SetStartTime(double Value);
  void SetCount(int32_t Value);
  void SetDuration(double Value);

 protected:
  ~TRecurrencePattern() override = default;

 private:
  // The weekly engine adds the start's weekday to an empty weekday set;
  // every engine checks the fields of its kind.
  friend class TRecurrenceWeekly;
  friend class TRecurrenceEngine;

  void Reset();
  // Count, end date and NoEndDate from Recurrence.
  void LoadCountAndEnd(const TvRecurrence& Recurrence);
  // The kind and the fields it uses from Recurrence.
  void LoadKindFields(const TvRecurrence& Recurrence);
  void Validate() const;
  // The checks of the interval and of the fields the kind uses.
  void ValidateKindFields() const;

  TWeekDays day_of_week_mask_ = 0;
  TRecurrenceType recurrence_type_ = rtNone;
  int32_t start_date_ = 0;
  int32_t end_date_ = 0;
  double start_time_ = 0;
  int32_t count_ = 0;
  double duration_ = 0;
  int32_t interval_ = 0;
  bool no_end_date_ = false;
  int32_t day_of_month_ = 0;
  int32_t month_of_year_ = 0;
  int32_t instance_ = 0;
  TWeekDay start_of_week_day_ = daySun;
};

}  // namespace versit
