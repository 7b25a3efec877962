/*
 * Converts between date-time values, Unix seconds, Julian day numbers, system-time records and
 * texts. A date-time is a day count from 1899-12-30 whose fraction is the time of day and counts
 * forward even below zero, so -1.25 is 06:00 on 1899-12-29. Conversions into a value mostly pass
 * through TryEncodeDate, TryEncodeTime and ComposeDateTime, and those out of it through
 * TryDecodeDateTime, which holds the range check and the rounding to milliseconds. Many functions
 * use 0 both for "no date" and for unusable input, so a caller cannot tell these from 1899-12-30
 * at midnight.
 */
#include "system/DateUtils.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/StringTokens.h"

namespace sys {

namespace {

// Day counts of 0001-01-01 and 9999-12-31.
constexpr int64_t kFirstDay = -693593;
// Both limits count from 1899-12-30, where 1970-01-01 is day 25569. TryDecodeDateTime tests
// against them before it casts to an integer, which keeps the cast defined and the year in 1 to
// 9999.
constexpr int64_t kLastDay = 2958465;

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int32_t m, int32_t d) {
  // The year is taken to start in March, so January and February belong to the year before and a
  // leap day is the last day of its year. That lets the month formula below ignore leap years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves the origin from 0000-03-01 to
  // 1970-01-01. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The proleptic Gregorian date of a day count from 1970-01-01.
void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365. The last term matters on the final day of
  // an era: doe 146096 gives 145999 / 365 = 399, where without it the year would come out as 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the month formula in DaysFromCivil: doy 306 gives mp 10, which is January, and
  // day 1. The year then goes up by one for January and February.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int32_t>(yoe + era * 400 + (m <= 2));
}

// Round to the nearest whole number, halves to the even neighbour, whatever
// the floating-point rounding mode.
double RoundHalfEven(double x) {
  double whole = std::floor(x);
  const double rest = x - whole;
  // Since whole is the floor, adding 1 moves toward the even neighbour for negative values too:
  // 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return whole;
}

// x limited to the range of int64_t; NaN gives 0.
int64_t SaturateToInt64(double x) {
  if (std::isnan(x)) return 0;
  // As a double this limit is 2^63, one more than int64_t can hold, so the comparison must include
  // equality. Casting a value outside the range would be undefined.
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// Negative values become 0 and values above 4294967295 become that maximum, so nothing wraps
// around.
uint32_t SaturateToUInt32(int64_t x) {
  return static_cast<uint32_t>(std::clamp<int64_t>(x, 0, 4294967295LL));
}

// Value in decimal with at least Digits digits (zero-padded).
std::string Padded(int64_t Value, int Digits) {
  std::string digits = std::to_string(Value < 0 ? -Value : Value);
  if (static_cast<int>(digits.size()) < Digits) digits.insert(0, Digits - digits.size(), '0');
  return Value < 0 ? "-" + digits : digits;
}

// Broken-down local time for a clock reading, with nanoseconds cut to milliseconds. Gives 0 when
// the C library cannot convert the seconds or the year falls outside 1 to 9999.
TDateTime LocalDateTimeOf(const timespec& ts) {
  tm parts{};
  const time_t seconds = ts.tv_sec;
  if (localtime_r(&seconds, &parts) == nullptr) return 0;
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, date)) return 0;
  // A leap second (tm_sec 60) is held at the last second of its minute.
  TryEncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59),
                static_cast<int32_t>(ts.tv_nsec / 1000000), time);
  return ComposeDateTime(date, time);
}

// A whole unsigned decimal number of at most nine digits; false for anything
// else (an empty text included).
bool ReadDecimal(std::string_view Text, int32_t& Value) {
  // Nine digits are at most 999999999, which fits int32_t, so the loop cannot overflow. Value is
  // written only on success.
  if (Text.empty() || Text.size() > 9) return false;
  int32_t v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  Value = v;
  return true;
}

// ReadDecimal where an empty text counts 0.
bool ReadDecimalOrZero(std::string_view Text, int32_t& Value) {
  if (Text.empty()) {
    Value = 0;
    return true;
  }
  return ReadDecimal(Text, Value);
}

// The digits at the start of Text.
std::string_view LeadingDigits(std::string_view Text) {
  size_t n = 0;
  while (n < Text.size() && Text[n] >= '0' && Text[n] <= '9') ++n;
  return Text.substr(0, n);
}

// Text without the bytes 0 to 32 at both ends.
std::string_view Trimmed(std::string_view Text) {
  size_t begin = 0, end = Text.size();
  while (begin < end && static_cast<unsigned char>(Text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(Text[end - 1]) <= 32) --end;
  return Text.substr(begin, end - begin);
}

// DayOfWeek counts from 0 for Sunday, as TryDecodeDateTime sets it. The parts must come from a
// successful decode, so that each fits 16 bits.
void FillSystemTime(TSystemTime& ST, const TDateTimeParts& p) {
  ST.wYear = static_cast<uint16_t>(p.Year);
  ST.wMonth = static_cast<uint16_t>(p.Month);
  ST.wDayOfWeek = static_cast<uint16_t>(p.DayOfWeek);
  ST.wDay = static_cast<uint16_t>(p.Day);
  ST.wHour = static_cast<uint16_t>(p.Hour);
  ST.wMinute = static_cast<uint16_t>(p.Minute);
  ST.wSecond = static_cast<uint16_t>(p.Second);
  ST.wMilliseconds = static_cast<uint16_t>(p.MilliSecond);
}

}  // namespace

// ---------------------------------------------------------------------------
// Calendar arithmetic

bool IsLeapYear(int32_t Year) {
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

// A month outside 1 to 12 gives 0 days. TryEncodeDate relies on this to refuse bad months, because
// no Day of 1 or more is then in range.
int32_t DaysInAMonth(int32_t Year, int32_t Month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Leaves Result untouched on failure. 1970-01-01 gives 25569.
bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInAMonth(Year, Month)) return false;
  Result = static_cast<TDateTime>(DaysFromCivil(Year, Month, Day) + 25569);
  return true;
}

TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day) {
  TDateTime result = 0;
  if (!TryEncodeDate(Year, Month, Day, result))
    throw core::EConvertError("Invalid argument to date encode");
  return result;
}

// The largest accepted time is 86399999 milliseconds, so the integer sum fits int32_t and the
// fraction stays below 1. Hour 24 and second 60 are refused, and Result is then left as it was.
bool TryEncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MilliSecond,
                   TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 ||
      MilliSecond < 0 || MilliSecond > 999)
    return false;
  Result = static_cast<TDateTime>(((Hour * 60 + Minute) * 60 + Second) * 1000 + MilliSecond) /
           MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int32_t Hour, int32_t Minute, int32_t Second, int32_t MilliSecond) {
  TDateTime result = 0;
  if (!TryEncodeTime(Hour, Minute, Second, MilliSecond, result))
    throw core::EConvertError("Invalid argument to time encode");
  return result;
}

// Below zero the time is subtracted, because the fraction is read by its magnitude: day -1 at
// 06:00 is -1 - 0.25 = -1.25. Time must be a fraction from 0 up to but not including 1.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
  return Date < 0 ? Date - Time : Date + Time;
}

// Plain addition would move the time backwards for negative values, so the shift is made on a
// continuous line. For -1.25 and half a day, line is -1 + 0.25 + 0.5 = -0.25, floor gives day -1,
// and the result is -1.75, which is 18:00 on the same day.
TDateTime ShiftDateTime(TDateTime DT, double Days) {
  if (!std::isfinite(DT)) return DT;
  // The time line: whole days plus a fraction that always counts forward.
  const double whole = std::trunc(DT);
  const double line = whole + std::fabs(DT - whole) + Days;
  if (line >= 0) return line;
  const double day = std::floor(line);
  return ComposeDateTime(day, line - day);
}

// Splits a value into calendar parts rounded to the nearest millisecond. Returns false for NaN,
// infinity and days outside the years 1 to 9999, and Parts is then unchanged.
bool TryDecodeDateTime(TDateTime DT, TDateTimeParts& Parts) {
  if (!std::isfinite(DT)) return false;
  const double whole = std::trunc(DT);
  if (whole < kFirstDay || whole > kLastDay) return false;
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(DT - whole) * MSecsPerDay);
  // For 1.9999999999 the rounded time is a full 86400000 milliseconds, which becomes day 2 at
  // midnight instead of an hour of 24. The day limit is tested again because this carry can pass
  // it.
  if (ms >= MSecsPerDay) {  // rounded up to the next midnight
    ms -= MSecsPerDay;
    day += 1;
    if (day > kLastDay) return false;
  }
  const int64_t unix_days = day - 25569;
  CivilFromDays(unix_days, Parts.Year, Parts.Month, Parts.Day);
  // 1970-01-01 was a Thursday, hence the 4 with Sunday as 0. Adding 7 keeps the remainder positive
  // for days before 1970.
  Parts.DayOfWeek = static_cast<int32_t>(((unix_days % 7) + 7 + 4) % 7);
  Parts.MilliSecond = static_cast<int32_t>(ms % 1000);
  ms /= 1000;
  Parts.Second = static_cast<int32_t>(ms % 60);
  ms /= 60;
  Parts.Minute = static_cast<int32_t>(ms % 60);
  Parts.Hour = static_cast<int32_t>(ms / 60);
  return true;
}

TDateTimeParts DecodeDateTime(TDateTime DT) {
  TDateTimeParts parts;
  if (!TryDecodeDateTime(DT, parts)) throw core::EConvertError("Invalid date-time value");
  return parts;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalDateTimeOf(ts);
}

// ---------------------------------------------------------------------------
// Unix seconds

int64_t DateTimeToUnixRounded(TDateTime DT) {
  if (DT == 0 || std::isnan(DT)) return 0;
  return SaturateToInt64(RoundHalfEven((DT - UnixDateDelta) * SecsPerDay));
}

// DT is local time unless IsUTC is set. A date before 1970 gives 0, one past the 32-bit range
// gives 4294967295, and NaN raises. 1970-01-01 at noon UTC, 25569.5, gives 43200.
uint32_t DateTimeToUnix(TDateTime DT, bool IsUTC) {
  if (DT == 0) return 0;
  if (std::isnan(DT)) throw core::EConvertError("Invalid date-time value");
  if (!IsUTC) LocalToUTCInPlace(DT);
  return SaturateToUInt32(SaturateToInt64(RoundHalfEven((DT - UnixDateDelta) * SecsPerDay)));
}

// Turns an exception, such as the one for NaN, into 0, which also stands for "no date".
uint32_t DateTimeToUnixSafe(bool IsUTC, TDateTime DT) {
  try {
    return DateTimeToUnix(DT, IsUTC);
  } catch (const std::exception&) {
    return 0;
  }
}

// Unix second 0 means "no date" and gives 0, not the value of 1970-01-01. The result is local time
// unless IsUTC is set.
TDateTime UnixToDateTime(uint32_t UnixTime, bool IsUTC) {
  if (UnixTime == 0) return 0;
  TDateTime result = UnixDateDelta + static_cast<TDateTime>(UnixTime) / SecsPerDay;
  if (!IsUTC) UTCToLocalInPlace(result);
  return result;
}

TDateTime UnixToDateTimeSigned(int32_t UnixTime, bool IsUTC) {
  if (UnixTime == 0) return 0;
  TDateTime result = UnixDateDelta + static_cast<TDateTime>(UnixTime) / SecsPerDay;
  if (!IsUTC) UTCToLocalInPlace(result);
  return result;
}

// ---------------------------------------------------------------------------
// File dates

uint32_t FileDateToUnix(int64_t FileDate) {
  if (FileDate == 0) return 0;
  return FileDateToUnixRaw(FileDate);
}

// File dates are already Unix seconds, so only the range is limited: negative dates give 0.
uint32_t FileDateToUnixRaw(int64_t FileDate) {
  return SaturateToUInt32(FileDate);
}

uint32_t UnixToFileDate(uint32_t UnixTime) {
  return UnixTime;
}

int32_t UnixToFileDateSigned(int32_t UnixTime) {
  return UnixTime;
}

// Reads FileDate as UTC seconds and gives local time. Unlike the uint32_t path, negative and large
// seconds are not clamped.
TDateTime FileDateToDateTimeSafe(int64_t FileDate) {
  if (FileDate == 0) return 0;
  TDateTime result = UnixDateDelta + static_cast<TDateTime>(FileDate) / SecsPerDay;
  UTCToLocalInPlace(result);
  return result;
}

// ---------------------------------------------------------------------------
// Julian day numbers

TDateTime JulianDayToDate(int32_t JD) {
  // Day 0 means "no date", matching DateToJulianDay. The steps below peel off centuries, then
  // years, then months of a March-based year: 2440588 gives century 19, y 69, m 10 and day 1.
  if (JD == 0) return 0;
  int64_t j = static_cast<int64_t>(JD) - 1721119;
  int64_t t = 4 * j - 1;
  const int64_t century = t / 146097;
  j = t - century * 146097;
  int64_t d = j / 4;
  t = 4 * d + 3;
  const int64_t y = t / 1461;
  d = t - y * 1461;
  d = (d + 4) / 4;
  t = 5 * d - 3;
  int64_t m = t / 153;
  d = t - m * 153;
  const int64_t day = (d + 5) / 5;
  int64_t year = century * 100 + y;
  // Months 10 and above are January and February of the next calendar year, so m 10 in 1969
  // becomes January 1970.
  if (m > 9) {
    m -= 9;
    year += 1;
  } else {
    m += 3;
  }
  TDateTime result = 0;
  if (year < 1 || year > 9999 ||
      !TryEncodeDate(static_cast<int32_t>(year), static_cast<int32_t>(m), static_cast<int32_t>(day),
                     result))
    return 0;
  return result;
}

// The time of day does not count, and an undecodable value gives 0. For 1970-01-01, a is 1, y is
// 6769 and m is 10, which gives 2440588, the inverse of JulianDayToDate.
uint32_t DateToJulianDay(TDateTime DT) {
  if (DT == 0) return 0;
  TDateTimeParts p;
  if (!TryDecodeDateTime(DT, p)) return 0;
  const int64_t a = (14 - p.Month) / 12;
  const int64_t y = p.Year + 4800 - a;
  const int64_t m = p.Month + 12 * a - 3;
  return static_cast<uint32_t>(p.Day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
                               32045);
}

// ---------------------------------------------------------------------------
// Texts

TDateTime ISO8601ToDateTime(std::string_view Text, bool KeepUTC) {
  using core::GetToken;
  // A text with a date and no time returns early, so no zone shift is applied and KeepUTC has no
  // effect on it.
  const std::string date_part = GetToken(Text, 0, 'T');
  int32_t year = 0, month = 0, day = 0;
  TDateTime result = 0;
  if (!ReadDecimal(GetToken(date_part, 0, '-'), year) ||
      !ReadDecimal(GetToken(date_part, 1, '-'), month) ||
      !ReadDecimal(GetToken(date_part, 2, '-', true), day) ||
      !TryEncodeDate(year, month, day, result))
    return 0;

  const std::string time_part = GetToken(Text, 1, 'T');
  if (time_part.empty()) return result;

  int32_t hour = 0, minute = 0, second = 0, msec = 0;
  if (!ReadDecimalOrZero(GetToken(time_part, 0, ':'), hour) ||
      !ReadDecimalOrZero(GetToken(time_part, 1, ':'), minute))
    return 0;
  std::string seconds = GetToken(time_part, 2, ':');
  // The third token can still carry a fraction or a zone, as in "05.25Z" or "05+02", so it is cut
  // at the dot and then to its leading digits.
  seconds = seconds.substr(0, seconds.find('.'));
  if (!ReadDecimalOrZero(LeadingDigits(seconds), second)) return 0;
  const size_t dot = time_part.find('.');
  if (dot != std::string::npos && dot + 1 < time_part.size()) {
    // The fraction is padded or cut to three digits, never rounded: ".5" gives 500 and ".123456"
    // gives 123.
    std::string digits(LeadingDigits(std::string_view(time_part).substr(dot + 1)).substr(0, 3));
    digits.resize(3, '0');
    ReadDecimal(digits, msec);
  }
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, msec, time)) return 0;
  result = ComposeDateTime(result, time);

  // A zone written as "-hh:nn" lies west of UTC, so the offset is added; one
  // written as "+hh:nn" is subtracted.
  TDateTime offset = 0;
  // The search covers only the time part, so the dashes of the date cannot be taken for a zone
  // sign.
  size_t sign_at = time_part.find('-');
  double sign = 1;
  if (sign_at == std::string::npos) {
    sign_at = time_part.find('+');
    sign = -1;
  }
  if (sign_at != std::string::npos) {
    const std::string_view zone = std::string_view(time_part).substr(sign_at + 1);
    const size_t colon = zone.find(':');
    int32_t zone_hours = 0, zone_minutes = 0;
    TDateTime zone_time = 0;
    if (!ReadDecimal(GetToken(zone, 0, ':'), zone_hours) ||
        !ReadDecimalOrZero(
            colon == std::string::npos ? std::string_view() : Trimmed(zone.substr(colon + 1)),
            zone_minutes) ||
        !TryEncodeTime(zone_hours, zone_minutes, 0, 0, zone_time))
      return 0;
    // For "10:00:00+02:00" the offset is minus two hours, giving 08:00 UTC.
    offset = sign * zone_time;
  } else if (time_part.back() != 'Z') {
    offset = TimeZoneBias(result);  // no zone: the text is local time
  }
  // ShiftDateTime is needed because the offset may cross midnight or apply to a negative date. The
  // result is UTC here and becomes local only when KeepUTC is false.
  result = ShiftDateTime(result, offset);
  if (!KeepUTC) UTCToLocalInPlace(result);
  return result;
}

std::string DateTimeToISO8601(bool IsUTC, TDateTime DT) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(DT, p)) return {};
  std::string result = Padded(p.Year, 4) + "-" + Padded(p.Month, 2) + "-" + Padded(p.Day, 2);
  // Midnight is written as the date alone, without a zone, even for local values.
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MilliSecond == 0) return result;
  result += "T" + Padded(p.Hour, 2) + ":" + Padded(p.Minute, 2) + ":" + Padded(p.Second, 2);
  if (p.MilliSecond != 0) result += "." + Padded(p.MilliSecond, 3);
  if (IsUTC) return result + "Z";
  const int32_t bias = TimeZoneBiasMinutes(DT);
  if (bias == 0) return result + "Z";
  const int32_t magnitude = bias < 0 ? -bias : bias;
  // The bias is UTC minus local time, so its sign is reversed in the text: -120 gives "+02:00" and
  // 330 gives "-05:30".
  result += bias < 0 ? "+" : "-";
  return result + Padded(magnitude / 60, 2) + ":" + Padded(magnitude % 60, 2);
}

TDateTime ParseDateText(std::string_view Text) {
  using core::GetToken;
  int32_t year = 0, month = 0, day = 0;
  bool read = false;
  if (Text.find('/') != std::string_view::npos) {
    const std::string word = GetToken(Text, 0, ' ');
    // With two slashes the fields may have any width, as in "2024/3/5". Other texts go to the
    // branch below, which takes fixed positions.
    if (std::count(word.begin(), word.end(), '/') == 2) {
      if (!ReadDecimal(GetToken(word, 0, '/'), year) ||
          !ReadDecimal(GetToken(word, 1, '/'), month) || !ReadDecimal(GetToken(word, 2, '/'), day))
        return 0;
      read = true;
    }
  }
  if (!read) {
    std::string text(Text);
    // Separators are dropped and the first word is read as yyyymmdd: "2024-03-05 10:00" becomes
    // "20240305". Month and day need their leading zeros here, since "2024-3-5" leaves only six
    // digits and gives 0. Characters after the eighth are ignored.
    text.erase(std::remove(text.begin(), text.end(), '/'), text.end());
    std::string word = GetToken(text, 0, ' ');
    word.erase(std::remove(word.begin(), word.end(), '-'), word.end());
    const std::string_view w = word;
    if (w.size() < 8 || !ReadDecimal(w.substr(0, 4), year) || !ReadDecimal(w.substr(4, 2), month) ||
        !ReadDecimal(w.substr(6, 2), day))
      return 0;
  }
  TDateTime result = 0;
  if (year == 0 || !TryEncodeDate(year, month, day, result)) return 0;
  return result;
}

TDateTime ParseTimeText(std::string_view Text, bool AllowDays) {
  const std::string_view text = Trimmed(Text);
  int32_t hour = 0, minute = 0, second = 0;
  if (text.find(':') != std::string_view::npos) {
    if (!ReadDecimalOrZero(core::GetToken(text, 0, ':'), hour) ||
        !ReadDecimalOrZero(core::GetToken(text, 1, ':'), minute) ||
        !ReadDecimalOrZero(core::GetToken(text, 2, ':'), second))
      return 0;
  } else {
    // Without colons the text is read in pairs of digits, and missing pairs count 0: "1230" is
    // 12:30:00. The bounds test is needed because substr throws when it starts past the end.
    auto part = [&](size_t at) {
      return at < text.size() ? text.substr(at, 2) : std::string_view();
    };
    if (!ReadDecimalOrZero(part(0), hour) || !ReadDecimalOrZero(part(2), minute) ||
        !ReadDecimalOrZero(part(4), second))
      return 0;
  }
  int32_t days = 0;
  // "26:30" with AllowDays gives one day plus 02:30. Without it the hour stays 26, TryEncodeTime
  // refuses it and the result is 0.
  if (AllowDays && hour > 23) {
    days = hour / 24;
    hour %= 24;
  }
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, 0, time)) return 0;
  return days + time;
}

std::string FormatDateText(bool EmptyForZero, TDateTime DT) {
  if (DT == 0 && EmptyForZero) return {};
  TDateTimeParts p;
  if (!TryDecodeDateTime(DT, p)) return {};
  return std::to_string(p.Year) + "/" + Padded(p.Month, 2) + "/" + Padded(p.Day, 2);
}

// Treats DT as a signed duration, so a negative value is its magnitude with a "-". With WithDays
// 1.5 gives "36:00:00", otherwise the whole days are dropped and it gives "12:00:00".
std::string FormatTimeText(bool WithDays, TDateTime DT) {
  // Durations of up to about 27 million years; beyond that the text is empty.
  if (!std::isfinite(DT) || std::fabs(DT) > 1e10) return {};
  // The limit above keeps this product near 8.6e17, well within int64_t. Rounding to milliseconds
  // first stops a tiny floating-point error from showing one second too few.
  const int64_t total_ms = std::llround(std::fabs(DT) * MSecsPerDay);
  const int64_t days = total_ms / MSecsPerDay;
  const int64_t seconds = total_ms % MSecsPerDay / 1000;
  const int64_t hours = seconds / 3600 + (WithDays ? 24 * days : 0);
  return std::string(DT < 0 ? "-" : "") + std::to_string(hours) + ":" +
         Padded(seconds / 60 % 60, 2) + ":" + Padded(seconds % 60, 2);
}

// ---------------------------------------------------------------------------
// The current time and system-time records

TDateTime NowUTC() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // Division rounds down, so the time of day stays positive for a clock before 1970: -1 ms gives
  // day -1 and 86399999 ms.
  const int64_t days = ms >= 0 ? ms / MSecsPerDay : -((-ms + MSecsPerDay - 1) / MSecsPerDay);
  return UnixDateDelta + static_cast<TDateTime>(days) +
         static_cast<TDateTime>(ms - days * MSecsPerDay) / MSecsPerDay;
}

TDateTime TodayUTC() {
  return std::trunc(NowUTC());
}

TDateTime TimeOfDayUTC() {
  const TDateTime now = NowUTC();
  return now - std::trunc(now);
}

// The record is cleared first, so a value that cannot be decoded leaves all fields 0.
void DateTimeToSystemTime(TSystemTime& ST, TDateTime DT) {
  ST = TSystemTime{};
  TDateTimeParts p;
  if (TryDecodeDateTime(DT, p)) FillSystemTime(ST, p);
}

// wDayOfWeek is not read. A record with an invalid date or time gives 0, which includes the
// cleared record DateTimeToSystemTime leaves on failure.
TDateTime SystemTimeToDateTime(const TSystemTime& ST) {
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(ST.wYear, ST.wMonth, ST.wDay, date) ||
      !TryEncodeTime(ST.wHour, ST.wMinute, ST.wSecond, ST.wMilliseconds, time))
    return 0;
  return ComposeDateTime(date, time);
}

bool GetSystemTime(TSystemTime& ST) {
  DateTimeToSystemTime(ST, NowUTC());
  return true;
}

bool GetLocalTime(TSystemTime& ST) {
  DateTimeToSystemTime(ST, Now());
  return true;
}

// DT is local time, and adding the bias makes it UTC. Returns false for a value that is not
// finite, before 1970 or too large for the cast to seconds, and when the system refuses the
// change, as it does for a process without the privilege.
bool SetSystemClock(TDateTime DT) {
  const double seconds = (TimeZoneBias(0) + DT - UnixDateDelta) * SecsPerDay;
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9.2e18) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - std::trunc(seconds)) * 1000000);
  return settimeofday(&tv, nullptr) == 0;
}

}  // namespace sys
