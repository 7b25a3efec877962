/*
 * Wraps, pads, trims, tests, quotes and edits byte and UTF-16 text, and copies raw buffers into
 * strings. The functions share no changing state and, apart from the in-place marker cut behind
 * comment stripping, leave the caller's text as it was. Two notions of blank live side by side:
 * the private view trimmers drop values 0 to 32 and serve the fill tests and comment stripping,
 * while the blank-set functions drop just tab, LF, CR and space. Padding and repeating each run
 * through one template for both character widths.
 */
#include "core/StringEdits.h"

#include <cstring>

#include "core/Exceptions.h"
#include "core/KXStringBuilder.h"
#include "core/StringEncodings.h"

namespace core {

namespace {

// The cast matters where char is signed: bytes of 128 or more would be negative, pass the test and
// be trimmed, which would damage UTF-8 text at its ends.
bool IsTrimByte(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// The result points into S and lives no longer than its memory. For text of nothing but trim bytes
// the first loop brings b up to e, the second does not run, and the view is empty.
std::string_view TrimView(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && IsTrimByte(S[b])) ++b;
  while (e > b && IsTrimByte(S[e - 1])) --e;
  return S.substr(b, e - b);
}

// Same threshold as TrimView, so a no-break space (160) stays. char16_t is unsigned and needs no
// cast.
std::u16string_view TrimViewW(std::u16string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= 32) ++b;
  while (e > b && S[e - 1] <= 32) --e;
  return S.substr(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Wrapping and filling

int64_t QPSafeCut(std::string_view S, int64_t Position) {
  const int64_t len = static_cast<int64_t>(S.size());
  const int64_t n = len < Position ? len : Position;
  // A cut after CR could part it from its LF, and one after '=' would split an escape, so both
  // step back by one.
  if (n >= 2 && (S[n - 1] == '\r' || S[n - 1] == '=')) return n - 1;
  // One hex digit after '=' steps back by two: for "ab=41" and Position 4 the last byte is '4'
  // with '=' before it, so the result is 2 and the line ends after "ab".
  if (n >= 3 && S[n - 2] == '=') return n - 2;
  return n;
}

// Walks Text with the 1-based start p, and each turn picks a segment length by the flags;
// psUTF8Safe wins if psQuotedPrintable is set too. "abcde" with Width 2, Prefix "<" and Suffix ">"
// gives "<ab><cd><e>", or "<ab><cd>e" with psLastUnwrapped.
std::string PadString(std::string_view Text, std::string_view Prefix, std::string_view Suffix,
                      int64_t Width, uint32_t Flags, bool /*Unused*/) {
  if (Text.empty()) return {};
  StringBuilder builder;
  const int64_t len = static_cast<int64_t>(Text.size());
  if (Width > len) Width = len + 1;  // the same segments, and no overflow below
  int64_t p = 1;
  while (p <= len) {
    bool wrapped = true;
    int64_t seg_len;
    const int64_t last_wanted = p + Width - 1;
    if (Flags & psUTF8Safe) {
      const int64_t position = last_wanted > len ? len : last_wanted;
      const int64_t end = position < 1 ? 0 : UTF8SafeEnd(Text, static_cast<int>(position));
      seg_len = end - p + 1;
    } else if (Flags & psQuotedPrintable) {
      // An LF within the width ends the segment early, and the segment goes out without Prefix and
      // Suffix because it already has its own line end.
      int64_t lf = 0;
      for (int64_t k = p; k <= last_wanted && k <= len; ++k)
        if (Text[k - 1] == '\n') {
          lf = k;
          break;
        }
      if (lf != 0) {
        seg_len = lf - p + 1;
        wrapped = false;
      } else {
        // QPSafeCut looks at the whole Text, so it can step back to before p. With "ab=41" and
        // Width 2 the second turn has p 3 and gets 2, a length of 0; the rest, "=41", is then
        // written in one piece and unwrapped.
        seg_len = QPSafeCut(Text, last_wanted) - p + 1;
        if (seg_len <= 0) {
          seg_len = len - p + 1;
          wrapped = false;
        }
      }
    } else {
      seg_len = Width < len - p + 1 ? Width : len - p + 1;
    }
    // Without this check p would stop advancing, and a negative length would turn into a huge one
    // in substr.
    if (seg_len <= 0) throw Exception("Crittical exception in PadString");
    const std::string_view segment = Text.substr(p - 1, seg_len);
    const bool last = p + seg_len > len;
    if (!wrapped || ((Flags & psLastUnwrapped) && last)) {
      builder.Append(segment);
    } else {
      builder.Append(Prefix).Append(segment).Append(Suffix);
    }
    p += seg_len;
  }
  return builder.ToString();
}

namespace {
// Left puts the fill before the text: "abc" to width 5 with '0' gives "00abc", otherwise "abc00".
// Truncate keeps the start of the text in both directions, and a negative Width then gives an
// empty result.
template <class S, class C>
S PadImpl(std::basic_string_view<C> Text, int32_t Width, C PadChar, bool Truncate, bool Left) {
  const int64_t len = static_cast<int64_t>(Text.size());
  if (Width <= len) {
    if (Truncate && Width < len) return S(Text.substr(0, Width < 0 ? 0 : Width));
    return S(Text);
  }
  S out;
  out.reserve(static_cast<size_t>(Width));
  if (!Left) out.append(Text);
  out.append(static_cast<size_t>(Width - len), PadChar);
  if (Left) out.append(Text);
  return out;
}
}  // namespace

std::string PadLeft(std::string_view S, int32_t Width, char PadChar, bool Truncate) {
  return PadImpl<std::string, char>(S, Width, PadChar, Truncate, true);
}
std::string PadRight(std::string_view S, int32_t Width, char PadChar, bool Truncate) {
  return PadImpl<std::string, char>(S, Width, PadChar, Truncate, false);
}
std::u16string PadLeftW(std::u16string_view S, int32_t Width, char16_t PadChar, bool Truncate) {
  return PadImpl<std::u16string, char16_t>(S, Width, PadChar, Truncate, true);
}
std::u16string PadRightW(std::u16string_view S, int32_t Width, char16_t PadChar, bool Truncate) {
  return PadImpl<std::u16string, char16_t>(S, Width, PadChar, Truncate, false);
}

std::u16string StringOfWideChar(char16_t Ch, int32_t Count) {
  // The test also keeps a negative Count from becoming a huge size_t.
  return Count > 0 ? std::u16string(static_cast<size_t>(Count), Ch) : std::u16string();
}

namespace {
template <class S, class V>
S RepeatImpl(int32_t Count, V Text) {
  if (Count <= 0 || Text.empty()) return {};
  // A single character can use the fill constructor instead of appending in a loop.
  if (Text.size() == 1) return S(static_cast<size_t>(Count), Text[0]);
  S out;
  out.reserve(Text.size() * static_cast<size_t>(Count));
  for (int32_t k = 0; k < Count; ++k) out.append(Text);
  return out;
}
}  // namespace

std::string RepeatStr(int32_t Count, std::string_view S) {
  return RepeatImpl<std::string>(Count, S);
}
std::u16string RepeatStrW(int32_t Count, std::u16string_view S) {
  return RepeatImpl<std::u16string>(Count, S);
}

// ---------------------------------------------------------------------------
// Trimming and tests

std::string TrimSet(std::string_view S, const TSetOfAnsiChar& CharSet) {
  size_t b = 0, e = S.size();
  while (b < e && CharSet.Contains(S[b])) ++b;
  while (e > b && CharSet.Contains(S[e - 1])) --e;
  return std::string(S.substr(b, e - b));
}

std::string TrimRightSet(std::string_view S, const TSetOfAnsiChar& CharSet) {
  size_t e = S.size();
  while (e > 0 && CharSet.Contains(S[e - 1])) --e;
  return std::string(S.substr(0, e));
}

// Other control bytes, such as form feed or zero, stay here, although TrimFast removes them.
std::string TrimBlanks(std::string_view S) {
  return TrimSet(S, BlankChars);
}
std::string TrimRightBlanks(std::string_view S) {
  return TrimRightSet(S, BlankChars);
}

std::string TrimFast(std::string S) {
  // Looking at the two end bytes is enough: if neither is a trim byte, trimming changes nothing
  // and S is handed back.
  if (S.empty() || (!IsTrimByte(S.front()) && !IsTrimByte(S.back()))) return S;
  return std::string(TrimView(S));
}

bool NeedsTrim(std::string_view S) {
  return !S.empty() && (IsTrimByte(S.front()) || IsTrimByte(S.back()));
}

bool AllInSet(std::string_view S, const TSetOfAnsiChar& CharSet) {
  if (S.empty()) return false;
  for (char c : S)
    if (!CharSet.Contains(c)) return false;
  return true;
}

bool IsBlank(std::string_view S) {
  return AllInSet(S, BlankChars);
}

bool AllFilled(std::span<const std::string> Items) {
  for (const std::string& item : Items)
    if (TrimView(item).empty()) return false;
  return true;
}

bool AllFilledW(std::span<const std::u16string> Items) {
  for (const std::u16string& item : Items)
    if (TrimViewW(item).empty()) return false;
  return true;
}

bool AnyFilledW(std::span<const std::u16string> Items) {
  for (const std::u16string& item : Items)
    if (!TrimViewW(item).empty()) return true;
  return false;
}

namespace {
// The unsigned type keeps high bytes out of the "below 32" test: as a signed char, 0xC3 would be
// -61 and count as a control byte. Tab, CR and LF count as below; 127 belongs to neither kind.
template <class C>
bool IsSpecial(C c, TModeAscii Mode) {
  const auto v = static_cast<std::make_unsigned_t<C>>(c);
  switch (Mode) {
    case maAbove:
      return v >= 128;
    case maBelow:
      return v < 32;
    case maBoth:
      return v >= 128 || v < 32;
    default:
      return false;
  }
}
}  // namespace

bool HasSpecialChars(std::string_view S, TModeAscii Mode) {
  for (char c : S)
    if (IsSpecial(c, Mode)) return true;
  return false;
}

// Stops at the first zero byte, whereas HasSpecialChars goes by length and counts a zero byte as
// below 32.
bool HasSpecialCharsP(const char* P, TModeAscii Mode) {
  if (P == nullptr) return false;
  for (; *P != 0; ++P)
    if (IsSpecial(*P, Mode)) return true;
  return false;
}

bool HasSpecialCharsW(std::u16string_view W, TModeAscii Mode) {
  for (char16_t c : W)
    if (IsSpecial(c, Mode)) return true;
  return false;
}

bool IsEmptyOrSemicolon(std::string_view S) {
  return S.empty() || S == ";";
}

// Takes off one line end at most: "a\n\n" becomes "a\n", and a final CR without LF stays.
std::string StripTrailingEOL(std::string_view S) {
  if (!S.empty() && S.back() == '\n') {
    S.remove_suffix(1);
    if (!S.empty() && S.back() == '\r') S.remove_suffix(1);
  }
  return std::string(S);
}

std::string RemoveCR(std::string_view S, bool /*Flag*/) {
  std::string out;
  out.reserve(S.size());
  for (char c : S)
    if (c != '\r') out.push_back(c);
  return out;
}

// With "#", "a ## b # c" first becomes "a # b # c"; the search goes on behind the kept '#', finds
// the next one followed by a space, and leaves "a # b".
void CutAtMarker(std::string& S, std::string_view Marker) {
  if (Marker.empty()) return;
  size_t from = 0;
  for (;;) {
    const size_t k = S.find(Marker, from);
    if (k == std::string::npos) return;
    const size_t after = k + Marker.size();
    if (after < S.size() && S[after] == Marker[0]) {
      S.erase(k, Marker.size());
      // Starting one past k keeps the surviving marker from being found again and taken for a cut.
      from = k + 1;
      continue;
    }
    // The view points into S, so a separate string is built before S is assigned.
    S = std::string(TrimView(std::string_view(S).substr(0, k)));
    return;
  }
}

std::string StripComments(std::string_view Line, uint32_t Flags) {
  std::string result(Line);
  if (!(Flags & scKeepSlashSlash)) {
    if (result.find("// ") != std::string::npos)
      CutAtMarker(result, "// ");
    else if (result == "//")
      result.clear();
  }
  if (!(Flags & scKeepHash) && result.find('#') != std::string::npos) CutAtMarker(result, "#");
  if (!(Flags & scKeepSlashStar)) {
    const size_t open = result.find("/*");
    if (open != std::string::npos) {
      const size_t close = result.find("*/", open + 2);
      result.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
      result = std::string(TrimView(result));
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Quoting and small edits

std::string Unquote(std::string_view S) {
  // The size test keeps a lone quote from serving as both opening and closing. Doubled quotes
  // inside stay doubled, so this does not fully undo QuoteDoubled.
  if (S.size() > 1 && S.front() == '"' && S.back() == '"')
    return std::string(S.substr(1, S.size() - 2));
  return std::string(S);
}

// The closing quote is optional but the opening one is not: "\"abc" gives "abc", while "abc\""
// comes back unchanged.
std::string UnquoteLoose(std::string_view S) {
  if (S.empty() || S.front() != '"') return std::string(S);
  S.remove_prefix(1);
  if (!S.empty() && S.back() == '"') S.remove_suffix(1);
  return std::string(S);
}

std::string QuoteDoubled(std::string_view S) {
  std::string out;
  out.reserve(S.size() + 2);
  out.push_back('"');
  for (char c : S) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

std::u16string QuoteSingleW(std::u16string_view W) {
  if (W.empty()) return {};
  std::u16string out;
  out.reserve(W.size() + 2);
  out.push_back(u'\'');
  out.append(W);
  out.push_back(u'\'');
  return out;
}

std::string EnsureAngleBrackets(std::string_view S) {
  // A text with one bracket still gets both, so "<a" becomes "<<a>".
  if (S.size() >= 2 && S.front() == '<' && S.back() == '>') return std::string(S);
  std::string out;
  out.reserve(S.size() + 2);
  out.push_back('<');
  out.append(S);
  out.push_back('>');
  return out;
}

// Escape itself is escaped only if CharSet holds it, so a caller who wants to reverse the result
// must include it.
std::string EscapeCharSet(std::string_view S, const TSetOfAnsiChar& CharSet, char Escape) {
  std::string out;
  out.reserve(S.size());
  for (char c : S) {
    if (CharSet.Contains(c)) out.push_back(Escape);
    out.push_back(c);
  }
  return out;
}

std::string FilterCharSet(std::string_view S, const TSetOfAnsiChar& CharSet) {
  std::string out;
  for (char c : S)
    if (CharSet.Contains(c)) out.push_back(c);
  return out;
}

// Works by bytes and keeps the length: a two-byte UTF-8 character becomes two stars, and a tab
// becomes one.
std::string MaskNonSpaces(std::string_view S) {
  std::string out(S);
  for (char& c : out)
    if (c != ' ') c = '*';
  return out;
}

std::string BackslashToSlash(std::string_view S) {
  std::string out(S);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string IncludeTrailingSlash(std::string_view S) {
  std::string out(S);
  // An empty path stays empty, as adding '/' would turn it into the root.
  if (!out.empty() && out.back() != '/' && out.back() != ':') out.push_back('/');
  return out;
}

std::u16string IncludeTrailingBackslashW(std::u16string_view W) {
  std::u16string out(W);
  if (!out.empty() && out.back() != u':' && out.back() != u'\\') out.push_back(u'\\');
  return out;
}

char LastChar(std::string_view S) {
  return S.empty() ? '\0' : S.back();
}
char FirstChar(std::string_view S) {
  return S.empty() ? '\0' : S.front();
}
char16_t LastWideChar(std::u16string_view W) {
  return W.empty() ? u'\0' : W.back();
}
char FirstCharW(std::u16string_view W) {
  // Keeps the low 8 bits, so U+0141 comes back as 'A' (0x41).
  return W.empty() ? '\0' : static_cast<char>(static_cast<uint8_t>(W.front()));
}

// ---------------------------------------------------------------------------
// Buffers and short strings

std::string BufToStr(const void* Buf, int32_t Len) {
  if (Len <= 0 || Buf == nullptr) return {};
  // Built by length, so zero bytes inside the buffer are kept, unlike in PCharToStr.
  return std::string(static_cast<const char*>(Buf), static_cast<size_t>(Len));
}

std::string PCharToStr(const char* Text) {
  // Constructing std::string from a null pointer is undefined, hence the test.
  return Text == nullptr ? std::string() : Text;
}

ShortString BufToShortStr(const void* Buf, uint8_t Len) {
  if (Buf == nullptr) return {};
  return ShortString(std::string_view(static_cast<const char*>(Buf), Len));
}

// The bytes follow the machine's byte order: 1 is stored as 01 00 00 00 on a little-endian one.
// ShortStr4ToInt32 restores the value on a machine of the same order.
ShortString Int32ToShortStr4(int32_t Value) {
  char bytes[4];
  std::memcpy(bytes, &Value, 4);
  return ShortString(std::string_view(bytes, 4));
}

int32_t ShortStr4ToInt32(const ShortString& SS) {
  // A stored 0 gives the same result as a wrong length, so callers who must tell them apart check
  // Len themselves.
  if (SS.Len != 4) return 0;
  int32_t v;
  std::memcpy(&v, SS.Data, 4);
  return v;
}

}  // namespace core
