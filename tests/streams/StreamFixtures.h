// Streams that show how the readers and writers meet their sources and
// targets: a source that delivers a few bytes per Read, one that cannot
// seek, and a target that records (and can refuse) its writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Streams.h"

namespace streamstest {

// A memory stream over Data whose Read delivers at most the next size of
// Chunks (cycled; a size of 0 or none means no limit), as a socket or a
// pipe does. Counts the Reads.
class TChunkySource : public core::TMemoryStream {
 public:
  explicit TChunkySource(const std::string& Data, std::vector<int32_t> Chunks = {1})
      : chunks_(std::move(Chunks)) {
    WriteString(Data);
    SetPosition(0);
  }

  int32_t Read(void* Buffer, int32_t Count) override {
    ++reads_;
    if (!chunks_.empty()) {
      const int32_t limit = chunks_[next_++ % chunks_.size()];
      if (limit > 0 && Count > limit) Count = limit;
    }
    return TMemoryStream::Read(Buffer, Count);
  }

  int Reads() const { return reads_; }

 private:
  std::vector<int32_t> chunks_;
  size_t next_ = 0;
  int reads_ = 0;
};

// A memory stream that cannot seek except to ask its position.
class TNoSeekSource : public core::TMemoryStream {
 public:
  explicit TNoSeekSource(const std::string& Data) {
    WriteString(Data);
    TMemoryStream::Seek(0, core::soBeginning);
  }
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    if (Offset == 0 && Origin == core::soCurrent) return TMemoryStream::Seek(0, core::soCurrent);
    return -1;
  }
};

// A memory stream that records the size of every Write and takes at most
// Accept bytes per Write (-1: all), or refuses everything once Refuse is set.
class TRecordingStream : public core::TMemoryStream {
 public:
  int32_t Write(const void* Buffer, int32_t Count) override {
    writes.push_back(Count);
    if (refuse) return 0;
    if (accept >= 0 && Count > accept) Count = accept;
    return TMemoryStream::Write(Buffer, Count);
  }

  std::vector<int32_t> writes;
  int32_t accept = -1;
  bool refuse = false;
};

}  // namespace streamstest
