/*
 * Turns MIME bodies and header text into their encoded forms and back, with byte classes and digit
 * values looked up in tables built at compile time. Both quoted-printable forms share one encoder
 * and one decoder; a flag picks the table or the underscore rule. Header decoding walks the text
 * word by word and holds back the bytes of neighbouring words until their charset changes or other
 * text follows, then converts them in one go. Header encoding measures each candidate word before
 * building it, so the measuring and the encoding must agree on every byte.
 */
#include "mail/MimeEncodings.h"

#include <cstdint>
#include <cstring>

#include "core/Base64.h"
#include "core/StringEncodings.h"
#include "core/StringTokens.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeText.h"
#include "streams/iconvunit.h"

namespace mail {

using detail::HasHighByte;
using detail::SameTextAscii;

namespace {

// What EncodeQuotedPrintable does with a byte.
enum : uint8_t {
  kEscape = 0,   // '=' and two digits
  kCopy = 1,     // the byte itself
  kLineEnd = 2,  // CR or LF: copied with KeepCRLF, else escaped
  kBlank = 3,    // a blank: '_' in QMode
};

// Holds one class per byte value for each form, so the encoder chooses a table once and then needs
// a single lookup per byte.
struct TQuotedPrintableClasses {
  uint8_t Plain[256];
  uint8_t Q[256];
};

constexpr TQuotedPrintableClasses MakeQuotedPrintableClasses() {
  TQuotedPrintableClasses t{};
  for (int b = 0; b < 256; ++b) {
    const bool letter_or_digit =
        (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    t.Plain[b] = b >= 32 && b <= 126 && b != '=' && b != '?' ? kCopy : kEscape;
    t.Q[b] = letter_or_digit || b == '!' || b == '*' || b == '+' || b == '-' || b == '/' ? kCopy
                                                                                         : kEscape;
  }
  // These assignments must follow the loop, which has classed CR, LF and the blank of the Q table
  // as kEscape.
  t.Plain['\r'] = t.Plain['\n'] = t.Q['\r'] = t.Q['\n'] = kLineEnd;
  t.Q[' '] = kBlank;
  return t;
}

constexpr TQuotedPrintableClasses kQPClasses = MakeQuotedPrintableClasses();

// The value of a hexadecimal digit, -1 for any other byte.
constexpr struct THexValues {
  int8_t V[256];
  // Zero is a valid digit value, so the zeros from V() are first overwritten by -1 and only then
  // the real digits are filled in.
  constexpr THexValues() : V() {
    for (int b = 0; b < 256; ++b) V[b] = -1;
    for (int d = 0; d < 10; ++d) V['0' + d] = int8_t(d);
    for (int d = 0; d < 6; ++d) V['a' + d] = V['A' + d] = int8_t(10 + d);
  }
} kHexValues;

inline int HexValue(char C) {
  // Without the cast, a byte of 128 or more would become a negative index where char is signed.
  return kHexValues.V[static_cast<unsigned char>(C)];
}

// Decodes Text into Out (see DecodeQuotedPrintable); true when Text ended
// inside a soft line break that had not reached its line end yet (the
// escape, maybe followed by blanks, at the very end).
bool DecodeQuotedPrintableInto(std::string_view Text, bool QMode, char Escape, std::string& Out) {
  const char* p = Text.data();
  const char* const end = p + Text.size();
  while (p < end) {
    // The run of plain bytes up to the next escape goes in one piece.
    const char* stop;
    if (QMode) {
      stop = p;
      while (stop < end && *stop != Escape && *stop != '_') ++stop;
    } else {
      stop = static_cast<const char*>(std::memchr(p, Escape, size_t(end - p)));
      if (stop == nullptr) stop = end;
    }
    Out.append(p, size_t(stop - p));
    p = stop;
    if (p == end) break;
    // Without QMode the run stops only at Escape, so an ordinary '_' never gets here and stays in
    // the copied text.
    if (*p == '_') {
      Out += ' ';
      ++p;
      continue;
    }
    // An escape.
    if (end - p >= 3) {
      // For "=41" hi is 4 and lo is 1, which gives byte 0x41, "A".
      const int hi = HexValue(p[1]), lo = HexValue(p[2]);
      if (hi >= 0 && lo >= 0) {
        Out += char(hi << 4 | lo);
        p += 3;
        continue;
      }
    }
    // q looks ahead while p stays on the escape, so if no line end follows, the blanks are still
    // there to be read as text.
    const char* q = p + 1;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q == end) return true;
    if (*q == '\n') {
      p = q + 1;
    } else if (*q == '\r') {
      p = q + 1 < end && q[1] == '\n' ? q + 2 : q + 1;
    } else {
      // Only the escape is consumed: for "=ZZ" this writes "=", and the next round copies "ZZ" as
      // plain bytes.
      Out += *p;  // not an escape after all
      ++p;
    }
  }
  return false;
}

// The length of the UTF-8 character at S[I]: its lead byte and the
// continuation bytes that follow it as the lead byte says; 1 for a byte that
// starts no complete sequence.
size_t UTF8CharLength(std::string_view S, size_t I) {
  // The bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot lead a sequence and keep n at 1. The lead 0xE2
  // of E2 82 AC gives 3, but if the text ends after 82 the result is 1, so a caller always
  // advances and never reads past the end.
  const auto lead = static_cast<unsigned char>(S[I]);
  size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    n = 4;
  if (I + n > S.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(S[I + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// The payload length of Count bytes of Text from From in an encoded word.
size_t PayloadLength(std::string_view Text, size_t From, size_t Count, TMIMEEncoding Encoding) {
  // Base64 writes four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3
  // * 4 = 8.
  if (Encoding == meBase64) return (Count + 2) / 3 * 4;
  size_t n = 0;
  for (size_t i = From; i < From + Count; ++i) {
    // This has to match EncodeQuotedPrintable in QMode without KeepCRLF, where line ends are
    // escaped too. The two bytes C3 A9 therefore count as 6.
    const uint8_t kind = kQPClasses.Q[static_cast<unsigned char>(Text[i])];
    n += kind == kCopy || kind == kBlank ? 1 : 3;
  }
  return n;
}

// Text as UTF-8 encoded words of at most 75 characters, cut at character
// boundaries, joined by CR LF and a blank.
std::string EncodeSplitHeaderWords(std::string_view Text, std::string_view Charset,
                                   TMIMEEncoding Encoding) {
  constexpr size_t kMaxWord = 75;
  const std::string_view name = Charset.empty() ? std::string_view("utf-8") : Charset;
  const size_t overhead = name.size() + 7;  // "=?" name "?" letter "?" ... "?="
  // For "utf-8" the overhead is 12 and the room 63, so Base64 takes up to 45 bytes (60
  // characters). A very long charset name gives 0 instead of wrapping round, and each word then
  // holds one character.
  const size_t room = kMaxWord > overhead ? kMaxWord - overhead : 0;
  std::string out;
  size_t start = 0;
  while (start < Text.size()) {
    size_t count = 0;
    while (start + count < Text.size()) {
      const size_t next = UTF8CharLength(Text, start + count);
      // The test on count lets the first character in even when it exceeds the room; otherwise the
      // word would stay empty and the outer loop would never end.
      if (count > 0 && PayloadLength(Text, start, count + next, Encoding) > room) break;
      count += next;
    }
    if (!out.empty()) out += "\r\n ";
    out += EncodeHeaderWord(Text.substr(start, count), Charset, Encoding);
    start += count;
  }
  return out;
}

bool IsUTF8Charset(std::string_view Charset) {
  return Charset.empty() || NormalizeCharsetName(Charset) == "utf8";
}

// An empty S counts as blank too, so two words with nothing between them are treated as adjacent.
bool IsLinearWhiteSpace(std::string_view S) {
  for (const char c : S)
    if (!detail::IsBlankByte(c)) return false;
  return true;
}

// The decoded bytes of adjacent encoded words in one charset, converted as
// DecodeHeaderWords says.
std::string ConvertWordRun(std::string_view Charset, const std::string& Bytes, TDecodeMode Mode,
                           streams::IIconvErrorHandler* Handler) {
  if (Charset.empty() || Mode == dmNone) return Bytes;
  std::string text = streams::ConvertCharset(Charset, "utf-8//ignore", Bytes, Handler);
  if (Mode == dmWideString) text = core::FromWideString(core::ToWideString(text, false), false);
  return text;
}

}  // namespace

std::string EncodeQuotedPrintable(std::string_view Text, bool QMode, bool KeepCRLF, bool LowerHex) {
  const char* digits = LowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  const uint8_t* classes = QMode ? kQPClasses.Q : kQPClasses.Plain;
  // At most three bytes per byte, written through a pointer.
  std::string out(Text.size() * 3, '\0');
  char* o = out.data();
  for (const char c : Text) {
    const auto b = static_cast<unsigned char>(c);
    // Inside the switch, continue goes on to the next byte of Text, while break leads to the
    // escape code below.
    switch (classes[b]) {
      case kCopy:
        *o++ = c;
        continue;
      case kBlank:
        *o++ = '_';
        continue;
      case kLineEnd:
        if (KeepCRLF) {
          *o++ = c;
          continue;
        }
        break;
      default:
        break;
    }
    o[0] = '=';
    o[1] = digits[b >> 4];
    o[2] = digits[b & 15];
    o += 3;
  }
  // Cuts off the unused part of the worst-case buffer: "a=b" reserves 9 bytes and fills 5,
  // "a=3Db".
  out.resize(size_t(o - out.data()));
  return out;
}

std::string DecodeQuotedPrintable(std::string_view Text, bool QMode, bool AddCRLF, char Escape) {
  std::string out;
  out.reserve(Text.size() + 2);
  const bool open_break = DecodeQuotedPrintableInto(Text, QMode, Escape, out);
  // The CR LF of AddCRLF ends a soft line break left open at the end.
  if (AddCRLF && !open_break) out += "\r\n";
  return out;
}

std::string DecodeTransferEncoding(TMIMEEncoding Encoding, std::string_view Text) {
  switch (Encoding) {
    case meBase64:
      return core::DecodeBase64(Text, false);
    case meUuencode:
      return core::DecodeBase64(Text, true);
    case meQuoted:
      // QMode is off because '_' is an ordinary character in a body and must not become a blank.
      return DecodeQuotedPrintable(Text, false, true, '=');
    case me7bit:
    case me8bit:
      break;
  }
  std::string out;
  out.reserve(Text.size() + 2);
  out.append(Text);
  out += "\r\n";
  return out;
}

std::string EncodeTransferEncoding(TMIMEEncoding Encoding, std::string_view Text) {
  switch (Encoding) {
    case meBase64:
      return core::EncodeBase64(Text);
    case meQuoted:
      return EncodeQuotedPrintable(Text);
    default:
      return std::string(Text);
  }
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

std::string EncodeHeaderIfNeeded(std::string_view Text, std::string_view Charset,
                                 TMIMEEncoding Encoding) {
  if (!HasHighByte(Text)) return std::string(Text);
  if ((Encoding == meBase64 || Encoding == meQuoted) && IsUTF8Charset(Charset))
    return EncodeSplitHeaderWords(Text, Charset, Encoding);
  return EncodeHeaderWord(Text, Charset, Encoding);
}

int HasEncodedWord(std::string_view Text) {
  const size_t p = Text.find("=?");
  // The added 1 keeps a match at the very start apart from the 0 that means no match.
  return p == std::string_view::npos ? 0 : int(p + 1);
}

std::string DecodeHeaderWords(std::string_view Text, TDecodeMode Mode, bool ConvertPlain,
                              std::string_view DefaultCharset,
                              streams::IIconvErrorHandler* Handler) {
  std::string_view rest = detail::TrimRightBlanksView(Text);
  std::string result;
  if (rest.empty()) return result;
  result.reserve(rest.size());
  // The adjacent words decoded so far, waiting for their one conversion.
  std::string run_charset, run_bytes;
  // A separate flag is needed because a word may have an empty charset and an empty payload, so
  // the strings alone cannot show that a run is open.
  bool in_run = false;
  const auto end_run = [&] {
    if (!in_run) return;
    result += ConvertWordRun(run_charset, run_bytes, Mode, Handler);
    in_run = false;
  };
  bool plain_rest = false;  // the loop ended at text without "=?"
  for (;;) {
    const size_t start = rest.find("=?");
    if (start == std::string_view::npos) {
      plain_rest = true;
      break;
    }
    // The search starts after "=?" so that its own question mark is not found again. In
    // "=?utf-8?Q?a?=" q1, q2 and q3 are 7, 9 and 11, and the "=" at 12 closes the word.
    const size_t q1 = rest.find('?', start + 2);
    const size_t q2 = q1 == std::string_view::npos ? q1 : rest.find('?', q1 + 1);
    const size_t q3 = q2 == std::string_view::npos ? q2 : rest.find('?', q2 + 1);
    // Nothing has been taken from rest yet, so the text before the incomplete word is kept along
    // with it.
    if (q3 == std::string_view::npos || q3 + 1 >= rest.size() || rest[q3 + 1] != '=') break;
    const std::string_view prefix = rest.substr(0, start);
    std::string_view charset = rest.substr(start + 2, q1 - start - 2);
    charset = charset.substr(0, charset.find('*'));  // an RFC 2231 language suffix
    const std::string_view letter = rest.substr(q1 + 1, q2 - q1 - 1);
    const std::string_view payload = rest.substr(q2 + 1, q3 - q2 - 1);
    // Only the view moves; prefix, charset and payload still point into the caller's text and stay
    // valid.
    rest.remove_prefix(q3 + 2);
    std::string bytes;
    if (letter.size() == 1 && (letter[0] == 'B' || letter[0] == 'b'))
      bytes = core::DecodeBase64(payload, false);
    else if (letter.size() == 1 && (letter[0] == 'Q' || letter[0] == 'q'))
      bytes = DecodeQuotedPrintable(payload, true, false, '=');
    else
      bytes.assign(payload);
    if (in_run && IsLinearWhiteSpace(prefix)) {
      if (SameTextAscii(charset, run_charset)) {
        run_bytes += bytes;
        continue;
      }
      // The charset changed, so the earlier bytes are converted under their own name; the blank
      // gap is still dropped.
      end_run();
    } else {
      // The pending run comes before prefix in the text, so it must be written first.
      end_run();
      result += prefix;
    }
    run_charset.assign(charset);
    run_bytes = std::move(bytes);
    in_run = true;
  }
  // A run still open when the loop ends has to be written before the remaining text.
  end_run();
  if (plain_rest && ConvertPlain && HasHighByte(rest))
    result += streams::ConvertCharset(DefaultCharset.empty() ? "utf-8" : DefaultCharset,
                                      "utf-8//ignore", rest);
  else
    result += rest;
  if (Mode == dmUTF8) core::SanitizeUTF8(result, ' ', false, false);
  return result;
}

bool IsUUEncodeBegin(std::string_view Line, std::string& FileName) {
  FileName.clear();
  // More than 10 bytes guarantees that the four bytes from offset 6 exist and that at least one
  // follows them. In "begin 644 a.txt" they are "644 " and the name starts at offset 10.
  if (Line.size() <= 10 || !detail::StartsTextAscii("begin ", Line)) return false;
  const std::string_view mode = Line.substr(6, 4);
  for (size_t i = 0; i < 3; ++i)
    if (mode[i] < '0' || mode[i] > '7') return false;
  if (mode[3] != ' ') return false;
  std::string_view name = detail::TrimView(Line.substr(10));
  name = name.substr(0, name.find(' '));
  if (name.empty()) return false;
  FileName.assign(name);
  return true;
}

std::string GetFileCharset(const std::string& FileName) {
  std::string charset = GetHeaderParameterUnescaped(
      "charset", GetFileHeaderValue(FileName, "Content-Type: "), ';', false, true, '"');
  if (!charset.empty()) return charset;
  const std::string subject = GetFileHeaderValue(FileName, "Subject: ");
  // Without this test, a plain subject containing a question mark would yield some of its own text
  // as a charset.
  if (subject.find("=?") == std::string::npos) return std::string();
  return core::GetToken(subject, 1, '?');
}

std::string NormalizeCharsetName(std::string_view Name) {
  std::string out;
  out.reserve(Name.size());
  for (const char c : Name)
    if (c != '-' && c != '_' && c != ' ') out += detail::AsciiLower(c);
  return out;
}

bool IsKnownCharset(std::string_view NormalizedName) {
  for (const std::string_view exact : {"usascii", "ibm852", "xunknown"})
    if (NormalizedName == exact) return true;
  // substr stops at the end of a short name, so "ut" simply differs from "utf", while "iso88592"
  // matches "iso8859".
  for (const std::string_view prefix : {"iso8859", "windows", "utf", "ucs", "cp125", "iso10646"})
    if (NormalizedName.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace mail
