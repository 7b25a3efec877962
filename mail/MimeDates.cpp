/*
 * Reads mail date text into day-count date-times or Unix seconds and writes date fields back as
 * mail text, with the calendar and zone arithmetic both directions need. Reading starts in
 * DateTokens, whose tokens ParseRFC822Date takes by position; RFC822DateToFileDate turns the
 * result into seconds, which end up as a message file's timestamp. Writing settles weekday and
 * zone in FormatRFC822Date before FormatRFC822Fields prints them. Zero means failure all along the
 * reading path, so each stage tests for it before going on.
 */
#include "mail/MimeDates.h"

#include <time.h>

#include <cmath>
#include <vector>

#include "core/StringUnit.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeText.h"
#include "system/FileUnit.h"

namespace mail {

using detail::SameTextAscii;

namespace {

// Index of Name in Names (ASCII case ignored) from First on, or -1.
template <size_t N>
int32_t IndexOfName(std::string_view Name, const std::array<std::string_view, N>& Names,
                    size_t First) {
  for (size_t i = First; i < N; ++i)
    if (SameTextAscii(Name, Names[i])) return static_cast<int32_t>(i);
  return -1;
}

// A decimal number of at most nine digits, with an optional sign when
// AllowSign; false for anything else.
bool ParseDecimal(std::string_view Text, bool AllowSign, int32_t& Value) {
  bool negative = false;
  if (AllowSign && !Text.empty() && (Text[0] == '+' || Text[0] == '-')) {
    negative = Text[0] == '-';
    Text.remove_prefix(1);
  }
  // Nine digits at most keep the sum below in range, as 999999999 still fits an int32_t. A lone
  // sign is empty by now and fails; Value stays untouched on failure.
  if (Text.empty() || Text.size() > 9) return false;
  int32_t v = 0;
  for (const char c : Text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  Value = negative ? -v : v;
  return true;
}

// Signs are refused here, so "-5", an empty text and "1x" all give 0, the same as a written "0".
int32_t DecimalOrZero(std::string_view Text) {
  int32_t v = 0;
  return ParseDecimal(Text, false, v) ? v : 0;
}

// The tokens of an RFC 822 date after the comma: split on runs of
// whitespace, comments (nested, with quoted pairs) dropped.
std::vector<std::string> DateTokens(std::string_view Text) {
  std::string clean;
  clean.reserve(Text.size());
  int depth = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (depth > 0) {
      // A backslash skips the byte after it, so "\)" does not close the comment. A comment never
      // closed swallows the rest of the text.
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++depth;
      else if (c == ')')
        --depth;
      // The blank keeps the neighbours apart: "Jan(x)2026" still gives two tokens.
      if (depth == 0) clean += ' ';
      continue;
    }
    if (c == '(') {
      depth = 1;
      clean += ' ';
      continue;
    }
    clean += c;
  }
  std::string_view rest = clean;
  // The comma is looked for only after the comments are gone, so one inside a comment cannot cut
  // off the day. Without a comma the whole text is split.
  const size_t comma = rest.find(',');
  if (comma != std::string_view::npos) rest.remove_prefix(comma + 1);

  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && static_cast<unsigned char>(rest[i]) <= 32) ++i;
    const size_t begin = i;
    while (i < rest.size() && static_cast<unsigned char>(rest[i]) > 32) ++i;
    if (i > begin) tokens.emplace_back(rest.substr(begin, i - begin));
  }
  return tokens;
}

// The zone token's offset in minutes east of UTC.
int32_t ZoneTokenMinutes(std::string_view Zone) {
  int32_t value = 0;
  // Division and remainder both keep the sign, so "-0430" is -430, then -4 * 60 - 30 = -270, and
  // "+0130" gives 90.
  if (ParseDecimal(Zone, true, value)) return (value / 100) * 60 + value % 100;
  struct TZoneName {
    std::string_view Name;
    int32_t Minutes;
  };
  static constexpr TZoneName kNames[] = {
      {"UT", 0},     {"GMT", 0},    {"EDT", -240}, {"EST", -300}, {"CDT", -300},
      {"CST", -360}, {"MDT", -360}, {"MST", -420}, {"PDT", -420}, {"PST", -480},
  };
  for (const TZoneName& z : kNames)
    if (SameTextAscii(Zone, z.Name)) return z.Minutes;
  return 0;  // military letters and unknown names: +0000
}

// The month and weekday index the name arrays unchecked, so callers must pass wMonth up to 12 and
// wDayOfWeek up to 6.
std::string FormatRFC822Fields(const TSystemTime& ST, bool NoZone, std::string_view Zone) {
  std::string text = core::SafeFormat(
      "%s, %.2d %s %d %.2d:%.2d:%.2d",
      {std::string(DayNames[ST.wDayOfWeek]), ST.wDay, std::string(MonthNames[ST.wMonth]), ST.wYear,
       ST.wHour, ST.wMinute, ST.wSecond});
  if (!NoZone) {
    text += ' ';
    text += Zone;
  }
  return text;
}

}  // namespace

TDateTime LocalToUTC(TDateTime DT) {
  LocalToUTCInPlace(DT);
  return DT;
}

TDateTime UTCToLocal(TDateTime DT) {
  UTCToLocalInPlace(DT);
  return DT;
}

TDateTime NowUTCSeconds() {
  // Rounding to whole milliseconds comes first because a day fraction is inexact: a value a hair
  // under a full second would otherwise lose that second.
  const double ms = std::round(NowUTC() * sys::MSecsPerDay);
  return (ms - std::fmod(ms, 1000.0)) / sys::MSecsPerDay;
}

int32_t MonthNameToNumber(std::string_view Name, int32_t Default) {
  // The search starts at 1 so that an empty Name cannot match the empty entry at index 0.
  const int32_t i = IndexOfName(Name, MonthNames, 1);
  return i < 0 ? Default : i;
}

int32_t DayNameToNumber(std::string_view Name, int32_t Default) {
  const int32_t i = IndexOfName(Name, DayNames, 0);
  return i < 0 ? Default : i;
}

uint16_t NthWeekdayOfMonth(int32_t Year, int32_t Month, int32_t DayOfWeek, int32_t N) {
  if (Month < 1 || Month > 12 || DayOfWeek < 0 || DayOfWeek > 6) return 0;
  TDateTime first = 0;
  if (!sys::TryEncodeDate(Year, Month, 1, first)) return 0;
  // 1899-12-30 (day 0) was a Saturday.
  const int32_t first_weekday =
      static_cast<int32_t>(((static_cast<int64_t>(first) + 6) % 7 + 7) % 7);
  const int32_t length = sys::DaysInAMonth(Year, Month);
  int32_t found = 0;
  int32_t count = 0;
  // The start is the first matching day. January 2026 begins on a Thursday (4), so for Monday (1)
  // it is 1 + (1 - 4 + 7) % 7 = 5, then 12, 19 and 26. An N never reached leaves the last of these
  // in found.
  for (int32_t day = 1 + (DayOfWeek - first_weekday + 7) % 7; day <= length; day += 7) {
    found = day;
    if (++count == N) break;
  }
  return static_cast<uint16_t>(found);
}

std::string FormatZoneOffset(int32_t Minutes) {
  const int64_t magnitude = std::llabs(static_cast<int64_t>(Minutes));
  // The sign is written apart from the hours, since -30 has zero hours and would otherwise lose
  // it; it gives "-0030".
  return core::SafeFormat("%s%.2d%.2d", {Minutes < 0 ? "-" : "+", magnitude / 60, magnitude % 60});
}

std::string LocalZoneText() {
  return FormatZoneOffset(-TimeZoneBiasMinutes(0));
}

std::string FormatRFC822Date(const TSystemTime& ST, bool NoZone, std::string_view Zone) {
  if (ST.wMonth < 1 || ST.wMonth > 12) return std::string();
  TSystemTime fields = ST;
  const TDateTime date = sys::SystemTimeToDateTime(ST);
  // A weekday from 0 to 6 is printed as given, without comparing it with the date.
  if (fields.wDayOfWeek > 6) {
    if (date == 0) return std::string();
    TSystemTime computed;
    sys::DateTimeToSystemTime(computed, date);
    fields.wDayOfWeek = computed.wDayOfWeek;
  }
  std::string zone(Zone);
  if (!NoZone && zone.empty()) {
    // The local zone in force at that (local) date.
    zone = date == 0 ? LocalZoneText() : FormatZoneOffset(-TimeZoneBiasMinutes(LocalToUTC(date)));
  }
  return FormatRFC822Fields(fields, NoZone, zone);
}

std::string FormatNowRFC822(bool NoZone, bool UseGMT) {
  TSystemTime st;
  if (UseGMT) {
    sys::GetSystemTime(st);
    return FormatRFC822Fields(st, false, "GMT");
  }
  sys::GetLocalTime(st);
  return FormatRFC822Date(st, NoZone, std::string_view());
}

std::string FormatDateTimeRFC822(TDateTime DT, bool NoZone, std::string_view Zone) {
  TSystemTime st;
  sys::DateTimeToSystemTime(st, DT);
  return FormatRFC822Date(st, NoZone, Zone);
}

TDateTime ParseRFC822Date(std::string_view Text, bool ToUTC, bool ToLocal, int32_t* ZoneMinutes) {
  if (ZoneMinutes) *ZoneMinutes = 0;
  if (Text.empty()) return 0;
  const std::vector<std::string> tokens = DateTokens(Text);
  // A missing token reads as empty instead of running past the end. The views point into tokens,
  // which must outlive them.
  auto token = [&](size_t i) { return i < tokens.size() ? std::string_view(tokens[i]) : ""; };

  const int32_t day = DecimalOrZero(token(0));
  // An unknown or missing month name counts as January and does not make the date unreadable.
  const int32_t month = MonthNameToNumber(token(1), 1);
  // The year is decimal digits only; their count decides the widening.
  int32_t year = 0;
  if (!ParseDecimal(token(2), false, year)) return 0;
  // The digit count decides, not the value: "26" becomes 2026, "99" 1999 and "126" 2026, while
  // "0026" stays 26.
  if (token(2).size() == 2)
    year += year < 50 ? 2000 : 1900;
  else if (token(2).size() == 3)
    year += 1900;
  if (day <= 0 || day > 32) return 0;
  TDateTime date = 0;
  if (!sys::TryEncodeDate(year, month, day, date)) return 0;

  const int32_t zone = ZoneTokenMinutes(token(4));
  // Stored before the time is checked, so a bad time returns 0 with the zone already set; an
  // earlier failure leaves 0 there.
  if (ZoneMinutes) *ZoneMinutes = zone;

  const std::string_view time_text = token(3);
  // Hour, minute or second parts that are missing or not numeric count as 0, so a date without a
  // time means midnight.
  const int32_t hour = DecimalOrZero(core::GetToken(time_text, 0, ':'));
  const int32_t minute = DecimalOrZero(core::GetToken(time_text, 1, ':'));
  int32_t second = DecimalOrZero(core::GetToken(time_text, 2, ':'));
  if (hour > 23 || minute > 59 || second > 60) return 0;
  if (second == 60) second = 59;  // a leap second
  TDateTime time = 0;
  if (!sys::TryEncodeTime(hour, minute, second, 0, time)) return 0;

  TDateTime result = sys::ComposeDateTime(date, time);
  // An offset east is subtracted: 10:20:30 +0130 becomes 08:50:30 UTC. This must precede the local
  // step, which takes its input as UTC.
  if (ToUTC) result = sys::ShiftDateTime(result, -zone / 1440.0);
  if (ToLocal) UTCToLocalInPlace(result);
  return result;
}

uint32_t RFC822DateToFileDate(std::string_view Text, bool ToUTC, bool ToLocal,
                              int32_t* ZoneMinutes) {
  if (ToUTC || ToLocal) {
    // The moment itself: with ToUTC the text's zone taken off, with ToLocal
    // alone the written time taken as UTC. Turning it into local time and
    // back would pick one of the two readings of a repeated hour.
    const TDateTime utc = ParseRFC822Date(Text, ToUTC, false, ZoneMinutes);
    if (utc == 0) return 0;
    // Day fractions are inexact, so the product is rounded rather than cut, which could land a
    // second early.
    const double seconds = std::round((utc - sys::UnixDateDelta) * 86400.0);
    // Written as a negated range test so that a NaN is refused too.
    if (!(seconds >= 0 && seconds <= 4294967295.0)) return 0;
    return static_cast<uint32_t>(seconds);
  }
  // No zone to go by: the written time is read in the local zone.
  const TDateTime local = ParseRFC822Date(Text, false, false, ZoneMinutes);
  sys::TDateTimeParts parts;
  if (local == 0 || !sys::TryDecodeDateTime(local, parts)) return 0;
  tm fields{};
  fields.tm_year = parts.Year - 1900;
  fields.tm_mon = parts.Month - 1;
  fields.tm_mday = parts.Day;
  fields.tm_hour = parts.Hour;
  fields.tm_min = parts.Minute;
  fields.tm_sec = parts.Second;
  // A negative value makes mktime work out itself whether daylight saving time applies.
  fields.tm_isdst = -1;
  const time_t seconds = mktime(&fields);
  // Also catches the -1 that mktime returns on failure.
  if (seconds < 0 || static_cast<int64_t>(seconds) > 0xFFFFFFFFLL) return 0;
  return static_cast<uint32_t>(seconds);
}

uint32_t FileDateFromHeader(const std::string& FileName) {
  const std::string value = GetFileHeaderValue(FileName, "Date: ");
  if (value.empty()) return 0;
  return RFC822DateToFileDate(value, true, true);
}

bool SetFileDateFromHeader(const std::string& FileName, uint32_t* FileTime) {
  const uint32_t file_date = FileDateFromHeader(FileName);
  // Stored before the test, so the caller gets the 0 as well. False with a nonzero FileTime means
  // the date was read but setting the file's times failed.
  if (FileTime) *FileTime = file_date;
  if (file_date == 0) return false;
  return sys::SetFileAge(FileName, file_date);
}

}  // namespace mail
