/*
 * Turns text values into the escaped form written in versit lines, and backslash escapes back into
 * text. EscapeValue is a thin wrapper over AppendEscapedValue, which handles the 8-bit form in one
 * table-driven pass and sends the 7-bit form through EscapeSevenBit, with quoted-printable
 * encoding first where the text needs it. The functions share no mutable state, so calls can come
 * in any order.
 */
#include "versit/VersitEscaping.h"

#include <algorithm>
#include <array>

#include "core/StringEncodings.h"
#include "mail/MimeEncodings.h"

namespace versit {

namespace {

std::string EscapeSevenBit(std::string_view Text);

char AsciiUpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

}  // namespace

std::string AsciiUpper(std::string_view S) {
  std::string out(S);
  for (char& c : out) c = AsciiUpperChar(c);
  return out;
}

std::string UnescapeValue(std::string_view Text) {
  if (Text.find('\\') == std::string_view::npos) return std::string(Text);
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c != '\\' || i + 1 == Text.size()) {
      out += c;
      continue;
    }
    // Taking both bytes at once keeps an escaped backslash from starting a second escape:
    // backslash, backslash, 'n' gives a backslash and 'n', not a line break.
    const char next = Text[++i];
    if (next == 'n' || next == 'N') {
      out += "\r\n";
    } else {
      out += next;
    }
  }
  return out;
}

bool NeedsQuotedPrintable(std::string_view Text) {
  return std::any_of(Text.begin(), Text.end(),
                     [](char c) { return uint8_t(c) >= 0x80 || c == '\n'; });
}

std::string EscapeValue(std::string_view Text, TVersitFormat Format) {
  std::string out;
  AppendEscapedValue(out, Text, Format);
  return out;
}

void AppendEscapedValue(std::string& Out, std::string_view Text, TVersitFormat Format) {
  std::string& out = Out;
  if (Format == vf8bit) {
    // Runs of bytes that stay as they are go in whole.
    static constexpr auto kSpecial = [] {
      // Indexed by unsigned byte; entries from 0x80 up stay false, so UTF-8 sequences are copied
      // unbroken.
      std::array<bool, 256> out{};
      for (int32_t c = 0; c < 32; ++c) out[c] = c != '\t';
      out[','] = out[';'] = out['\\'] = true;
      return out;
    }();
    // Text must not view Out's own buffer, which this call may move.
    out.reserve(out.size() + Text.size() + Text.size() / 8);
    size_t run = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
      const char c = Text[i];
      if (!kSpecial[uint8_t(c)]) continue;
      // For "a,b" this copies "a" at i = 1 and sets run to 2; the append after the loop adds "b".
      out.append(Text.data() + run, i - run);
      run = i + 1;
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          // Dropping CR makes a CR LF pair come out as one escaped line break.
          break;
        case ',':
        case ';':
        case '\\':
          out += '\\';
          out += c;
          break;
        default:
          out += ' ';
      }
    }
    out.append(Text.data() + run, Text.size() - run);
    return;
  }
  if (Format != vf7bit) return;
  out += NeedsQuotedPrintable(Text) ? EscapeQuotedValue(Text) : EscapeSevenBit(Text);
}

bool IsBinaryText(std::string_view Text) {
  for (const char c : Text)
    if (uint8_t(c) < 32 && c != '\t' && c != '\r' && c != '\n') return true;
  return !core::IsWellFormedUTF8(Text);
}

std::string EscapeQuotedValue(std::string_view Text) {
  return EscapeSevenBit(mail::EncodeQuotedPrintable(Text));
}

namespace {

std::string EscapeSevenBit(std::string_view Text) {
  std::string out;
  out.reserve(Text.size() + 8);
  for (const char c : Text) {
    if (c == '\\' || c == ';') {
      out += '\\';
      out += c;
    } else if (uint8_t(c) < 32 && c != '\t' && c != '\n' && c != '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string QuoteParameterValue(std::string_view Value) {
  std::string out;
  out.reserve(Value.size() + 2);
  for (const char c : Value)
    if (c != '"') out += c;
  // Tested after the quotes are gone, so a"b;c becomes "ab;c" in quotes, while an empty value
  // stays bare.
  if (out.find_first_of(":;,") != std::string::npos) return '"' + out + '"';
  return out;
}

}  // namespace versit
