/*
 * Turns a day-count date-time into text in two separate ways. The pattern route decodes the value
 * into calendar fields once, then a writer walks the pattern from left to right, appending to one
 * output string and calling itself for tokens that stand for a whole format from the settings. The
 * safe and short forms build on that route and turn failures into empty text. The fixed
 * time-of-day route skips the calendar and the pattern and copies digits from a constant table
 * into the caller's buffer.
 */
#include "core/DateTimeText.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "core/DigitTables.h"
#include "system/DateUtils.h"

namespace core {

namespace {

// ---------------------------------------------------------------------------
// Date and time

constexpr int64_t kMSecsPerDay = 86400000;

struct TDateTimeParts {
  int Year, Month, Day, DayOfWeek;  // DayOfWeek 0 = Sunday
  int Hour, Minute, Second, MSec;
  bool HasTime;
};

// The fields of DateTime, rounded to the millisecond (the calendar of the
// system unit). Raises EConvertError outside the years 1..9999.
TDateTimeParts DecodeDateTimeParts(TDateTime DateTime) {
  sys::TDateTimeParts fields;
  if (!sys::TryDecodeDateTime(DateTime, fields)) throw EConvertError("Invalid date/time value");
  TDateTimeParts p{};
  p.Year = fields.Year;
  p.Month = fields.Month;
  p.Day = fields.Day;
  p.DayOfWeek = fields.DayOfWeek;
  p.Hour = fields.Hour;
  p.Minute = fields.Minute;
  p.Second = fields.Second;
  p.MSec = fields.MilliSecond;
  // Judged on the rounded fields, so a time that rounds to midnight counts as having no time and
  // 'c' then writes the date alone.
  p.HasTime = p.Hour != 0 || p.Minute != 0 || p.Second != 0 || p.MSec != 0;
  return p;
}

// Digits is a minimum width, not a limit: 7 with 3 digits gives "007", while 123 with 1 digit
// stays "123". Value must not be negative, since it is converted to unsigned.
void AppendNumber(std::string& Out, int Value, int Digits) {
  std::string digits = QWordToStr(static_cast<uint64_t>(Value));
  if (static_cast<int>(digits.size()) < Digits) Out.append(Digits - digits.size(), '0');
  Out.append(digits);
}

// Only S is folded to upper case, so Prefix must be given in capitals. Pos must not exceed the
// size of S, or the unsigned subtraction wraps round.
bool StartsNoCase(std::string_view S, size_t Pos, std::string_view Prefix) {
  if (S.size() - Pos < Prefix.size()) return false;
  for (size_t k = 0; k < Prefix.size(); ++k) {
    char c = S[Pos + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != Prefix[k]) return false;
  }
  return true;
}

// Keeps references to the parts and the settings, so both must outlive the writer. Out and
// TwelveHour are shared by nested Write calls, which therefore continue the same text and the same
// clock.
class TDateTimeWriter {
 public:
  TDateTimeWriter(const TDateTimeParts& Parts, const TFormatSettings& Settings)
      : P(Parts), FS(Settings) {}

  // Level is the nesting depth. Tokens that expand to a settings format do so only below level 2,
  // which ends the recursion even when a format names itself, such as a short date format
  // containing "ddddd".
  void Write(std::string_view Fmt, int Level) {
    char last_token = ' ';
    size_t i = 0;
    const size_t n = Fmt.size();
    while (i < n) {
      const char starter = Fmt[i++];
      char token = starter;
      if (token >= 'a' && token <= 'z') token = static_cast<char>(token - 32);
      if (token >= 'A' && token <= 'Z') {
        // Separators and quoted text leave last_token alone, so in "hh:mm" the m still follows the
        // hour and means minutes. It is then recorded as N, so a further m run means the month
        // again.
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      // The first character is already consumed, so the count starts at 1. The comparison is with
      // the character as written, so "yY" is two runs of one.
      auto count_run = [&]() {
        int count = 1;
        while (i < n && Fmt[i] == starter) {
          ++count;
          ++i;
        }
        return count;
      };
      switch (token) {
        case 'Y': {
          const int count = count_run();
          // The year 2005 gives "05" for one or two letters and "2005" for three or more.
          if (count <= 2)
            AppendNumber(Out, P.Year % 100, 2);
          else
            AppendNumber(Out, P.Year, 4);
          break;
        }
        case 'M': {
          const int count = count_run();
          if (count <= 2)
            AppendNumber(Out, P.Month, count);
          else if (count == 3)
            Out.append(FS.ShortMonthNames[P.Month - 1]);
          else
            Out.append(FS.LongMonthNames[P.Month - 1]);
          break;
        }
        case 'D': {
          const int count = count_run();
          // Day names are indexed from 0 for Sunday, unlike the month names above, which need the
          // month less one.
          if (count <= 2)
            AppendNumber(Out, P.Day, count);
          else if (count == 3)
            Out.append(FS.ShortDayNames[P.DayOfWeek]);
          else if (count == 4)
            Out.append(FS.LongDayNames[P.DayOfWeek]);
          else if (Level < 2)
            Write(count == 5 ? FS.ShortDateFormat : FS.LongDateFormat, Level + 1);
          break;
        }
        case 'H': {
          const int count = count_run();
          int hour = P.Hour;
          // Called after the run is consumed, so the search starts behind this hour token. On the
          // 12-hour clock 0 becomes 12, 12 stays and 15 becomes 3.
          if (UsesTwelveHourClock(Fmt, i)) hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
          AppendNumber(Out, hour, count > 2 ? 2 : count);
          break;
        }
        case 'N': {
          const int count = count_run();
          AppendNumber(Out, P.Minute, count > 2 ? 2 : count);
          break;
        }
        case 'S': {
          const int count = count_run();
          AppendNumber(Out, P.Second, count > 2 ? 2 : count);
          break;
        }
        case 'Z': {
          const int count = count_run();
          // The value is padded, not scaled: 7 milliseconds give "7" for z and "007" for zzz.
          AppendNumber(Out, P.MSec, count > 3 ? 3 : count);
          break;
        }
        case 'T': {
          const int count = count_run();
          if (Level < 2) Write(count == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, Level + 1);
          break;
        }
        case 'C':
          count_run();
          // Both parts are written at the same level, so neither uses up the depth left for the
          // other.
          if (Level < 2) {
            Write(FS.ShortDateFormat, Level + 1);
            if (P.HasTime) {
              Out.push_back(' ');
              Write(FS.LongTimeFormat, Level + 1);
            }
          }
          break;
        case 'A': {
          const size_t at = i - 1;
          const bool pm = P.Hour >= 12;
          if (StartsNoCase(Fmt, at, "AM/PM")) {
            // The marker is copied from the pattern to keep its case: in "am/pm" the afternoon
            // half starts 3 bytes in, so hour 15 writes "pm" and "Am/Pm" would give "Pm".
            Out.append(Fmt.substr(pm ? at + 3 : at, 2));
            i = at + 5;
            TwelveHour = true;
          } else if (StartsNoCase(Fmt, at, "A/P")) {
            Out.push_back(Fmt[pm ? at + 2 : at]);
            i = at + 3;
            TwelveHour = true;
          } else if (StartsNoCase(Fmt, at, "AMPM")) {
            Out.append(pm ? FS.TimePMString : FS.TimeAMString);
            i = at + 4;
            TwelveHour = true;
          } else {
            // An 'a' that starts no marker is plain text, and only this one byte is consumed.
            Out.push_back(starter);
          }
          break;
        }
        case '/':
          Out.push_back(FS.DateSeparator);
          break;
        case ':':
          Out.push_back(FS.TimeSeparator);
          break;
        case '\'':
        case '"': {
          // The other kind of quote is ordinary text inside, so "'" can be written between double
          // quotes. Without a closing quote, the rest of the pattern is copied.
          const size_t from = i;
          while (i < n && Fmt[i] != starter) ++i;
          Out.append(Fmt.substr(from, i - from));
          if (i < n) ++i;
          break;
        }
        default:
          Out.push_back(starter);
          break;
      }
    }
  }

  std::string Out;

 private:
  // After an hour token: the clock is a 12-hour one when an am/pm marker was
  // written already, or when the first 'a' outside quotes before the next
  // hour token starts one.
  bool UsesTwelveHourClock(std::string_view Fmt, size_t From) const {
    // Once set, this holds for later hours too, including those in nested formats. The search
    // below sees only the pattern passed in, so an hour in a nested format does not find a marker
    // further on in the outer one.
    if (TwelveHour) return true;
    char quote = 0;
    for (size_t k = From; k < Fmt.size(); ++k) {
      const char c = Fmt[k];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == 'h' || c == 'H') {
        // A marker behind another hour belongs to that hour: in "hh hh am/pm" the first hour stays
        // on the 24-hour clock and the second uses 12 hours.
        return false;
      } else if (c == 'a' || c == 'A') {
        return StartsNoCase(Fmt, k, "AM/PM") || StartsNoCase(Fmt, k, "A/P") ||
               StartsNoCase(Fmt, k, "AMPM");
      }
    }
    return false;
  }

  const TDateTimeParts& P;
  const TFormatSettings& FS;
  bool TwelveHour = false;
};

// The current local day as a day count.
double LocalToday() {
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
  return sys::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

// ---------------------------------------------------------------------------
// Date-time texts

std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime,
                              const TFormatSettings& Settings) {
  const TDateTimeParts parts = DecodeDateTimeParts(DateTime);
  TDateTimeWriter writer(parts, Settings);
  // An empty pattern writes the date and time as 'c' does.
  writer.Write(Fmt.empty() ? std::string_view("c") : Fmt, 0);
  // Out is a member, so without the move the return would copy the text.
  return std::move(writer.Out);
}

std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime) {
  return FormatDateTimeStr(Fmt, DateTime, DefaultFormatSettings());
}

std::string FormatDateTimeSafe(std::string_view Fmt, TDateTime DateTime) {
  try {
    // The copy keeps the settings fixed for the whole call, and taking it inside the try block
    // turns a failure there into empty text as well.
    const TFormatSettings settings = GetDefaultFormatSettings();
    return FormatDateTimeStr(Fmt, DateTime, settings);
  } catch (const std::exception&) {
    return {};
  }
}

std::string DateTimeToStrShort(std::string_view DateFmt, std::string_view TimeFmt,
                               TDateTime DateTime) {
  std::string time_text = FormatDateTimeSafe(TimeFmt, DateTime);
  // The fraction is cut off to compare whole days. The finite check comes first, so NaN and
  // infinities go on to the longer form.
  if (std::isfinite(DateTime) && std::trunc(DateTime) == LocalToday()) return time_text;
  std::string out = FormatDateTimeSafe(DateFmt, DateTime);
  out.push_back(' ');
  out.append(time_text);
  return out;
}

// Cuts to the millisecond, whereas the pattern route rounds. Buf must have room for 8 bytes, or 12
// with WithMs. For 0.75 the fraction gives 64800000 ms, hence 18 hours and "18:00:00".
void TimeToBufFast(char* Buf, bool WithMs, TDateTime DateTime) {
  int64_t whole_ms = 0;
  if (std::isfinite(DateTime))
    whole_ms = static_cast<int64_t>((DateTime - std::trunc(DateTime)) * 86400000.0);
  uint32_t ms = static_cast<uint32_t>(whole_ms);
  if (ms >= kMSecsPerDay) ms %= kMSecsPerDay;
  const uint32_t hours = ms / 3600000;
  ms %= 3600000;
  const uint32_t minutes = ms / 60000;
  ms %= 60000;
  const uint32_t seconds = ms / 1000;
  ms %= 1000;
  // Each pair takes two bytes in the table, so 18 is read at offset 36. The remainder keeps the
  // index inside the hundred pairs.
  std::memcpy(Buf, detail::kDigits.Two + 2 * (hours % 100), 2);
  Buf[2] = ':';
  std::memcpy(Buf + 3, detail::kDigits.Two + 2 * minutes, 2);
  Buf[5] = ':';
  std::memcpy(Buf + 6, detail::kDigits.Two + 2 * seconds, 2);
  if (WithMs) {
    Buf[8] = ':';
    std::memcpy(Buf + 9, detail::kDigits.Three + 3 * ms, 3);
  }
}

}  // namespace core
