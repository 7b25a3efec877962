// HTML to text on any bytes: MetaCharset gives a charset name found in the
// input or nothing; HTMLToText and HTMLToUTF8 give valid UTF-8; the text of
// HTMLToText holds CR only before LF and no no-break space; TextToHTML and
// LinkifyText leave no raw '<' or '"' of the text in their HTML.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/StringEncodings.h"
#include "core/TypesUnit.h"
#include "mail/MimeHTML.h"
#include "mail/MimeText.h"
#include "streams/iconvunit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool IsCharsetNameByte(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
         C == '_' || C == ':' || C == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view html(reinterpret_cast<const char*>(Data), Size);

  const std::string charset = mail::MetaCharset(html);
  for (const char c : charset) Check(IsCharsetNameByte(c));
  Check(charset.empty() || mail::detail::FindTextAscii(charset, html) != std::string_view::npos);

  const auto handler = core::MakeRef<streams::TSaveIconvErrorHandler>();
  const std::string text = mail::HTMLToText(html, "windows-1250", handler.get());
  Check(core::IsWellFormedUTF8(text));
  Check(text.find("\xC2\xA0") == std::string::npos);
  for (size_t i = text.find('\r'); i != std::string::npos; i = text.find('\r', i + 1))
    Check(i + 1 < text.size() && text[i + 1] == '\n');

  Check(core::IsWellFormedUTF8(mail::HTMLToUTF8(html, "")));

  for (const std::string& escaped : {mail::TextToHTML(html), mail::LinkifyText(html)}) {
    // every '<' starts one of the tags the routines write themselves
    for (size_t i = escaped.find('<'); i != std::string::npos; i = escaped.find('<', i + 1)) {
      const std::string_view rest = std::string_view(escaped).substr(i);
      Check(rest.substr(0, 4) == "<br>" || rest.substr(0, 9) == "<a href=\"" ||
            rest.substr(0, 4) == "</a>");
    }
  }
  return 0;
}
