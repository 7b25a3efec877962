/*
 * Converts between integers, floats, byte strings and their texts, and supplies small arithmetic,
 * random and callback helpers. The StrTo... integer functions share one path: ParseInteger checks
 * the syntax against a limit record and returns a 64-bit pattern, which the caller narrows to its
 * own width or replaces by 0 or a default. Float text has a separate grammar check, and the size
 * texts are built on FloatToStrDigits. Two pieces of state outlive a call: the process-wide 48-bit
 * generator state, advanced atomically, and a generator per thread behind Random31 and Random62.
 */
#include "core/Numbers.h"

#include <charconv>
#include <cmath>
#include <random>

#include "core/StringFormat.h"

namespace core {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// The result of the integer text syntax.
struct TIntParse {
  bool Valid = false;
  int32_t Code = 0;   // 1-based position of the offending byte, 0 when valid
  uint64_t Bits = 0;  // the value as a 64-bit two's complement pattern
};

// Limits of a target width for decimal text: the largest magnitude with and
// without a '-'. Prefixed (non-decimal) text is only limited to 64 bits.
struct TDecimalLimit {
  // Limits are held as magnitudes because ParseInteger collects the digits unsigned and applies
  // the sign last.
  uint64_t MaxPositive;
  uint64_t MaxNegative;  // 0 with the unsigned parse ('-' is refused)
  bool Unsigned;
};

// 2^63 is the magnitude of the lowest int64_t, one above the highest positive value, so
// "-9223372036854775808" parses while the same digits without '-' fail.
constexpr uint64_t kInt63 = uint64_t{1} << 63;
constexpr TDecimalLimit kSigned32{0x7FFFFFFF, 0x80000000, false};
constexpr TDecimalLimit kUnsigned32{0xFFFFFFFF, 0, true};
constexpr TDecimalLimit kSigned64{kInt63 - 1, kInt63, false};
// Decimal text must fit in signed 64 bits even for the unsigned parse.
constexpr TDecimalLimit kUnsigned64{kInt63 - 1, 0, true};
constexpr TDecimalLimit kUnsigned16{0xFFFF, 0, true};
constexpr TDecimalLimit kUnsigned8{0xFF, 0, true};

// The 99 for a non-digit is above every base in use, so a single comparison with the base rejects
// both foreign characters and digits too large for it, such as '8' in octal.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// Reads sign, base prefix and digits from left to right and stops at the first byte that does not
// fit. Bits is only set on success; on failure Code tells where, so "12a" gives Code 3. Trailing
// spaces count as offending bytes too.
TIntParse ParseInteger(std::string_view S, const TDecimalLimit& Limit) {
  TIntParse r;
  // The length is tested before the cut at a zero byte, so a 300-byte text is refused even when a
  // zero byte follows its first digits.
  if (S.size() >= 256) {
    r.Code = 256;
    return r;
  }
  const size_t zero = S.find('\0');
  if (zero != std::string_view::npos) S = S.substr(0, zero);
  const size_t n = S.size();
  size_t i = 0;
  auto fail = [&](size_t at) {
    r.Code = static_cast<int32_t>(at + 1);
    return r;
  };
  while (i < n && (S[i] == ' ' || S[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && S[i] == '-') {
    // The sign itself is refused, so even "-0" is invalid for an unsigned target.
    if (Limit.Unsigned) return fail(i);
    negative = true;
    ++i;
  } else if (i < n && S[i] == '+') {
    ++i;
  }
  int base = 10;
  if (i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < n && S[i] == '%') {
    base = 2;
    ++i;
  } else if (i < n && S[i] == '&') {
    base = 8;
    ++i;
  }
  bool any_digit = false;
  // Skipping leading zeros also records that a digit was seen. That makes "0" and "$0" valid with
  // magnitude 0, while a bare "$" or "0x" fails just below, with Code one past the end.
  while (i < n && S[i] == '0') {
    any_digit = true;
    ++i;
  }
  if (i >= n && !any_digit) return fail(i);
  const uint64_t decimal_max = negative ? Limit.MaxNegative : Limit.MaxPositive;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const int d = DigitValue(S[i]);
    if (d >= base) return fail(i);
    const auto b = static_cast<uint64_t>(base);
    // Tests for 64-bit overflow before multiplying: magnitude * b + d fits exactly when magnitude
    // is at most (UINT64_MAX - d) / b. Testing afterwards would be too late, as the product would
    // already have wrapped.
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / b) return fail(i);
    magnitude = magnitude * b + static_cast<uint64_t>(d);
    // Only decimal text is held to the target width. With the 16-bit limit "70000" passes as 7000
    // after four digits and fails on the fifth with Code 5, while "$12345" is accepted and later
    // cut by the caller's cast.
    if (base == 10 && magnitude > decimal_max) return fail(i);
  }
  r.Valid = true;
  // Negating in unsigned arithmetic is defined for every magnitude, 2^63 included. "-5" becomes
  // 0xFFFFFFFFFFFFFFFB, and a cast to 32 bits still gives -5.
  r.Bits = negative ? uint64_t{0} - magnitude : magnitude;
  return r;
}

// The result cannot tell an invalid text from a real zero; callers that need the difference use
// ParseInteger directly.
uint64_t ParseOrZero(std::string_view S, const TDecimalLimit& Limit) {
  const TIntParse r = ParseInteger(S, Limit);
  return r.Valid ? r.Bits : 0;
}

// Fills the buffer from its end, as the lowest digit comes out first. 0x1F puts 'F' at 15 and '1'
// at 14, then returns the last n = 2 characters. The do loop runs once for 0, which gives "0", and
// 16 places hold any 64-bit value.
std::string HexDigits(uint64_t Value) {
  char buf[16];
  int n = 0;
  do {
    buf[15 - n++] = kHexUpper[Value & 15];
    Value >>= 4;
  } while (Value != 0);
  return std::string(buf + 16 - n, n);
}

// A function-local static is initialised on first use, once even with several threads, so it is
// ready for callers that run during static initialisation.
std::atomic<uint64_t>& State48() {
  static std::atomic<uint64_t> state{1};
  return state;
}

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

}  // namespace

// ---------------------------------------------------------------------------
// Hexadecimal and radix texts

bool IsHex(std::string_view S) {
  if (S.empty()) return false;
  for (char c : S)
    if (DigitValue(c) > 15) return false;
  return true;
}

// Older digits are pushed out at the top: "123456789" gives 0x23456789.
uint32_t HexToInt(std::string_view S) {
  uint32_t v = 0;
  for (char c : S) v = v * 16 + HexDigitValue(c);
  return v;
}

uint8_t HexDigitValue(char Ch) {
  const int d = DigitValue(Ch);
  return static_cast<uint8_t>(d > 15 ? 0 : d);
}

char HexDigitChar(uint32_t V) {
  return kHexUpper[V & 15];
}

std::string IntToHexEven(uint64_t Value, bool NoPad) {
  std::string s = HexDigits(Value);
  if (!NoPad && (s.size() & 1)) s.insert(s.begin(), '0');
  return s;
}

// With N = 4, 0x12345 has 5 digits and a rest of 1, so 3 zeros go in front: "00012345". A length
// that is already a multiple of N stays as it is.
std::string IntToHexPadded(uint64_t Value, uint8_t N) {
  if (N < 1) N = 1;
  std::string s = HexDigits(Value);
  const size_t rest = s.size() % N;
  if (rest != 0) s.insert(0, N - rest, '0');
  return s;
}

std::string IntToHexFast(uint64_t Value) {
  const int digits = Value <= 0xFFFF ? 4 : (Value <= 0xFFFFFFFF ? 8 : 16);
  std::string s(static_cast<size_t>(digits), '0');
  // Writes from the last digit backwards; the fixed digit count keeps the leading zeros, so
  // 0x10000 gives "00010000".
  for (int k = digits - 1; k >= 0; --k) {
    s[static_cast<size_t>(k)] = kHexUpper[Value & 15];
    Value >>= 4;
  }
  return s;
}

ShortString IntToHex8Short(uint32_t Value) {
  std::string s = IntToHexEven(Value);
  if (s.size() < 8) s.insert(0, 8 - s.size(), '0');
  return ShortString(s);
}

std::string BinToHexStr(std::string_view Data, bool UpperCase) {
  const char* digits = UpperCase ? kHexUpper : kHexLower;
  std::string out(Data.size() * 2, '\0');
  for (size_t k = 0; k < Data.size(); ++k) {
    // Without the cast to an unsigned byte, a char of 0x80 or above could be negative and index
    // outside the digit table.
    const auto b = static_cast<uint8_t>(Data[k]);
    out[2 * k] = digits[b >> 4];
    out[2 * k + 1] = digits[b & 15];
  }
  return out;
}

std::string BytesToHex(const void* Buf, int32_t Len) {
  if (Buf == nullptr || Len <= 0) return {};
  return BinToHexStr(std::string_view(static_cast<const char*>(Buf), static_cast<size_t>(Len)),
                     true);
}

// Digits left over at the end are dropped: "ABC" with 2 digits per byte gives the single byte
// 0xAB. With 4 per byte, "1234" keeps only 0x34.
std::string HexStrToBin(std::string_view Hex, int32_t DigitsPerByte) {
  if (DigitsPerByte < 1) return {};
  const size_t per = static_cast<size_t>(DigitsPerByte);
  const size_t count = Hex.size() / per;
  std::string out(count, '\0');
  for (size_t k = 0; k < count; ++k)
    out[k] = static_cast<char>(HexToInt(Hex.substr(k * per, per)) & 0xFF);
  return out;
}

std::string IntToBin(uint32_t Value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + (Value & 1)));
    Value >>= 1;
  } while (Value != 0);
  return out;
}

uint32_t BinToInt(std::string_view S) {
  uint32_t v = 0;
  for (char c : S) v = v * 2 + (c == '1' ? 1 : 0);
  return v;
}

std::string IntToOct(int32_t Value, int32_t MinDigits) {
  std::string out;
  // Shifting as unsigned brings in zeros from the top, so the loop ends for negative values too;
  // -1 gives "37777777777".
  auto v = static_cast<uint32_t>(Value);
  while (v != 0) {
    out.insert(out.begin(), static_cast<char>('0' + (v & 7)));
    v >>= 3;
  }
  // The length is compared as a signed number, so a negative MinDigits adds nothing instead of
  // turning into a huge size.
  if (static_cast<int64_t>(out.size()) < MinDigits)
    out.insert(0, static_cast<size_t>(MinDigits) - out.size(), '0');
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

int32_t StrToIntVal(std::string_view S, bool Unsigned) {
  // The cast keeps the low 32 bits, so "$FFFFFFFF" gives -1 in the signed parse, although decimal
  // "4294967295" is invalid there.
  return static_cast<int32_t>(
      static_cast<uint32_t>(ParseOrZero(S, Unsigned ? kUnsigned32 : kSigned32)));
}

int64_t StrToInt64Val(std::string_view S, bool Unsigned) {
  return static_cast<int64_t>(ParseOrZero(S, Unsigned ? kUnsigned64 : kSigned64));
}

int64_t StrToInt64Signed(std::string_view S) {
  return StrToInt64Val(S, false);
}
int32_t StrToIntOrZero(std::string_view S) {
  return StrToIntVal(S, false);
}
int32_t StrToLongIntOrZero(std::string_view S) {
  return StrToIntVal(S, false);
}
int64_t StrToInt64OrZero(std::string_view S) {
  return StrToInt64Val(S, false);
}
intptr_t StrToNativeIntOrZero(std::string_view S) {
  return StrToInt64Val(S, false);
}

uint32_t StrToCardinalVal(std::string_view S) {
  return static_cast<uint32_t>(ParseOrZero(S, kUnsigned32));
}

uint64_t StrToQWordVal(std::string_view S) {
  return ParseOrZero(S, kUnsigned64);
}

uint16_t StrToWordVal(std::string_view S) {
  return static_cast<uint16_t>(ParseOrZero(S, kUnsigned16));
}

uint16_t StrToWordCode(std::string_view S, int32_t& Code) {
  if (S.empty()) return 0;
  const TIntParse r = ParseInteger(S, kUnsigned16);
  Code = r.Code;
  return r.Valid ? static_cast<uint16_t>(r.Bits) : 0;
}

uint8_t StrToByteVal(std::string_view S) {
  return static_cast<uint8_t>(ParseOrZero(S, kUnsigned8));
}

// Unlike the forms that give 0, this lets a caller tell "0" from an invalid text by passing a
// Default that cannot otherwise occur.
int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  if (S.empty()) return Default;
  const TIntParse r = ParseInteger(S, kSigned64);
  return r.Valid ? static_cast<int64_t>(r.Bits) : Default;
}

// Trims bytes up to 32 at both ends, turns commas into points and checks the grammar by hand
// before converting. The check keeps out words such as "inf" and "nan", which from_chars would
// take. "1,234.5" becomes "1.234.5" and fails at the second point.
double StrToFloatAny(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  std::string text(S.substr(b, e - b));
  for (char& c : text)
    if (c == ',') c = '.';
  // [sign] digits [. digits] [(e|E) [sign] digits], at least one mantissa digit.
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so ".5" and "5." pass and a lone "." does not.
  size_t mantissa_digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return 0;
  }
  if (i != n) return 0;
  const char* first = text.data();
  // from_chars accepts a leading '-' but no '+'. The text cannot be empty here, as it holds at
  // least one mantissa digit.
  if (*first == '+') ++first;
  double value = 0;
  const auto res = std::from_chars(first, text.data() + n, value);
  // A well-formed value outside the range of double, such as "1e999", also ends as 0.
  if (res.ec != std::errc() || res.ptr != text.data() + n) return 0;
  return value;
}

// Checks characters only, not range or prefixes: a run of 30 digits is a number here but gives 0
// in StrToIntVal, and "$1F" is refused even with AllowHex.
bool IsNumber(std::string_view S, bool AllowHex) {
  if (S.empty()) return false;
  size_t i = 0;
  if (S[0] == '+' || S[0] == '-') {
    if (S.size() == 1) return false;
    i = 1;
  }
  for (; i < S.size(); ++i) {
    const int d = DigitValue(S[i]);
    if (d > (AllowHex ? 15 : 9)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Number texts

std::string FloatToStrDigits(int32_t Digits, double Value) {
  if (Digits <= 0) {
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(Value);
    // Casting a double beyond int64_t is undefined, so the bound stays just below 2^63 (about
    // 9.223e18). Larger values, infinities and NaN go to Format instead. The integer path also
    // turns -0.4 into "0" rather than "-0".
    if (std::isfinite(rounded) && std::fabs(rounded) < 9.2e18)
      return Int64ToStr(static_cast<int64_t>(rounded));
    return Format("%.0f", {rounded});
  }
  if (Digits > 18) Digits = 18;
  return SafeFormat("%." + IntegerToStr(Digits) + "f", {Value});
}

// Only MBAbove has a default. A KBAbove of 0 is taken literally, so 100 bytes then show as "0 kB".
std::string BytesToSizeStr(int64_t Bytes, int64_t MBAbove, int64_t KBAbove) {
  if (MBAbove == 0) MBAbove = 1048576;
  if (Bytes > MBAbove) return FloatToStrDigits(2, static_cast<double>(Bytes) / 1048576.0) + " MB";
  if (Bytes > KBAbove) return FloatToStrDigits(0, static_cast<double>(Bytes) / 1024.0) + " kB";
  return Int64ToStr(Bytes) + " B";
}

std::string SizeToStrEx(int64_t Bytes, bool ShowBytes) {
  // The limits are one byte above half a unit: 536870912 bytes still show in MB and 524288 bytes
  // as "512 kB".
  if (Bytes >= 536870913)
    return FloatToStrDigits(2, static_cast<double>(Bytes) / 1073741824.0) + " GB";
  if (Bytes >= 524289) return FloatToStrDigits(2, static_cast<double>(Bytes) / 1048576.0) + " MB";
  // 512 bytes are exactly half a kB, which rounds to the even 0, so this branch covers the counts
  // that would otherwise read "0 kB".
  if (ShowBytes && Bytes <= 512)
    return IntegerToStr(static_cast<int32_t>(static_cast<uint32_t>(Bytes))) + " B";
  return FloatToStrDigits(0, static_cast<double>(Bytes) / 1024.0) + " kB";
}

std::string SizeToStr(int64_t Bytes) {
  return SizeToStrEx(Bytes, false);
}

// ---------------------------------------------------------------------------
// Arithmetic

uint32_t IntPower(uint32_t Base, int32_t Exponent) {
  uint32_t result = 1;
  for (int32_t k = 0; k < Exponent; ++k) result *= Base;
  return result;
}

int32_t DecimalDigits(int64_t N) {
  // Negating as unsigned also works for the lowest int64_t, whose magnitude has no signed form; it
  // counts 19 digits.
  uint64_t magnitude = N < 0 ? uint64_t{0} - static_cast<uint64_t>(N) : static_cast<uint64_t>(N);
  int32_t digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

// X0 and X1 must differ, as their difference is the divisor. An X outside them extends the same
// line: from (0, 10) to (10, 20), X = 5 gives 15 and X = 20 gives 30.
double Interpolate(double X0, double X1, double Y0, double Y1, double X) {
  return (X - X0) * ((Y1 - Y0) / (X1 - X0)) + Y0;
}

// ---------------------------------------------------------------------------
// Random values

void Seed48(uint32_t Seed) {
  State48().store((uint64_t{Seed} << 16) | 0x330E, std::memory_order_relaxed);
}

// Each successful exchange advances the shared state by one step, so concurrent callers take
// successive states and none is skipped. From the starting state 1 the first result is
// 0x5DEECE678.
uint64_t Next48() {
  std::atomic<uint64_t>& state = State48();
  uint64_t current = state.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    // The product may wrap at 64 bits without harm, because the mask keeps only the low 48, which
    // the wrap does not touch.
    next = (current * 0x5DEECE66Dull + 0xB) & kMask48;
  } while (!state.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

double Random48(double X) {
  return static_cast<double>(Next48()) * 0x1p-48 * X;
}

// Seed48 has no effect here: each thread's generator is seeded from random_device on its first
// call, and needs no lock.
int32_t Random31() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int32_t> below(0, 2147483646);
  return below(generator);
}

// Both halves are below 2^31, so the result is never negative and bit 31 stays 0.
int64_t Random62() {
  const auto high = static_cast<uint64_t>(Random31());
  const auto low = static_cast<uint64_t>(Random31());
  return static_cast<int64_t>((high << 32) | low);
}

// ---------------------------------------------------------------------------
// Comparators and summing callbacks

int32_t CompareExtended(const void* A, const void* B) {
  const long double a = *static_cast<const long double*>(A);
  const long double b = *static_cast<const long double*>(B);
  // The difference is NaN when either value is NaN and also for two infinities of the same sign;
  // all these cases count as equal.
  if (std::isnan(a - b)) return 0;
  return a > b ? 1 : (a < b ? -1 : 0);
}

int32_t CompareInt64(const void* A, const void* B) {
  const int64_t a = *static_cast<const int64_t*>(A);
  const int64_t b = *static_cast<const int64_t*>(B);
  // Compares instead of subtracting, because the difference of two distant int64_t values can
  // overflow.
  return a > b ? 1 : (a < b ? -1 : 0);
}

int32_t CompareInt64Desc(const void* A, const void* B) {
  return -CompareInt64(A, B);
}

// Adds as unsigned because signed overflow is undefined, while unsigned sums wrap.
void AddInt64(void* Sum, const void* B) {
  auto* sum = static_cast<int64_t*>(Sum);
  *sum = static_cast<int64_t>(static_cast<uint64_t>(*sum) +
                              static_cast<uint64_t>(*static_cast<const int64_t*>(B)));
}

void AddSquare(void* Sum, const void* B) {
  auto* sum = static_cast<int64_t*>(Sum);
  // Squaring the unsigned pattern gives the right low 64 bits for negative values as well: -3 adds
  // 9.
  const auto b = static_cast<uint64_t>(*static_cast<const int64_t*>(B));
  *sum = static_cast<int64_t>(static_cast<uint64_t>(*sum) + b * b);
}

}  // namespace core
