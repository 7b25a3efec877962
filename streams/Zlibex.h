// The zlib unit: one-shot buffers, strings, gzip members, files and CRC-32
// (ZlibWrapper.h), and the incremental compressors and stream pumps
// (ZlibStreams.h). Streams, compression, archives and XML.
#pragma once

#include "streams/ZlibStreams.h"
#include "streams/ZlibWrapper.h"
