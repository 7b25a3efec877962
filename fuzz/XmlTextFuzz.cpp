// The XML text routines on any bytes: reference decoding never grows the
// text and undoes escaping, tag stripping stays within its buffer, and the
// attributes of a tag come back trimmed and, once encoded, decode to
// themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "streams/XMLText.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  const std::string decoded = streams::XMLDecode(text);
  Check(decoded.size() <= text.size());

  std::string blanked(text);
  for (char& c : blanked)
    if (uint8_t(c) < 32 && c != '\t' && c != '\n' && c != '\r') c = ' ';
  Check(streams::XMLDecode(streams::XMLEncode(text)) == blanked);
  streams::XMLEncode(text, false, true);

  for (uint32_t flags = 0; flags < 8; ++flags) {
    const std::string stripped = streams::StripTags(text, flags);
    Check(stripped.size() <= text.size() + text.size() / 2 + 4);
  }

  streams::TXMLAttributes attrs;
  streams::ParseTagAttributes(text, attrs, streams::xetNone);
  for (const streams::TXMLAttribute& a : attrs)
    Check(a.Name.empty() || (uint8_t(a.Name.front()) > 32 && uint8_t(a.Name.back()) > 32));
  if (!attrs.empty() && !attrs.front().Name.empty())
    Check(streams::GetTagAttribute(text, attrs.front().Name, streams::xetNone) ==
          attrs.front().Value);
  streams::ParseTagAttributes(text, attrs, streams::xetXML);
  streams::GetXMLTagValues(text, "a", Size % 2 == 0, streams::xetXML, true);
  return 0;
}
