// Mail dates and the local time-zone bias in the MIME unit: conversions
// between local time and UTC, the English month and day names, RFC 822 dates
// of mail headers in both directions, and a message file's time from its
// Date header. Mail and MIME (MimeUnit).
//
// Dates are day-count date-times (core::TDateTime); 0 means "no date" and
// passes the conversions unchanged. The bias is in minutes with
// UTC = local + bias (negative east of Greenwich); the four bias routines are
// the system unit's own (system/TimeZoneBias.h), offered here under the same
// names. Everything is stateless and thread-safe; the local zone is the C
// library's at each call. Nothing raises for bad input.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/TypesUnit.h"
#include "system/DateUtils.h"
#include "system/TimeZoneBias.h"

namespace mail {

using core::TDateTime;
using sys::TSystemTime;

// The bias routines of the system unit: TimeZoneBiasMinutes(DT) (minutes;
// DT = 0 means now), TimeZoneBias(DT) (the same in days), LocalToUTCInPlace
// and UTCToLocalInPlace (0 stays 0), and GetLocalUTCOffset(DT) (minutes east
// of UTC at the instant DT).
using sys::GetLocalUTCOffset;
using sys::LocalToUTCInPlace;
using sys::TimeZoneBias;
using sys::TimeZoneBiasMinutes;
using sys::UTCToLocalInPlace;

// "Jan" to "Dec" at the indexes 1 to 12 (index 0 is empty).
inline constexpr std::array<std::string_view, 13> MonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// "Sun" to "Sat" at the indexes 0 to 6, the numbering of wDayOfWeek.
inline constexpr std::array<std::string_view, 7> DayNames = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};

// DT moved by TimeZoneBias(DT) (LocalToUTCInPlace): a local date-time as UTC;
// 0 stays 0.
TDateTime LocalToUTC(TDateTime DT);
// DT moved back by TimeZoneBias(DT), the bias taken at the UTC value
// (UTCToLocalInPlace): UTC as local time; 0 stays 0.
TDateTime UTCToLocal(TDateTime DT);

// The current UTC date-time, read from the clock in UTC (the system unit's
// NowUTC).
using sys::NowUTC;
// NowUTC without its milliseconds.
TDateTime NowUTCSeconds();

// 1 to 12 when Name equals a month name ignoring ASCII case, else Default.
int32_t MonthNameToNumber(std::string_view Name, int32_t Default);
// 0 (Sunday) to 6 when Name equals a day name ignoring ASCII case, else
// Default.
int32_t DayNameToNumber(std::string_view Name, int32_t Default);

// The day of the month of the N-th DayOfWeek (0 = Sunday) of the month; when
// the month has fewer, and for N = 0, the last one (so 5 means "last", as
// time-zone rules use it). 0 for a month outside 1 to 12, a day of week
// outside 0 to 6 or a year outside 1 to 9999.
uint16_t NthWeekdayOfMonth(int32_t Year, int32_t Month, int32_t DayOfWeek, int32_t N);

// "+hhmm" or "-hhmm" of an offset in minutes east of UTC (60 gives "+0100",
// -270 gives "-0430", 0 gives "+0000").
std::string FormatZoneOffset(int32_t Minutes);
// FormatZoneOffset of the local zone now.
std::string LocalZoneText();

// "Mon, 05 Jan 2026 10:20:03 +0100": day name, day, month name, year, time
// and Zone; with NoZone without the blank and zone. An empty Zone (without
// NoZone) is the local zone at that date. A wDayOfWeek outside 0 to 6 is
// taken from the date; "" for a month outside 1 to 12, or for a weekday that
// has to be computed from an invalid date.
std::string FormatRFC822Date(const TSystemTime& ST, bool NoZone, std::string_view Zone);
// The current time in RFC 822 form: with UseGMT in UTC with the zone "GMT"
// (NoZone not applied), otherwise local time with the local zone.
std::string FormatNowRFC822(bool NoZone, bool UseGMT);
// FormatRFC822Date of DT's fields; "" for a DT that is no valid date-time.
std::string FormatDateTimeRFC822(TDateTime DT, bool NoZone, std::string_view Zone);

// The date-time of an RFC 822 date ("Mon, 05 Jan 2026 10:20:30 +0130"), 0 when
// it cannot be read. The day name and comma are optional; tokens are split on
// runs of whitespace (folding included) and comments in parentheses are
// ignored. The year is decimal digits: two are widened (00-49 to 20xx, 50-99
// to 19xx), three get 1900 added, others are taken as written; any other year
// text makes the date unreadable. The zone is a signed
// "hhmm" or one of UT, GMT, EST, EDT, CST, CDT, MST, MDT, PST, PDT and the
// military letters (read as +0000); anything else reads as +0000. A second of
// 60 reads as 59. With ToUTC the zone is taken off (the value becomes UTC);
// with ToLocal the value is then turned from UTC into local time with the bias
// at that date. ZoneMinutes (when given) gets the zone's minutes east of UTC.
TDateTime ParseRFC822Date(std::string_view Text, bool ToUTC, bool ToLocal,
                          int32_t* ZoneMinutes = nullptr);

// The Unix seconds of the moment an RFC 822 date names: with ToUTC the text's
// zone applied, with ToLocal alone the written time taken as UTC (the moment
// is computed directly, so a repeated or skipped local hour changes nothing);
// with neither the written time read in the C library's local zone. 0 when
// the text cannot be read or the moment lies outside 1970-01-01 ..
// 2106-02-07 (the unsigned 32-bit range). ZoneMinutes as for ParseRFC822Date.
uint32_t RFC822DateToFileDate(std::string_view Text, bool ToUTC, bool ToLocal,
                              int32_t* ZoneMinutes = nullptr);

// RFC822DateToFileDate of the first "Date: " header of the message file, with
// ToUTC and ToLocal on; 0 when there is none or it cannot be read.
uint32_t FileDateFromHeader(const std::string& FileName);

// Sets the access and modification times of the message file to
// FileDateFromHeader when that is not 0; true when they were set. FileTime
// (when given) receives the value either way.
bool SetFileDateFromHeader(const std::string& FileName, uint32_t* FileTime = nullptr);

}  // namespace mail
