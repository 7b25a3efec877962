#include "mail/MimeEncodings.h"

#include "core/Base64.h"

namespace mail {

std::string EncodeQuotedPrintable(std::string_view Text, bool QMode, bool KeepCRLF, bool LowerHex) {
  const char* digits = LowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(Text.size() + Text.size() / 2);
  for (const char c : Text) {
    const auto b = static_cast<unsigned char>(c);
    bool escape;
    if (b >= 32 && b <= 127)
      escape = c == '=' || c == '?' || (QMode && c == '_');
    else
      escape = !(KeepCRLF && (c == '\r' || c == '\n'));
    if (!escape) {
      out += (QMode && c == ' ') ? '_' : c;
      continue;
    }
    out += '=';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string EncodeHeaderWord(std::string_view Text, std::string_view Charset,
                             TMIMEEncoding Encoding) {
  std::string word = "=?";
  word += Charset.empty() ? std::string_view("utf-8") : Charset;
  word += '?';
  switch (Encoding) {
    case meBase64:
      word += "B?";
      word += core::EncodeBase64(Text);
      break;
    case meQuoted:
      word += "Q?";
      word += EncodeQuotedPrintable(Text, true);
      break;
    default:
      word += '?';
      word += Text;
      break;
  }
  word += "?=";
  return word;
}

}  // namespace mail
