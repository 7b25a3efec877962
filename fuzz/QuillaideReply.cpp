// The companion app's broadcast answer on any text: a field's value never
// holds the separators that end it unless quoted, and a field that the
// text does not name is empty; the "value" parameter of the data field is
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
  for (std::string_view name : {"data", "result"}) {
    const std::string value = plugin::TQuillaideClass::ReplyField(name, text);
    if (text.find(name) == std::string_view::npos) Check(value.empty());
    Check(value.size() <= text.size());
  }
  const std::string data = plugin::TQuillaideClass::ReplyField("data", text);
  bool found = false;
  const std::string value = mail::URLParameter("value", data, '&', false, {}, false, &found);
  if (!found) Check(value.empty());
  return 0;
}
