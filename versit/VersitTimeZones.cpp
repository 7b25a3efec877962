/*
 * Reads and writes time zone definitions and computes a zone's offset for a date. Reading parses
 * the zone text, picks one STANDARD and one DAYLIGHT part out of possibly many, and reduces each
 * to offsets, a start and a recurrence rule. GetOffset then places both yearly changes in the year
 * of the date and decides which side it falls on. Offsets are fractions of a day, and a negative
 * date marks a floating time, so years and times of day are taken from magnitudes.
 */
#include "versit/VersitTimeZones.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Numbers.h"
#include "mail/MimeDates.h"
#include "system/DateUtils.h"
#include "system/TimeZoneBias.h"
#include "versit/VersitDates.h"
#include "versit/VersitParser.h"

namespace versit {

namespace {

// Gives 0 for a date that cannot be decoded.
int32_t YearOf(core::TDateTime Value) {
  sys::TDateTimeParts parts;
  return sys::TryDecodeDateTime(std::fabs(Value), parts) ? parts.Year : 0;
}

int32_t CurrentYear() {
  return YearOf(VersitNow());
}

core::Ref<TVersitParser> PlainParser(std::string_view Text, TVersitFormat Format) {
  auto parser = core::MakeRef<TVersitParser>();
  parser->Content->Format = Format;
  if (!Text.empty()) parser->LoadFromString(Text);
  return parser;
}

// Start moved by whole years into Year, keeping month, day and time.
core::TDateTime MovedIntoYear(core::TDateTime Start, int32_t Year) {
  sys::TDateTimeParts parts;
  if (!sys::TryDecodeDateTime(std::fabs(Start), parts)) return Start;
  core::TDateTime date = 0;
  // 29 February does not exist in a common year, so the date falls back to 1 March of that year.
  if (!sys::TryEncodeDate(Year, parts.Month, parts.Day, date) &&
      !sys::TryEncodeDate(Year, 3, 1, date)) {
    return Start;
  }
  const double time = std::fabs(Start) - std::trunc(std::fabs(Start));
  return SetDateFloating(Start < 0, date + time);
}

// The rule of a part read from RDATE dates in Year.
void RuleFromDates(TvTimeZoneData& Part, const TVersitParser& Parser, int32_t Year) {
  std::vector<core::TDateTime> kept;
  for (int32_t i = 0; i < Parser.Content->Items->Count(); ++i) {
    TVersitItem* item = Parser.Content->Items->GetItem(i);
    if (item->Name != "RDATE") continue;
    const std::string value = item->GetValue();
    // Only the first date of a comma-separated RDATE list is used.
    const core::TDateTime date =
        std::fabs(ParseDateValue(value.substr(0, value.find(',')), vdtDateTime));
    if (date == 0 || YearOf(date) != Year) continue;
    bool seen = false;
    for (core::TDateTime other : kept) {
      // Compared in whole seconds, since equal moments may differ in the last bits of their
      // fraction.
      seen = seen || std::llround(other * sys::SecsPerDay) == std::llround(date * sys::SecsPerDay);
    }
    if (!seen) kept.push_back(date);
  }
  TvRecurrence& rule = *Part.Recurrence;
  if (kept.size() == 1) {
    sys::TDateTimeParts parts;
    if (!sys::TryDecodeDateTime(kept[0], parts)) return;
    Part.Start = kept[0];
    rule.RecurrenceType = rtYearMonthly;
    rule.YearInterval = 1;
    rule.Occurrences = 1;
    // The weekday position of the date, so that GetOffset can place the
    // change in any year.
    rule.MonthOfYear = parts.Month;
    rule.DayOfWeekMask = 1 << parts.DayOfWeek;
    // A day with no later same weekday in its month becomes instance 5, the last one. In a 31-day
    // month, day 25 gives 25 + 7 = 32 and so 5, while day 10 gives (10 - 1) / 7 + 1 = 2.
    rule.Instance =
        parts.Day + 7 > sys::DaysInAMonth(parts.Year, parts.Month) ? 5 : (parts.Day - 1) / 7 + 1;
  } else if (kept.size() >= 2) {
    // Only the first two distinct dates count. When the second lies on an earlier day it becomes
    // the start, and the gap in days is kept as a magnitude in DayOfMonth.
    const double days = std::trunc(kept[1]) - std::trunc(kept[0]);
    Part.Start = days < 1 ? kept[1] : kept[0];
    rule.RecurrenceType = rtDaily;
    rule.DayOfMonth = int32_t(std::fabs(days));
    rule.Occurrences = 2;
  }
}

// The local date-time of a part's yearly change in Year; false when its rule
// names no month of 1 to 12 or no weekday position that forms a date.
bool ChangeIn(const TvTimeZoneData& Part, int32_t Year, core::TDateTime& Change) {
  const TvRecurrence& rule = *Part.Recurrence;
  if (rule.MonthOfYear < 1 || rule.MonthOfYear > 12) return false;
  if ((rule.DayOfWeekMask & 0x7F) == 0 || rule.Instance < 1 || rule.Instance > 5) return false;
  const int32_t day =
      mail::NthWeekdayOfMonth(Year, rule.MonthOfYear, FirstDay(rule.DayOfWeekMask), rule.Instance);
  core::TDateTime date = 0;
  if (day == 0 || !sys::TryEncodeDate(Year, rule.MonthOfYear, day, date)) return false;
  const double start = std::fabs(Part.Start);
  // The rule supplies only the day; the clock time of the change is the fraction of the part's
  // start.
  Change = date + (start - std::trunc(start));
  return true;
}

bool HasYearlyRule(const TvTimeZoneData* Part) {
  return Part != nullptr && Part->Recurrence != nullptr &&
         Part->Recurrence->RecurrenceType != rtNone && Part->Recurrence->MonthOfYear != 0;
}

}  // namespace

double ParseOffset(std::string_view Text) {
  while (!Text.empty() && uint8_t(Text.back()) <= 32) Text.remove_suffix(1);
  while (!Text.empty() && uint8_t(Text.front()) <= 32) Text.remove_prefix(1);
  // Division and remainder both truncate toward zero, so the sign carries into each term: -0530 is
  // read as -530, which splits into -5 hours and -30 minutes.
  const int32_t n = core::StrToIntVal(Text);
  const size_t digits =
      Text.size() - ((!Text.empty() && (Text[0] == '+' || Text[0] == '-')) ? 1 : 0);
  // Six digits include seconds: 013045 is read as 13045 and gives 1 hour, 30 minutes and 45
  // seconds. The digits are counted in the text because leading zeros are lost in the number.
  if (digits == 6) {
    return double(n / 10000) / 24 + double(n / 100 % 100) / 1440 +
           double(n % 100) / sys::SecsPerDay;
  }
  return double(n % 100) / 1440 + double(n / 100) / 24;
}

std::string OffsetText(double Days) {
  const bool negative = !(Days >= 0);
  // Rounding to whole minutes comes before the split, so the minutes field cannot become 60. An
  // offset of -5.5 / 24 gives 330 minutes and the text -0530; a value that is not finite counts as
  // 0 minutes.
  const int64_t minutes = std::isfinite(Days) ? std::llround(std::fabs(Days) * 1440) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%c%.2lld%.2lld", negative ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text;
}

std::string GetParameter(const TVersitItem* Item, std::string_view Name) {
  return std::string(GetParameterView(Item, Name));
}

std::string_view GetParameterView(const TVersitItem* Item, std::string_view Name) {
  if (Item == nullptr) return {};
  for (int32_t i = 0; i < Item->Params.Count(); ++i) {
    const TVersitAttribute* param = Item->Params.GetItem(i);
    // The first parameter with the name wins. The view refers to the parameter's own text, so it
    // must not be used after the item is changed or freed.
    if (param->Name == Name) return param->Value;
  }
  return {};
}

core::Ref<TvTimeZoneData> ParseTimeZonePart(std::string_view Text, TVersitFormat Format,
                                            int32_t Year) {
  auto part = core::MakeRef<TvTimeZoneData>();
  if (Text.empty()) return part;
  auto parser = PlainParser(Text, Format);
  part->Defined = true;
  part->TZName = parser->GetItemValue("TZNAME");
  part->OffsetFrom = ParseOffset(parser->GetItemValue("TZOFFSETFROM"));
  part->OffsetTo = ParseOffset(parser->GetItemValue("TZOFFSETTO"));
  part->Start = ParseDateValue(parser->GetItemValue("DTSTART"), vdtDateTime);
  part->SetRecurrence(ParseRRule(parser->GetItemValue("RRULE"), Format == vf7bit));
  // Taken after SetRecurrence, because the reference must refer to the rule just stored. The
  // branches below complete that same object.
  TvRecurrence& rule = *part->Recurrence;
  // Without a usable RRULE the change is derived from RDATE items of the given year, with 0
  // standing for the current year.
  if (rule.RecurrenceType == rtNone) {
    RuleFromDates(*part, *parser, Year == 0 ? CurrentYear() : Year);
  } else if (rule.MonthOfYear == 0 && (rule.RecurrenceType == rtYearDaily ||
                                       (rule.RecurrenceType == rtMonthDaily &&
                                        rule.MonthInterval > 0 && rule.MonthInterval % 12 == 0))) {
    // A yearly change without a month (BYMONTH left out, or the vCalendar 1.0
    // form, which has no yearly weekday rule) happens in DTSTART's month.
    sys::TDateTimeParts parts;
    // An interval of 12 or 24 months with a weekday position is a yearly change in disguise, and
    // GetOffset needs its month. A DTSTART in March sets MonthOfYear to 3.
    if (sys::TryDecodeDateTime(std::fabs(part->Start), parts)) rule.MonthOfYear = parts.Month;
  }
  return part;
}

core::Ref<TvTimeZoneData> ReadTimeZonePart(TVersitParser& Parser, TVersitTZTimeType Kind) {
  const int32_t year = CurrentYear();
  const std::string_view name = Kind == vttDaylight ? "DAYLIGHT" : "STANDARD";
  core::Ref<TvTimeZoneData> last = core::MakeRef<TvTimeZoneData>();
  // Candidates in order of preference: an open-ended part whose start year has been reached, an
  // open-ended part still to come, and a part with a limited number of occurrences.
  core::Ref<TvTimeZoneData> latestPast, earliestFuture, latestFinite;
  bool found = false;
  for (int32_t i = 0; i < Parser.Content->Items->Count(); ++i) {
    TVersitItem* item = Parser.Content->Items->GetItem(i);
    if (item->Name != name) continue;
    last = ParseTimeZonePart(item->GetValue(), Parser.Content->Format, year);
    if (!last->Defined) continue;
    if (latestPast && last->Start < latestPast->Start) continue;
    // A counted rule, which includes those built from RDATE dates, is used only when no open-ended
    // part is found.
    if (last->Recurrence->Occurrences != 0) {
      if (!latestFinite || last->Start > latestFinite->Start) latestFinite = last;
      continue;
    }
    found = true;
    // The check above has already passed over smaller starts, so this part replaces the one held.
    // Of two parts starting in 1987 and 2007, the one from 2007 is kept.
    if (YearOf(last->Start) <= year) {
      latestPast = last;
    } else if (!earliestFuture || last->Start < earliestFuture->Start) {
      earliestFuture = last;
    }
  }
  if (found) {
    if (latestPast) return latestPast;
    // found without latestPast means that earliestFuture is set. Its start is pulled back into the
    // current year, so the rule counts as already in force.
    earliestFuture->Start = MovedIntoYear(earliestFuture->Start, year);
    return earliestFuture;
  }
  return latestFinite ? latestFinite : last;
}

bool ReadTimeZone(std::string_view Text, TvTimeZone& TimeZone, TVersitFormat Format) {
  auto parser = PlainParser(Text, Format);
  TimeZone.TZID = parser->GetItemValue("TZID");
  TimeZone.TZURL = parser->GetItemValue("TZURL");
  TimeZone.SetStandard(ReadTimeZonePart(*parser, vttStandard));
  // Marked as defined even when the text has no STANDARD part, so TimeZoneToText writes one for
  // every zone read here. It must follow SetStandard, which installs the object.
  TimeZone.Standard->Defined = true;
  TimeZone.SetDaylight(ReadTimeZonePart(*parser, vttDaylight));
  return true;
}

std::string TimeZonePartToText(const TvTimeZoneData& Part, TVersitTZTimeType Kind,
                               TVersitFormat Format) {
  auto parser = PlainParser({}, Format);
  parser->Content->ObjectType = Kind == vttDaylight ? "DAYLIGHT" : "STANDARD";
  parser->AddItem("TZOFFSETFROM", OffsetText(Part.OffsetFrom));
  parser->AddItem("TZOFFSETTO", OffsetText(Part.OffsetTo));
  parser->AddItem("TZNAME", Part.TZName);
  // Every part needs a DTSTART; the epoch of the rules stands in for none.
  if (Part.Start == 0) {
    parser->AddItem("DTSTART", "19700101T000000");
  } else {
    FormatDateValue(vdtDateTime, htfFloating, "DTSTART", parser.get(), Part.Start);
  }
  if (Part.Recurrence && Part.Recurrence->RecurrenceType != rtNone) {
    parser->AddItem("RRULE", FormatRRule(*Part.Recurrence, Format == vf7bit, false), vePlain);
  }
  std::string text = parser->SaveToString(false, false);
  while (!text.empty() && uint8_t(text.back()) <= 32) text.pop_back();
  size_t start = 0;
  while (start < text.size() && uint8_t(text[start]) <= 32) ++start;
  // Drops the leading "BEGIN:", six characters, because TimeZoneToText adds the part as the value
  // of an item named BEGIN. The minimum keeps substr from throwing on a shorter text.
  return text.substr(std::min(text.size(), start + 6));
}

std::string TimeZoneToText(const TvTimeZone& TimeZone, TVersitFormat Format) {
  auto parser = PlainParser({}, Format);
  parser->Content->ObjectType = "VTIMEZONE";
  parser->AddItem("TZID", TimeZone.TZID);
  parser->AddItem("TZURL", TimeZone.TZURL);
  if (TimeZone.Standard && TimeZone.Standard->Defined) {
    parser->AddItem("BEGIN", TimeZonePartToText(*TimeZone.Standard, vttStandard, Format), vePlain);
  }
  if (TimeZone.Daylight && TimeZone.Daylight->Defined) {
    parser->AddItem("BEGIN", TimeZonePartToText(*TimeZone.Daylight, vttDaylight, Format), vePlain);
  }
  return parser->SaveToString(false, false);
}

double TvTimeZone::GetOffset(core::TDateTime Date, bool UTCOffset, bool DateIsUTC) const {
  // Subtracted from every result: 0 leaves the zone's own UTC offset, otherwise the result is
  // relative to the system zone's offset on that date.
  const double base = UTCOffset ? 0 : -sys::TimeZoneBias(Date);
  const double standard = Standard ? Standard->OffsetTo : 0;
  // Without two yearly rules there is no switch to place, so the standard offset holds all year; a
  // missing standard part counts as 0.
  if (!Daylight || !Daylight->Defined || !HasYearlyRule(Standard.get()) ||
      !HasYearlyRule(Daylight.get())) {
    return standard - base;
  }
  const int32_t year = YearOf(Date);
  core::TDateTime standardStart = 0, daylightStart = 0;
  // A rule that forms no date in the year describes no switch.
  if (!ChangeIn(*Standard, year, standardStart) || !ChangeIn(*Daylight, year, daylightStart)) {
    return standard - base;
  }
  // With standard +1 and daylight +2, a change to daylight at 02:00 is 01:00 UTC, and a change
  // back at 03:00 is also 01:00 UTC.
  if (DateIsUTC) {
    // Each change is a local clock time of the offset in force before it.
    standardStart -= Daylight->OffsetTo;
    daylightStart -= Standard->OffsetTo;
  }
  // Compared in whole milliseconds, so that a date and a change that name
  // the same moment through different sums are equal.
  const auto ms = [](core::TDateTime Value) { return std::llround(Value * sys::MSecsPerDay); };
  const int64_t date = ms(Date), toStandard = ms(standardStart), toDaylight = ms(daylightStart);
  // When daylight time begins first in the year, as with March and October, standard time is
  // everything outside that span. When standard time begins first, as in the southern hemisphere,
  // it is the span between the two changes. A change takes effect at its exact moment, hence >= at
  // the start and < at the end.
  const bool inStandard = toStandard > toDaylight ? (date < toDaylight || date >= toStandard)
                                                  : (date >= toStandard && date < toDaylight);
  return (inStandard ? standard : Daylight->OffsetTo) - base;
}

}  // namespace versit
