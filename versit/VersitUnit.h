// The typed versit objects over the codec: the base that keeps what an
// object does not model, the vNote, the vCard and the vCalendar, and the
// factory that picks the object of a text.
#pragma once

#include "versit/VersitCalendar.h"  // TvCalendar, TvCalendarObject, LoadNextCalendar
#include "versit/VersitCard.h"      // TvCard
#include "versit/VersitFactory.h"   // TVersitFactory
#include "versit/VersitNote.h"      // TvNote
#include "versit/VersitObjects.h"   // TXVersitParser, VersitProdID
#include "versit/VersitTypes.h"     // the codec and its values
