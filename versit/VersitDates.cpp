/*
 * Converts versit values between text and day counts, and recurrence rules between text and
 * TvRecurrence, for both the RRULE and the vCalendar 1.0 form. Reading goes from ParseDateValue to
 * a date, date-time or duration reader, and from ParseRRule to one of two rule readers, which use
 * ParseDateValue for the end date. Writing goes through FormatDateValue and FormatRRule, which
 * share DateText and DateTimeText. A day count carries its kind in its sign and size, so callers
 * must keep the sign until the text is made. The replaceable clock is the one piece of shared
 * state.
 */
#include "versit/VersitDates.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "core/DateTimeText.h"
#include "core/Numbers.h"
#include "system/DateUtils.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitParser.h"

namespace versit {

namespace {

// The order matters: index i is bit 1 << i of a weekday mask, which DayNameToMask and MaskToDays
// both rely on.
constexpr std::string_view DayNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
// Names and values of RRULE parts are cut to this length.
constexpr size_t MaxRulePartLength = 255;

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
bool IsBlank(char C) {
  // Where char is signed, bytes above 127 would compare as negative and count as blank without the
  // cast, so UTF-8 text would be trimmed away.
  return uint8_t(C) <= 32;
}

std::string Without(std::string_view Text, std::string_view Drop) {
  std::string result;
  result.reserve(Text.size());
  for (char c : Text) {
    // Drop holds a byte or two: compared in place, without a search call.
    bool dropped = false;
    for (const char d : Drop) dropped = dropped || d == c;
    if (!dropped) result += c;
  }
  return result;
}

// The result points into S, as do the parts of Split and Words, so the text behind it must outlive
// them.
std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// Empty parts are kept and the result has at least one part, even for an empty Text; FirstNumber
// depends on that when it takes front().
std::vector<std::string_view> Split(std::string_view Text, char Delimiter) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t stop = Text.find(Delimiter, start);
    // At the last part stop is npos, and stop - start is still at least the rest of the text, so
    // substr simply runs to the end.
    parts.push_back(Trimmed(Text.substr(start, stop - start)));
    if (stop == std::string_view::npos) return parts;
    start = stop + 1;
  }
}

// Blank-separated words, empty ones dropped.
std::vector<std::string_view> Words(std::string_view Text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && IsBlank(Text[i])) ++i;
    const size_t start = i;
    while (i < Text.size() && !IsBlank(Text[i])) ++i;
    if (i > start) words.push_back(Text.substr(start, i - start));
  }
  return words;
}

int32_t Number(std::string_view Text) {
  return core::StrToIntVal(Text);
}

// Value in decimal, filled with '0' to Digits.
std::string Padded(int32_t Value, size_t Digits) {
  std::string text = std::to_string(Value);
  if (text.size() < Digits) text.insert(0, Digits - text.size(), '0');
  return text;
}

// Padded(Value, Digits) appended to Out.
void AppendPadded(std::string& Out, int32_t Value, size_t Digits) {
  // The digit loop below works for non-negative values only, since % gives negative remainders for
  // negative ones.
  if (Value < 0 || Digits > 9) {
    Out += Padded(Value, Digits);
    return;
  }
  char digits[16];
  size_t n = 0;
  // Digits come out lowest first and are written backwards afterwards. The loop runs at least once
  // so that 0 yields a digit: 7 with Digits 2 stores '7', adds one '0' and gives "07".
  do {
    digits[n++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value > 0);
  for (size_t i = n; i < Digits; ++i) Out += '0';
  while (n > 0) Out += digits[--n];
}

// The first comma-separated number of a list value ("1,15" gives 1).
int32_t FirstNumber(std::string_view Text) {
  return Number(Split(Text, ',').front());
}

// A weekday position as the model holds it: 1 to 4, 5 the last.
int32_t ClampInstance(int32_t Instance) {
  // 0 passes through unchanged and keeps its meaning of "no position".
  if (Instance > 4) return 4;
  if (Instance < 0) return 5;
  return Instance;
}

// The date part of a value with its separators removed: yyyymmdd.
core::TDateTime ParseDatePart(std::string_view Text) {
  int32_t year = Number(Text.substr(0, 4));
  // substr throws when its start lies past the end, so the start is capped; a text that is too
  // short gives an empty field instead.
  const int32_t month = Number(Text.substr(std::min<size_t>(4, Text.size()), 2));
  int32_t day = Number(Text.substr(std::min<size_t>(6, Text.size()), 2));
  if (year < 1900) {
    // The leap test must see the year as written, before it is replaced. 1600 becomes 1900, which
    // is not a leap year, so 1904 is taken; 1896 becomes 1996 and stays.
    const bool leap = sys::IsLeapYear(year);
    year = year % 100 + 1900;
    if (leap && !sys::IsLeapYear(year)) year = 1904;
  }
  core::TDateTime result = 0;
  // 29 February in a common year moves to the next day: 20230229 reads as 1 March 2023. The test
  // uses the year after its move into the 1900s, the one that will be encoded.
  if (month == 2 && day == 29 && !sys::IsLeapYear(year)) {
    if (!sys::TryEncodeDate(year, 3, 1, result)) return 0;
    return result;
  }
  if (!sys::TryEncodeDate(year, month, day, result)) return 0;
  return result;
}

core::TDateTime ParseDateTime(std::string_view Text, TvtHelperTimeFormat* TimeFormat,
                              std::string_view TZID) {
  const std::string text = Without(Text, "-:");
  core::TDateTime result = ParseDatePart(text);
  const size_t t = text.find('T');
  if (t == std::string::npos) {
    if (TimeFormat != nullptr) *TimeFormat = TZID.empty() ? htfFloating : htfTZ;
    // No time of day was given, so the negative sign marks the value as a bare date. For a date
    // that failed this is negative zero, which still compares equal to 0.
    return -result;
  }
  const std::string_view time = std::string_view(text).substr(t + 1);
  if (TimeFormat != nullptr) {
    if (!TZID.empty()) {
      *TimeFormat = htfTZ;
    } else {
      *TimeFormat = time.find('Z') != std::string_view::npos ? htfUTC : htfFloating;
    }
  }
  // Without this return, the time of an invalid date would be added to 0 and come back as a small
  // value that looks like a duration. TimeFormat has been set by then all the same.
  if (result == 0) return 0;
  // Missing fields count as 0, so "T10" is 10:00:00; the range check also keeps substr from
  // throwing.
  const auto field = [&](size_t From) {
    return From < time.size() ? Number(time.substr(From, 2)) : 0;
  };
  core::TDateTime timeOfDay = 0;
  // The value stays positive when the time is rejected, so it reads as midnight of that date and
  // not as a floating date.
  if (sys::TryEncodeTime(field(0), field(2), field(4), 0, timeOfDay)) result += timeOfDay;
  return result;
}

// Collects digits into number until a letter says what they count. For "P1DT12H", P and T only
// reset the number, D stores 1 day and H 12 hours, giving 1.5. Text must not be empty because its
// first character is read at the end; ParseDateValue sees to that.
core::TDateTime ParseDuration(std::string_view Text) {
  // Counts are kept within 32 bits; longer digit runs saturate.
  constexpr int64_t Limit = std::numeric_limits<int32_t>::max();
  int64_t days = 0, hours = 0, minutes = 0, seconds = 0, number = 0;
  for (char c : Text) {
    if (IsDigit(c)) {
      // number never exceeds the 32-bit limit, so ten times it plus a digit, or seven times it for
      // weeks, fits into 64 bits.
      number = std::min(Limit, number * 10 + (c - '0'));
      continue;
    }
    switch (c) {
      case 'D':
        days = std::min(Limit, days + number);
        break;
      case 'W':
        days = std::min(Limit, days + 7 * number);
        break;
      case 'H':
        hours = number;
        break;
      case 'M':
        minutes = number;
        break;
      case 'S':
        seconds = number;
        break;
      default:
        break;
    }
    // Any other character also clears the number, so digits never carry over from one field into
    // the next.
    number = 0;
  }
  const double result = double(seconds) / sys::SecsPerDay + double(minutes) / 1440 +
                        double(hours) / 24 + double(days);
  return Text.front() == '-' ? -result : result;
}

void AddTo(std::string& Text, std::string_view Name, int32_t Number) {
  // 0 stands for "not set" in the rule fields, so such a part is left out altogether.
  if (Number == 0) return;
  Text += ';';
  Text += Name;
  Text += '=';
  Text += std::to_string(Number);
}

// A weekday position as RRULE text: 5 (the last) is -1.
int32_t PositionNumber(int32_t Instance) {
  return Instance == 5 ? -1 : Instance;
}

// ---------------------------------------------------------------------------
// The vCalendar 1.0 rule form

// The words after the kind of a vCalendar 1.0 rule, sorted by what they are.
struct TLegacyWords {
  int32_t Mask = 0;
  // The first position word ("n+" gives n, "n-" gives 5); 0 for none.
  int32_t Position = 0;
  // The first day word: a number, "LD" (-1) or "n-" (-n); 0 for none.
  int32_t Day = 0;
  bool HasDay = false;
  // The first plain number; 0 for none.
  int32_t Plain = 0;
};

// Sorts words by shape alone, without knowing the rule kind; ParseLegacyRule then takes the fields
// that fit. For "1+ TU" Position is 1 and Mask is 4. The first word of each sort wins, while
// weekdays add up.
TLegacyWords SortLegacyWords(const std::vector<std::string_view>& Words) {
  TLegacyWords sorted;
  for (std::string_view word : Words) {
    // The legacy flag matters here: without it the single digits 0 to 6 would be taken as
    // weekdays, and "1" would become Monday instead of a number.
    if (const int32_t bit = DayNameToMask(word, true); bit != 0) {
      sorted.Mask |= bit;
      continue;
    }
    if (word.size() == 2 && (word[0] == 'L' || word[0] == 'l') &&
        (word[1] == 'D' || word[1] == 'd')) {
      if (!sorted.HasDay) sorted.Day = -1, sorted.HasDay = true;
      continue;
    }
    // A number, with an optional trailing sign and an optional day name
    // joined to it ("1+", "2-", "15", "2MO").
    size_t digits = 0;
    while (digits < word.size() && IsDigit(word[digits])) ++digits;
    if (digits == 0) continue;
    // Days of a month are 1 to 31; longer numbers are no days (and a long
    // one written back would read as an end date).
    const int32_t n = Number(word.substr(0, digits));
    if (n < 1 || n > 31) continue;
    std::string_view tail = word.substr(digits);
    char sign = 0;
    if (!tail.empty() && (tail[0] == '+' || tail[0] == '-')) {
      sign = tail[0];
      tail.remove_prefix(1);
    }
    if (!tail.empty()) {
      const int32_t bit = DayNameToMask(tail, true);
      // A number joined to something other than a day name is dropped as a whole, so it can't pass
      // for a day or a position.
      if (bit == 0) continue;
      sorted.Mask |= bit;
      // "2MO" gives position 2 and "1-FR" gives 5, the last; whatever the number, a minus means
      // the last.
      if (sorted.Position == 0) sorted.Position = sign == '-' ? 5 : ClampInstance(n);
      continue;
    }
    if (sign == '+') {
      if (sorted.Position == 0) sorted.Position = ClampInstance(n);
    } else if (sign == '-') {
      // "n-" counts from the end: a position (the last) among weekdays, a
      // day of the month counted back otherwise.
      if (sorted.Position == 0) sorted.Position = 5;
      if (!sorted.HasDay) sorted.Day = -n, sorted.HasDay = true;
    } else {
      // A plain number is stored twice because its meaning depends on the kind: Plain serves as a
      // month or a swapped position, Day as a day of the month.
      if (sorted.Plain == 0) sorted.Plain = n;
      if (!sorted.HasDay) sorted.Day = n, sorted.HasDay = true;
    }
  }
  return sorted;
}

// Reads kind and interval from the first word, then strips the count and the end date from the
// tail before the other words are sorted. "MP1 1+ TU #10" gives kind MP, interval 1, 10
// occurrences, position 1 and mask 4, and so a monthly rule on the first Tuesday.
void ParseLegacyRule(std::string_view Text, TvRecurrence& Rule) {
  Text = Trimmed(Text);
  const size_t blank = Text.find(' ');
  const std::string_view head = Text.substr(0, blank);
  std::string kind, interval;
  for (char c : head) {
    if (c >= 'A' && c <= 'Z') {
      kind += c;
    } else if (IsDigit(c) || c == '+' || c == '-') {
      interval += c;
    }
  }
  int32_t every = Number(interval);
  if (every == 0) every = 1;

  // The blank put in front lets the search for " #" also find a count that follows the kind
  // directly, as in "D1 #5".
  std::string rest =
      " " + std::string(blank == std::string_view::npos ? "" : Text.substr(blank + 1));
  if (const size_t hash = rest.find(" #"); hash != std::string::npos) {
    Rule.Occurrences = Number(Trimmed(std::string_view(rest).substr(hash + 2)));
    // The count has to be cut off first, or it would be the last word and hide the end date from
    // the next step.
    rest.resize(hash);
  }
  std::vector<std::string_view> words = Words(rest);
  // A date takes at least 8 characters (yyyymmdd), while day names, positions and day numbers are
  // shorter, so length alone tells an end date apart.
  if (!words.empty() && words.back().size() > 7) {
    Rule.Until = ParseDateValue(words.back(), vdtDateTime);
    words.pop_back();
  }
  const TLegacyWords sorted = SortLegacyWords(words);

  if (kind == "D") {
    Rule.RecurrenceType = rtDaily;
    // Daily rules keep their interval in DayOfMonth; both writers read it from there.
    Rule.DayOfMonth = every;
  } else if (kind == "W") {
    Rule.RecurrenceType = rtWeekly;
    Rule.WeekInterval = every;
    Rule.DayOfWeekMask = sorted.Mask;
  } else if (kind == "MP" || kind == "MD" || kind == "M") {
    // Both monthly kinds are decided by content: peers disagree on which of
    // the two letters means the weekday position.
    Rule.MonthInterval = every;
    if (sorted.Mask != 0) {
      Rule.RecurrenceType = rtMonthDaily;
      Rule.DayOfWeekMask = sorted.Mask;
      // A plain number before the weekdays is the position of the swapped
      // form ("MD1 2 TU").
      if (sorted.Position != 0) {
        Rule.Instance = sorted.Position;
      } else {
        Rule.Instance = sorted.Plain != 0 ? ClampInstance(sorted.Plain) : 1;
      }
    } else {
      Rule.RecurrenceType = rtMonthPosition;
      // Stays 0 when no day was named. "MD1 15" gives 15, "MD1 LD" gives -1, and in "MD1 15 1-"
      // the first day, 15, wins.
      Rule.DayOfMonth = sorted.Day;
    }
  } else if (kind == "YM" || kind == "Y") {
    Rule.RecurrenceType = rtYearMonthly;
    Rule.YearInterval = every;
    Rule.MonthOfYear = sorted.Plain <= 12 ? sorted.Plain : 0;
  } else if (kind == "YD") {
    // Days of the year have no place in the model: month and day stay 0 so
    // that the start date supplies both.
    Rule.RecurrenceType = rtYearMonthly;
    Rule.YearInterval = every;
  }
}

std::string FormatLegacyRule(const TvRecurrence& Rule, bool DateOnly) {
  std::string text;
  // Writes what SortLegacyWords reads back: 5 becomes "1-", which is sorted as position 5 again,
  // and 2 becomes "2+".
  const auto position = [](int32_t Instance) {
    return Instance == 5 ? std::string("1-") : std::to_string(Instance) + "+";
  };
  const auto days = [&](int32_t Mask) {
    std::string list = MaskToDays(Mask, 0);
    // MaskToDays separates by commas, but this form separates words by blanks.
    std::replace(list.begin(), list.end(), ',', ' ');
    return list;
  };
  switch (Rule.RecurrenceType) {
    case rtDaily:
      if (Rule.DayOfMonth == 0) return {};
      text = "D" + std::to_string(Rule.DayOfMonth);
      break;
    case rtWeekly:
      if (Rule.WeekInterval == 0) return {};
      text = "W" + std::to_string(Rule.WeekInterval);
      if (Rule.DayOfWeekMask != 0) text += " " + days(Rule.DayOfWeekMask);
      break;
    case rtMonthPosition:
      if (Rule.MonthInterval == 0) return {};
      text = "MD" + std::to_string(Rule.MonthInterval);
      if (Rule.DayOfMonth > 0) text += " " + std::to_string(Rule.DayOfMonth);
      // Widened before the sign is turned, since the lowest 32-bit value has no positive
      // counterpart of that width.
      if (Rule.DayOfMonth < 0) text += " " + std::to_string(-int64_t(Rule.DayOfMonth)) + "-";
      break;
    case rtMonthDaily:
    case rtYearDaily: {
      // vCalendar 1.0 has no yearly weekday form: every 12 months on the same
      // weekday position gives the same occurrences.
      const int64_t every = Rule.RecurrenceType == rtMonthDaily ? int64_t(Rule.MonthInterval)
                                                                : 12 * int64_t(Rule.YearInterval);
      if (every == 0) return {};
      text = "MP" + std::to_string(every);
      if (Rule.Instance >= 1) text += " " + position(Rule.Instance);
      if (Rule.DayOfWeekMask != 0) text += " " + days(Rule.DayOfWeekMask);
      break;
    }
    case rtYearMonthly:
      if (Rule.YearInterval == 0) return {};
      text = "YM" + std::to_string(Rule.YearInterval);
      if (Rule.MonthOfYear >= 1) text += " " + std::to_string(Rule.MonthOfYear);
      break;
    default:
      return {};
  }
  if (Rule.Until != 0) {
    // Until may be negative when it was read as a bare date, so its magnitude is used. Adding
    // 86399 seconds sets the time to 23:59:59, which keeps the whole last day inside the rule.
    const double day = std::trunc(std::fabs(Rule.Until));
    text += " " + (DateOnly ? DateText(day) : DateTimeText(day + (86399.0 / 86400), true));
  } else {
    // Written only without an end date, and then even when the count is 0.
    text += " #" + std::to_string(Rule.Occurrences);
  }
  return text;
}

// ---------------------------------------------------------------------------
// The iCalendar RRULE form

void ParseICalendarRule(std::string_view Text, TvRecurrence& Rule) {
  // Parts may come in any order, and what these mean depends on FREQ and on whether BYDAY is
  // present, so their text is held until the loop is done.
  std::string freq, byMonthDay, byMonth, bySetPos;
  int32_t interval = 0;
  for (std::string_view part : Split(Text, ';')) {
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name =
        AsciiUpper(Trimmed(part.substr(0, std::min(equals, MaxRulePartLength))));
    const std::string_view value = part.substr(equals + 1).substr(0, MaxRulePartLength);
    if (name == "FREQ") {
      freq = AsciiUpper(Trimmed(value));
    } else if (name == "UNTIL") {
      Rule.Until = ParseDateValue(value, vdtDateTime);
    } else if (name == "COUNT") {
      Rule.Occurrences = Number(value);
    } else if (name == "INTERVAL") {
      interval = Number(value);
    } else if (name == "BYDAY") {
      // Writes mask and position straight into Rule; the choice between a weekday and a month-day
      // rule below rests on that mask.
      ParseDays(value, Rule, false);
    } else if (name == "BYMONTHDAY") {
      byMonthDay = value;
    } else if (name == "BYMONTH") {
      byMonth = value;
    } else if (name == "BYSETPOS") {
      bySetPos = value;
    }
  }
  if (interval == 0) interval = 1;
  const auto setPosition = [&] {
    // A position joined to a day name ("2TU") takes precedence over BYSETPOS. With
    // "BYDAY=TU;BYSETPOS=-1" Instance is still 0 here and becomes 5, the last.
    if (Rule.Instance != 0 || bySetPos.empty()) return;
    const int32_t n = FirstNumber(bySetPos);
    Rule.Instance = n == 0 ? 1 : ClampInstance(n);
  };
  if (freq == "DAILY") {
    Rule.RecurrenceType = rtDaily;
    Rule.DayOfMonth = interval;
  } else if (freq == "WEEKLY") {
    Rule.RecurrenceType = rtWeekly;
    Rule.WeekInterval = interval;
  } else if (freq == "MONTHLY") {
    Rule.MonthInterval = interval;
    // Weekdays decide the kind: with none the rule goes by day of the month, otherwise by weekday
    // position, and then BYMONTHDAY is not used.
    if (Rule.DayOfWeekMask == 0) {
      Rule.RecurrenceType = rtMonthPosition;
      Rule.DayOfMonth = FirstNumber(byMonthDay);
    } else {
      Rule.RecurrenceType = rtMonthDaily;
      setPosition();
    }
  } else if (freq == "YEARLY") {
    Rule.YearInterval = interval;
    Rule.MonthOfYear = FirstNumber(byMonth);
    if (Rule.DayOfWeekMask == 0) {
      Rule.RecurrenceType = rtYearMonthly;
      Rule.DayOfMonth = FirstNumber(byMonthDay);
    } else {
      Rule.RecurrenceType = rtYearDaily;
      setPosition();
    }
  }
}

std::string FormatICalendarRule(const TvRecurrence& Rule, bool DateOnly) {
  std::string_view freq;
  int32_t interval = 0;
  switch (Rule.RecurrenceType) {
    case rtDaily:
      freq = "DAILY", interval = Rule.DayOfMonth;
      break;
    case rtWeekly:
      freq = "WEEKLY", interval = Rule.WeekInterval;
      break;
    case rtMonthPosition:
    case rtMonthDaily:
      freq = "MONTHLY", interval = Rule.MonthInterval;
      break;
    case rtYearMonthly:
    case rtYearDaily:
      freq = "YEARLY", interval = Rule.YearInterval;
      break;
    default:
      return {};
  }
  if (interval == 0) return {};
  std::string text = "FREQ=" + std::string(freq);
  AddTo(text, "INTERVAL", interval);
  AddTo(text, "BYMONTH", Rule.MonthOfYear);
  // A daily rule holds its interval in DayOfMonth, so every second day would otherwise also be
  // limited to BYMONTHDAY=2.
  if (Rule.RecurrenceType != rtDaily) AddTo(text, "BYMONTHDAY", Rule.DayOfMonth);
  // Weekday positions belong to the monthly and yearly kinds only (a weekly
  // rule with one would not read back the same).
  const int32_t instance =
      Rule.RecurrenceType == rtMonthDaily || Rule.RecurrenceType == rtYearDaily ||
              Rule.RecurrenceType == rtMonthPosition || Rule.RecurrenceType == rtYearMonthly
          ? Rule.Instance
          : 0;
  // One weekday carries its position as a prefix, such as "-1FR". With several, a prefix on each
  // would pick one of every weekday ("1MO,1TU"), while BYSETPOS picks one out of the whole set.
  if (IsSingleDay(Rule.DayOfWeekMask)) {
    text += ";BYDAY=" + MaskToDays(Rule.DayOfWeekMask, instance);
  } else if (Rule.DayOfWeekMask != 0) {
    text += ";BYDAY=" + MaskToDays(Rule.DayOfWeekMask, 0);
    AddTo(text, "BYSETPOS", PositionNumber(instance));
  }
  if (Rule.Until != 0) {
    text += ";UNTIL=" + (DateOnly ? DateText(std::trunc(std::fabs(Rule.Until)))
                                  : DateTimeText(Rule.Until, true));
  }
  AddTo(text, "COUNT", Rule.Occurrences);
  return text;
}

}  // namespace

namespace {
// Atomic so that the clock can be replaced while other threads read the time.
std::atomic<TVersitClock> VersitClock{nullptr};
}  // namespace

core::TDateTime VersitNow() {
  // Loaded once into a local, so the null test and the call see the same pointer even if
  // SetVersitClock runs in between.
  const TVersitClock clock = VersitClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : sys::Now();
}

void SetVersitClock(TVersitClock Clock) {
  VersitClock.store(Clock, std::memory_order_release);
}

core::TDateTime ParseDateValue(std::string_view Text, TVersitDateType Kind,
                               TvtHelperTimeFormat* TimeFormat, std::string_view TZID) {
  // Must come first: the duration branch and ParseDuration read the first character without a
  // check.
  if (Text.empty()) return 0;
  switch (Kind) {
    case vdtDate:
      return ParseDatePart(Without(Text, "-"));
    case vdtDateTime:
      return ParseDateTime(Text, TimeFormat, TZID);
    case vdtDuration:
      if (Text.front() == '+' || Text.front() == '-' || Text.front() == 'P') {
        return ParseDuration(Text);
      }
      return ParseDateTime(Text, nullptr, {});
  }
  return 0;
}

std::string DateText(core::TDateTime Value) {
  sys::TDateTimeParts parts;
  // The magnitude drops the floating mark, and truncation drops the time of day before the fields
  // are split.
  if (Value == 0 || !sys::TryDecodeDateTime(std::trunc(std::fabs(Value)), parts)) return {};
  std::string text;
  text.reserve(8);
  AppendPadded(text, parts.Year, 4);
  AppendPadded(text, parts.Month, 2);
  AppendPadded(text, parts.Day, 2);
  return text;
}

// UTC only adds the 'Z'; the value is not shifted between zones, so the caller must pass a time
// that is already in UTC.
std::string DateTimeText(core::TDateTime Value, bool UTC) {
  sys::TDateTimeParts parts;
  if (Value == 0 || !sys::TryDecodeDateTime(std::fabs(Value), parts)) return {};
  std::string text;
  text.reserve(16);
  AppendPadded(text, parts.Year, 4);
  AppendPadded(text, parts.Month, 2);
  AppendPadded(text, parts.Day, 2);
  text += 'T';
  AppendPadded(text, parts.Hour, 2);
  AppendPadded(text, parts.Minute, 2);
  AppendPadded(text, parts.Second, 2);
  if (UTC) text += 'Z';
  return text;
}

namespace {

// Splits the magnitude into days and a rest in milliseconds. For 1.5 that is 1 day and 43200000
// ms, or 43200 seconds, which makes 12 hours and the body "1DT12H".
std::string DurationText(core::TDateTime Value) {
  const double magnitude = std::fabs(Value);
  int64_t days = int64_t(std::trunc(magnitude));
  // Rounding to milliseconds absorbs the error of binary fractions, so a minute stored as 1/1440
  // doesn't come out as 59 seconds.
  int64_t ms = std::llround((magnitude - double(days)) * sys::MSecsPerDay);
  // The rounding can reach a full day, as for 0.9999999999; it is carried into days so that the
  // hours stay below 24.
  if (ms >= sys::MSecsPerDay) ++days, ms = 0;
  const int64_t seconds = ms / 1000;
  const int64_t hours = seconds / 3600, minutes = seconds / 60 % 60, secs = seconds % 60;
  std::string body;
  if (days > 0) body += std::to_string(days) + "D";
  if (hours > 0 || minutes > 0 || secs > 0) {
    body += "T";
    if (hours > 0) body += std::to_string(hours) + "H";
    if (minutes > 0) body += std::to_string(minutes) + "M";
    if (secs > 0) body += std::to_string(secs) + "S";
  }
  // A duration needs at least one field after the "P", so zero is spelled out.
  if (body.empty()) body = "T0M";
  return (Value < 0 ? "-P" : "P") + body;
}

}  // namespace

std::string FormatDateValue(TVersitDateType Kind, TvtHelperTimeFormat TimeFormat,
                            std::string_view Name, TVersitParser* Parser, core::TDateTime Value,
                            TVersitItem** Item, std::string_view DateTimeFormat) {
  // Cleared before the early return, so the caller never reads a stale pointer when there is no
  // value to write.
  if (Item != nullptr) *Item = nullptr;
  // 0 means "no date" but is a valid, empty duration. Infinities and NaN must stop here because
  // DurationText converts to integers.
  if ((Value == 0 && Kind != vdtDuration) || !std::isfinite(Value)) return {};
  std::string text;
  bool floating = false;
  const auto dateTime = [&](TvtHelperTimeFormat Format) {
    if (Format != htfUTC) return DateTimeText(Value, false);
    if (!DateTimeFormat.empty()) {
      try {
        return core::FormatDateTimeStr(DateTimeFormat, Value);
      } catch (const core::Exception&) {
        // A pattern that raises gives an empty text, and the item is then still added with that
        // empty value.
        return std::string();
      }
    }
    return DateTimeText(Value, true);
  };
  switch (Kind) {
    case vdtDate:
      text = DateText(Value);
      break;
    case vdtDateTime:
      // The sign decides before TimeFormat is looked at: a floating date has no time of day, so no
      // zone applies to it.
      if (Value < 0) {
        text = DateText(Value);
        floating = true;
      } else {
        text = dateTime(TimeFormat);
      }
      break;
    case vdtDuration:
      text = IsDuration(Value) ? DurationText(Value) : dateTime(htfUTC);
      break;
  }
  if (!Name.empty() && Parser != nullptr) {
    TVersitItem* item = Parser->AddItem(Name, text, veNone);
    if (item != nullptr) {
      if (floating) Parser->SetParameter(item, "VALUE", "DATE");
      if (Kind == vdtDuration) {
        // The same test as the one that chose the text above, so the VALUE parameter agrees with
        // what was written.
        Parser->SetParameter(item, "VALUE", IsDuration(Value) ? "DURATION" : "DATE-TIME");
      }
    }
    if (Item != nullptr) *Item = item;
  }
  return text;
}

core::Ref<TvRecurrence> ParseRRule(std::string_view Text, bool Legacy) {
  auto rule = core::MakeRef<TvRecurrence>();
  // A blank text returns the rule as it was created, before either reader can put in its default
  // interval of 1.
  if (Trimmed(Text).empty()) return rule;
  if (Legacy) {
    ParseLegacyRule(Text, *rule);
  } else {
    ParseICalendarRule(Text, *rule);
  }
  return rule;
}

std::string FormatRRule(const TvRecurrence& Rule, bool Legacy, bool DateOnly) {
  return Legacy ? FormatLegacyRule(Rule, DateOnly) : FormatICalendarRule(Rule, DateOnly);
}

// Days add up in the mask, but a rule has a single Instance, so the last prefixed entry sets it:
// "1MO,3WE" gives Monday and Wednesday with Instance 3. For "-1FR" the last two characters are the
// day and -1 is clamped to 5.
void ParseDays(std::string_view Text, TvRecurrence& Rule, bool Legacy) {
  for (std::string_view entry : Split(Text, ',')) {
    if (entry.size() > 2) {
      Rule.DayOfWeekMask |= DayNameToMask(entry.substr(entry.size() - 2), Legacy);
      Rule.Instance = Number(Trimmed(entry.substr(0, entry.size() - 2)));
    } else {
      Rule.DayOfWeekMask |= DayNameToMask(entry, Legacy);
    }
  }
  Rule.Instance = ClampInstance(Rule.Instance);
}

bool IsDuration(core::TDateTime Value) {
  return std::fabs(Value) <= MaxDurationDays;
}

bool IsDateSet(core::TDateTime Value) {
  return Value != 0;
}

// Truncation keeps a negative part of a day from counting as floating: -0.5 becomes zero, while
// -45000 is a floating date.
bool IsFloatingDate(core::TDateTime Value) {
  return std::trunc(Value) < 0;
}

core::TDateTime SetDateFloating(bool Floating, core::TDateTime Value) {
  return Floating ? -std::fabs(Value) : std::fabs(Value);
}

bool IsValidMinutes(int32_t Minutes) {
  return Minutes >= 0;
}

core::TDateTime MinutesToTime(int32_t Minutes) {
  // The bounds keep the hour within 0 to 23; 90 minutes are encoded as 1:30.
  if (Minutes < 0 || Minutes >= 24 * 60) return 0;
  return sys::EncodeTime(Minutes / 60, Minutes % 60, 0, 0);
}

int32_t DayNameToMask(std::string_view Text, bool Legacy) {
  // Digits count from Sunday, so "3" gives 8, Wednesday.
  if (Text.size() == 1 && !Legacy && Text[0] >= '0' && Text[0] <= '6') return 1 << (Text[0] - '0');
  if (Text.size() != 2) return 0;
  const std::string upper = AsciiUpper(Text);
  for (int32_t i = 0; i < 7; ++i) {
    if (upper == DayNames[i]) return 1 << i;
  }
  return 0;
}

// Mask 10 without an instance gives "MO,WE"; mask 32 with instance 5 gives "-1FR".
std::string MaskToDays(int32_t Mask, int32_t Instance) {
  std::string text;
  const std::string prefix = Instance == 0 ? "" : std::to_string(PositionNumber(Instance));
  for (int32_t i = 0; i < 7; ++i) {
    if ((Mask & (1 << i)) == 0) continue;
    if (!text.empty()) text += ',';
    text += prefix;
    text += DayNames[i];
  }
  return text;
}

bool IsSingleDay(int32_t Mask) {
  // Bits outside the week are ignored. days & (days - 1) clears the lowest set bit, so nothing is
  // left for a single day: 4 & 3 is 0, but 6 & 5 is 4.
  const uint32_t days = uint32_t(Mask) & 0x7F;
  return days != 0 && (days & (days - 1)) == 0;
}

// An empty mask gives the same 0 as Sunday, so a caller that must tell them apart has to test the
// mask itself.
int32_t FirstDay(int32_t Mask) {
  for (int32_t i = 0; i < 7; ++i) {
    if (Mask & (1 << i)) return i;
  }
  return 0;
}

std::string ParameterText(const TVersitAttribute& Parameter) {
  return Parameter.Value.empty() ? Parameter.Name : Parameter.Value;
}

std::string StripMailto(std::string_view Text) {
  std::string result(Text);
  // Lower-casing comes first so that "MAILTO:" is recognised too; bytes outside A to Z, UTF-8
  // included, are left as they are.
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (result.starts_with("mailto:")) result.erase(0, 7);
  return result;
}

}  // namespace versit
