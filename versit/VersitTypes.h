// The versit unit: the text codec of vCard, vCalendar, iCalendar and vNote
// blocks, their items, parameters and value classes, the enumerations with
// their texts, value escaping, date, rule and time-zone values and the
// structured property values. vCard and vCalendar.
#pragma once

#include "versit/VersitDates.h"        // dates, durations, recurrence rules, weekdays
#include "versit/VersitEnums.h"        // enumerations, their texts, LookupValue
#include "versit/VersitEscaping.h"     // value escaping and parameter quoting
#include "versit/VersitItems.h"        // items, parameters, content, value classes, lists
#include "versit/VersitParser.h"       // the codec: TVersitParser
#include "versit/VersitTimeZones.h"    // VTIMEZONE blocks, offsets
#include "versit/VersitTypesHelper.h"  // TVersitTypesHelper: the routines as class methods
#include "versit/VersitValues.h"       // attendees, attachments, alarms, names, categories
