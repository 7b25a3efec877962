// The versit codec on any bytes: loading never fails, the raw and rebuilt
// forms of a plain parser are one text, writing is repeatable, and the text
// it writes reads back into an object that writes the same text again
// (after one round, which settles blanks, line ends and a missing END).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "versit/VersitTypes.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

std::string RoundTrip(const std::string& Text, versit::TVersitFormat Format) {
  auto parser = core::MakeRef<versit::TVersitParser>();
  parser->Content->Format = Format;
  parser->LoadFromString(Text);
  parser->Content->Format = Format;
  return parser->SaveToString(false, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 200000) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  // The first byte picks the format and a minimum version.
  const versit::TVersitFormat format =
      (Size > 0 && (Data[0] & 1)) ? versit::vf7bit : versit::vf8bit;
  auto parser = core::MakeRef<versit::TVersitParser>();
  if (Size > 0 && (Data[0] & 2)) parser->Content->MinVersion = "3.0";
  parser->LoadFromString(text);
  const std::string raw = parser->SaveToString(false, true);
  Check(parser->SaveToString(true, false) == raw);
  Check(parser->Text() == raw);
  for (int32_t i = 0; i < parser->Content->Items->Count(); ++i) {
    versit::TVersitItem* item = parser->Content->Items->GetItem(i);
    parser->FindItem(versit::TVersitParser::ItemKey(item));
  }

  const std::string once = RoundTrip(text, format);
  const std::string twice = RoundTrip(once, format);
  Check(RoundTrip(twice, format) == twice);
  return 0;
}
