// XML for the library: the text routines (escaping, references, the tag
// scanner, tag stripping), the document model with its parser and writer,
// and path queries over it. Streams, compression, archives and XML.
#pragma once

#include "streams/XMLObject.h"
#include "streams/XMLPath.h"
#include "streams/XMLText.h"
