// The mail parser unit: header values and lists, the MIME part tree, the
// parser and its part positions, composition and writing. Mail and MIME.
// Each role has its own header; include this one to get the whole unit.
#pragma once

#include "mail/MailHeaderLists.h"
#include "mail/MailHeaderValues.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParserLimits.h"
#include "mail/MailParts.h"
