// Date-time texts: a day-count date-time written by a date-time pattern, the
// safe and the short forms, and a fixed time-of-day text. Core types, strings
// and collections (StringUnit).
#pragma once

#include <string>
#include <string_view>

#include "core/StringFormat.h"
#include "core/TypesUnit.h"

namespace core {

// DateTime written by the date-time pattern Fmt: y/yy (two-digit year),
// yyy/yyyy (four digits), m/mm (month; minutes right after an hour), mmm/mmmm
// (month names), d/dd (day), ddd/dddd (day names), ddddd/dddddd (short/long
// date format), h/hh, n/nn, s/ss, z/zzz (milliseconds), t/tt (short/long time
// format), c (short date and, unless midnight, long time), am/pm and a/p (in
// the case written, 12-hour clock), ampm (the AM/PM strings), '/' and ':'
// (the separators), text in single or double quotes as it stands; any other
// byte is copied; an empty Fmt writes as "c". Raises EConvertError for a DateTime that is no date
// of the years 1 to 9999 (NaN, infinities included).
std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime);
std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime,
                              const TFormatSettings& Settings);
// FormatDateTimeStr with a private copy of the default settings; "" on any
// failure.
std::string FormatDateTimeSafe(std::string_view Fmt, TDateTime DateTime);
// FormatDateTimeSafe(TimeFmt); when DateTime is not on the current local day,
// FormatDateTimeSafe(DateFmt) + ' ' + that time text.
std::string DateTimeToStrShort(std::string_view DateFmt, std::string_view TimeFmt,
                               TDateTime DateTime);
// Writes the time of day of DateTime as "hh:nn:ss" (8 bytes) or, with WithMs,
// "hh:nn:ss:zzz" (12 bytes) to Buf without a terminating zero and without
// allocating. NaN and infinities count as midnight.
void TimeToBufFast(char* Buf, bool WithMs, TDateTime DateTime);

}  // namespace core
