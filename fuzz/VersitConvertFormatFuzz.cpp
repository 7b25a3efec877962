// Format strings on any bytes. The first byte picks the direction: versit
// text into the generic XML form ("xml", with or without a filter and a
// zone), or a generic XML document back into versit text (""). Input errors
// may raise core::Exception; whatever is written reads back without one: a
// generic document is UTF-8 XML with one element of valid names and
// gives versit text of that object type, and versit text made from a
// document settles on one text through the generic form and back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/StringEncodings.h"
#include "streams/XMLObject.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitEscaping.h"
#include "versit/VersitParser.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool Raises(std::string_view Text, std::string_view Format, std::string& Out,
            const versit::TvTimeZone* Zone = nullptr) {
  try {
    Out = versit::ConvertFormat(Text, Format, Zone);
    return false;
  } catch (const core::Exception&) {
    return true;
  }
}

// The one element child of a document.
const streams::TXMLObject* OnlyElement(const streams::TXMLObject& Document) {
  const streams::TXMLObject* element = nullptr;
  for (const streams::TXMLObject* child : Document.Children()) {
    if (child->Name().empty()) continue;
    Check(element == nullptr);
    element = child;
  }
  return element;
}

// Versit text written from a generic document: it reads as a block of
// Type, and going through the generic form and back settles on one text.
// An empty nested object comes back as an empty element, which reads back
// as nothing, so each round may drop one level of empty objects; the
// nesting bound caps the rounds.
void CheckVersitText(const std::string& Text, std::string_view Type) {
  if (Text.empty()) return;
  Check(Text.starts_with("BEGIN:"));
  auto parser = versit::TVersitParser::CreateFromString(Text);
  Check(versit::AsciiUpper(parser->Content->ObjectType) == versit::AsciiUpper(Type));
  std::string current = Text;
  for (int round = 0;; ++round) {
    Check(round <= versit::TVersitParser::MaxNestingDepth + 2);
    std::string xml, next;
    Check(!Raises(current, "xml", xml));
    Check(!Raises(xml, "", next));
    if (next == current) break;
    current = std::move(next);
  }
}

void ToGeneric(std::string_view Text, uint8_t Mode) {
  static constexpr const char* formats[4] = {"xml", "xml;filter=ATTACH",
                                             "XML ;filter=attach,DESCRIPTION,%53UMMARY",
                                             "xml=$8;FILTER=DTSTART"};
  versit::TIME_ZONE_INFORMATION info{};
  info.Bias = -90;
  core::Ref<versit::TvTimeZone> zone = versit::TimeZoneInfoToVTimeZone(info);
  std::string xml;
  if (Raises(Text, formats[(Mode >> 1) & 3], xml, (Mode & 8) ? zone.get() : nullptr)) return;
  if (xml.empty()) return;
  Check(xml.find("<?xml") == std::string::npos);
  Check(core::IsWellFormedUTF8(xml));
  streams::TXMLObject document(xml);
  const streams::TXMLObject* element = OnlyElement(document);
  Check(element != nullptr);
  std::string versit;
  Check(!Raises(xml, "", versit));
  CheckVersitText(versit, element->Name());
}

void FromGeneric(std::string_view Text) {
  std::string versit;
  if (Raises(Text, "", versit)) return;
  if (versit.empty()) return;
  streams::TXMLObject document(Text);
  const streams::TXMLObject* element = document.FirstChild();
  Check(element != nullptr);
  CheckVersitText(versit, element->Name());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 100000) return 0;
  const std::string_view text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  if (Data[0] & 1) {
    FromGeneric(text);
  } else {
    ToGeneric(text, Data[0]);
  }
  return 0;
}
