// Many versit blocks from one reader: each LoadFromReader moves the reader
// on (or finds its end), so a loop until the reader ends reads all data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitTypes.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 200000) return 0;
  auto stream = streams::TStreamTools::StringToStream(
      std::string_view(reinterpret_cast<const char*>(Data), Size));
  streams::TStreamReader reader(stream.get(), false);
  auto parser = core::MakeRef<versit::TVersitParser>();
  int64_t last = -1;
  size_t blocks = 0;
  while (!reader.Eof()) {
    parser->LoadFromReader(reader);
    const int64_t position = reader.GetPosition();
    Check(position > last || reader.Eof());
    Check(position <= int64_t(Size));
    last = position;
    ++blocks;
    Check(blocks <= Size + 1);
    parser->SaveToString(false, true);
  }
  Check(reader.GetPosition() == int64_t(Size));
  return 0;
}
