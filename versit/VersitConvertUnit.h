// The conversion unit: versit objects to and from the XML item forms,
// directory entries (LDIF) and rich text. Include this header to reach all
// of it. vCard and vCalendar.
#pragma once

#include "versit/VersitCompare.h"        // pattern matches of versit texts, vcard-temp
#include "versit/VersitConvertFormat.h"  // format strings, the generic XML form, attachment ids
#include "versit/VersitConverter.h"      // TVersitConverter, VersitConvertType: the class facade
#include "versit/VersitLdif.h"           // LDIF entries to vCards and back, entry metadata
#include "versit/VersitLdifMap.h"        // the converter interface and the map-text converter
#include "versit/VersitRtf.h"            // IsRTF, RTFToText, IsControlWord
#include "versit/VersitXmlContacts.h"    // contacts in XML item form
#include "versit/VersitXmlEvents.h"      // events and tasks in XML item form
#include "versit/VersitXmlItems.h"       // time-zone records, item dates, bodies, categories
#include "versit/VersitXmlNotes.h"       // notes and documents in XML item form
