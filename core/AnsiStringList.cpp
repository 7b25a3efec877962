/*
 * Keeps lists of strings, each with an optional object, and converts them to and from lines,
 * delimited text and name=value pairs. The base class builds these conversions on a few calls such
 * as Get, Insert and Delete, while TAnsiStringList stores the items in a vector and adds sorted
 * order, duplicate rules and change events. Searching and sorting by text go through one shared
 * TLocaleCollation made from the environment's locale. Changes in the vector list are bracketed by
 * Changing and Changed, and nested BeginUpdate and EndUpdate calls reduce a group of them to one
 * pair of events.
 */
#include "core/AnsiStringList.h"

#include <langinfo.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "core/Streams.h"
#include "core/TypesUnit.h"

namespace core {

// Read once in the TAnsiStrings constructor, so a new value affects only lists created afterwards.
std::atomic<TLineEnding> DefaultLineBreakStyle{TLineEndingLF};

namespace {

inline int32_t Sign(int value) {
  // strcoll_l may return any positive or negative number; callers get exactly -1, 0 or 1.
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Byte comparison, shorter first on a common prefix (bytes unsigned).
inline int32_t CompareBytes(const char* p1, size_t n1, const char* p2, size_t n2) {
  const size_t n = n1 < n2 ? n1 : n2;
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  if (n != 0) {
    const int r = std::memcmp(p1, p2, n);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

// One well-formed UTF-8 character at p (shortest form, no surrogates, at most
// U+10FFFF); Len 0 when the bytes at p do not start one.
inline uint32_t DecodeUTF8(const uint8_t* p, const uint8_t* e, int& len) {
  const uint32_t b0 = p[0];
  const ptrdiff_t avail = e - p;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte characters start at 0xC2.
  // Example: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail >= 2 && (p[1] & 0xC0) == 0x80) {
      len = 2;
      return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail >= 3) {
      // The second byte has a narrower range after two lead bytes: below A0 after E0 the form
      // would be overlong, and above 9F after ED it would be a surrogate.
      const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
      if (p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80) {
        len = 3;
        return ((b0 & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail >= 4) {
      // Likewise, below 90 after F0 the form would be overlong, and above 8F after F4 the value
      // would pass U+10FFFF.
      const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
      const uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
        len = 4;
        return ((b0 & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
               (p[3] & 0x3F);
      }
    }
  }
  // Reached for a stray, malformed or cut-off sequence. The caller has to step forward itself, as
  // a length of 0 would keep it in place.
  len = 0;
  return 0;
}

// Picks the shortest form for the code point and makes no range check of its own. Example: U+20AC
// becomes E2 82 AC.
inline void AppendUTF8(std::string& dest, uint32_t c) {
  char buf[4];
  size_t n;
  if (c < 0x80) {
    buf[0] = char(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = char(0xC0 | (c >> 6));
    buf[1] = char(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = char(0xE0 | (c >> 12));
    buf[1] = char(0x80 | ((c >> 6) & 0x3F));
    buf[2] = char(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = char(0xF0 | (c >> 18));
    buf[1] = char(0x80 | ((c >> 12) & 0x3F));
    buf[2] = char(0x80 | ((c >> 6) & 0x3F));
    buf[3] = char(0x80 | (c & 0x3F));
    n = 4;
  }
  dest.append(buf, n);
}

// Switches the calling thread to a locale for the multibyte conversions
// (mbrtowc, wcrtomb, btowc, MB_CUR_MAX), which have no _l forms.
class ThreadLocaleScope {
 public:
  // uselocale changes only the calling thread and returns its previous locale, so the scope must
  // end on the thread where it began.
  explicit ThreadLocaleScope(locale_t locale) : previous_(uselocale(locale)) {}
  ~ThreadLocaleScope() { uselocale(previous_); }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// Scratch strings for comparisons, one pair per thread.
std::string& ScratchA() {
  // The buffer keeps its capacity between calls, so repeated comparisons rarely allocate. The next
  // comparison on the same thread overwrites its contents.
  thread_local std::string buffer;
  return buffer;
}
std::string& ScratchB() {
  thread_local std::string buffer;
  return buffer;
}
// Gives back the memory of scratch strings that a long text made large.
void TrimScratch(std::string& a, std::string& b) {
  // Up to 64 KiB stays with the thread for reuse. The swap with an empty string is needed because
  // clear would keep the capacity.
  constexpr size_t kKeep = size_t(64) << 10;
  if (a.capacity() > kKeep) std::string().swap(a);
  if (b.capacity() > kKeep) std::string().swap(b);
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The first eight bytes of p as a big-endian number, zero-padded: two such
// numbers order like the bytes they hold.
inline uint64_t BigEndianPrefix(const char* p, size_t n) {
  // Example: "ab" gives 0x6162000000000000, which is below the 0x6200000000000000 of "b", just as
  // the texts order.
  uint8_t bytes[8] = {};
  std::memcpy(bytes, p, n < 8 ? n : 8);
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locale collation

locale_t EnvironmentLocale() {
  // Loaded once on first use and kept for the life of the process. The empty name makes newlocale
  // read the locale variables of the environment.
  static const locale_t locale = [] {
    if (locale_t l = newlocale(LC_CTYPE_MASK | LC_COLLATE_MASK, "", locale_t(0))) return l;
    // The environment names a locale that is not there: take what loads of
    // the two categories onto the C locale.
    locale_t l = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // A null locale is passed on, and the TLocaleCollation constructor then keeps to the C rules.
    if (l == locale_t(0)) return l;
    // On success newlocale takes over the base and returns its replacement; on failure it leaves
    // the base as it was, so l is usable either way.
    if (locale_t t = newlocale(LC_CTYPE_MASK, "", l)) l = t;
    if (locale_t t = newlocale(LC_COLLATE_MASK, "", l)) l = t;
    return l;
  }();
  return locale;
}

TLocaleCollation::TLocaleCollation(locale_t Locale) : locale_(Locale) {
  // Start with plain ASCII capitals ('a', 97, becomes 65). This table stays in use when there is
  // no locale.
  for (int b = 0; b < 256; ++b) upper_byte_[b] = uint8_t(b >= 'a' && b <= 'z' ? b - 32 : b);
  if (locale_ == locale_t(0)) return;  // the C rules
#ifdef __GLIBC__
  // The C library's strcoll is strcmp exactly when the locale has no rules.
  // The count is a 32-bit word that nl_langinfo_l hands back in the low half
  // of its pointer-sized result (the upper half is not defined).
  if constexpr (std::endian::native == std::endian::little) {
    const auto word = reinterpret_cast<uintptr_t>(nl_langinfo_l(_NL_COLLATE_NRULES, locale_));
    byte_order_ = static_cast<uint32_t>(word) == 0;
  } else {
    byte_order_ = false;
  }
#else
  byte_order_ = false;
#endif
  const std::string_view codeset = nl_langinfo_l(CODESET, locale_);
  ThreadLocaleScope scope(locale_);
  if (codeset == "UTF-8") {
    mode_ = kUTF8;
    for (int b = 0; b < 256; ++b) {
      // 0xFF marks a byte that the table cannot map alone: part of a longer character, or an ASCII
      // letter whose capital lies outside ASCII. It cannot be mistaken for a capital, since those
      // stored here are below 0x80.
      const wint_t u = b < 0x80 ? towupper_l(wint_t(b), locale_) : WEOF;
      upper_byte_[b] = u < 0x80 ? uint8_t(u) : 0xFF;
    }
  } else if (MB_CUR_MAX == 1) {
    mode_ = kSingleByte;
    for (int b = 0; b < 256; ++b) {
      const wint_t w = btowc(b);
      if (w == WEOF) {
        // A byte with no character in this set stands for itself.
        upper_byte_[b] = uint8_t(b);
        continue;
      }
      // If the capital does not exist in the set, the byte is kept. In ISO 8859-1 that is the case
      // for 0xFF, whose capital is U+0178.
      const int u = wctob(towupper_l(w, locale_));
      upper_byte_[b] = u == EOF ? uint8_t(b) : uint8_t(u);
    }
  } else {
    mode_ = kMultiByte;
  }
}

const TLocaleCollation& TLocaleCollation::Environment() {
  // Built on the first call and shared as a constant by all threads. A later change to the
  // environment is not noticed.
  static const TLocaleCollation collation(EnvironmentLocale());
  return collation;
}

std::string TLocaleCollation::UpperCase(std::string_view S) const {
  std::string result;
  AppendUpperCase(result, S);
  return result;
}

// Appends instead of returning a string, so that SortItems can pack all its keys into one buffer
// and Compare can reuse its scratch. Outside the single-byte case the result may be longer or
// shorter than S, because a capital can take a different number of bytes.
void TLocaleCollation::AppendUpperCase(std::string& Dest, std::string_view S) const {
  if (S.empty()) return;
  if (mode_ == kSingleByte) {
    const size_t old = Dest.size();
    Dest.resize(old + S.size());
    char* d = Dest.data() + old;
    for (size_t i = 0; i < S.size(); ++i) d[i] = char(upper_byte_[uint8_t(S[i])]);
    return;
  }
  if (mode_ == kMultiByte) {
    AppendUpperMultiByte(Dest, S);
    return;
  }
  Dest.reserve(Dest.size() + S.size());
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  const auto* e = p + S.size();
  while (p < e) {
    // A run of ASCII bytes that map to ASCII bytes goes through the table.
    const auto* run = p;
    while (p < e && upper_byte_[*p] != 0xFF) ++p;
    if (p != run) {
      const size_t old = Dest.size();
      Dest.resize(old + size_t(p - run));
      char* d = Dest.data() + old;
      for (const auto* q = run; q < p; ++q) *d++ = char(upper_byte_[*q]);
      if (p == e) break;
    }
    if (*p < 0x80) {  // an ASCII letter whose capital is not ASCII (Turkish i)
      AppendUTF8(Dest, uint32_t(towupper_l(wint_t(*p), locale_)));
      ++p;
      continue;
    }
    int len;
    const uint32_t c = DecodeUTF8(p, e, len);
    if (len == 0) {  // not a character: kept as it is
      // Only one byte is copied before decoding starts again, so a valid character right after a
      // bad byte is still recognised.
      Dest.push_back(char(*p++));
      continue;
    }
    const auto u = uint32_t(towupper_l(wint_t(c), locale_));
    // Characters without a capital keep their original bytes, as do those whose mapping is no
    // valid code point. Example: C3 A9 (U+00E9) maps to U+00C9 and is written as C3 89.
    if (u == c || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
      Dest.append(reinterpret_cast<const char*>(p), size_t(len));
    } else {
      AppendUTF8(Dest, u);
    }
    p += len;
  }
}

void TLocaleCollation::AppendUpperMultiByte(std::string& Dest, std::string_view S) const {
  ThreadLocaleScope scope(locale_);
  // Separate states for reading and writing, because an encoding may carry shift state from one
  // character to the next.
  mbstate_t in_state{};
  mbstate_t out_state{};
  char out[MB_LEN_MAX];
  size_t i = 0;
  while (i < S.size()) {
    wchar_t w = 0;
    const size_t n = mbrtowc(&w, S.data() + i, S.size() - i, &in_state);
    if (n == size_t(-1) || n == size_t(-2)) {
      // Not a character (or cut short at the end): kept as it is.
      Dest.push_back(S[i++]);
      // After a failed conversion the state is undefined, so reading starts afresh at the next
      // byte.
      in_state = mbstate_t{};
      continue;
    }
    const size_t len = n == 0 ? 1 : n;  // 0: the NUL character, one byte
    const wint_t u = towupper_l(wint_t(w), locale_);
    // m stays at -1 both when the letter does not change and when its capital cannot be encoded;
    // both cases then copy the original bytes.
    size_t m = size_t(-1);
    if (u != wint_t(w)) m = wcrtomb(out, wchar_t(u), &out_state);
    if (m == size_t(-1)) {
      Dest.append(S.data() + i, len);
      out_state = mbstate_t{};
    } else {
      Dest.append(out, m);
    }
    i += len;
  }
}

int32_t TLocaleCollation::Compare(std::string_view S1, std::string_view S2,
                                  bool CaseSensitive) const {
  // Without collation rules the order is plain byte order, which needs no terminated copies and
  // leaves the scratch strings alone when case counts.
  if (byte_order_) {
    if (CaseSensitive) return CompareBytes(S1.data(), S1.size(), S2.data(), S2.size());
    return CompareNoCaseByteOrder(S1, S2);
  }
  std::string& a = ScratchA();
  std::string& b = ScratchB();
  a.clear();
  b.clear();
  if (CaseSensitive) {
    // strcoll_l needs a NUL at the end, which a string_view does not promise, so even
    // case-sensitive text is copied.
    a.assign(S1);
    b.assign(S2);
  } else {
    AppendUpperCase(a, S1);
    AppendUpperCase(b, S2);
  }
  const int32_t result = CollateTerminated(a.c_str(), a.size(), b.c_str(), b.size());
  TrimScratch(a, b);
  return result;
}

// Gives the same answer as comparing two upper-cased copies, but makes copies only from the first
// place where the table cannot decide. Sorting relies on this agreement, since SortItems compares
// such copies while Find comes through here.
int32_t TLocaleCollation::CompareNoCaseByteOrder(std::string_view S1, std::string_view S2) const {
  const auto* a = reinterpret_cast<const uint8_t*>(S1.data());
  const auto* b = reinterpret_cast<const uint8_t*>(S2.data());
  const size_t n = std::min(S1.size(), S2.size());
  size_t i = 0;
  if (mode_ == kSingleByte) {
    for (; i < n; ++i) {
      const uint8_t ua = upper_byte_[a[i]];
      const uint8_t ub = upper_byte_[b[i]];
      if (ua != ub) return ua < ub ? -1 : 1;
    }
    return S1.size() < S2.size() ? -1 : S1.size() > S2.size() ? 1 : 0;
  }
  if (mode_ == kUTF8) {
    // Equal ASCII words map equally; skip them eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t wa, wb;
      // memcpy loads the words from any alignment. A block that differs or holds a non-ASCII byte
      // ends this loop and is examined byte by byte below.
      std::memcpy(&wa, a + i, 8);
      std::memcpy(&wb, b + i, 8);
      if (wa != wb || (wa & kHighBits) != 0) break;
      i += 8;
    }
    // Byte by byte while both sides are ASCII with ASCII capitals: the
    // upper-cased copies agree byte for byte up to here.
    for (; i < n; ++i) {
      const uint8_t ua = upper_byte_[a[i]];
      const uint8_t ub = upper_byte_[b[i]];
      if (ua == 0xFF || ub == 0xFF) break;
      if (ua != ub) return ua < ub ? -1 : 1;
    }
    // The shorter text ran out with everything before it equal, so the length decides.
    if (i == n) return S1.size() < S2.size() ? -1 : S1.size() > S2.size() ? 1 : 0;
    // i is a character boundary on both sides (all before it was ASCII).
  }
  std::string& ua = ScratchA();
  std::string& ub = ScratchB();
  ua.clear();
  ub.clear();
  // Only the tails are converted; the parts before i are known to agree and cannot affect the
  // result.
  AppendUpperCase(ua, S1.substr(i));
  AppendUpperCase(ub, S2.substr(i));
  const int32_t result = CompareBytes(ua.data(), ua.size(), ub.data(), ub.size());
  TrimScratch(ua, ub);
  return result;
}

// Both texts need a NUL right after their given length and may hold more inside. strcoll_l stops
// at the first one, so the texts are compared run by run. Example: "a\0b" against "a" ties on the
// first run, then only the left side has a run left, and the result is 1.
int32_t TLocaleCollation::CollateTerminated(const char* S1, size_t Len1, const char* S2,
                                            size_t Len2) const {
  if (byte_order_) return CompareBytes(S1, Len1, S2, Len2);
  const char* e1 = S1 + Len1;
  const char* e2 = S2 + Len2;
  for (;;) {
    const int r = strcoll_l(S1, S2, locale_);
    if (r != 0) return Sign(r);
    // Both runs collate equal; go on with the next NUL-separated run.
    const auto* z1 = static_cast<const char*>(std::memchr(S1, 0, size_t(e1 - S1)));
    const auto* z2 = static_cast<const char*>(std::memchr(S2, 0, size_t(e2 - S2)));
    if (z1 == nullptr || z2 == nullptr) {
      if (z1 == nullptr && z2 == nullptr) return 0;
      return z1 == nullptr ? -1 : 1;
    }
    S1 = z1 + 1;
    S2 = z2 + 1;
  }
}

// ---------------------------------------------------------------------------
// Helpers of the lists

namespace {

// BeginUpdate now, EndUpdate when the scope ends. An exception from the
// closing notification while another one is already on its way is dropped.
class UpdateScope {
 public:
  // The count of exceptions in flight is noted at the start, so the destructor can tell a new one
  // from one that was already under way when the scope began.
  explicit UpdateScope(TAnsiStrings& list) : list_(list), exceptions_(std::uncaught_exceptions()) {
    list_.BeginUpdate();
  }
  // Destructors are noexcept by default; without noexcept(false), an exception from a change
  // handler in EndUpdate would terminate the program.
  ~UpdateScope() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_) {
      try {
        list_.EndUpdate();
      } catch (...) {
      }
      return;
    }
    list_.EndUpdate();
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  TAnsiStrings& list_;
  int exceptions_;
};

inline bool IsBlank(char c) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // blanks, breaking UTF-8 text apart.
  return uint8_t(c) <= 32;
}

// The number of lines SetTextStr makes of a non-empty text: one per LF, per
// CR not followed by LF, and one for a last line without a line break.
size_t CountLines(std::string_view text) {
  // Example: "a\r\nb\rc" has one LF, one CR without an LF and a last line without a break, which
  // makes 3. The text must not be empty, because back is called on it.
  size_t lines = 0;
  for (size_t i = 0; (i = text.find('\n', i)) != std::string_view::npos; ++i) ++lines;
  for (size_t i = 0; (i = text.find('\r', i)) != std::string_view::npos; ++i)
    if (i + 1 == text.size() || text[i + 1] != '\n') ++lines;
  const char last = text.back();
  if (last != '\n' && last != '\r') ++lines;
  return lines;
}

// Quicksort over L..R with a middle pivot tracked by index; recurses into the
// smaller part and loops on the larger, so the depth stays logarithmic. The
// scans stay inside L..R even if Compare contradicts itself.
template <class CompareFn, class SwapFn>
void QuickSort(int32_t L, int32_t R, CompareFn& Compare, SwapFn& Swap) {
  while (L < R) {
    int32_t I = L;
    int32_t J = R;
    // Written this way so that the sum of two large indexes cannot overflow.
    int32_t P = L + (R - L) / 2;
    do {
      while (I < R && Compare(I, P) < 0) ++I;
      while (J > L && Compare(J, P) > 0) --J;
      if (I <= J) {
        if (I != J) {
          Swap(I, J);
          // Compare works on positions, so when the pivot item is swapped, P has to follow it;
          // otherwise the rest of the pass would measure against another item.
          if (P == I) {
            P = J;
          } else if (P == J) {
            P = I;
          }
        }
        ++I;
        --J;
      }
    } while (I <= J);
    // Example: with 10 items on the left and 90 on the right, the call handles the 10 and the loop
    // goes on with the 90. Equal items may change their relative order.
    if (J - L < R - I) {
      if (L < J) QuickSort(L, J, Compare, Swap);
      L = I;
    } else {
      if (I < R) QuickSort(I, R, Compare, Swap);
      R = J;
    }
  }
}

// Folds A to Z only and leaves other bytes alone, independent of the locale.
std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

// Every item followed by Separator, in one allocation after a sizing pass.
template <class ItemFn>
std::string JoinItems(int32_t count, ItemFn item, std::string_view separator) {
  // item is called twice for each index and must return the same text both times. Each result is
  // used before the next call, so it may sit in a scratch string. An empty list gives an empty
  // text, while one empty item gives just a separator.
  size_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += item(i).size() + separator.size();
  std::string result;
  result.reserve(total);
  for (int32_t i = 0; i < count; ++i) {
    result.append(item(i));
    result.append(separator);
  }
  return result;
}

// Bytes taken on trust from a stream's reported size before any arrive.
constexpr size_t kTrustedSize = size_t(64) << 20;
// Also the size of the first buffer when the stream reports nothing ahead, and the least spare
// room added when it grows.
constexpr size_t kReadChunk = size_t(64) << 10;

}  // namespace

// ---------------------------------------------------------------------------
// TAnsiStrings

TAnsiStrings::TAnsiStrings()
    : line_break_style_(DefaultLineBreakStyle.load(std::memory_order_relaxed)) {}

void TAnsiStrings::IndexError(int64_t Index) {
  throw EStringListError(EListError::IndexError(Index).Message());
}

void TAnsiStrings::SortedListError() {
  throw EStringListError("Operation not allowed on sorted list");
}

TObject* TAnsiStrings::GetObject(int32_t) const {
  // The default for lists that keep no objects.
  return nullptr;
}

const std::string* TAnsiStrings::PeekString(int32_t) const {
  // Null means that the list cannot point at a stored string; ItemText then falls back on a copy
  // from Get.
  return nullptr;
}

const std::string& TAnsiStrings::ItemText(int32_t Index, std::string& Scratch) const {
  // The result refers to the list's own storage or to Scratch, so it holds only until the list
  // changes or Scratch is used again.
  if (const std::string* s = PeekString(Index)) return *s;
  Scratch = Get(Index);
  return Scratch;
}

std::string_view TAnsiStrings::LineBreak() const {
  return line_break_style_ == TLineEndingCRLF ? std::string_view("\r\n", 2)
                                              : std::string_view("\n", 1);
}

std::string TAnsiStrings::GetTextStr() const {
  std::string scratch;
  return JoinItems(
      GetCount(), [&](int32_t i) -> const std::string& { return ItemText(i, scratch); },
      LineBreak());
}

// Replaces by deleting and inserting, for lists with no direct way to overwrite. The object is
// fetched first because Delete takes it away with the old text.
void TAnsiStrings::Put(int32_t Index, std::string S) {
  TObject* object = GetObject(Index);
  Delete(Index);
  InsertObject(Index, std::move(S), object);
}

void TAnsiStrings::PutObject(int32_t, TObject*) {}

// Capacity is only a hint, so SetTextStr can call this on a list that has no use for it.
void TAnsiStrings::SetCapacity(int32_t) {}

void TAnsiStrings::SetTextStr(std::string_view Value) {
  // Clear and all the additions count as one update, so a list with change events raises them once
  // instead of once per line.
  UpdateScope update(*this);
  Clear();
  // Without splitting, the whole text becomes a single item, even when it is empty.
  if (!split_text_) {
    Add(std::string(Value));
    return;
  }
  if (Value.empty()) return;
  const char* p = Value.data();
  const char* const end = p + Value.size();
  // Room for every line at once rather than growing step by step.
  SetCapacity(int32_t(std::min<size_t>(CountLines(Value), std::numeric_limits<int32_t>::max())));
  const char* next_cr = nullptr;  // the next CR at or after p, or end
  while (p < end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (lf == nullptr) lf = end;
    // The position of the next CR is remembered and searched again only once passed. In a text
    // without any CR, a search for each line would scan to the end every time.
    if (next_cr == nullptr || next_cr < p) {
      next_cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
      if (next_cr == nullptr) next_cr = end;
    }
    const char* line_end = std::min(lf, next_cr);
    // Example: "a\r\n\nb" gives "a", "" and "b". A break at the very end adds no empty line, so
    // "a\n" gives only "a".
    Add(std::string(p, line_end));
    p = line_end;
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
  }
}

void TAnsiStrings::SetUpdateState(bool) {}

int32_t TAnsiStrings::CompareStrings(std::string_view S1, std::string_view S2) const {
  return TLocaleCollation::Environment().Compare(S1, S2, false);
}

int32_t TAnsiStrings::Add(std::string S) {
  return AddObject(std::move(S), nullptr);
}

int32_t TAnsiStrings::AddObject(std::string S, TObject* AObject) {
  const int32_t index = GetCount();
  InsertObject(index, std::move(S), AObject);
  return index;
}

void TAnsiStrings::AddStrings(const TAnsiStrings& Strings) {
  UpdateScope update(*this);
  // The count is fixed before the first addition, so adding a list to itself doubles it instead of
  // running on for ever.
  const int32_t count = Strings.GetCount();
  std::string scratch;
  for (int32_t i = 0; i < count; ++i) {
    // A copy first: Strings may be this list, whose storage the add moves.
    std::string text = Strings.ItemText(i, scratch);
    AddObject(std::move(text), Strings.GetObject(i));
  }
}

void TAnsiStrings::Exchange(int32_t Index1, int32_t Index2) {
  UpdateScope update(*this);
  // Both items are read in full before the first write, since the first Put already overwrites one
  // of them.
  std::string s1 = Get(Index1);
  TObject* o1 = GetObject(Index1);
  std::string s2 = Get(Index2);
  TObject* o2 = GetObject(Index2);
  Put(Index1, std::move(s2));
  // Put keeps the object that was at this position, so the object has to be moved across
  // separately.
  PutObject(Index1, o2);
  Put(Index2, std::move(s1));
  PutObject(Index2, o1);
}

char* TAnsiStrings::AllocTextBuffer(size_t Size) {
  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested.
  void* p = std::malloc(Size == 0 ? 1 : Size);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

// Returns a NUL-terminated copy from malloc that the caller has to free. A list whose text is
// empty gives null rather than an empty string.
char* TAnsiStrings::GetText() const {
  const std::string text = GetTextStr();
  if (text.empty()) return nullptr;
  char* buffer = AllocTextBuffer(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

int32_t TAnsiStrings::IndexOf(std::string_view S) const {
  const int32_t count = GetCount();
  std::string scratch;
  for (int32_t i = 0; i < count; ++i)
    if (CompareStrings(ItemText(i, scratch), S) == 0) return i;
  return -1;
}

// Compares the part before the first separator, so "b=2=3" has the name "b". An item without a
// separator never matches, even if its whole text equals Name.
int32_t TAnsiStrings::IndexOfName(std::string_view Name) const {
  const char separator = NameValueSeparator();
  const int32_t count = GetCount();
  std::string scratch;
  for (int32_t i = 0; i < count; ++i) {
    const std::string& item = ItemText(i, scratch);
    const size_t pos = item.find(separator);
    if (pos != std::string::npos &&
        CompareStrings(std::string_view(item).substr(0, pos), Name) == 0)
      return i;
  }
  return -1;
}

int32_t TAnsiStrings::IndexOfObject(const TObject* AObject) const {
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

void TAnsiStrings::InsertObject(int32_t Index, std::string S, TObject* AObject) {
  Insert(Index, std::move(S));
  PutObject(Index, AObject);
}

void TAnsiStrings::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TAnsiStrings::LoadFromStream(TStream& Stream) {
  UpdateScope update(*this);
  std::string data;
  try {
    const int64_t position = Stream.GetPosition();
    const int64_t size = Stream.GetSize();
    const size_t expected =
        position >= 0 && size > position ? size_t(uint64_t(size) - uint64_t(position)) : 0;
    // A reported size is used for the first buffer only up to kTrustedSize; a larger stream has to
    // deliver its bytes before more memory is taken.
    data.resize(expected != 0 ? std::min(expected, kTrustedSize) : kReadChunk);
    size_t got = 0;
    for (;;) {
      if (got < data.size()) {
        const size_t room =
            std::min<size_t>(data.size() - got, std::numeric_limits<int32_t>::max());
        const int32_t n = Stream.Read(data.data() + got, int32_t(room));
        if (n <= 0) break;
        got += size_t(n);
        continue;
      }
      // The buffer is full: find out whether more follows before growing it.
      char probe[4096];
      const int32_t n = Stream.Read(probe, int32_t(sizeof probe));
      if (n <= 0) break;
      // Example: with no size reported, the 65,536-byte buffer fills and a probe brings 4,096
      // more, so the buffer grows to 135,168 bytes (69,632 received plus 65,536). A reported 200
      // MiB goes from 64 to 128 and then to 200 MiB, where the limit of expected stops the
      // doubling.
      size_t grown = std::max(got * 2, got + size_t(n) + kReadChunk);
      if (expected > got + size_t(n)) grown = std::min(grown, expected);
      data.resize(std::max(grown, got + size_t(n)));
      std::memcpy(data.data() + got, probe, size_t(n));
      got += size_t(n);
    }
    data.resize(got);
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while reading the list from a stream");
  } catch (const std::length_error&) {
    // resize reports a size beyond the string's limit as length_error, so it is turned into the
    // same stream error as a failed allocation.
    throw EStreamError("Out of memory while reading the list from a stream");
  }
  // The old items are replaced only now, after the whole stream has been read, so a failed read
  // leaves them in place.
  SetTextStr(data);
}

void TAnsiStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  const int32_t count = GetCount();
  if (CurIndex < 0 || CurIndex >= count) IndexError(CurIndex);
  if (NewIndex < 0 || NewIndex >= count) IndexError(NewIndex);
  if (CurIndex == NewIndex) return;
  UpdateScope update(*this);
  std::string text = Get(CurIndex);
  TObject* object = GetObject(CurIndex);
  // NewIndex counts positions after the removal. Example: moving 0 to 2 in A B C D leaves B C D
  // and then gives B C A D. Since NewIndex is below the old count, the insertion point is always
  // within the shortened list.
  Delete(CurIndex);
  InsertObject(NewIndex, std::move(text), object);
}

void TAnsiStrings::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

void TAnsiStrings::SaveToStream(TStream& Stream) const {
  const std::string text = GetTextStr();
  Stream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TAnsiStrings::SetText(const char* TheText) {
  // Null counts as an empty text; otherwise the text ends at the first NUL.
  SetTextStr(TheText == nullptr ? std::string_view() : std::string_view(TheText));
}

void TAnsiStrings::ResetDefaultLineBreakStyle() {
  DefaultLineBreakStyle.store(TLineEndingLF, std::memory_order_relaxed);
}

void TAnsiStrings::Assign(const TObject* Source) {
  // Without this return, assigning a list to itself would clear it before copying.
  if (Source == this) return;
  const auto* source = dynamic_cast<const TAnsiStrings*>(Source);
  if (source == nullptr)
    throw EConvertError::AssignError(Source != nullptr ? Source->ClassName() : "nil", ClassName());
  UpdateScope update(*this);
  Clear();
  // The flags travel with the characters, so a setting that was never made in the source still
  // takes its default here.
  defined_ = source->defined_;
  delimiter_ = source->delimiter_;
  quote_char_ = source->quote_char_;
  name_value_separator_ = source->name_value_separator_;
  AddStrings(*source);
}

std::string TAnsiStrings::DelimitedText() const {
  return DelimitedTextWith(Delimiter(), QuoteChar());
}

std::string TAnsiStrings::CommaText() const {
  return DelimitedTextWith(',', '"');
}

std::string TAnsiStrings::DelimitedTextWith(char Delim, char Quote) const {
  const int32_t count = GetCount();
  std::string scratch;
  // A single empty item is written as a pair of quotes, because an empty result would read back as
  // a list without items.
  if (count == 1 && ItemText(0, scratch).empty()) return std::string{Quote, Quote};
  std::string result;
  for (int32_t i = 0; i < count; ++i) {
    if (i != 0) result.push_back(Delim);
    const std::string& item = ItemText(i, scratch);
    // Blanks here are all bytes up to 32. With a comma and double quotes, the item a b becomes "a
    // b", and say"hi becomes "say""hi" with its inner quote doubled.
    const bool quote = std::any_of(item.begin(), item.end(),
                                   [&](char c) { return IsBlank(c) || c == Quote || c == Delim; });
    if (!quote) {
      result.append(item);
      continue;
    }
    result.push_back(Quote);
    for (char c : item) {
      result.push_back(c);
      if (c == Quote) result.push_back(Quote);
    }
    result.push_back(Quote);
  }
  return result;
}

// Reads what DelimitedTextWith writes and is a little more lenient: a blank also ends an unquoted
// item, so a b gives two items without a delimiter. A quoted item with no closing quote runs to
// the end of the text.
void TAnsiStrings::SetDelimitedText(std::string_view Value) {
  UpdateScope update(*this);
  Clear();
  const char delim = Delimiter();
  const char quote = QuoteChar();
  const size_t n = Value.size();
  size_t p = 0;
  auto skip_blanks = [&] {
    while (p < n && IsBlank(Value[p])) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (Value[p] == quote) {
      ++p;
      while (p < n) {
        if (Value[p] != quote) {
          item.push_back(Value[p++]);
        } else if (p + 1 < n && Value[p + 1] == quote) {
          item.push_back(quote);
          p += 2;
        } else {
          ++p;  // the closing quote
          break;
        }
      }
    } else {
      const size_t start = p;
      while (p < n && !IsBlank(Value[p]) && Value[p] != delim) ++p;
      item.assign(Value.substr(start, p - start));
    }
    Add(std::move(item));
    skip_blanks();
    if (p < n && Value[p] == delim) {
      // A delimiter as the very last character stands for one more, empty item: a,b, gives "a",
      // "b" and "".
      if (p + 1 == n) Add(std::string());
      ++p;
      skip_blanks();
    }
  }
}

void TAnsiStrings::SetCommaText(std::string_view Value) {
  // These settings stay with the list afterwards, whereas CommaText only passes them along for one
  // call.
  SetDelimiter(',');
  SetQuoteChar('"');
  SetDelimitedText(Value);
}

std::string TAnsiStrings::Names(int32_t Index) const {
  std::string scratch;
  const std::string& item = ItemText(CheckedIndex(Index), scratch);
  const size_t pos = item.find(NameValueSeparator());
  return pos == std::string::npos ? std::string() : item.substr(0, pos);
}

std::string TAnsiStrings::Values(std::string_view Name) const {
  const int32_t index = IndexOfName(Name);
  if (index < 0) return std::string();
  std::string scratch;
  const std::string& item = ItemText(index, scratch);
  // IndexOfName matches only items that contain the separator, so find cannot fail here.
  return item.substr(item.find(NameValueSeparator()) + 1);
}

void TAnsiStrings::SetValues(std::string_view Name, std::string_view Value) {
  int32_t index = IndexOfName(Name);
  // An empty value removes the entry. This is allowed in a sorted list too, because a deletion
  // cannot disturb the order; writing a new text could, hence the check below.
  if (Value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  CheckNotSorted();
  // A new name first gets an empty item at the end, so that one Put serves both the new and the
  // existing entry.
  if (index < 0) index = Add(std::string());
  std::string item;
  item.reserve(Name.size() + 1 + Value.size());
  item.append(Name).push_back(NameValueSeparator());
  item.append(Value);
  Put(index, std::move(item));
}

std::string TAnsiStrings::ValueFromIndex(int32_t Index) const {
  // A negative index, such as a failed search returns, gives an empty value; an index past the end
  // raises an error.
  if (Index < 0) return std::string();
  std::string scratch;
  const std::string& item = ItemText(CheckedIndex(Index), scratch);
  const size_t pos = item.find(NameValueSeparator());
  return pos == std::string::npos ? std::string() : item.substr(pos + 1);
}

void TAnsiStrings::SetValueFromIndex(int32_t Index, std::string_view Value) {
  if (Value.empty()) {
    if (Index >= 0) Delete(Index);
    return;
  }
  CheckNotSorted();
  if (Index >= GetCount()) IndexError(Index);
  // A negative index appends an item, whose name is empty, so the value "x" is stored as "=x".
  if (Index < 0) Index = Add(std::string());
  std::string item = Names(Index);
  item.push_back(NameValueSeparator());
  item.append(Value);
  Put(Index, std::move(item));
}

int32_t TAnsiStrings::CheckedIndex(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  return Index;
}

char TAnsiStrings::Delimiter() const {
  // The default is filled in on the first read, and the bit in defined_ records that. A character
  // set explicitly has its bit already and is left alone.
  if ((defined_ & sdDelimiter) == 0) {
    delimiter_ = ',';
    defined_ |= sdDelimiter;
  }
  return delimiter_;
}

void TAnsiStrings::SetDelimiter(char Value) {
  delimiter_ = Value;
  defined_ |= sdDelimiter;
}

char TAnsiStrings::QuoteChar() const {
  if ((defined_ & sdQuoteChar) == 0) {
    quote_char_ = '"';
    defined_ |= sdQuoteChar;
  }
  return quote_char_;
}

void TAnsiStrings::SetQuoteChar(char Value) {
  quote_char_ = Value;
  defined_ |= sdQuoteChar;
}

char TAnsiStrings::NameValueSeparator() const {
  if ((defined_ & sdNameValueSeparator) == 0) {
    name_value_separator_ = '=';
    defined_ |= sdNameValueSeparator;
  }
  return name_value_separator_;
}

void TAnsiStrings::SetNameValueSeparator(char Value) {
  name_value_separator_ = Value;
  defined_ |= sdNameValueSeparator;
}

void TAnsiStrings::BeginUpdate() {
  // The state change is announced while the count is still 0, because TAnsiStringList raises its
  // Changing event only then.
  if (update_count_ == 0) SetUpdateState(true);
  ++update_count_;
}

void TAnsiStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the count never falls below 0.
  if (update_count_ <= 0) return;
  --update_count_;
  // The count is lowered before this call so that Changed sees 0 and raises its event. With two
  // nested updates, only the second EndUpdate gets here with 0.
  if (update_count_ == 0) SetUpdateState(false);
}

// Compares the texts byte for byte and in order, with no regard to case rules, objects or
// settings.
bool TAnsiStrings::Equals(const TAnsiStrings& Other) const {
  const int32_t count = GetCount();
  if (count != Other.GetCount()) return false;
  std::string scratch1, scratch2;
  for (int32_t i = 0; i < count; ++i)
    if (ItemText(i, scratch1) != Other.ItemText(i, scratch2)) return false;
  return true;
}

std::unique_ptr<TAnsiStringsEnumerator> TAnsiStrings::GetEnumerator() const {
  return std::make_unique<TAnsiStringsEnumerator>(this);
}

// ---------------------------------------------------------------------------
// TAnsiStringList

TAnsiStringList::~TAnsiStringList() {
  // The handlers go first, so nothing that happens while the list is taken down can call back into
  // its user.
  on_change_ = nullptr;
  on_changing_ = nullptr;
}

void TAnsiStringList::CheckIndex(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= items_.size()) IndexError(Index);
}

void TAnsiStringList::CheckNotSorted() const {
  if (sorted_) SortedListError();
}

const std::string* TAnsiStringList::PeekString(int32_t Index) const {
  // There is no range check here; callers stay below GetCount or check the index beforehand.
  return &items_[size_t(Index)].String;
}

std::string TAnsiStringList::Get(int32_t Index) const {
  CheckIndex(Index);
  return items_[size_t(Index)].String;
}

TObject* TAnsiStringList::GetObject(int32_t Index) const {
  CheckIndex(Index);
  return items_[size_t(Index)].Object;
}

void TAnsiStringList::Put(int32_t Index, std::string S) {
  // Both checks come before Changing, so a refused call raises no event. A sorted list refuses
  // because the new text might belong elsewhere.
  CheckNotSorted();
  CheckIndex(Index);
  Changing();
  items_[size_t(Index)].String = std::move(S);
  Changed();
}

void TAnsiStringList::PutObject(int32_t Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  items_[size_t(Index)].Object = AObject;
  Changed();
}

void TAnsiStringList::SetCapacity(int32_t NewCapacity) {
  const auto count = int32_t(items_.size());
  // The capacity never drops below the number of items, so asking for less cannot lose any.
  if (NewCapacity < count) NewCapacity = count;
  if (NewCapacity == capacity_) return;
  if (NewCapacity > capacity_) {
    items_.reserve(size_t(NewCapacity));
  } else if (NewCapacity == 0) {
    std::vector<TAnsiStringItem>().swap(items_);
  } else {
    // A vector does not promise to give memory back when asked to shrink, so the items are moved
    // into a new one with the smaller reservation.
    std::vector<TAnsiStringItem> storage;
    storage.reserve(size_t(NewCapacity));
    std::move(items_.begin(), items_.end(), std::back_inserter(storage));
    items_.swap(storage);
  }
  capacity_ = NewCapacity;
}

void TAnsiStringList::Grow() {
  const int64_t capacity = capacity_;
  // Starting from 0 the capacity runs 4, 8, 12, 28, 44, 60, 76 and then grows by a quarter, to 95.
  // It stops at the largest int32_t, where a further item is an error.
  const int64_t delta = capacity <= 8 ? 4 : capacity <= 64 ? 16 : capacity / 4;
  const int64_t grown = std::min<int64_t>(capacity + delta, std::numeric_limits<int32_t>::max());
  if (grown == capacity) IndexError(capacity);
  SetCapacity(int32_t(grown));
}

void TAnsiStringList::SetUpdateState(bool Updating) {
  if (Updating) {
    Changing();
  } else {
    Changed();
  }
}

int32_t TAnsiStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
  return TLocaleCollation::Environment().Compare(S1, S2, case_sensitive_);
}

int32_t TAnsiStringList::Add(std::string S) {
  return AddObject(std::move(S), nullptr);
}

int32_t TAnsiStringList::AddObject(std::string S, TObject* AObject) {
  int32_t index = int32_t(items_.size());
  // In a sorted list Find supplies the position, and duplicates_ matters only there. dupIgnore
  // returns the index of the existing item and drops the new text and object; dupAccept inserts
  // ahead of the equal items.
  if (sorted_ && Find(S, index)) {
    switch (duplicates_) {
      case dupIgnore:
        return index;
      case dupError:
        throw EStringListError("String list does not allow duplicates");
      case dupAccept:
        break;
    }
  }
  InsertItem(index, std::move(S), AObject);
  return index;
}

void TAnsiStringList::Clear() {
  // Clearing an empty list raises no events.
  if (items_.empty()) return;
  Changing();
  std::vector<TAnsiStringItem>().swap(items_);
  capacity_ = 0;
  Changed();
}

void TAnsiStringList::ClearAndFree() {
  // Each slot is cleared before its object goes, so an object that touches
  // the list while it is dropped never sees a freed reference.
  for (size_t i = 0; i < items_.size(); ++i) {
    // The objects are disposed of one at a time, and Clear then removes the texts together with
    // the slots already set to null.
    TObject* object = std::exchange(items_[i].Object, nullptr);
    DisposeAndNil(object);
  }
  Clear();
}

void TAnsiStringList::Delete(int32_t Index) {
  CheckIndex(Index);
  Changing();
  items_.erase(items_.begin() + Index);
  Changed();
}

void TAnsiStringList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(items_[size_t(Index1)], items_[size_t(Index2)]);
  Changed();
}

int32_t TAnsiStringList::IndexOf(std::string_view S) const {
  // A sorted list is searched by halves, an unsorted one from the front; both use the same
  // comparison and case setting.
  if (sorted_) {
    int32_t index;
    return Find(S, index) ? index : -1;
  }
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  for (size_t i = 0; i < items_.size(); ++i)
    if (collation.Compare(items_[i].String, S, case_sensitive_) == 0) return int32_t(i);
  return -1;
}

void TAnsiStringList::Insert(int32_t Index, std::string S) {
  InsertObject(Index, std::move(S), nullptr);
}

void TAnsiStringList::InsertObject(int32_t Index, std::string S, TObject* AObject) {
  // In a sorted list the order decides the position, so a caller may not choose one. AddObject
  // avoids this check by calling InsertItem with the index from Find.
  CheckNotSorted();
  if (Index < 0 || size_t(Index) > items_.size()) IndexError(Index);
  InsertItem(Index, std::move(S), AObject);
}

void TAnsiStringList::InsertItem(int32_t Index, std::string S, TObject* AObject) {
  Changing();
  // Growing here first keeps capacity_ in step with the items and applies the list's own growth
  // steps.
  if (int32_t(items_.size()) == capacity_) Grow();
  if (size_t(Index) == items_.size()) {
    items_.push_back(TAnsiStringItem{std::move(S), AObject});
  } else {
    items_.insert(items_.begin() + Index, TAnsiStringItem{std::move(S), AObject});
  }
  Changed();
}

void TAnsiStringList::Move(int32_t CurIndex, int32_t NewIndex) {
  // Checked before the base method starts, because that deletes the item first; a refusal at its
  // later insertion would lose the item.
  CheckNotSorted();
  TAnsiStrings::Move(CurIndex, NewIndex);
}

void TAnsiStringList::Changed() {
  if (UpdateCount() == 0 && on_change_) on_change_(this);
}

void TAnsiStringList::Changing() {
  if (UpdateCount() == 0 && on_changing_) on_changing_(this);
}

// Needs a list sorted by this same comparison, and sets Index to the place where S belongs even
// when it is not found. Example: "d" in a, c, c, e passes positions 1 and 2, stops before 3, and
// gives Index 3.
bool TAnsiStringList::Find(std::string_view S, int32_t& Index) const {
  int32_t low = 0;
  int32_t high = int32_t(items_.size()) - 1;
  bool found = false;
  while (low <= high) {
    const int32_t i = low + (high - low) / 2;
    const int32_t c = CompareStrings(items_[size_t(i)].String, S);
    if (c < 0) {
      low = i + 1;
    } else {
      high = i - 1;
      if (c == 0) {
        found = true;
        // When duplicates cannot be accepted, the first match is enough, and this ends the loop
        // with Index on it. Otherwise the search goes on to the left and ends on the first of the
        // equal items.
        if (duplicates_ != dupAccept) low = i;
      }
    }
  }
  Index = low;
  return found;
}

void TAnsiStringList::Sort() {
  if (sorted_ || items_.size() < 2) return;
  SortItems();
}

void TAnsiStringList::CustomSort(const TAnsiStringListSortCompare& Compare) {
  if (sorted_ || items_.size() < 2) return;
  Changing();
  // The callback receives this list and two positions, so the items themselves have to be swapped
  // as the sort goes. It must not add or remove items meanwhile.
  auto compare = [&](int32_t i, int32_t j) { return Compare(this, i, j); };
  auto swap = [&](int32_t i, int32_t j) { std::swap(items_[size_t(i)], items_[size_t(j)]); };
  QuickSort(0, int32_t(items_.size()) - 1, compare, swap);
  Changed();
}

// Makes no check of sorted_, which lets SetCaseSensitive reorder a list that is already sorted.
// The entries are sorted rather than the items, so each text is upper-cased once instead of at
// every comparison.
void TAnsiStringList::SortItems() {
  if (items_.size() < 2) return;
  Changing();
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  const size_t count = items_.size();

  // Every item gets its collation text once: the item itself, or its
  // upper-cased copy for a case-insensitive list. Each text is followed by a
  // NUL so the collation can read it in place.
  struct Entry {
    uint64_t prefix;  // byte order: the first eight bytes, big-endian, zero-padded
    const char* text;
    size_t length;
    int32_t index;
  };
  std::vector<Entry> entries(count);
  std::string keys;
  if (case_sensitive_) {
    for (size_t i = 0; i < count; ++i)
      entries[i] = {0, items_[i].String.c_str(), items_[i].String.size(), int32_t(i)};
  } else {
    size_t total = 0;
    for (const TAnsiStringItem& item : items_) total += item.String.size() + 1;
    // The additional eighth leaves room for capitals that take more bytes than their small
    // letters.
    keys.reserve(total + total / 8);
    std::vector<size_t> offsets(count);
    for (size_t i = 0; i < count; ++i) {
      // Offsets are kept rather than pointers, because keys may still move while it grows; the
      // pointers are set once it is complete.
      offsets[i] = keys.size();
      collation.AppendUpperCase(keys, items_[i].String);
      entries[i].length = keys.size() - offsets[i];
      entries[i].index = int32_t(i);
      keys.push_back('\0');
    }
    for (size_t i = 0; i < count; ++i) entries[i].text = keys.data() + offsets[i];
  }

  auto swap = [&](int32_t i, int32_t j) { std::swap(entries[size_t(i)], entries[size_t(j)]); };
  if (collation.ByteOrder()) {
    // Most comparisons end within the first eight bytes; comparing those as
    // one number saves a visit to the text. Equal prefixes (which includes a
    // short text against the same text with NULs after it) compare in full.
    for (Entry& entry : entries) entry.prefix = BigEndianPrefix(entry.text, entry.length);
    auto compare = [&](int32_t i, int32_t j) {
      const Entry& a = entries[size_t(i)];
      const Entry& b = entries[size_t(j)];
      if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
      return CompareBytes(a.text, a.length, b.text, b.length);
    };
    QuickSort(0, int32_t(count) - 1, compare, swap);
  } else {
    auto compare = [&](int32_t i, int32_t j) {
      const Entry& a = entries[size_t(i)];
      const Entry& b = entries[size_t(j)];
      return collation.CollateTerminated(a.text, a.length, b.text, b.length);
    };
    QuickSort(0, int32_t(count) - 1, compare, swap);
  }

  // The index fields now list the old positions in their new order, each exactly once, so every
  // item is moved once along with its object.
  std::vector<TAnsiStringItem> sorted;
  // Reserves as much as before, so that capacity_ still describes the vector after the swap.
  sorted.reserve(size_t(capacity_));
  for (const Entry& entry : entries) sorted.push_back(std::move(items_[size_t(entry.index)]));
  items_.swap(sorted);
  Changed();
}

std::string TAnsiStringList::GetTextStr() const {
  return JoinItems(
      GetCount(), [&](int32_t i) -> const std::string& { return items_[size_t(i)].String; },
      LineBreak());
}

std::string TAnsiStringList::GetFirst() const {
  return items_.empty() ? std::string() : items_.front().String;
}

void TAnsiStringList::RemoveStrings(const TAnsiStrings& Other, bool CaseSensitive) {
  // All texts are collected before the first deletion, so Other may be this same list. The set
  // makes each lookup quick, and ignoring case here covers only A to Z, unlike CompareStrings.
  std::unordered_set<std::string> remove;
  const int32_t other_count = Other.GetCount();
  for (int32_t i = 0; i < other_count; ++i) {
    std::string text = Other.Get(i);
    remove.insert(CaseSensitive ? std::move(text) : AsciiLower(text));
  }
  // Going backwards, a deletion shifts only items that have already been examined.
  for (int32_t i = int32_t(items_.size()) - 1; i >= 0; --i) {
    const std::string& text = items_[size_t(i)].String;
    if (remove.count(CaseSensitive ? text : AsciiLower(text)) != 0) Delete(i);
  }
}

std::string TAnsiStringList::GetSemicolonText() const {
  std::string result;
  for (const TAnsiStringItem& item : items_) {
    if (!result.empty()) result.push_back(';');
    result.append(item.String);
  }
  return result;
}

void TAnsiStringList::AssignDelimited(std::string_view Text, char Delim) {
  SetDelimiter(Delim);
  // Repeated items are dropped only if the list is sorted, since AddObject consults this setting
  // only then.
  SetDuplicates(dupIgnore);
  SetCaseSensitive(false);
  SetDelimitedText(Text);
}

void TAnsiStringList::SetSorted(bool Value) {
  if (Value == sorted_) return;
  // Sort returns at once when sorted_ is set, so it has to run before the flag changes. Switching
  // the flag off leaves the order as it is.
  if (Value) Sort();
  sorted_ = Value;
}

void TAnsiStringList::SetCaseSensitive(bool Value) {
  if (Value == case_sensitive_) return;
  case_sensitive_ = Value;
  // Sort would refuse a sorted list; the order must follow the new comparison.
  if (sorted_) SortItems();
}

// ---------------------------------------------------------------------------
// TStringBufferList

std::string TStringBufferList::GetTextStr() const {
  // The empty separator joins the pieces directly, with nothing between or after them.
  return JoinItems(
      GetCount(), [&](int32_t i) -> const std::string& { return Strings(i); }, std::string_view());
}

// ---------------------------------------------------------------------------
// TAnsiStringsEnumerator

bool TAnsiStringsEnumerator::MoveNext() {
  // The count is read again on each call, so items added during the loop are visited as well. The
  // subtraction is signed, which makes the limit -1 for an empty list.
  if (position_ < list_->GetCount() - 1) {
    ++position_;
    return true;
  }
  return false;
}

}  // namespace core
