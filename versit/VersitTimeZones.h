// Time-zone definitions: VTIMEZONE blocks read into a TvTimeZone and written
// back, UTC offset texts, and item parameters by name. The offset of a zone
// at a date is TvTimeZone::GetOffset. vCard and vCalendar.
//
// Of several STANDARD (or DAYLIGHT) parts the one in force in the current
// year of the versit clock (VersitNow) is kept, and only the month, first
// weekday and weekday position of its rule are used: dates of past years get
// the offsets of today's rules.
#pragma once

#include <string>
#include <string_view>

#include "versit/VersitItems.h"

namespace versit {

// Fills TimeZone from the text of one VTIMEZONE block read in Format: TZID,
// TZURL and the STANDARD and DAYLIGHT parts in force in the current year
// (the standard part counts as defined even when the text has none).
// Always true; bad content gives empty texts and zero offsets.
bool ReadTimeZone(std::string_view Text, TvTimeZone& TimeZone, TVersitFormat Format);
// TimeZone as the text of a VTIMEZONE block in Format; RRULE is written in
// the vCalendar 1.0 rule form exactly when Format is vf7bit.
std::string TimeZoneToText(const TvTimeZone& TimeZone, TVersitFormat Format);

// An offset in days as "+hhmm" / "-hhmm", rounded to whole minutes ("-" also
// for a NaN).
std::string OffsetText(double Days);
// "+hhmm", "-hhmm" or, with six digits, "+hhmmss" as days; 0 for a text
// that is no number.
double ParseOffset(std::string_view Text);

// The value of Item's first parameter named exactly Name; "" when there is
// none (or no item).
std::string GetParameter(const TVersitItem* Item, std::string_view Name);
// The same as a view into the parameter's value, valid while the item
// keeps that parameter.
std::string_view GetParameterView(const TVersitItem* Item, std::string_view Name);

// One STANDARD or DAYLIGHT part from its block text. A part without RRULE
// takes its rule from the RDATE dates of Year (0: the current year): one
// date gives a yearly rule of one occurrence on that date's month, weekday
// and position (5 within the month's last seven days), two give a daily
// rule of two occurrences. An empty Text gives an undefined part.
core::Ref<TvTimeZoneData> ParseTimeZonePart(std::string_view Text, TVersitFormat Format,
                                            int32_t Year);
// The part of Kind in force in the current year among Parser's STANDARD or
// DAYLIGHT items: the latest open rule that has begun, else the earliest
// future one moved into the current year, else the latest finite one.
core::Ref<TvTimeZoneData> ReadTimeZonePart(TVersitParser& Parser, TVersitTZTimeType Kind);
// A part as the text after "BEGIN:" of its block; a Start of 0 is written as
// DTSTART:19700101T000000.
std::string TimeZonePartToText(const TvTimeZoneData& Part, TVersitTZTimeType Kind,
                               TVersitFormat Format);

}  // namespace versit
