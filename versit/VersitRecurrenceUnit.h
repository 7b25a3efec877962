// Recurring calendar events: the normalised recurrence pattern. vCard and
// vCalendar.
#pragma once

#include "versit/VersitRecurrence.h"  // TRecurrencePattern, TWeekDay, the exception
