// The map-text converter on any bytes: the input up to its first zero byte
// is the map text, the rest one LDIF entry. A map either raises the general
// error class or converts: the card has the vCard 4.0 frame, each map line
// gives at most the capped number of property lines, the card text loads as
// a TvCard, and the next GetVCard has no properties.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Exceptions.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 20000) return 0;
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t cut = input.find('\0');
  const std::string map_text = input.substr(0, cut);
  const std::string entry = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  std::unique_ptr<versit::TLDIFTovCardMap> map;
  try {
    map = std::make_unique<versit::TLDIFTovCardMap>(map_text, "${mail}");
  } catch (const core::Exception& e) {
    Check(!e.Message().empty());
    return 0;
  }
  const std::string head = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  const std::string tail = "END:VCARD\r\n";
  core::Ref<versit::TvCard> card;
  const std::string text = versit::LDIFEntryToVCard(entry, map.get(), &card);
  Check(text.starts_with(head) && text.ends_with(tail));
  Check(card != nullptr);
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  const int32_t map_lines = map->Lines ? map->Lines->Count() : 0;
  Check(lines <= 3 + size_t(map_lines) * size_t(versit::TLDIFTovCardMap::MaxLineValues));
  Check(map->GetVCard(nullptr) == head + tail);
  return 0;
}
