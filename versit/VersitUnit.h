// The typed versit objects over the codec: the base that keeps what an
// object does not model, and the vNote. vCard and vCalendar.
#pragma once

#include "versit/VersitCard.h"     // TvCard
#include "versit/VersitNote.h"     // TvNote
#include "versit/VersitObjects.h"  // TXVersitParser, VersitProdID
#include "versit/VersitTypes.h"    // the codec and its values
