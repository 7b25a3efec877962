// The TNEF unit: decoding of TNEF streams into MIME parts. Each role has its
// own header; include this one to get the whole unit.
#pragma once

#include "mail/TNEFCompressedRTF.h"
#include "mail/TNEFErrors.h"
#include "mail/TNEFMeetings.h"
#include "mail/TNEFParser.h"
#include "mail/TNEFStreamReader.h"
#include "mail/TNEFTables.h"
