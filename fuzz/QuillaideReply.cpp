// The companion app's broadcast answer on any text: a field that the text
// does not name (in any case) is empty; the "value" parameter of the data field is
// read without raising.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/MimeURL.h"
#include "plugin/Quillaide.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  // Field names are matched without regard to ASCII case.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (std::string_view name : {"data", "result"}) {
    const std::string value = plugin::TQuillaideClass::ReplyField(name, text);
    if (lower.find(name) == std::string::npos) Check(value.empty());
  }
  const std::string data = plugin::TQuillaideClass::ReplyField("data", text);
  bool found = false;
  const std::string value = mail::URLParameter("value", data, '&', false, {}, false, &found);
  if (!found) Check(value.empty());
  return 0;
}
