// The conversion unit: versit objects to and from the XML item forms and
// rich text. Include this header to reach all of it. vCard and vCalendar.
#pragma once

#include "versit/VersitRtf.h"        // IsRTF, RTFToText, IsControlWord
#include "versit/VersitXmlEvents.h"  // events and tasks in XML item form
#include "versit/VersitXmlItems.h"   // time-zone records, item dates, bodies, categories
#include "versit/VersitXmlNotes.h"   // notes and documents in XML item form
