// Recurring calendar events: the normalised recurrence pattern and the
// occurrence engines over it. vCard and vCalendar.
#pragma once

#include "versit/VersitRecurrence.h"         // TRecurrencePattern, TWeekDay, the exception
#include "versit/VersitRecurrenceEngines.h"  // TRecurrenceEngine, TNoRecurrence, TRecurrenceDaily
#include "versit/VersitRecurrenceObjects.h"  // MoveStartToFirstOccurrence, AllOccurrencesExcluded
