// LDIF entries to vCards with the default mapping on any bytes. The output
// is a run of complete VCARD blocks, one per entry, that a versit reader
// takes apart again: no value or raw property opens, ends or nests a block,
// and every card loads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "streams/StreamReaders.h"
#include "streams/StreamTools.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Line starts of Text that begin Needle.
int32_t LineStarts(const std::string& Text, const std::string& Needle) {
  int32_t count = 0;
  for (size_t at = 0; at < Text.size(); at = Text.find('\n', at) + 1) {
    if (Text.compare(at, Needle.size(), Needle) == 0) ++count;
    if (Text.find('\n', at) == std::string::npos) break;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 100000) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const std::string cards = versit::LDIFToVCards(text);
  const int32_t begins = LineStarts(cards, "BEGIN:VCARD\r\n");
  Check(LineStarts(cards, "END:VCARD\r\n") == begins);
  Check(cards.empty() || cards.ends_with("END:VCARD\r\n"));

  auto stream = streams::TStreamTools::StringToStream(cards);
  streams::TStreamReader reader(stream.get(), false);
  int32_t read = 0;
  for (;;) {
    auto block = core::MakeRef<versit::TVersitParser>();
    if (!block->LoadFromReader(reader)) break;
    ++read;
    Check(block->Content->ObjectType == "VCARD");
    Check(block->UnclosedBlocks() == 0);
    for (int32_t i = 0; i < block->Content->Items->Count(); ++i)
      Check(!block->Content->Items->GetItem(i)->IsBlock);
  }
  Check(read == begins);
  // The same entries through a fresh converter give the same text.
  versit::TLDIFTovCardDefault converter(false);
  Check(versit::LDIFToVCards(text, &converter) == cards);
  return 0;
}
