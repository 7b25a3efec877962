// The date, date-time and duration values of versit properties, recurrence
// rules in the iCalendar RRULE form and in the vCalendar 1.0 form, weekday
// lists and small value helpers. Stateless; nothing here raises for bad text.
// vCard and vCalendar.
//
// A date-time is a day count (core::TDateTime). 0 means "no date"; a negative
// value marks a date without time of day (a floating, all-day date); a value
// whose magnitude is at most 3650 is a duration where both are allowed; the
// absolute value is taken before a date is split into its fields. Years
// before 1900 cannot be held (a negative count is the floating mark), so the
// reader moves them into the 1900s: (Year mod 100) + 1900, and 1904 for a
// leap year whose replacement would not be one (a birthday of 1890 reads as
// 1990).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "versit/VersitItems.h"

namespace versit {

// The clock through which the versit unit reads the current local date-time
// (the current year of time-zone rules); sys::Now unless replaced.
using TVersitClock = core::TDateTime (*)();
core::TDateTime VersitNow();
// Replaces the clock; nullptr restores sys::Now. Tests fix the date here.
void SetVersitClock(TVersitClock Clock);

// The magnitude up to which a day count is a duration.
inline constexpr double MaxDurationDays = 3650;

// The day count of a date, date-time or duration text; 0 for an empty text
// (TimeFormat then untouched) and for a date that does not exist. A time that
// does not exist leaves the date alone. vdtDate: '-' removed, the date.
// vdtDateTime: '-' and ':' removed; with a 'T' the time after it is added and
// TimeFormat becomes htfTZ (TZID set), htfUTC (a 'Z' in the time) or
// htfFloating; without one the date comes back negated (floating), with
// htfTZ or htfFloating. vdtDuration: a text starting with '+', '-' or 'P' is
// a duration (D and W add days, H, M and S set hours, minutes and seconds,
// each a 32-bit count; a leading '-' negates), any other text a date-time
// read as vdtDateTime without reporting a time format.
core::TDateTime ParseDateValue(std::string_view Text, TVersitDateType Kind,
                               TvtHelperTimeFormat* TimeFormat = nullptr,
                               std::string_view TZID = {});

// Value as versit text: "" for 0 (unless Kind is vdtDuration) and for a value
// that is not finite. vdtDate: the date form (yyyymmdd). vdtDateTime: a
// negative Value as the date form of its magnitude; otherwise the local form
// (yyyymmddThhnnss) unless TimeFormat is htfUTC, which writes DateTimeFormat
// (a core::FormatDateTimeStr pattern) when given, else the UTC form
// (yyyymmddThhnnssZ). vdtDuration: an absolute value (magnitude above 3650)
// in the UTC form, a duration as "P" [n "D"] ["T" [n "H"] [n "M"] [n "S"]]
// with "-" before it when negative, "PT0M" when empty (1.5 gives "P1DT12H").
// When Name is not empty and Parser is given, the text is also added as an
// item of Parser with VALUE=DATE for a floating date and VALUE=DURATION or
// VALUE=DATE-TIME for a duration kind; *Item, when asked for, receives it
// (nullptr when nothing was added).
std::string FormatDateValue(TVersitDateType Kind, TvtHelperTimeFormat TimeFormat,
                            std::string_view Name, TVersitParser* Parser, core::TDateTime Value,
                            TVersitItem** Item = nullptr, std::string_view DateTimeFormat = {});

// The date form of the whole days of Value's magnitude; "" for 0 or a value
// outside the years 1 to 9999.
std::string DateText(core::TDateTime Value);
// The local date-time form of Value's magnitude, with a 'Z' after it when
// UTC; "" as for DateText.
std::string DateTimeText(core::TDateTime Value, bool UTC);

// A new rule (owned by the caller) read from Text: the iCalendar RRULE form,
// or with Legacy the vCalendar 1.0 form ("MP1 1+ TU #10", "MD1 15 1- #0",
// "YM1 6 20251231T235959Z"). Every field stays 0 for an empty text; a FREQ or
// kind that is not known gives rtNone. Weekday positions are clamped: above 4
// becomes 4, below 0 becomes 5 (the last), so "5MO" reads as the fourth
// Monday and "-2MO" as the last. A negative BYMONTHDAY (-1 the month's last
// day) is kept as it is.
core::Ref<TvRecurrence> ParseRRule(std::string_view Text, bool Legacy);

// Rule as text in the RRULE form or, with Legacy, the vCalendar 1.0 form; ""
// for rtNone and for an interval of 0. DateOnly writes Until as a date.
std::string FormatRRule(const TvRecurrence& Rule, bool Legacy, bool DateOnly);

// Adds the weekdays of a comma-separated list ("MO,WE", "-1FR", "2TU") to
// Rule's DayOfWeekMask; a number before a day name sets Rule's Instance,
// which is then clamped as ParseRRule says.
void ParseDays(std::string_view Text, TvRecurrence& Rule, bool Legacy);

// True when Value's magnitude is at most 3650 days.
bool IsDuration(core::TDateTime Value);
// True when Value is not 0.
bool IsDateSet(core::TDateTime Value);
// True when Value truncated toward zero is negative.
bool IsFloatingDate(core::TDateTime Value);
// Value's magnitude, negated when Floating.
core::TDateTime SetDateFloating(bool Floating, core::TDateTime Value);
// True for 0 minutes or more.
bool IsValidMinutes(int32_t Minutes);
// The time of day of Minutes after midnight; 0 for a negative count and for
// 24 hours or more.
core::TDateTime MinutesToTime(int32_t Minutes);

// The weekday bit (1 = Sunday ... 64 = Saturday) of "SU" ... "SA" in any ASCII
// case; outside the legacy form also of the digits "0" to "6" (0 = Sunday);
// 0 for anything else.
int32_t DayNameToMask(std::string_view Text, bool Legacy);
// The two-letter days of Mask from SU to SA, comma-separated, each prefixed
// by Instance when it is not 0 (5 is written as -1).
std::string MaskToDays(int32_t Mask, int32_t Instance);
// True when exactly one weekday bit is set.
bool IsSingleDay(int32_t Mask);
// The index (0 = Sunday ... 6) of the lowest weekday bit; 0 for none.
int32_t FirstDay(int32_t Mask);

// The parameter's value, or its name when the value is empty (a bare
// parameter of the legacy form such as a lone HOME).
std::string ParameterText(const TVersitAttribute& Parameter);
// Text lower-cased in ASCII as a whole (the address's local part included)
// and without a leading "mailto:".
std::string StripMailto(std::string_view Text);

}  // namespace versit
