// Contacts in the XML item form on any bytes. The first byte picks the
// dialect and whether a stored card is updated, the second the option bits;
// the rest is the XML text. What is read gives vCard text that loads again,
// and the card writes documents (every shape) that parse as one element.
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
  static constexpr uint32_t table[8] = {versit::xoBodyElement,
                                        versit::xoPlainItem,
                                        versit::xoHTMLBody,
                                        versit::xoSearchResult,
                                        versit::xoRecipient,
                                        0x0001,
                                        0x0100,
                                        0x0400};
  uint32_t options = 0;
  for (int k = 0; k < 8; ++k) {
    if (Bits & (1u << k)) options |= table[k];
  }
  return options;
}

// The written document holds exactly one element; "" only for a list.
void CheckOneItem(const std::string& Xml, bool Group) {
  if (Xml.empty()) {
    Check(Group);
    return;
  }
  streams::TXMLObject doc(Xml);
  int elements = 0;
  for (const streams::TXMLObject* child : doc.Children()) {
    if (!child->Name().empty()) ++elements;
  }
  Check(elements == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  versit::SetVersitClock(&FixedNow);
  const bool eas = (Data[0] & 1) != 0;
  const bool given = (Data[0] & 2) != 0;
  const uint32_t options = OptionsOf(Data[1]);
  const std::string_view text(reinterpret_cast<const char*>(Data) + 2, Size - 2);
  auto card = core::MakeRef<versit::TvCard>();
  if (given) {
    card->FormattedName = "Stored";
    card->Categories = "A,B";
    card->AddIM("im@example.org", versit::vimPERSONAL);
    card->AddPhone("+1 555", versit::vpCELL);
    card->Photo->SetValue("photo");
    card->Photo->ValueType = versit::vtBinary;
  }
  const std::string vcard = versit::XMLToVCard(text, eas, options, given ? card.get() : nullptr);
  if (vcard.empty()) return 0;
  Check(vcard.starts_with("BEGIN:VCARD\r\n"));
  if (!given) Check(card->LoadFromString(vcard));
  versit::TReminderCallbackData data;
  data.UserIsCreator = true;
  for (const uint32_t shape :
       {0u, uint32_t(versit::xoSearchResult), uint32_t(versit::xoRecipient)}) {
    const uint32_t written = (options & ~(versit::xoSearchResult | versit::xoRecipient)) | shape;
    CheckOneItem(versit::VCardToXML(*card, eas, written, &data),
                 card->Kind == versit::vkGroup && shape == 0);
  }
  return 0;
}
