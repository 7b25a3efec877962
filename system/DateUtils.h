// Date and time conversions of the system unit: the calendar arithmetic of
// day-count date-times, Unix seconds, file dates, Julian day numbers, ISO 8601
// text, Windows-layout system-time records and small date and time texts,
// with local time and UTC told apart. System services (SystemUnit).
//
// A day-count date-time (TDateTime) counts days since 1899-12-30 with the time
// of day as the fraction; before that day the whole part is negative and the
// fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00).
// In every conversion below 0 stands for "no date": 0 in gives 0 out.
//
// Unix seconds are computed in 64 bits. Results kept at 32 bits are
// saturated: unsigned ones to 0 .. 4294967295 (a moment before 1970 gives 0),
// signed ones to the 32-bit range. A file date is this platform's file time
// stamp: Unix seconds (UTC).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/TypesUnit.h"
#include "system/TimeZoneBias.h"

namespace sys {

using core::TDate;
using core::TDateTime;

// 1970-01-01 as a day count.
constexpr TDateTime UnixDateDelta = 25569;
constexpr int32_t SecsPerDay = 86400;
constexpr int32_t MSecsPerDay = 86400000;

// A Windows-layout date and time: eight unsigned 16-bit fields.
struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;  // 0 = Sunday .. 6 = Saturday
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// ---------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian calendar, years 1 to 9999)

// True for a Gregorian leap year.
bool IsLeapYear(int32_t Year);
// The number of days of Month in Year (28 to 31); 0 for a month outside 1..12.
int32_t DaysInAMonth(int32_t Year, int32_t Month);

// The day count of a valid date (years 1 to 9999) into Result; false, with
// Result untouched, for an invalid one.
bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Result);
// The day count of a date; raises core::EConvertError "Invalid argument to
// date encode" for an invalid one.
TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day);
// The fraction of a day of a valid time (hours 0 to 23, minutes and seconds 0
// to 59, milliseconds 0 to 999) into Result; false for an invalid one.
bool TryEncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MilliSecond,
                   TDateTime& Result);
// The fraction of a day of a time; raises core::EConvertError "Invalid
// argument to time encode" for an invalid one.
TDateTime EncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MilliSecond);
// A date (whole days) and a time of day (a fraction) joined: Date + Time, or
// Date - Time for a date before 1899-12-30, where the fraction counts forward
// from midnight while the value counts down.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);
// DT moved by Days (a fraction of days; negative: backwards) along the time
// line. Before 1899-12-30, where the fraction counts forward from midnight
// while the value counts down, a plain DT + Days would move the time of day
// the wrong way; this keeps the day and the time of day in step on both
// sides of the epoch.
TDateTime ShiftDateTime(TDateTime DT, double Days);

// A date-time split into calendar fields.
struct TDateTimeParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MilliSecond = 0;
  int32_t DayOfWeek = 0;  // 0 = Sunday .. 6 = Saturday
};
// Splits DT, rounded to the millisecond, into Parts; false for a value that is
// not finite or lies outside the years 1 to 9999 (Parts then untouched).
bool TryDecodeDateTime(TDateTime DT, TDateTimeParts& Parts);
// TryDecodeDateTime that raises core::EConvertError "Invalid date-time value"
// where that gives false.
TDateTimeParts DecodeDateTime(TDateTime DT);

// The current local date-time (the real-time clock through the C library's
// local time), to the millisecond.
TDateTime Now();

// ---------------------------------------------------------------------------
// Unix seconds

// 0 for DT = 0 (and for a NaN), else (DT - 25569) * 86400 rounded to the
// nearest second, halves to even, limited to the 64-bit range.
int64_t DateTimeToUnixRounded(TDateTime DT);
// 0 for DT = 0. Unless IsUTC, DT is first turned from local time into UTC
// (LocalToUTCInPlace). Then the seconds since 1970-01-01 00:00 UTC rounded to
// the nearest second (halves to even) and limited to 0 .. 4294967295: a
// moment before 1970 gives 0, one after 2106-02-07 06:28:15 gives 4294967295.
// Raises core::EConvertError "Invalid date-time value" for a NaN.
uint32_t DateTimeToUnix(TDateTime DT, bool IsUTC);
// DateTimeToUnix with the arguments the other way round; 0 where that raises.
uint32_t DateTimeToUnixSafe(bool IsUTC, TDateTime DT);
// 0 for 0; else 1970-01-01 + UnixTime seconds, turned from UTC into local time
// unless IsUTC (UTCToLocalInPlace).
TDateTime UnixToDateTime(uint32_t UnixTime, bool IsUTC);
// UnixToDateTime for a signed count (before 1970 for a negative one). Never
// raises.
TDateTime UnixToDateTimeSigned(int32_t UnixTime, bool IsUTC);

// ---------------------------------------------------------------------------
// File dates
//
// The file-date arguments are 64-bit so that both the signed 32-bit file ages
// of the file library (-1 meaning "missing") and the unsigned 32-bit device
// times pass unchanged.

// The Unix seconds of a file date: 0 for 0 and for a date before 1970,
// 4294967295 for one past the 32-bit unsigned range. Never raises.
uint32_t FileDateToUnix(int64_t FileDate);
// FileDateToUnix without the rule for 0 and without a guard; the arithmetic
// cannot fail, so it never raises either.
uint32_t FileDateToUnixRaw(int64_t FileDate);
// The file date of Unix seconds: the same instant, kept unsigned so that times
// after 2038 survive on their way to SetFileAge.
uint32_t UnixToFileDate(uint32_t UnixTime);
// The file date of signed Unix seconds: the same instant (a negative count is
// a moment before 1970).
int32_t UnixToFileDateSigned(int32_t UnixTime);
// The local date-time of a file date; 0 for 0. Never raises.
TDateTime FileDateToDateTimeSafe(int64_t FileDate);

// ---------------------------------------------------------------------------
// Julian day numbers

// The date of a Julian day number; 0 for 0 and for a number whose date lies
// outside the years 1 to 9999.
TDateTime JulianDayToDate(int32_t JD);
// The Julian day number of DT's date; 0 for 0 and for a DT that is not a
// valid date.
uint32_t DateToJulianDay(TDateTime DT);

// ---------------------------------------------------------------------------
// Texts

// An ISO 8601 date or date and time ("2020-01-02", "2020-01-02T12:30:45.250Z",
// "2020-01-02T12:30:45+02:00"), written in the zone it names, in UTC for a
// trailing "Z" and in local time when it names none. The result is in UTC
// with KeepUTC, in local time otherwise; 0 on any error.
TDateTime ISO8601ToDateTime(std::string_view Text, bool KeepUTC);
// DT as ISO 8601 text: "yyyy-mm-dd" at midnight (no zone), otherwise
// "yyyy-mm-ddThh:nn:ss", ".zzz" when the milliseconds are not 0, and the zone:
// "Z" with IsUTC or when the local bias at DT is 0, otherwise "+hh:nn" east
// of Greenwich and "-hh:nn" west of it. Empty for a DT that is not a valid
// date-time.
std::string DateTimeToISO8601(bool IsUTC, TDateTime DT);

// "yyyy/mm/dd", "yyyy-mm-dd" or "yyyymmdd" (the first blank-separated word
// counts) as a date; 0 for a year of 0, an invalid date or unreadable text.
TDateTime ParseDateText(std::string_view Text);
// "hh:nn:ss" (or "hh:nn", "hhnnss") as a time; with AllowDays an hour above
// 23 carries whole days (25:00:00 is 1 day and 1 hour). 0 on an error.
TDateTime ParseTimeText(std::string_view Text, bool AllowDays);
// "yyyy/mm/dd"; empty for DT = 0 with EmptyForZero, or for a DT that is not a
// valid date-time.
std::string FormatDateText(bool EmptyForZero, TDateTime DT);
// The hours (plus 24 for each whole day when WithDays) without leading zeros,
// ":", two-digit minutes, ":", two-digit seconds (1.5 days with WithDays gives
// "36:00:00"); a negative DT is written as "-" and the text of its magnitude.
// Empty for a DT that is not a valid date-time.
std::string FormatTimeText(bool WithDays, TDateTime DT);

// ---------------------------------------------------------------------------
// The current time and system-time records

// The current UTC date-time, read from the real-time clock in UTC.
TDateTime NowUTC();
// The whole days of NowUTC.
TDateTime TodayUTC();
// The time-of-day fraction of NowUTC.
TDateTime TimeOfDayUTC();

// ST := DT split into its fields (wDayOfWeek 0 = Sunday); the record is
// cleared first and stays cleared for a DT that is not a valid date-time.
void DateTimeToSystemTime(TSystemTime& ST, TDateTime DT);
// The date-time of a record; 0 when its fields form no valid date and time.
TDateTime SystemTimeToDateTime(const TSystemTime& ST);
// ST := the current UTC time; returns true.
bool GetSystemTime(TSystemTime& ST);
// ST := the current local time; returns true.
bool GetLocalTime(TSystemTime& ST);

// Sets the system clock to the local date-time DT (settimeofday with the
// current bias added); true when the kernel accepted it, which needs the
// privilege to set the clock. False without it, and for a DT before 1970 or
// not finite.
bool SetSystemClock(TDateTime DT);

}  // namespace sys
