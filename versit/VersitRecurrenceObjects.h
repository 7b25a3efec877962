// Recurring calendar events through their pattern and engine: the first
// occurrence as the event's start, and whether exceptions remove every
// occurrence. vCard and vCalendar.
#pragma once

#include "versit/VersitCalendar.h"
#include "versit/VersitRecurrence.h"

namespace versit {

// Moves a recurring event's DTSTART and DTEND to its first occurrence,
// keeping the time of day, the floating marks and the days between start
// and end. Nothing happens for an object that is not a VEVENT, an event
// without a rule, an event already on its first occurrence and one whose
// rule has no occurrence at all. Raises what building the pattern and its
// engine raises (EInvalidRecurrencePatternException).
void MoveStartToFirstOccurrence(TvCalendarObject& Object);

// True when every occurrence of a recurring event falls on the day of one
// of its exception dates (date-only ones included), or when it has no
// occurrence at all. False for an object that is not a VEVENT, an event
// without a rule, and a rule without count and end date, which never ends;
// at most as many occurrences are visited as the event has exceptions.
// Raises what building the pattern and its engine raises.
bool AllOccurrencesExcluded(const TvCalendarObject& Object);

}  // namespace versit
