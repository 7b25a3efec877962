#include "streams/StreamTools.h"

#include <algorithm>
#include <vector>

namespace streams {

int64_t TStreamTools::CopyStream(core::TStream* Source, core::TStream* Dest, int64_t StartPos,
                                 int64_t Size) {
  if (Source == nullptr || Dest == nullptr) return 0;
  if (StartPos != -1) Source->SetPosition(StartPos);
  const int32_t chunk_size = Size > 0 && Size < 65535 ? int32_t(Size) : 65535;
  std::vector<char> buffer(static_cast<size_t>(chunk_size));
  int64_t total = 0;
  int64_t read_so_far = 0;
  for (;;) {
    int32_t chunk = chunk_size;
    if (Size > 0) chunk = int32_t(std::min<int64_t>(chunk, Size - read_so_far));
    const int32_t got = Source->Read(buffer.data(), chunk);
    if (got <= 0) break;
    read_so_far += got;
    const int32_t put = Dest->Write(buffer.data(), got);
    if (put <= 0) break;
    total += put;
    if (Size > 0 && read_so_far >= Size) break;
  }
  return total;
}

}  // namespace streams
