// Notes in the XML item and document forms on any bytes. The first byte
// picks the routine and the dialect, the second the option bits; the rest is
// the XML text. What is read writes a document that reads again as one item
// element; a document's attachment keeps its bytes through a second round.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "streams/XMLObject.h"
#include "versit/VersitConvertUnit.h"
#include "versit/VersitUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

core::TDateTime FixedNow() {
  return 46174.5;
}  // 2026-06-01 12:00

uint32_t OptionsOf(uint8_t Bits) {
  static constexpr uint32_t table[8] = {versit::xoBodyElement,   versit::xoPlainItem,
                                        versit::xoBodyReference, versit::xoNoteAsEvent,
                                        versit::xoNoteAsTask,    versit::xoEventNextYear,
                                        versit::xoHTMLBody,      0x0001};
  uint32_t options = 0;
  for (int k = 0; k < 8; ++k) {
    if (Bits & (1u << k)) options |= table[k];
  }
  return options;
}

// The written document holds exactly one element, named Name.
void CheckOneItem(const std::string& Xml, std::string_view Name) {
  streams::TXMLObject doc(Xml);
  int elements = 0;
  for (const streams::TXMLObject* child : doc.Children()) {
    if (child->Name().empty()) continue;
    ++elements;
    Check(child->Name() == Name);
  }
  Check(elements == 1);
}

void Notes(std::string_view Text, bool EAS, uint32_t Options, bool Given) {
  auto note = core::MakeRef<versit::TvNote>();
  if (Given) {
    note->Summary = "kept";
    note->Categories = "A,B";
  }
  const std::string vnote = versit::XMLToVNote(Text, EAS, Options, Given ? note.get() : nullptr);
  if (vnote.empty()) return;
  Check(vnote.starts_with("BEGIN:VNOTE\r\n"));
  if (!Given) Check(note->LoadFromString(vnote));
  versit::TReminderCallbackData data;
  data.BodyReference = "ref";
  CheckOneItem(versit::VNoteToXML(*note, EAS, Options, &data), EAS ? "ApplicationData" : "note");
  CheckOneItem(versit::VNoteToDocumentXML(*note, Options, &data), "File");
}

void Documents(std::string_view Text, uint32_t Options) {
  auto note = versit::DocumentXMLToVNote(Text);
  Check(note->Attachments->Count() <= 1);
  if (note->Attachments->Count() == 0) return;
  versit::TvAttachment& attachment = *note->Attachments->GetItem(0);
  const std::string data = attachment.GetValue();
  Check(attachment.Size == int64_t(data.size()));
  const std::string xml = versit::VNoteToDocumentXML(*note, Options & ~versit::xoBodyReference);
  auto again = versit::DocumentXMLToVNote(xml);
  Check(again->Attachments->Count() == 1);
  Check(again->Attachments->GetItem(0)->GetValue() == data);
  Check(again->Classification == note->Classification);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  versit::SetVersitClock(&FixedNow);
  const bool eas = (Data[0] & 4) != 0;
  const uint32_t options = OptionsOf(Data[1]);
  const std::string_view text(reinterpret_cast<const char*>(Data) + 2, Size - 2);
  switch (Data[0] & 3) {
    case 0:
    case 1:
      Notes(text, eas, options, (Data[0] & 1) != 0);
      break;
    case 2:
      Documents(text, options);
      break;
    default: {
      const std::string kind = versit::GetXMLItemKind(text, eas);
      if (!kind.empty()) Check(text.front() == '<');
      if (!eas) Check(kind.find('<') == std::string::npos);
      break;
    }
  }
  return 0;
}
