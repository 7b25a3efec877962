// Fuzz target: header values as a message holds them: parameters, address
// lists and encoded text. Parameters written back must read as the values
// they hold, and no written value may start a header line of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/StringEncodings.h"
#include "mail/MailParserUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool StartsHeaderLine(const std::string& Written) {
  // Every line break must be followed by a blank or TAB, except the last.
  for (size_t i = 0; i + 2 < Written.size(); ++i)
    if (Written[i] == '\n' && Written[i + 1] != ' ' && Written[i + 1] != '\t') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  auto attributes = core::MakeRef<mail::THeaderAttributes>(input, ';');
  const std::string written = attributes->Format();
  Check(written.find('\r') == std::string::npos && written.find('\n') == std::string::npos);
  auto back = core::MakeRef<mail::THeaderAttributes>("x" + written, ';');
  for (int32_t i = 0; i < attributes->Count(); ++i) {
    const mail::THeaderAttribute* a = attributes->GetItem(i);
    const mail::THeaderAttribute* b = back->Find(a->Name);
    // Names that are no tokens are written without their other bytes.
    bool token = true;
    for (const char c : a->Name)
      token = token && static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127 &&
              std::string_view("()<>@,;:\\\"/[]?=*").find(c) == std::string_view::npos;
    if (!token) continue;
    if (a->Value.find_first_of("\r\n") != std::string::npos) continue;
    // A value read back is UTF-8: only a valid one can come back unchanged.
    if (core::SanitizedUTF8(a->Value, ' ', true, false) != a->Value) continue;
    Check(b != nullptr);
    const std::string trimmed = a->Value;
    if (!trimmed.empty() && trimmed.front() != ' ' && trimmed.back() != ' ')
      Check(b->Value == a->Value);
  }

  auto recipients = mail::TRecipientHeader::CreateParsed(input, nullptr);
  for (int32_t i = 0; i < recipients->Recipients->Count(); ++i) {
    mail::TRecipientItem* r = recipients->Recipients->GetItem(i);
    r->SetName(r->Name);
    Check(r->Text.find_first_of("\r\n") == std::string::npos ||
          r->Text.find("=?") != std::string::npos);
  }
  auto item =
      core::MakeRef<mail::THeaderItem>("X: ", mail::THeaderValue::CreateParsed(input, nullptr));
  Check(!StartsHeaderLine(item->AsText()));
  auto text = core::MakeRef<mail::THeaderValue>(input, nullptr);
  Check(!StartsHeaderLine(core::MakeRef<mail::THeaderItem>("X: ", text)->AsText()));
  text->GetText();
  mail::THeaderTools::DecodeHeaderText(input, nullptr, nullptr);
  mail::TContentTypeHeader::CreateParsed(input, nullptr)->GetValue();
  mail::TDateHeader::CreateParsed(input, nullptr);
  mail::TPriorityHeader::CreateParsed(input, nullptr);
  return 0;
}
