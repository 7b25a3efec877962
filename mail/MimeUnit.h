// The MIME unit: the stateless header, URL, date and encoding routines of the
// mail library, which the device plug-in, the HTTP client and the system
// library call too. Mail and MIME. Each role has its own header; include this
// one to get the whole unit.
#pragma once

#include "mail/MimeAddresses.h"
#include "mail/MimeDates.h"
#include "mail/MimeDotStuffing.h"
#include "mail/MimeEncodings.h"
#include "mail/MimeFileHeaders.h"
#include "mail/MimeHTML.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeMessageFiles.h"
#include "mail/MimeURL.h"
