// The vCard object on any bytes: loading never fails, a rebuilt save loads
// again, and the card settles into a fixed point: once the text it writes
// has gone through one more rebuild (the first may change a VERSION text by
// escaping it, and with it the form of every value), the next load has the
// same fields and rebuilds to the same text. Cards of several versions are
// reached through the VERSION line of the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/versit/VersitCardFixtures.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 100000) return 0;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  auto card = quilltest::LoadCard(text);
  const std::string first = card->Text();
  const std::string second = quilltest::LoadCard(first)->Text();
  auto settled = quilltest::LoadCard(second);
  const std::string third = settled->Text();
  auto again = quilltest::LoadCard(third);
  Check(quilltest::CardFields(*again) == quilltest::CardFields(*settled));
  Check(again->Text() == third);
  return 0;
}
