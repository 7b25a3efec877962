/*
 * Splits, searches, compares, cuts, replaces and rejoins byte and UTF-16 texts. The
 * position-returning functions are a 1-based layer, with 0 for no match, over helpers that work in
 * 0-based offsets with npos; PosInBuf is the exception and gives a 0-based offset or -1. Token,
 * item and line numbers count from 0. Token calls trim the text, scan for the delimiter and cut
 * out a span, while substring search and replacing both run on SubFinder. Case folding is
 * ASCII-only through constant byte tables, except in the functions that ask for a locale or
 * lower-case whole UTF-8 texts. Views are cut from the caller's text, so functions that overwrite
 * their input build the result first and assign it last.
 */
#include "core/StringTokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Streams.h"
#include "core/StringEncodings.h"
#include "system/WholeFile.h"

namespace core {

namespace {

constexpr size_t npos = std::string_view::npos;

// ---------------------------------------------------------------------------
// Byte classes

template <class C>
constexpr bool IsTrimUnit(C c) {
  // The cast to unsigned matters: with a signed char, UTF-8 bytes from 0x80 up would be negative
  // and pass as blanks. Codes 0 to 32 are trimmed, so control characters and NUL go along with the
  // space.
  return static_cast<std::make_unsigned_t<C>>(c) <= 32;
}

// The result points into the storage of s, and GetTokenEx relies on that when it takes the pointer
// difference. A text of blanks only gives an empty view positioned at its end.
template <class C>
std::basic_string_view<C> TrimView(std::basic_string_view<C> s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimUnit(s[b])) ++b;
  while (e > b && IsTrimUnit(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Lookup tables indexed by the unsigned byte value. Bytes from 128 up map to themselves and are
// not word bytes, so a multi-byte UTF-8 letter beside a match counts as a word boundary.
struct ByteTables {
  uint8_t fold[256];   // ASCII lower case
  uint8_t upper[256];  // ASCII upper case
  bool word[256];      // 0-9, A-Z, a-z
};

constexpr ByteTables MakeByteTables() {
  ByteTables t{};
  for (int i = 0; i < 256; ++i) {
    t.fold[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    t.upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    t.word[i] = (i >= '0' && i <= '9') || (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z');
  }
  return t;
}

// Built at compile time, so the tables are ready even for code that runs during static
// initialization.
constexpr ByteTables kBytes = MakeByteTables();

inline uint8_t Fold(char c) {
  return kBytes.fold[static_cast<uint8_t>(c)];
}
inline uint8_t Upper(char c) {
  return kBytes.upper[static_cast<uint8_t>(c)];
}
inline bool IsWordByte(char c) {
  return kBytes.word[static_cast<uint8_t>(c)];
}

// Full-length ASCII case-insensitive equality of n bytes.
bool SameFold(const char* a, const char* b, size_t n) {
  // The raw comparison comes first, so equal bytes skip the two table lookups.
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool SameBytes(std::string_view a, std::string_view b, bool fold) {
  // The sizes must be compared first, because SameFold reads the same number of bytes from both
  // texts.
  if (a.size() != b.size()) return false;
  return fold ? SameFold(a.data(), b.data(), a.size()) : a == b;
}

// A signed length lets the 1-based position arithmetic below go under zero without wrapping round.
inline int64_t Len(std::string_view s) {
  return static_cast<int64_t>(s.size());
}

// ---------------------------------------------------------------------------
// Substring search

// The number of leading bytes of a and b (n each) that are equal under ASCII
// folding.
size_t FoldPrefix(const char* a, const char* b, size_t n) {
  size_t i = 0;
  while (i < n && (a[i] == b[i] || Fold(a[i]) == Fold(b[i]))) ++i;
  return i;
}

#if defined(__SSE2__)
// 16 bytes with the ASCII capitals A-Z turned into small letters.
inline __m128i FoldBlock(__m128i v) {
  // 'A'..'Z' move to -128..-103, the only bytes below -102 as signed values.
  const __m128i t = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
  const __m128i upper = _mm_cmplt_epi8(t, _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  // The capitals have bit 0x20 clear, so setting it adds 32: 'A' 0x41 becomes 0x61. Other bytes
  // are masked out and stay as they are.
  return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

// Finds the occurrences of needle in hay at or after a position. Candidates
// are the places where the first and the last byte of needle both match (16
// places tested at once), then the bytes between are compared. Should the
// comparisons cost more than a few times the text passed over (a needle like
// "aaab" in "aaaa..."), the rest of the search runs in linear time through
// memmem, over a folded copy of the text when folding.
class SubFinder {
 public:
  // Only views are kept, so both texts must outlive the finder. An empty needle, or one longer
  // than hay, sets empty_; Next then finds nothing and never reaches the size subtraction that
  // would wrap.
  SubFinder(std::string_view hay, std::string_view needle, bool fold)
      : hay_(hay), needle_(needle), fold_(fold) {
    empty_ = needle.empty() || needle.size() > hay.size();
    if (empty_) return;
    first_ = fold ? static_cast<char>(Fold(needle.front())) : needle.front();
    last_ = fold ? static_cast<char>(Fold(needle.back())) : needle.back();
  }

  // Offset of the first occurrence at or after from; npos when there is none.
  size_t Next(size_t from) {
    // empty_ has to be tested before the subtraction. A start beyond the last place where the
    // needle still fits ends the search, so callers may pass an offset past the end.
    if (empty_ || from > hay_.size() - needle_.size()) return npos;
    if (linear_) return LinearNext(from);
    const char* s = hay_.data();
    const size_t m = needle_.size();
    const size_t last_start = hay_.size() - m;  // the last place a match can begin
    size_t i = from;
#if defined(__SSE2__)
    const __m128i vf = _mm_set1_epi8(first_), vl = _mm_set1_epi8(last_);
    // All 16 starting places of a block must be possible ones; then the second load, shifted by m
    // - 1, also stays inside hay. With 20 bytes and m = 3 the last start is 17: the block at 0
    // reads bytes 2 to 17 for the ends, and places 16 and 17 are left to the byte loop.
    for (; i + 15 <= last_start; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
      if (fold_) {
        a = FoldBlock(a);
        b = FoldBlock(b);
      }
      // Bit k is set when the byte at i + k equals the first needle byte and the one at i + k + m
      // - 1 equals the last.
      unsigned mask =
          unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
      while (mask != 0) {
        // The lowest set bit is the leftmost candidate, so matches come out in text order.
        const size_t pos = i + size_t(__builtin_ctz(mask));
        if (Inner(pos)) return pos;
        // Inner may just have switched the mode. The place pos has failed already, so the linear
        // search takes over one byte later.
        if (linear_) return LinearNext(pos + 1);
        mask &= mask - 1;
      }
    }
#endif
    // Handles the places left over from the blocks, or the whole text where SSE2 is not available.
    for (; i <= last_start; ++i) {
      if (!SameEnd(s[i], first_) || !SameEnd(s[i + m - 1], last_)) continue;
      if (Inner(i)) return i;
      if (linear_) return LinearNext(i + 1);
    }
    return npos;
  }

 private:
  bool SameEnd(char c, char wanted) const {
    // wanted is first_ or last_, which the constructor has already folded, so only the text byte
    // needs folding here.
    return fold_ ? Fold(c) == static_cast<uint8_t>(wanted) : c == wanted;
  }

  // Whether the bytes between the first and the last match at pos; keeps
  // the cost of failed comparisons and turns to the linear search when it
  // outgrows the text passed over.
  bool Inner(size_t pos) {
    const size_t m = needle_.size();
    // With one or two bytes the first and the last byte are the whole needle, and both have
    // already matched.
    if (m <= 2) return true;
    const char* a = hay_.data() + pos + 1;
    const char* b = needle_.data() + 1;
    size_t same;
    if (fold_) {
      same = FoldPrefix(a, b, m - 2);
    } else {
      // memcmp does not tell where the texts differ, so a failure is charged as m bytes. That
      // value also differs from m - 2, which the next test takes for a full match.
      same = memcmp(a, b, m - 2) == 0 ? m - 2 : m;
    }
    if (same == m - 2) return true;
    cost_ += same + 1;
    // The allowance grows with the position reached. For an exact 1002-byte needle each failure
    // costs 1003: failures at places 0 to 3 add up to 4012, still under 4096, and a fifth at place
    // 4 brings 5015 against 4112 and turns linear_ on. It stays on for later calls of Next.
    if (cost_ > 4 * pos + 4096) linear_ = true;
    return false;
  }

  size_t LinearNext(size_t from) {
    std::string_view hay = hay_, needle = needle_;
    if (fold_) {
      // The folded copies are made once, at the first linear call. An empty folded_hay_ can mean
      // "not made yet" because hay_ has at least one byte whenever this point is reached.
      if (folded_hay_.empty()) {
        folded_hay_.resize(hay_.size());
        folded_needle_.resize(needle_.size());
        for (size_t i = 0; i < hay_.size(); ++i) folded_hay_[i] = static_cast<char>(Fold(hay_[i]));
        for (size_t i = 0; i < needle_.size(); ++i)
          folded_needle_[i] = static_cast<char>(Fold(needle_[i]));
      }
      // Folding keeps the length of each text, so offsets found in the copy hold for the original
      // as well.
      hay = folded_hay_;
      needle = folded_needle_;
    }
    if (from > hay.size()) return npos;
    const void* q = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return q != nullptr ? size_t(static_cast<const char*>(q) - hay.data()) : npos;
  }

  std::string_view hay_, needle_;
  bool fold_;
  bool empty_ = false;
  bool linear_ = false;
  char first_ = 0, last_ = 0;
  // Bytes spent on failed comparisons, summed over all calls of Next on this object, so a caller
  // that loops over matches should keep one finder rather than make a new one each time.
  size_t cost_ = 0;
  std::string folded_hay_, folded_needle_;
};

// The first occurrence of needle in hay at or after from (one search).
size_t FindSub(std::string_view hay, size_t from, std::string_view needle, bool fold) {
  return SubFinder(hay, needle, fold).Next(from);
}

// ---------------------------------------------------------------------------
// Locale-aware case-insensitive comparison

// Decodes one well-formed UTF-8 sequence at s[i] (RFC 3629) and advances i;
// an ill-formed byte is returned as -1 - byte and i moves by one.
int32_t DecodeUTF8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  // Tests the byte k places on against a range and fails when the text ends first, so a cut-off
  // sequence counts as ill-formed and nothing is read past the end.
  auto cont = [&](size_t k, uint8_t lo, uint8_t hi) {
    if (i + k >= s.size()) return false;
    const auto b = static_cast<uint8_t>(s[i + k]);
    return b >= lo && b <= hi;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int32_t cp = -1;
  size_t n = 1;
  // The sequence bytes carry six bits each below the lead byte's bits: C3 A9 gives 3 << 6 | 0x29 =
  // 0xE9. The narrower second-byte ranges further down keep out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above 10FFFF (after F4).
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1, 0x80, 0xBF)) {
    cp = ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF &&
             cont(1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) && cont(2, 0x80, 0xBF)) {
    cp = ((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    n = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4 &&
             cont(1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) && cont(2, 0x80, 0xBF) &&
             cont(3, 0x80, 0xBF)) {
    cp = ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
         (s[i + 3] & 0x3F);
    n = 4;
  }
  if (cp < 0) {
    ++i;
    // Ill-formed bytes become distinct negative values, such as -129 for 0x80, so they cannot
    // equal a real character and two of them are equal only for the same byte.
    return -1 - b0;
  }
  i += n;
  return cp;
}

// Whole-text equality ignoring letter case in the environment's locale: the
// characters of both are compared after towlower; bytes that are no
// well-formed UTF-8 must be equal as they are.
bool SameTextLocale(std::string_view a, std::string_view b) {
  const locale_t loc = EnvironmentLocale();
  // Each text has its own index because a letter and its other case may differ in encoded length,
  // as U+023A (two bytes) and U+2C65 (three bytes) do.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ba = static_cast<uint8_t>(a[i]), bb = static_cast<uint8_t>(b[j]);
    // Two ASCII bytes are settled by the fold table, without decoding or asking the locale.
    if (ba < 0x80 && bb < 0x80) {
      if (ba != bb && Fold(a[i]) != Fold(b[j])) return false;
      ++i;
      ++j;
      continue;
    }
    const int32_t ca = DecodeUTF8(a, i), cb = DecodeUTF8(b, j);
    if (ca == cb) continue;
    if (ca < 0 || cb < 0) return false;
    // Without a locale, characters that are not both ASCII match only when they are identical,
    // which was tested above.
    if (loc == static_cast<locale_t>(nullptr) ||
        towlower_l(static_cast<wint_t>(ca), loc) != towlower_l(static_cast<wint_t>(cb), loc))
      return false;
  }
  // Equal only if both texts were used up; otherwise one is merely the beginning of the other.
  return i == a.size() && j == b.size();
}

// ---------------------------------------------------------------------------
// Tokens

struct TokenSpan {
  // Tells a missing token from one that exists but is empty; TokenOf returns an empty string for
  // both.
  bool found = false;
  size_t start = 0;
  size_t end = npos;  // exclusive; npos: to the end of the text
};

// Calls f(pos) for every position of byte d in s[0..n), in order, until f
// returns false; with HeadsOnly only for the first delimiter of each run.
// Eight bytes are tested at a time: most tokens are short, so a library
// search per delimiter would cost more than it saves.
template <bool HeadsOnly, class F>
void ForEachDelimiter(const char* s, size_t n, char d, F&& f) {
  // Adding 0x7F to the low seven bits sets the top bit of each byte whose low bits are not all
  // zero, and the sum never exceeds 0xFE, so nothing carries into the next byte. Or-ing x covers
  // bytes that differ in the top bit alone. After the complement 0x80 remains exactly in the bytes
  // that equal d.
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t pattern = 0x0101010101010101ULL * static_cast<uint8_t>(d);
  uint64_t carry = 0;  // 0x80 when the byte before the block is a delimiter
  size_t base = 0;
  for (; base + 8 <= n; base += 8) {
    uint64_t w;
    // memcpy reads the eight bytes at any alignment without breaking the aliasing rules.
    memcpy(&w, s + base, 8);
    const uint64_t x = w ^ pattern;  // zero bytes where s holds d
    uint64_t hits = ~(((x & kLow7) + kLow7) | x | kLow7);
    if constexpr (HeadsOnly) {
      const uint64_t all = hits;
      // Drops a hit whose preceding byte is a hit too. For ",,a" the hits 0x8080 shifted by a byte
      // give 0x808000, which leaves 0x80, the first comma. The shift, like the bit count below,
      // takes the lowest byte of w as the first in memory, that is little-endian order.
      hits &= ~((all << 8) | carry);
      // Hands on whether the last byte of this block was a delimiter, so a run crossing into the
      // next block still has one head.
      carry = all >> 56;
    }
    while (hits != 0) {
      // A hit sits in bit 7 of its byte, so the bit number divided by 8 is the byte offset: 7
      // gives 0, 15 gives 1.
      if (!f(base + (size_t(__builtin_ctzll(hits)) >> 3))) return;
      hits &= hits - 1;
    }
  }
  for (; base < n; ++base) {
    if (s[base] != d) continue;
    // Looking back at s[base - 1] reaches into the last full block if need be, so the tail needs
    // no carry.
    if (HeadsOnly && base > 0 && s[base - 1] == d) continue;
    if (!f(base)) return;
  }
}

template <bool HeadsOnly, class F>
void ForEachDelimiter(const char16_t* s, size_t n, char16_t d, F&& f) {
  for (size_t pos = 0; pos < n; ++pos) {
    if (s[pos] != d) continue;
    if (HeadsOnly && pos > 0 && s[pos - 1] == d) continue;
    if (!f(pos)) return;
  }
}

// The scan of token Index over Text (already collapsed and trimmed as the
// flags ask). With collapse, every run of the delimiter counts as one, as if
// the text had been collapsed first.
template <class C>
TokenSpan ScanToken(std::basic_string_view<C> t, int64_t index, C d, bool run_once, bool collapse) {
  TokenSpan span;
  // A negative index finds nothing and gives an empty token.
  if (index < 0) return span;
  int64_t counter = 0;
  const C* s = t.data();
  const size_t n = t.size();
  if (collapse) {
    // Only the head of each run counts; the token starts after the whole run.
    size_t head = npos;
    // A run's head closes the token before it, or else is remembered while counting goes on. For
    // "a,,b" and index 1 the head at 1 raises the counter to 1, no further head follows, and the
    // token starts after the run at 3.
    ForEachDelimiter<true>(s, n, d, [&](size_t pos) {
      if (counter == index) {
        span.found = true;
        span.end = pos;
        return false;
      }
      head = pos;
      ++counter;
      return true;
    });
    // The start is worked out only after the scan, because the callback sees just the heads and
    // does not know how long the last run is.
    if (head != npos) {
      size_t e = head + 1;
      while (e < n && s[e] == d) ++e;
      span.start = e;
    }
  } else {
    ForEachDelimiter<false>(s, n, d, [&](size_t pos) {
      if (counter == index) {
        span.found = true;
        span.end = pos;
        return false;
      }
      // The next token begins right behind the delimiter. At the end of the text that is n, which
      // substr still accepts and turns into an empty token.
      span.start = pos + 1;
      if (!(run_once && pos >= 1 && s[pos - 1] == d)) ++counter;
      return true;
    });
  }
  // The last token has no delimiter behind it, so it is recognised by its number and keeps end at
  // npos. For "a,b" the counter ends at 1: index 1 is found, index 2 is not.
  if (!span.found) span.found = counter == index;
  return span;
}

// The token of a span: to the end with flag 8 (runs collapsed when collapse
// stands for an uncollapsed text), trimmed unless flag 4.
template <class C>
std::basic_string<C> TokenOf(std::basic_string_view<C> t, const TokenSpan& span, C d,
                             uint32_t flags, bool collapse) {
  using View = std::basic_string_view<C>;
  if (!span.found) return {};
  const bool to_end = flags & tfToEnd;
  // With end at npos the count is larger than the text, and substr cuts it to what is there.
  View token = to_end ? t.substr(span.start) : t.substr(span.start, span.end - span.start);
  if (!(flags & tfNoTokenTrim)) token = TrimView(token);
  // A token that stops at a delimiter contains none, so only one reaching to the end of the text
  // can still hold runs that need collapsing.
  if (!(to_end && collapse)) return std::basic_string<C>(token);
  std::basic_string<C> out;
  out.reserve(token.size());
  for (size_t i = 0; i < token.size(); ++i)
    if (!(token[i] == d && i > 0 && token[i - 1] == d)) out.push_back(token[i]);
  return out;
}

// Gives the token without touching the caller's text; collapsing is passed on as a flag to the
// scan and the cut. GetTokenEx, by contrast, applies the edits to the string itself.
template <class C>
std::basic_string<C> GetTokenView(std::basic_string_view<C> text, int64_t index, C d,
                                  uint32_t flags) {
  if (text.empty()) return {};
  // Trimming before collapsing gives the same text as collapsing first.
  if (!(flags & tfNoTextTrim)) text = TrimView(text);
  if (text.empty()) return {};
  const bool collapse = flags & tfCollapseDelimiters;
  const TokenSpan span = ScanToken(text, index, d, (flags & tfRunCountsOnce) != 0, collapse);
  return TokenOf(text, span, d, flags, collapse);
}

// The three switches are added to extra, so a flag already set in extra stays set even when its
// switch is false.
uint32_t TokenFlags(bool to_end, bool no_text_trim, bool no_token_trim, uint32_t extra) {
  return extra | (to_end ? tfToEnd : 0u) | (no_text_trim ? tfNoTextTrim : 0u) |
         (no_token_trim ? tfNoTokenTrim : 0u);
}

// Calls f(item) for every item of text split at d as SplitToArray splits: a
// delimiter as the last byte opens no further item.
template <class F>
void ForEachItem(std::string_view text, char d, F&& f) {
  // Empty items between delimiters are passed on: "a,,b," gives "a", "" and "b". An empty text
  // gives no item at all.
  size_t start = 0;
  while (start < text.size()) {
    const size_t pos = text.find(d, start);
    if (pos == npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// ---------------------------------------------------------------------------
// Lines

// Calls f(line) for every line of text: the text before each LF, and the text
// after the last LF when there is any.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  // Only LF ends a line, so a CR before it stays on the line: "a\r\nb" gives "a\r" and "b".
  // Callers that do not want it trim the line.
  size_t start = 0;
  while (start < text.size()) {
    const size_t pos = text.find('\n', start);
    if (pos == npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// ---------------------------------------------------------------------------
// Wildcards

inline bool SameMaskByte(char m, char t, bool case_sensitive) {
  return m == t || (!case_sensitive && Fold(m) == Fold(t));
}

// The first text index at or after from whose byte can match the mask byte
// mc (not '?'); npos when there is none.
size_t NextCandidate(std::string_view t, size_t from, char mc, bool case_sensitive) {
  if (from >= t.size()) return npos;
  // Fold and upper agree exactly for bytes that are not ASCII letters. Those have one form only,
  // so memchr can look for them even when case is ignored.
  if (case_sensitive || Fold(mc) == Upper(mc)) {
    const void* p = memchr(t.data() + from, mc, t.size() - from);
    return p != nullptr ? size_t(static_cast<const char*>(p) - t.data()) : npos;
  }
  const uint8_t folded = Fold(mc);
  for (size_t i = from; i < t.size(); ++i)
    if (Fold(t[i]) == folded) return i;
  return npos;
}

// Whole-text wildcard match, greedy with the position after the last run of
// '*' as the one backtrack point: O(1) space, O(n·m) time. When the last star
// cannot swallow its way to a match, no earlier star can either.
bool WildMatch(std::string_view t, std::string_view m, bool case_sensitive) {
  // For "abcbd" and "a*bd" the star sets mark to the "b" at 1. The "d" then fails against "c", so
  // mark moves to the next "b" at 3, and "bd" matches up to the end.
  size_t ti = 0, mi = 0;
  size_t star = npos;  // mask index just after the last run of '*'
  size_t mark = 0;     // text index where the text after that run starts
  while (ti < t.size()) {
    // When the mask is used up but text remains, control falls through to the backtrack step,
    // which gives the star more text.
    if (mi < m.size()) {
      const char mc = m[mi];
      if (mc == '*') {
        while (mi < m.size() && m[mi] == '*') ++mi;
        // A star at the end of the mask takes whatever text is left.
        if (mi == m.size()) return true;
        star = mi;
        mark = ti;
        // After a star the next text byte has to match the mask byte behind it, so places that
        // cannot are skipped. If no such byte is left, no match is possible. A '?' fits any byte
        // and allows no skipping.
        if (m[star] != '?') {
          mark = NextCandidate(t, mark, m[star], case_sensitive);
          if (mark == npos) return false;
        }
        ti = mark;
        continue;
      }
      // '?' takes one byte, not one character, so a two-byte UTF-8 letter needs two of them.
      if (mc == '?' || SameMaskByte(mc, t[ti], case_sensitive)) {
        ++ti;
        ++mi;
        continue;
      }
    }
    if (star == npos) return false;
    mi = star;
    // Moving mark on by at least one at each retry is what makes the loop end.
    ++mark;
    if (m[star] != '?') {
      mark = NextCandidate(t, mark, m[star], case_sensitive);
      if (mark == npos) return false;
    }
    ti = mark;
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  // Here the text is used up; the mask matches only if nothing but stars was left of it.
  return mi == m.size();
}

constexpr std::string_view kReservedDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Returns the first matching index, so among duplicates the earliest wins. found is needed because
// dflt may itself look like a valid index.
template <class T>
int32_t IndexOfStrIn(std::string_view s, std::span<const T> values, bool& found, int32_t dflt,
                     bool case_sensitive) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (SameBytes(s, values[i], !case_sensitive)) {
      found = true;
      return static_cast<int32_t>(i);
    }
  }
  found = false;
  return dflt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens

std::string GetTokenEx(std::string& Text, int64_t Index, char Delimiter, uint32_t Flags) {
  if (Text.empty()) return {};
  if (Flags & tfCollapseDelimiters) {
    // Keeps the first delimiter of each run: "a,,b" becomes "a,b". Other repeated characters are
    // left alone because both neighbours must be the delimiter.
    auto last = std::unique(Text.begin(), Text.end(), [Delimiter](char a, char b) {
      return a == Delimiter && b == Delimiter;
    });
    Text.erase(last, Text.end());
  }
  if (!(Flags & tfNoTextTrim)) {
    const std::string_view trimmed = TrimView(std::string_view(Text));
    if (trimmed.size() != Text.size()) {
      // lead is taken before Text changes, since trimmed points into it. The tail goes first so
      // that lead stays valid: for "  ab " it is 2, erase(4) leaves "  ab" and erase(0, 2) leaves
      // "ab".
      const size_t lead = size_t(trimmed.data() - Text.data());
      Text.erase(lead + trimmed.size());
      Text.erase(0, lead);
    }
  }
  if (Text.empty()) return {};
  // The view is made only after the edits above, which would have invalidated an earlier one. The
  // runs are already gone, so the scan and the cut are told not to collapse.
  const std::string_view t(Text);
  const TokenSpan span = ScanToken(t, Index, Delimiter, (Flags & tfRunCountsOnce) != 0, false);
  return TokenOf(t, span, Delimiter, Flags, false);
}

std::string GetToken(std::string_view Text, int64_t Index, char Delimiter, bool ToEnd,
                     bool NoTextTrim, bool NoTokenTrim, uint32_t ExtraFlags) {
  return GetTokenView(Text, Index, Delimiter,
                      TokenFlags(ToEnd, NoTextTrim, NoTokenTrim, ExtraFlags));
}

// Runs of the delimiter count as one: index 1 of "a,,b" gives "b", where GetToken without extra
// flags gives an empty token.
std::string GetTokenCollapsed(std::string_view Text, int64_t Index, char Delimiter, bool ToEnd,
                              bool NoTextTrim, bool NoTokenTrim) {
  return GetTokenView(Text, Index, Delimiter,
                      TokenFlags(ToEnd, NoTextTrim, NoTokenTrim, tfCollapseDelimiters));
}

std::u16string GetTokenW(std::u16string_view Text, int64_t Index, char16_t Delimiter, bool ToEnd,
                         bool NoTextTrim, bool NoTokenTrim) {
  return GetTokenView(Text, Index, Delimiter, TokenFlags(ToEnd, NoTextTrim, NoTokenTrim, 0));
}

// Call it with Position 1 and repeat while Position is within the text; an empty result alone may
// just be an empty item. For "a,b" it gives "a" and moves to 3, then gives "b" and moves to 4,
// where further calls leave Position alone.
std::string NextToken(std::string_view Text, char Delimiter, int64_t& Position) {
  const int64_t pos = Position < 1 ? 1 : Position;
  if (pos > Len(Text)) return {};
  const size_t from = size_t(pos - 1);
  const size_t k = Text.find(Delimiter, from);
  if (k == npos) {
    Position = Len(Text) + 1;
    return std::string(TrimView(Text.substr(from)));
  }
  // k is 0-based, so the delimiter stands at 1-based position k + 1 and the next token begins at k
  // + 2.
  Position = int64_t(k) + 2;
  return std::string(TrimView(Text.substr(from, k - from)));
}

// Callback gets views into Text with item numbers from 0, and stops the walk by returning false. A
// text ending with the delimiter yields a last empty item here: "a," gives "a" and "", unlike the
// splitting functions.
void TokenizeString(std::string_view Text, char Delimiter, TTokenizeStringCallback Callback,
                    void* UserData) {
  if (Callback == nullptr || Text.empty()) return;
  size_t pos = 0;
  int32_t idx = 0;
  while (pos < Text.size()) {
    const size_t k = Text.find(Delimiter, pos);
    if (k == npos) {
      Callback(Text.substr(pos), idx, UserData);
      return;
    }
    if (!Callback(Text.substr(pos, k - pos), idx, UserData)) return;
    ++idx;
    pos = k + 1;
  }
  Callback(std::string_view(), idx, UserData);  // the text ended with the delimiter
}

// ---------------------------------------------------------------------------
// Tests

bool StartsStrEx(std::string_view Prefix, std::string_view Text, bool IgnoreCase) {
  // The size test guards the comparison that follows. An empty prefix is accepted here, whereas
  // StartsTextUTF8 refuses it.
  return Text.size() >= Prefix.size() &&
         SameBytes(Text.substr(0, Prefix.size()), Prefix, IgnoreCase);
}

bool EndsStrEx(std::string_view Suffix, std::string_view Text, bool IgnoreCase) {
  return Text.size() >= Suffix.size() &&
         SameBytes(Text.substr(Text.size() - Suffix.size()), Suffix, IgnoreCase);
}

bool StartsStr(std::string_view Prefix, std::string_view Text) {
  return StartsStrEx(Prefix, Text, false);
}

bool StartsWithBuf(std::string_view Prefix, const void* Buf, int64_t Len, bool IgnoreCase) {
  // A negative length is treated as an empty buffer; cast to size_t it would become a huge one.
  if (Len < 0) Len = 0;
  return StartsStrEx(Prefix, std::string_view(static_cast<const char*>(Buf), size_t(Len)),
                     IgnoreCase);
}

bool EndsWithBuf(std::string_view Suffix, const void* Buf, int64_t Len, bool IgnoreCase) {
  if (Len < 0) Len = 0;
  return EndsStrEx(Suffix, std::string_view(static_cast<const char*>(Buf), size_t(Len)),
                   IgnoreCase);
}

bool StartsTextUTF8(std::string_view Text, std::string_view Prefix, bool CaseSensitive) {
  if (Prefix.empty() || Prefix.size() > Text.size()) return false;
  if (CaseSensitive) return Text.substr(0, Prefix.size()) == Prefix;
  // Lower-casing may change byte lengths, so both whole texts are mapped.
  const std::string text = UTF8LowerCase(Text);
  const std::string prefix = UTF8LowerCase(Prefix);
  // The sizes are compared again because lower-casing may have changed them.
  return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

bool EndsTextUTF8(std::string_view Text, std::string_view Suffix, bool CaseSensitive) {
  if (Suffix.empty() || Suffix.size() > Text.size()) return false;
  if (CaseSensitive) return Text.substr(Text.size() - Suffix.size()) == Suffix;
  const std::string text = UTF8LowerCase(Text);
  const std::string suffix = UTF8LowerCase(Suffix);
  return text.size() >= suffix.size() &&
         std::string_view(text).substr(text.size() - suffix.size()) == suffix;
}

bool StartsTextW(std::u16string_view Text, std::u16string_view Prefix, bool CaseSensitive) {
  if (Prefix.empty() || Prefix.size() > Text.size()) return false;
  if (CaseSensitive) return Text.substr(0, Prefix.size()) == Prefix;
  const locale_t loc = EnvironmentLocale();
  // Compares UTF-16 units pairwise, so no folding that changes the number of units is covered.
  // Without a locale only identical units match.
  for (size_t i = 0; i < Prefix.size(); ++i) {
    const char16_t a = Text[i], b = Prefix[i];
    if (a == b) continue;
    if (loc == static_cast<locale_t>(nullptr) || towlower_l(a, loc) != towlower_l(b, loc))
      return false;
  }
  return true;
}

bool StartsPathUTF8(std::string_view Path, std::string_view Prefix, bool CaseSensitive) {
  // Copies are made only when a backslash occurs in either text. With it "a\b" and "a/b" count as
  // the same path start.
  if (Path.find('\\') == npos && Prefix.find('\\') == npos)
    return StartsTextUTF8(Path, Prefix, CaseSensitive);
  std::string path(Path), prefix(Prefix);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  return StartsTextUTF8(path, prefix, CaseSensitive);
}

int32_t IndexOfStr(std::string_view S, std::span<const std::string> Values, bool& Found,
                   int32_t Default, bool CaseSensitive) {
  return IndexOfStrIn(S, Values, Found, Default, CaseSensitive);
}

int32_t IndexOfStr(std::string_view S, std::span<const std::string_view> Values, bool& Found,
                   int32_t Default, bool CaseSensitive) {
  return IndexOfStrIn(S, Values, Found, Default, CaseSensitive);
}

bool StrInArray(std::string_view S, std::span<const std::string> Values) {
  bool found = false;
  // Only found is used, so the default index passed here has no effect. ASCII case is ignored.
  IndexOfStr(S, Values, found, -1, false);
  return found;
}

bool StrInArray(std::string_view S, std::span<const std::string_view> Values) {
  bool found = false;
  IndexOfStr(S, Values, found, -1, false);
  return found;
}

bool IsReservedDeviceName(std::string_view Name, bool Check) {
  // The whole name is compared, so "con" is reserved but "con.txt" is not. Passing Check as false
  // switches the test off.
  if (!Check || Name.empty() || Name.size() > 16) return false;
  for (std::string_view reserved : kReservedDeviceNames)
    if (SameTextLocale(Name, reserved)) return true;
  return false;
}

bool ListsIntersect(std::string_view A, std::string_view B, char Separator) {
  if (TrimView(A).empty() || TrimView(B).empty()) return false;
  // With no separator in either list both are single items, which one trimmed comparison settles.
  if (A.find(Separator) == npos && B.find(Separator) == npos)
    return SameBytes(TrimView(A), TrimView(B), true);
  bool hit = false;
  ForEachItem(A, Separator, [&](std::string_view a) {
    a = TrimView(a);
    // ForEachItem cannot be stopped from inside, so after a hit the remaining calls return at
    // once. Empty items are skipped, so "a,,b" and "c,,d" do not meet in an empty one.
    if (hit || a.empty()) return;
    ForEachItem(B, Separator, [&](std::string_view b) {
      if (!hit && SameBytes(a, TrimView(b), true)) hit = true;
    });
  });
  return hit;
}

bool ContainsAnyItem(std::string_view Items, std::string_view Text, bool CaseSensitive,
                     bool WholeWord, char Separator) {
  // Without a separator Items is searched for as it stands, surrounding blanks included; in a list
  // each item is trimmed first and empty ones are skipped.
  if (Items.find(Separator) == npos)
    return PosTextEx(Items, Text, 0, 0, WholeWord, !CaseSensitive) > 0;
  bool hit = false;
  ForEachItem(Items, Separator, [&](std::string_view item) {
    item = TrimView(item);
    if (!hit && !item.empty() && PosTextEx(item, Text, 0, 0, WholeWord, !CaseSensitive) > 0)
      hit = true;
  });
  return hit;
}

bool SameItemSets(std::string_view A, std::string_view B, char Separator) {
  std::vector<std::string_view> a, b;
  ForEachItem(A, Separator, [&](std::string_view item) { a.push_back(item); });
  ForEachItem(B, Separator, [&](std::string_view item) { b.push_back(item); });
  if (a.size() != b.size()) return false;
  // Sorting makes the order irrelevant, but repeats still count: "a,b,b" and "a,a,b" differ. Case
  // and blanks matter too, as the items are compared as raw bytes.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

bool HasWildcards(std::string_view S) {
  for (char c : S)
    if (c == '*' || c == '?') return true;
  return false;
}

bool MatchesMask(std::string_view Text, std::string_view Mask, bool CaseSensitive) {
  // A mask without wildcards is compared in the environment's locale, while wildcard matching
  // folds ASCII letters only.
  if (!HasWildcards(Mask)) return CaseSensitive ? Text == Mask : SameTextLocale(Text, Mask);
  if (Mask == "*") return true;
  // With a single star in front, each remaining mask byte takes exactly one text byte, so only the
  // end of the text needs testing: for "*.t?t" and "a.txt" that is ".txt". The size test keeps the
  // subtraction from wrapping.
  if (Mask[0] == '*' && Mask.find('*', 1) == npos) {
    const std::string_view rest = Mask.substr(1);
    if (rest.size() > Text.size()) return false;
    return WildMatch(Text.substr(Text.size() - rest.size()), rest, CaseSensitive);
  }
  return WildMatch(Text, Mask, CaseSensitive);
}

// ---------------------------------------------------------------------------
// Searching

int64_t PosTextEx(std::string_view SubStr, std::string_view S, int64_t Offset, int64_t Limit,
                  bool WholeWord, bool IgnoreCase) {
  const int64_t n = Len(S), m = Len(SubStr);
  if (m == 0 || n == 0) return 0;
  if (Offset < 1) Offset = 1;
  if (Limit <= 0 || Limit > n) Limit = n;
  if (Offset > Limit) return 0;
  // A match must lie inside Offset..Limit, whose edges count as word boundaries.
  const std::string_view window = S.substr(size_t(Offset - 1), size_t(Limit - Offset + 1));
  // One finder serves the whole loop, so its cost count and a switch to linear search carry over
  // from one rejected match to the next.
  SubFinder finder(window, SubStr, IgnoreCase);
  size_t from = 0;
  for (;;) {
    const size_t k = finder.Next(from);
    if (k == npos) return 0;
    if (!WholeWord || ((k == 0 || !IsWordByte(window[k - 1])) &&
                       (k + size_t(m) == window.size() || !IsWordByte(window[k + size_t(m)]))))
      return Offset + int64_t(k);
    // A match rejected for its neighbours is retried one byte on, so overlapping places are tried
    // too. For the whole word "ab" in "xab ab" the match at offset 1 fails because of the "x", and
    // offset 4 gives position 5.
    from = k + 1;
  }
}

int64_t PosText(std::string_view SubStr, std::string_view S) {
  return PosTextEx(SubStr, S, 0, 0, false, true);
}

int64_t LastPos(std::string_view SubStr, std::string_view S) {
  if (SubStr.empty() || S.empty()) return 0;
  const size_t k = S.rfind(SubStr);
  return k == npos ? 0 : int64_t(k) + 1;
}

int64_t LastPosTextEx(std::string_view SubStr, std::string_view S, int64_t Start, int64_t Low,
                      bool WholeWord, bool IgnoreCase) {
  const int64_t n = Len(S), m = Len(SubStr);
  if (m == 0 || n == 0 || m > n || Start < 0) return 0;
  // Start limits where a match may begin, not where it ends; 0 means the end of S, and a negative
  // value finds nothing.
  if (Start == 0 || Start > n) Start = n;
  if (Low < 1) Low = 1;
  const char first = SubStr[0];
  // A candidate whose match would run past the end of S is skipped.
  for (int64_t i = std::min(Start, n - m + 1); i >= Low; --i) {
    const char c = S[size_t(i - 1)];
    if (c != first && (!IgnoreCase || Fold(c) != Fold(first))) continue;
    if (!SameBytes(S.substr(size_t(i - 1), size_t(m)), SubStr, IgnoreCase)) continue;
    if (WholeWord) {
      // Low and Start act as word edges: the byte before a match is looked at only above Low, and
      // the byte after it only when the match ends before Start.
      if (i > Low && IsWordByte(S[size_t(i - 2)])) continue;
      if (i + m - 1 < Start && IsWordByte(S[size_t(i + m - 1)])) continue;
    }
    return i;
  }
  return 0;
}

int64_t LastPosChar(char Ch, std::string_view S, int64_t From) {
  if (From == 0) From = Len(S);
  if (From < 1 || From > Len(S)) return 0;
  // memrchr looks at the first From bytes, so the byte at position From is itself included.
  const void* p = memrchr(S.data(), Ch, size_t(From));
  return p != nullptr ? static_cast<const char*>(p) - S.data() + 1 : 0;
}

int64_t LastPosWideChar(char16_t Ch, std::u16string_view S, int64_t From) {
  if (From == 0) From = int64_t(S.size());
  if (From < 1 || From > int64_t(S.size())) return 0;
  for (int64_t i = From; i >= 1; --i)
    if (S[size_t(i - 1)] == Ch) return i;
  return 0;
}

int64_t PosCharFrom(char Ch, std::string_view S, int64_t Start, int64_t Stop) {
  if (Stop == 0) Stop = Len(S);
  // A range outside S gives 0 rather than being cut to fit. Start and Stop are both included,
  // hence the + 1 in the length below.
  if (Start < 1 || Start > Len(S) || Stop < Start || Stop > Len(S)) return 0;
  const void* p = memchr(S.data() + (Start - 1), Ch, size_t(Stop - Start + 1));
  return p != nullptr ? static_cast<const char*>(p) - S.data() + 1 : 0;
}

int64_t PosCharInRange(char Ch, std::string_view S, int64_t From, int64_t To) {
  if (To == 0) To = Len(S);
  if (From < 1 || From > Len(S) || To < From || To > Len(S)) return 0;
  const char* p = S.data() + (From - 1);
  int64_t len = To - From + 1;
  if (!ScanForChar(p, len, Ch)) return 0;
  // After a hit len holds the number of bytes skipped before Ch: looking for "c" in "abc" from 2
  // skips one byte and gives 3.
  return From + len;
}

// On a hit P moves just behind Ch and Len becomes the count of bytes before it, not what remains,
// so a caller that goes on scanning has to work out the rest itself. On a miss P moves to the end
// and Len keeps its value.
bool ScanForChar(const char*& P, int64_t& Len, char Ch) {
  if (Len <= 0) return false;
  const void* q = memchr(P, Ch, size_t(Len));
  if (q == nullptr) {
    P += Len;
    return false;
  }
  const char* found = static_cast<const char*>(q);
  Len = found - P;
  P = found + 1;
  return true;
}

// N counts from 0: for ',' in "a,b,c" N = 1 gives 4. With fewer occurrences LastIfFewer gives the
// last one found, or 0 if there was none.
int64_t PosNthChar(char Ch, std::string_view S, int64_t N, bool LastIfFewer) {
  if (N < 0) return 0;
  int64_t count = 0, last = 0;
  for (size_t pos = S.find(Ch); pos != npos; pos = S.find(Ch, pos + 1)) {
    if (count == N) return int64_t(pos) + 1;
    last = int64_t(pos) + 1;
    ++count;
  }
  return LastIfFewer ? last : 0;
}

int64_t CountChar(std::string_view S, char Ch, int64_t From, int64_t To) {
  if (From == 0) From = 1;
  if (To == 0) To = Len(S);
  if (From < 1 || From > Len(S) || To < From || To > Len(S)) return 0;
  // To is an included 1-based position and so serves directly as the excluded end of the iterator
  // range.
  return std::count(S.begin() + (From - 1), S.begin() + To, Ch);
}

int64_t PosOfCharSet(std::string_view S, const TSetOfAnsiChar& CharSet, int64_t Start) {
  if (Start < 1) Start = 1;
  for (int64_t i = Start; i <= Len(S); ++i)
    if (CharSet.Contains(S[size_t(i - 1)])) return i;
  return 0;
}

int64_t PosInBuf(const void* Buf, int64_t BufLen, std::string_view SubStr, int64_t StartOffset) {
  if (SubStr.empty() || Buf == nullptr) return -1;
  if (StartOffset < 0) StartOffset = 0;
  // Covers an offset beyond the buffer as well: the difference is then negative and smaller than
  // any pattern length.
  if (BufLen - StartOffset < Len(SubStr)) return -1;
  const char* base = static_cast<const char*>(Buf);
  const void* p =
      memmem(base + StartOffset, size_t(BufLen - StartOffset), SubStr.data(), SubStr.size());
  // The offset is counted from Buf, not from StartOffset.
  return p != nullptr ? static_cast<const char*>(p) - base : -1;
}

int64_t FindClosing(std::string_view S, char OpenCh, char CloseCh, int64_t Position, int64_t Stop) {
  if (Position == 0) Position = 1;
  if (Stop == 0) Stop = Len(S);
  if (Position < 1 || Position > Len(S) || Stop > Len(S) || Stop <= Position) return 0;
  // Position stands on the opening character, which is taken as given and not checked, so the scan
  // starts behind it at depth 1. In "(a(b)c)" from 1 the depth goes to 2 at 3, back to 1 at 5 and
  // to 0 at 7, the result.
  int64_t depth = 1;
  for (int64_t i = Position + 1; i <= Stop; ++i) {
    const char c = S[size_t(i - 1)];
    if (c == OpenCh) {
      ++depth;
    } else if (c == CloseCh && --depth == 0) {
      return i;
    }
  }
  return 0;
}

int64_t LastDelimiterUTF8(std::string_view Delimiters, std::string_view S) {
  const TSetOfAnsiChar set(Delimiters);
  for (int64_t i = Len(S); i >= 1; --i)
    if (set.Contains(S[size_t(i - 1)])) return i;
  return 0;
}

// ---------------------------------------------------------------------------
// Extracting

std::string CopyStr(std::string_view S, int64_t Index, int64_t Count) {
  if (Count <= 0) return {};
  // An index below 1 moves to 1 without shortening Count: index -1 and count 3 on "abcd" give
  // "abc". A Count past the end is cut by substr.
  if (Index < 1) Index = 1;
  if (Index > Len(S)) return {};
  return std::string(S.substr(size_t(Index - 1), size_t(Count)));
}

std::u16string CopyW(std::u16string_view S, int64_t Index, int64_t Count) {
  if (Count <= 0) return {};
  if (Index < 1) Index = 1;
  if (Index > int64_t(S.size())) return {};
  return std::u16string(S.substr(size_t(Index - 1), size_t(Count)));
}

std::string CopyRange(std::string_view S, int64_t From, int64_t To) {
  if (To < From) return {};
  int64_t count;
  // Both ends are included, so one is added below. Capping the difference at INT64_MAX - 1 keeps
  // that addition from overflowing for extreme ranges.
  if (__builtin_sub_overflow(To, From, &count) || count == INT64_MAX) count = INT64_MAX - 1;
  return CopyStr(S, From, count + 1);
}

std::string LeftStr(std::string_view S, int64_t N) {
  return N <= 0 ? std::string() : std::string(S.substr(0, size_t(N)));
}

std::u16string LeftStrW(std::u16string_view S, int64_t N) {
  return N <= 0 ? std::u16string() : std::u16string(S.substr(0, size_t(N)));
}

std::string RightStr(std::string_view S, int64_t N) {
  if (N <= 0) return {};
  // The comparison has to come first, since a larger N would make the subtraction wrap.
  return N >= Len(S) ? std::string(S) : std::string(S.substr(S.size() - size_t(N)));
}

std::u16string RightStrW(std::u16string_view S, int64_t N) {
  if (N <= 0) return {};
  return N >= int64_t(S.size()) ? std::u16string(S)
                                : std::u16string(S.substr(S.size() - size_t(N)));
}

std::string TruncateStr(std::string_view S, int64_t MaxLen, bool KeepEnd) {
  if (Len(S) <= MaxLen) return std::string(S);
  return KeepEnd ? RightStr(S, MaxLen) : LeftStr(S, MaxLen);
}

std::string CopyAfterChar(std::string_view S, char Ch) {
  const size_t k = S.find(Ch);
  return k == npos ? std::string() : std::string(S.substr(k + 1));
}

std::string CopyBeforeChar(std::string_view S, char Ch) {
  // When Ch is missing, find gives npos and the whole text comes back, whereas CopyAfterChar
  // returns an empty one.
  return std::string(S.substr(0, S.find(Ch)));
}

std::string CopyFromSubStr(std::string_view S, std::string_view SubStr, int64_t Count) {
  if (SubStr.empty() || Count <= 0) return {};
  const size_t k = FindSub(S, 0, SubStr, false);
  // The copy begins with SubStr itself, and Count includes its length.
  return k == npos ? std::string() : std::string(S.substr(k, size_t(Count)));
}

// ---------------------------------------------------------------------------
// Replacing

namespace {

// Estimated result size in bytes above which ReplaceInto counts the matches first instead of
// reserving the estimate.
constexpr uint64_t kExactSizeAbove = 50'000'000;
constexpr size_t kKeptMatches = size_t(1) << 20;  // 4 MiB of offsets at most

// Builds S with the matches replaced into out. Returns false (out untouched)
// when nothing matches.
bool ReplaceInto(std::string& out, std::string_view S, std::string_view OldPattern,
                 std::string_view NewPattern, uint32_t Flags) {
  if (S.empty() || OldPattern.empty()) return false;
  const bool all = Flags & rfReplaceAll;
  const bool fold = Flags & rfIgnoreCase;
  SubFinder finder(S, OldPattern, fold);
  const size_t first = finder.Next(0);
  if (first == npos) return false;

  const uint64_t a = S.size(), c = OldPattern.size(), b = NewPattern.size();
  uint64_t estimate;
  if (all) {
    // An upper bound: there are at most a / c matches, and the extra one covers the remainder. For
    // a = 10, c = 3, b = 5 it is 20, while the longest result is 10 - 9 + 15 = 16. Taking the
    // maximum with a covers a shorter replacement.
    if (__builtin_mul_overflow(b, a / c + 1, &estimate)) estimate = UINT64_MAX;
  } else {
    estimate = a - c + b + 2;
  }
  estimate = std::max(estimate, a);
  // Large results are sized exactly by a counting pass. It keeps the offsets
  // of the first matches it meets (a bounded number), so the copying pass
  // need not search for them again.
  std::vector<uint32_t> kept;
  bool kept_all = false;
  if (estimate > kExactSizeAbove) {
    uint64_t matches = 1;
    if (all) {
      // Offsets are kept in 32 bits, so only for texts whose size fits in them.
      const bool keep = S.size() <= UINT32_MAX;
      for (size_t k = finder.Next(first + c); k != npos; k = finder.Next(k + c)) {
        ++matches;
        if (keep && kept.size() < kKeptMatches) kept.push_back(uint32_t(k));
      }
      // The first match is counted but held in first, not in kept, hence matches - 1. If all the
      // others are kept, the copying pass ends without another search.
      kept_all = keep && matches - 1 == kept.size();
    }
    estimate = a - matches * c + matches * b;
  }

  std::string r;
  r.reserve(size_t(estimate));
  size_t from = 0;
  size_t next_kept = 0;
  for (size_t k = first; k != npos;) {
    r.append(S.data() + from, k - from);
    r.append(NewPattern);
    // The search goes on behind the old text, so matches do not overlap and inserted text is not
    // searched again: replacing "aa" by "b" in "aaa" gives "ba".
    from = k + c;
    if (!all) break;
    if (next_kept < kept.size())
      k = kept[next_kept++];
    else
      k = kept_all ? npos : finder.Next(from);
  }
  r.append(S.data() + from, S.size() - from);
  // The estimate can exceed the result many times over (a long NewPattern
  // with few matches); give a large surplus back.
  if (r.capacity() - r.size() > r.size() / 4 + 65536) r.shrink_to_fit();
  out = std::move(r);
  return true;
}

}  // namespace

std::string StringReplaceEx(std::string_view S, std::string_view OldPattern,
                            std::string_view NewPattern, uint32_t Flags) {
  std::string out;
  if (!ReplaceInto(out, S, OldPattern, NewPattern, Flags)) return std::string(S);
  return out;
}

void ReplaceString(std::string& S, std::string_view OldPattern, std::string_view NewPattern,
                   bool CaseSensitive, bool ReplaceAll) {
  std::string out;
  const uint32_t flags = (ReplaceAll ? rfReplaceAll : 0u) | (CaseSensitive ? 0u : rfIgnoreCase);
  // S is assigned only after the result is complete, since the views being read may lie in S.
  // Without a match S is left untouched.
  if (ReplaceInto(out, S, OldPattern, NewPattern, flags)) S = std::move(out);
}

std::string ReplaceRange(std::string_view S, int32_t From, int32_t To, std::string_view NewText) {
  const int64_t n = Len(S);
  int64_t from = From < 1 ? 1 : From;
  if (from > n + 1) from = n + 1;
  const int64_t to = std::min<int64_t>(To, n);
  // A To before From removes nothing, which makes the call an insertion before From. Replacing 2
  // to 3 in "abcdef" by "X" removes two bytes and gives "aXdef"; a From past the end appends.
  const int64_t removed = to >= from ? to - from + 1 : 0;
  std::string r;
  r.reserve(size_t(n - removed) + NewText.size());
  r.append(S.substr(0, size_t(from - 1)));
  r.append(NewText);
  r.append(S.substr(size_t(from - 1 + removed)));
  return r;
}

// ---------------------------------------------------------------------------
// Splitting and joining

namespace {

// The items of text split at d as SplitToArray splits (trimmed, empty ones
// skipped, when trim).
TAnsiStringArray SplitItems(std::string_view text, char d, bool trim) {
  TAnsiStringArray items;
  ForEachItem(text, d, [&](std::string_view item) {
    if (trim) {
      item = TrimView(item);
      if (item.empty()) return;
    }
    items.emplace_back(item);
  });
  return items;
}

// Keeps a list inside one update while it lives.
class UpdateScope {
 public:
  // The destructor ends the update on every way out of the scope, exceptions included. Copying is
  // deleted because a copy would end the same update a second time.
  explicit UpdateScope(TAnsiStrings& list) : list_(list) { list_.BeginUpdate(); }
  ~UpdateScope() { list_.EndUpdate(); }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TAnsiStrings& list_;
};

// count items, item(i) giving each: sized first, allocated once.
template <class Item>
std::string JoinItems(size_t count, Item&& item, std::string_view separator, bool drop_last) {
  if (count == 0) return {};
  size_t total = 0;
  // item is called twice for each index, once to measure and once to append, so it must give the
  // same text both times and should be cheap.
  for (size_t i = 0; i < count; ++i) total += item(i).size() + separator.size();
  // Cannot wrap, because count is at least 1 here and one separator per item has been added.
  if (drop_last) total -= separator.size();
  std::string r;
  r.reserve(total);
  for (size_t i = 0; i < count; ++i) {
    r.append(item(i));
    if (!drop_last || i + 1 < count) r.append(separator);
  }
  return r;
}

}  // namespace

std::string ReplaceVariables(std::string_view Text, const TAnsiStringArray& Pairs,
                             std::string_view Prefix, std::string_view Suffix) {
  std::string r(Text);
  std::string pattern;
  // Pairs holds names and values in turn; a last name without a value is ignored. Each pair works
  // on the result of the ones before, so order matters: with prefix "$", an empty suffix and the
  // pairs a, $b, b, 1 the text "$a" becomes "$b" and then "1".
  for (size_t i = 0; i + 1 < Pairs.size(); i += 2) {
    pattern.assign(Prefix).append(Pairs[i]).append(Suffix);
    ReplaceString(r, pattern, Pairs[i + 1], true, true);
  }
  return r;
}

bool SplitToList(std::string_view Text, char Delimiter, TAnsiStrings& List, bool TrimItems) {
  // The result says whether Text had any bytes, not whether items came out: a text of blanks with
  // TrimItems gives true and an empty list.
  const bool not_empty = !Text.empty();
  // Split first: Text may lie in one of List's items.
  TAnsiStringArray items = SplitItems(Text, Delimiter, TrimItems);
  UpdateScope update(List);
  List.Clear();
  for (std::string& item : items) List.Add(std::move(item));
  return not_empty;
}

bool SplitToList(std::string_view Text, char Delimiter, std::unique_ptr<TAnsiStringList>& List,
                 bool TrimItems) {
  if (!List) List.reset(New<TAnsiStringList>());
  return SplitToList(Text, Delimiter, *List, TrimItems);
}

bool SplitToArray(std::string_view Text, char Delimiter, TAnsiStringArray& Items, bool TrimItems) {
  const bool not_empty = !Text.empty();
  TAnsiStringArray items = SplitItems(Text, Delimiter, TrimItems);
  // Assigned only after the split is done, since Text may be a view of one of the old items.
  Items = std::move(items);
  return not_empty;
}

bool SplitToArrayIfDelim(std::string_view Text, char Delimiter, TAnsiStringArray& Items,
                         bool TrimItems) {
  if (Text.find(Delimiter) == npos) {
    // A text without the delimiter is not delivered as a single item: Items is emptied and the
    // result is false.
    Items.clear();
    return false;
  }
  return SplitToArray(Text, Delimiter, Items, TrimItems);
}

std::string JoinStrings(const TAnsiStrings& List, std::string_view Separator, bool DropLast) {
  // This list type hands out references, so its items are joined without copies. For other lists
  // Get is called once per item and the texts are stored, because JoinItems reads each one twice.
  if (const auto* list = dynamic_cast<const TAnsiStringList*>(&List)) {
    return JoinItems(
        size_t(list->Count()),
        [list](size_t i) -> const std::string& { return list->Strings(int32_t(i)); }, Separator,
        DropLast);
  }
  TAnsiStringArray items;
  items.reserve(size_t(List.Count()));
  for (int32_t i = 0; i < List.Count(); ++i) items.push_back(List.Get(i));
  return JoinArray(items, Separator, DropLast);
}

std::string JoinArray(const TAnsiStringArray& Items, std::string_view Separator, bool DropLast) {
  return JoinItems(
      Items.size(), [&Items](size_t i) -> const std::string& { return Items[i]; }, Separator,
      DropLast);
}

std::unique_ptr<TAnsiStringList> ListFromText(std::string_view Text) {
  std::unique_ptr<TAnsiStringList> list(New<TAnsiStringList>());
  list->SetTextStr(Text);
  return list;
}

std::string MergeDelimited(std::string_view A, std::string_view B, char Delimiter) {
  std::unique_ptr<TAnsiStringList> merged(New<TAnsiStringList>());
  merged->AssignDelimited(A, Delimiter);
  std::unique_ptr<TAnsiStringList> other(New<TAnsiStringList>());
  other->SetDelimiter(Delimiter);
  other->SetDelimitedText(B);
  for (int32_t i = 0; i < other->Count(); ++i)
    if (merged->IndexOf(other->Strings(i)) == -1) merged->Add(other->Strings(i));
  return merged->DelimitedText();
}

// ---------------------------------------------------------------------------
// Rewriting a file

bool RewriteFileLines(const std::string& FileName, const TLineProcessing& Fn) {
  try {
    std::unique_ptr<TAnsiStringList> list(New<TAnsiStringList>());
    list->LoadFromFile(FileName);
    // All lines are processed in memory before anything is saved, so an exception from Fn leaves
    // the file as it was and gives false.
    for (int32_t i = 0; i < list->Count(); ++i) list->Put(i, Fn(list->Strings(i)));
    // The safe save replaces the file a symbolic link leads to, keeping
    // its mode; on failure the old file stays as it was.
    return sys::SaveStringToFile(list->Text(), FileName, false, false, false, true);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Lines

std::string GetLine(std::string_view Text, int64_t LineIndex) {
  if (LineIndex < 0) return {};
  std::string_view found;
  int64_t i = 0;
  ForEachLine(Text, [&](std::string_view line) {
    if (i++ == LineIndex) found = line;
  });
  // Trimming also removes the CR of a CRLF ending. An index past the last line leaves found empty,
  // which looks the same as a blank line.
  return std::string(TrimView(found));
}

void DeleteLine(std::string& Text, int64_t LineIndex) {
  std::string r;
  r.reserve(Text.size() + 16);
  int64_t i = 0;
  ForEachLine(Text, [&](std::string_view line) {
    if (i++ == LineIndex) return;
    r.append(TrimView(line));
    r.append("\r\n");
  });
  Text = std::move(r);
}

void ReplaceLine(std::string& Text, std::string_view NewLine, int64_t LineIndex) {
  std::string r;
  r.reserve(Text.size() + NewLine.size() + 16);
  int64_t i = 0;
  auto emit = [&](std::string_view line) {
    // NewLine goes in exactly as given, while the other lines are trimmed. An index past the end
    // replaces nothing but still normalises the text.
    r.append(i++ == LineIndex ? NewLine : TrimView(line));
    r.append("\r\n");
  };
  if (Text.empty())
    emit(std::string_view());  // an empty text is one empty line
  else
    ForEachLine(Text, emit);
  Text = std::move(r);
}

std::string GetLineAt(std::string_view Text, int32_t Position) {
  if (Position < 1 || Position > Len(Text)) return {};
  const size_t at = size_t(Position - 1);
  // The search starts one byte before Position, so a position on a LF belongs to the line that LF
  // ends. At 0 there is nothing before it, and at - 1 would wrap round.
  const size_t prev = at == 0 ? npos : Text.rfind('\n', at - 1);
  const size_t start = prev == npos ? 0 : prev + 1;
  const size_t next = Text.find('\n', at);
  // The LF is part of the result, and nothing is trimmed: in "ab\ncd" position 3 gives "ab\n" and
  // position 4 gives "cd".
  const size_t end = next == npos ? Text.size() : next + 1;
  return std::string(Text.substr(start, end - start));
}

}  // namespace core
