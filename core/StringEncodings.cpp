#include "core/StringEncodings.h"

#include <glib.h>

#include <cstring>

namespace core {

namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;
// Returned by DecodeMulti for a well-formed prefix cut off by the end.
constexpr uint32_t kTruncated = 0xFFFFFFFF;

inline bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Decodes the sequence at p, whose first byte is 80 or above, and moves p past
// it. A malformed sequence gives U+FFFD and consumes its maximal well-formed
// prefix (at least one byte); a well-formed prefix that reaches end gives
// kTruncated with p at end.
inline uint32_t DecodeMulti(const uint8_t*& p, const uint8_t* end) {
  const uint32_t b0 = p[0];
  if (b0 < 0xC2 || b0 > 0xF4) {
    ++p;
    return kReplacementChar;
  }
  if (b0 < 0xE0) {
    if (end - p < 2) return p = end, kTruncated;
    const uint8_t b1 = p[1];
    if (!IsContinuation(b1)) return ++p, kReplacementChar;
    p += 2;
    return ((b0 & 0x1F) << 6) | (b1 & 0x3F);
  }
  // The second byte's range depends on the lead byte (no overlongs, no
  // surrogates, nothing above U+10FFFF).
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0)
    lo = 0xA0;
  else if (b0 == 0xED)
    hi = 0x9F;
  else if (b0 == 0xF0)
    lo = 0x90;
  else if (b0 == 0xF4)
    hi = 0x8F;
  if (end - p < 2) return p = end, kTruncated;
  const uint8_t b1 = p[1];
  if (b1 < lo || b1 > hi) return ++p, kReplacementChar;
  if (end - p < 3) return p = end, kTruncated;
  const uint8_t b2 = p[2];
  if (!IsContinuation(b2)) return p += 2, kReplacementChar;
  if (b0 < 0xF0) {
    p += 3;
    return ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
  }
  if (end - p < 4) return p = end, kTruncated;
  const uint8_t b3 = p[3];
  if (!IsContinuation(b3)) return p += 3, kReplacementChar;
  p += 4;
  return ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
}

// The length of the well-formed sequence at p (1 to 4, NUL counting as one),
// or 0 when none starts there within end.
inline size_t WellFormedLength(const uint8_t* p, const uint8_t* end) {
  if (p[0] < 0x80) return 1;
  const uint8_t* q = p;
  const uint32_t cp = DecodeMulti(q, end);
  if (cp == kTruncated) return 0;
  // DecodeMulti gives U+FFFD for malformed input; a real U+FFFD is EF BF BD.
  if (cp == kReplacementChar && !(q - p == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD))
    return 0;
  return static_cast<size_t>(q - p);
}

inline bool AllAscii8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ull) == 0;
}

template <bool kDropTruncated>
std::u16string DecodeToUTF16(std::string_view S) {
  // At most one unit per byte: a four-byte sequence gives two.
  std::u16string result(S.size(), u'\0');
  char16_t* out = result.data();
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  const uint8_t* const end = p + S.size();
  while (p < end) {
    while (end - p >= 8 && AllAscii8(p)) {
      for (int i = 0; i < 8; ++i) out[i] = p[i];
      p += 8;
      out += 8;
    }
    if (p == end) break;
    const uint8_t b0 = *p;
    if (b0 < 0x80) {
      *out++ = b0;
      ++p;
      continue;
    }
    // The common well-formed two- and three-byte forms first.
    if (b0 >= 0xC2 && b0 < 0xE0 && end - p >= 2 && IsContinuation(p[1])) {
      *out++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
      continue;
    }
    if (b0 > 0xE0 && b0 < 0xF0 && b0 != 0xED && end - p >= 3 && IsContinuation(p[1]) &&
        IsContinuation(p[2])) {
      *out++ = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
      continue;
    }
    uint32_t cp = DecodeMulti(p, end);
    if (cp == kTruncated) {
      if (!kDropTruncated) *out++ = static_cast<char16_t>(kReplacementChar);
      break;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

using TCaseMapper = gchar* (*)(const gchar*, gssize);

std::string MapCase(std::string_view S, TCaseMapper Mapper) {
  std::string result;
  result.reserve(S.size());
  const auto* begin = reinterpret_cast<const uint8_t*>(S.data());
  const uint8_t* const end = begin + S.size();
  const uint8_t* p = begin;
  while (p < end) {
    const size_t first = *p != 0 ? WellFormedLength(p, end) : 0;
    if (first == 0) {
      // A zero byte or a byte that starts no well-formed sequence: kept as is.
      result.push_back(static_cast<char>(*p++));
      continue;
    }
    const uint8_t* run_end = p + first;
    while (run_end < end && *run_end != 0) {
      const size_t n = WellFormedLength(run_end, end);
      if (n == 0) break;
      run_end += n;
    }
    // The run is well-formed and holds no zero byte, so the mapper reads
    // exactly the run and its result is zero-terminated with no zero inside.
    gchar* mapped = Mapper(reinterpret_cast<const gchar*>(p), run_end - p);
    result.append(mapped, std::strlen(mapped));
    g_free(mapped);
    p = run_end;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16

std::u16string UTF8ToUTF16(std::string_view S) {
  return DecodeToUTF16<true>(S);
}

std::string UTF16ToUTF8(std::u16string_view W) {
  // At most three bytes per unit: a surrogate pair (two units) gives four.
  std::string result(W.size() * 3, '\0');
  auto* out = reinterpret_cast<uint8_t*>(result.data());
  const size_t n = W.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = W[i];
    if (u < 0x80) {
      *out++ = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
      *out++ = static_cast<uint8_t>(0xC0 | (u >> 6));
      *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else if ((u & 0xF800) != 0xD800) {
      *out++ = static_cast<uint8_t>(0xE0 | (u >> 12));
      *out++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else if (u < 0xDC00 && i + 1 < n && (W[i + 1] & 0xFC00) == 0xDC00) {
      const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (W[i + 1] - 0xDC00u);
      ++i;
      *out++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
      *out++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    } else {
      // A lone surrogate has no UTF-8 form: U+FFFD.
      *out++ = 0xEF;
      *out++ = 0xBF;
      *out++ = 0xBD;
    }
  }
  result.resize(static_cast<size_t>(out - reinterpret_cast<uint8_t*>(result.data())));
  return result;
}

std::u16string ToWideString(std::string_view S, bool SourceIsUTF8) {
  return SourceIsUTF8 ? DecodeToUTF16<true>(S) : DecodeToUTF16<false>(S);
}
std::string FromWideString(std::u16string_view W, bool ToUTF8) {
  (void)ToUTF8;  // the native code page is UTF-8
  return UTF16ToUTF8(W);
}
std::u16string AnsiToWide(std::string_view S) {
  return ToWideString(S, false);
}
std::u16string StrToWide(std::string_view S) {
  return ToWideString(S, false);
}
std::string WideToAnsi(std::u16string_view W) {
  return FromWideString(W, false);
}
std::string WideToStr(std::u16string_view W) {
  return FromWideString(W, false);
}
std::string AnsiToUTF8(std::string_view S) {
  return std::string(S);
}
std::string UTF8ToAnsi(std::string_view S) {
  return std::string(S);
}
std::string StrIdentity(std::string_view S) {
  return std::string(S);
}

std::u16string BytesToWide(std::string_view Bytes, bool BigEndian) {
  std::u16string result(Bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const uint8_t*>(Bytes.data());
  for (size_t k = 0; k < result.size(); ++k) {
    const uint32_t first = p[2 * k], second = p[2 * k + 1];
    result[k] = static_cast<char16_t>(BigEndian ? (first << 8) | second : (second << 8) | first);
  }
  return result;
}

std::string WideToBytes(std::u16string_view W, bool BigEndian) {
  std::string result(W.size() * 2, '\0');
  for (size_t k = 0; k < W.size(); ++k) {
    const auto high = static_cast<char>(W[k] >> 8);
    const auto low = static_cast<char>(W[k] & 0xFF);
    result[2 * k] = BigEndian ? high : low;
    result[2 * k + 1] = BigEndian ? low : high;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Latin-1

std::string Latin1ToUTF8(std::string_view S) {
  std::string result;
  result.reserve(S.size() * 2);
  for (unsigned char b : S) {
    if (b < 0x80) {
      result.push_back(static_cast<char>(b));
    } else {
      result.push_back(static_cast<char>(0xC0 + (b >> 6)));
      result.push_back(static_cast<char>(0x80 + (b & 0x3F)));
    }
  }
  return result;
}

std::string UTF8ToLatin1(std::string_view S) {
  std::string result(S.size(), '\0');
  char* out = result.data();
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  const uint8_t* const end = p + S.size();
  while (p < end) {
    if (*p < 0x80) {
      *out++ = static_cast<char>(*p++);
      continue;
    }
    const uint32_t cp = DecodeMulti(p, end);
    if (cp == kTruncated) break;
    *out++ = cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  result.resize(static_cast<size_t>(out - result.data()));
  return result;
}

std::string NonASCIIToQuestion(std::string_view S) {
  std::string result;
  result.reserve(S.size());
  for (unsigned char b : S) {
    if (b < 0x80)
      result.push_back(static_cast<char>(b));
    else if (b >= 0xC0)
      result.push_back('?');
  }
  return result;
}

// ---------------------------------------------------------------------------
// UTF-8 checks and repairs

void SanitizeUTF8(std::string& S, char Replacement, bool ReplaceControls, bool No4Byte) {
  auto* p = reinterpret_cast<uint8_t*>(S.data());
  const uint8_t* const end = p + S.size();
  while (p < end) {
    const uint8_t b = *p;
    if (b < 0x80) {
      if (ReplaceControls && b < 0x20 && b != '\n' && b != '\r')
        *p = static_cast<uint8_t>(Replacement);
      ++p;
      continue;
    }
    const size_t n = WellFormedLength(p, end);
    const bool accepted = n == 2 || (n == 3 && !(p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) ||
                          (n == 4 && !No4Byte);
    if (accepted) {
      p += n;
    } else {
      *p++ = static_cast<uint8_t>(Replacement);
    }
  }
}

std::string SanitizedUTF8(std::string_view S, char Replacement, bool ReplaceControls,
                          bool No4Byte) {
  std::string result(S);
  SanitizeUTF8(result, Replacement, ReplaceControls, No4Byte);
  return result;
}

bool IsWellFormedUTF8(std::string_view S) {
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  const uint8_t* const end = p + S.size();
  while (p < end) {
    while (end - p >= 8 && AllAscii8(p)) p += 8;
    if (p == end) break;
    const size_t n = WellFormedLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

bool IsUTF8NonCharacter(std::string_view S, int Position) {
  if (Position < 1 || static_cast<size_t>(Position) + 2 > S.size()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(S.data()) + (Position - 1);
  return p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

namespace {

// UTF8SafeEnd over a 1-based position of any size.
size_t SafeEnd(std::string_view S, size_t Position) {
  size_t i = Position < S.size() ? Position : S.size();
  int n = 0;
  for (; i >= 1; --i) {
    const auto b = static_cast<uint8_t>(S[i - 1]);
    if (b < 0x80) return i;
    if (b < 0xC0) {
      ++n;
      continue;
    }
    // A lead byte announcing n + 1 bytes has its top n + 1 bits set and the
    // next one clear.
    const int k = n + 1;
    if (n <= 5 && (b >> (7 - k)) == (1 << (k + 1)) - 2) return i + static_cast<size_t>(n);
    n = 0;
  }
  return 0;
}

}  // namespace

int UTF8SafeEnd(std::string_view S, int Position) {
  if (Position < 1) return 0;
  return static_cast<int>(SafeEnd(S, static_cast<size_t>(Position)));
}

void TrimIncompleteUTF8(std::string& S) {
  S.resize(SafeEnd(S, S.size()));
}

std::string TrimToCompleteUTF8(std::string_view S) {
  std::string result(S);
  TrimIncompleteUTF8(result);
  return result;
}

void StripUTF8BOM(std::string& S) {
  if (S.size() >= 3 && S.compare(0, 3, "\xEF\xBB\xBF") == 0) S.erase(0, 3);
}

char* LastCharPointer(std::string& S) {
  return S.empty() ? nullptr : &S.back();
}
const char* LastCharPointer(std::string_view S) {
  return S.empty() ? nullptr : S.data() + S.size() - 1;
}

// ---------------------------------------------------------------------------
// Case mapping

std::string UTF8LowerCase(std::string_view S) {
  return MapCase(S, &g_utf8_strdown);
}
std::string UTF8UpperCase(std::string_view S) {
  return MapCase(S, &g_utf8_strup);
}

}  // namespace core
