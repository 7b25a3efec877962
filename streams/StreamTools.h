// Whole-stream work: copying a section of one stream into another. Streams,
// compression, archives and XML (StreamTools). The deflating form of the copy
// comes with the compressor.
#pragma once

#include <cstdint>

#include "core/Streams.h"

namespace streams {

// Static stream operations; no instances.
class TStreamTools {
 public:
  TStreamTools() = delete;

  // Copies from Source, starting at StartPos (-1: Source's current position),
  // Size bytes (0: up to Source's end) to Dest at its position, in chunks of
  // at most 65535 bytes (one buffer per call). Stops at the end of Source, or
  // at the first write that takes nothing. Returns the bytes written to Dest;
  // 0 when Source or Dest is null. Exceptions of the streams pass out.
  static int64_t CopyStream(core::TStream* Source, core::TStream* Dest, int64_t StartPos,
                            int64_t Size);
};

}  // namespace streams
