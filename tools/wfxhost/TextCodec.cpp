/*
 * Converts text between UTF-8 and UTF-16, measures possibly unterminated buffers, and renders
 * either encoding as a quoted, escaped UTF-8 string. Everything passes through single code points:
 * a decoder reads one at a position and returns how much input it used, then an appender writes it
 * out. The two decoders treat bad input differently: the UTF-8 one returns 0 and leaves the choice
 * to its caller, while the UTF-16 one hands back a lone surrogate as a code point. No state is
 * kept between calls.
 */
#include "tools/wfxhost/TextCodec.h"

#include <cstdint>
#include <cstdio>

namespace wfxhost {
namespace {

// Decodes one well-formed UTF-8 sequence at Text[Pos]; returns its length or
// 0 when the bytes there are not one.
size_t DecodeUtf8(std::string_view Text, size_t Pos, uint32_t& CodePoint) {
  // The cast matters where char is signed: without it, bytes from 0x80 up would widen to negative
  // values and fail the lead-byte tests.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(Text[i]); };
  const uint8_t lead = byte(Pos);
  size_t length;
  uint32_t min;
  if (lead < 0x80) {
    CodePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, CodePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, CodePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, CodePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected before its missing bytes are read.
  if (Pos + length > Text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(Pos + i) & 0xC0) != 0x80) return 0;
    CodePoint = (CodePoint << 6) | (byte(Pos + i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
  // sequence must reach.
  if (CodePoint < min || CodePoint > 0x10FFFF) return 0;
  if (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) return 0;
  return length;
}

void AppendUtf8(std::string& Out, uint32_t CodePoint) {
  if (CodePoint < 0x80) {
    Out += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    Out += static_cast<char>(0xC0 | (CodePoint >> 6));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    Out += static_cast<char>(0xE0 | (CodePoint >> 12));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (CodePoint >> 18));
    Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
}

// Appends one code point in display form (inside the quotes).
void AppendDisplay(std::string& Out, uint32_t CodePoint) {
  char hex[16];
  switch (CodePoint) {
    case '\\':
      Out += "\\\\";
      return;
    case '"':
      Out += "\\\"";
      return;
    case '\n':
      Out += "\\n";
      return;
    case '\r':
      Out += "\\r";
      return;
    case '\t':
      Out += "\\t";
      return;
    default:
      break;
  }
  if (CodePoint < 0x20 || CodePoint == 0x7F) {
    snprintf(hex, sizeof(hex), "\\x%02X", CodePoint);
    Out += hex;
  } else if (CodePoint >= 0xD800 && CodePoint <= 0xDFFF) {
    // Only UTF-16 input gets here, since DecodeUtf8 refuses surrogates.
    snprintf(hex, sizeof(hex), "\\u%04X", CodePoint);
    Out += hex;
  } else {
    AppendUtf8(Out, CodePoint);
  }
}

// Decodes one code point of UTF-16 at Text[Pos]; returns the units used. An
// unpaired surrogate is returned as itself.
size_t DecodeUtf16(std::u16string_view Text, size_t Pos, uint32_t& CodePoint) {
  const uint32_t unit = Text[Pos];
  if (unit >= 0xD800 && unit <= 0xDBFF && Pos + 1 < Text.size()) {
    const uint32_t low = Text[Pos + 1];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      CodePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      return 2;
    }
  }
  CodePoint = unit;
  return 1;
}

}  // namespace

// On malformed input Out keeps the part converted before the bad sequence, so its content is
// complete only when the result is true.
bool Utf8ToUtf16(std::string_view Text, std::u16string& Out) {
  Out.clear();
  // One unit per byte is always enough, as even a four-byte sequence yields just two units.
  Out.reserve(Text.size());
  for (size_t pos = 0; pos < Text.size();) {
    uint32_t cp;
    const size_t length = DecodeUtf8(Text, pos, cp);
    if (length == 0) return false;
    pos += length;
    if (cp < 0x10000) {
      Out += static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      Out += static_cast<char16_t>(0xD800 + (cp >> 10));
      Out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t pos = 0; pos < Text.size();) {
    uint32_t cp;
    pos += DecodeUtf16(Text, pos, cp);
    // A lone surrogate has no valid UTF-8 form, so U+FFFD takes its place and the conversion
    // cannot fail.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

// The limit is tested before the character, so Text[Max] is never read and a full buffer needs no
// terminator.
size_t BoundedLength(const char* Text, size_t Max) {
  size_t n = 0;
  while (n < Max && Text[n] != '\0') ++n;
  return n;
}

size_t BoundedLength(const char16_t* Text, size_t Max) {
  size_t n = 0;
  while (n < Max && Text[n] != u'\0') ++n;
  return n;
}

std::string QuoteBytes(std::string_view Text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < Text.size();) {
    uint32_t cp;
    const size_t length = DecodeUtf8(Text, pos, cp);
    if (length == 0) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", static_cast<uint8_t>(Text[pos]));
      out += hex;
      // Skipping just one byte lets decoding resume at the next valid character: E2 82 41 prints
      // as \xE2\x82A.
      ++pos;
      continue;
    }
    AppendDisplay(out, cp);
    pos += length;
  }
  out += '"';
  return out;
}

std::string QuoteUtf16(std::u16string_view Text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < Text.size();) {
    uint32_t cp;
    pos += DecodeUtf16(Text, pos, cp);
    AppendDisplay(out, cp);
  }
  out += '"';
  return out;
}

}  // namespace wfxhost
