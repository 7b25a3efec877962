// The typed versit objects over the codec: the base that keeps what an
// object does not model, the vNote and the vCalendar. vCard and vCalendar.
#pragma once

#include "versit/VersitCalendar.h"  // TvCalendar, TvCalendarObject, LoadNextCalendar
#include "versit/VersitNote.h"      // TvNote
#include "versit/VersitObjects.h"   // TXVersitParser, VersitProdID
#include "versit/VersitTypes.h"     // the codec and its values
