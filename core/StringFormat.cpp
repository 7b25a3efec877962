/*
 * Builds texts from numbers, strings and variants, mainly through one format engine shared by byte
 * and UTF-16 output, and makes random strings from kernel random bytes. The engine walks the
 * format text, reads one directive at a time, picks its argument, describes the converted text as
 * a small unowned view and copies that, with padding, into a buffer that starts on the stack.
 * Integer digits are written backwards into local arrays. Floating-point texts come from exact
 * integer arithmetic or from std::to_chars, and both routes round exact halves away from zero.
 * Errors are thrown as EConvertError; the SafeFormat pair logs them and hands back the format
 * text.
 */
#include "core/StringFormat.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "core/DigitTables.h"
#include "core/StringEncodings.h"
#include "system/ErrorLogUnit.h"

namespace core {

namespace {

// ---------------------------------------------------------------------------
// Integer digits

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes the decimal digits of V so that they end just before End; returns
// the first digit.
char* WriteDecimalBackward(char* End, uint64_t V) {
  // Two digits are taken per division: 12345 writes "45", then "23", then the single digit "1".
  // Zero still yields one digit. The caller provides room for up to 20 digits before End.
  char* p = End;
  while (V >= 100) {
    const unsigned pair = static_cast<unsigned>(V % 100);
    V /= 100;
    p -= 2;
    std::memcpy(p, detail::kDigits.Two + 2 * pair, 2);
  }
  if (V >= 10) {
    p -= 2;
    std::memcpy(p, detail::kDigits.Two + 2 * V, 2);
  } else {
    *--p = static_cast<char>('0' + V);
  }
  return p;
}

// The minus goes in front whatever V is, so Negative may be passed only for values below zero. 24
// bytes hold the 20 digits of the largest 64-bit value and the sign.
std::string UnsignedText(uint64_t V, bool Negative) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = WriteDecimalBackward(end, V);
  if (Negative) *--p = '-';
  return std::string(p, end);
}

std::string SignedText(int64_t V) {
  const bool negative = V < 0;
  // The negation is done in unsigned arithmetic because the lowest int64_t has no positive
  // counterpart; it correctly gives 9223372036854775808.
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(V) : uint64_t(V);
  return UnsignedText(magnitude, negative);
}

// Upper-case hexadecimal of V without leading zeros, filled with '0' to at
// least MinDigits digits.
std::string HexText(uint64_t V, int64_t MinDigits) {
  // Digits fill the array from its end, and the do loop makes zero give "0". For V = 1F hex and
  // MinDigits = 4, n is 2 and two zeros go in front: "001F". A MinDigits of n or less, negative
  // included, adds nothing.
  char buf[16];
  int n = 0;
  do {
    buf[15 - n++] = kHexUpper[V & 15];
    V >>= 4;
  } while (V != 0);
  std::string out;
  if (MinDigits > n) out.assign(static_cast<size_t>(MinDigits - n), '0');
  out.append(buf + 16 - n, n);
  return out;
}

// ---------------------------------------------------------------------------
// Floating-point texts

// Value as D.DDD x 10^Exp with Digits significant digits. Rounding is to
// the nearest, and a value exactly half-way goes away from zero (2.5 with one
// digit gives 3), as the platform's float texts do.
struct TSciDigits {
  bool Negative = false;
  // No point is stored; it is implied after the first digit. 0.00125 with three digits is "125"
  // with Exp -3.
  std::string Digits;
  int Exp = 0;
};

// Splits the output of std::to_chars: "-1.25e+02" gives Negative, "125" and 2.
TSciDigits ParseScientific(const char* First, const char* Last) {
  TSciDigits out;
  const char* p = First;
  if (*p == '-') {
    out.Negative = true;
    ++p;
  }
  for (; p < Last && *p != 'e'; ++p)
    if (*p != '.') out.Digits.push_back(*p);
  if (p < Last) {
    ++p;  // 'e'
    // std::from_chars does not accept a leading plus, so it is stepped over.
    std::from_chars(*p == '+' ? p + 1 : p, Last, out.Exp);
  }
  return out;
}

// Whether Value is a whole multiple of 10^-Decimals (Decimals may be
// negative): then its exact decimal expansion ends at that position.
bool EndsAtDecimal(double Value, int Decimals) {
  // The factor 5^d is odd and cannot cancel a power of two in the denominator, which leaves 2^d to
  // decide. 0.125 scales to 1 with three decimals (true) and to 0.5 with two (false).
  if (Decimals >= 0) {
    // Value is m * 2^e, so Value * 10^d is whole exactly when Value * 2^d is.
    const double scaled = std::ldexp(Value, Decimals);
    // An overflow to infinity means a scaled value of 2^1024 or more, which a 53-bit mantissa can
    // only express as a whole number.
    return std::isinf(scaled) || scaled == std::trunc(scaled);
  }
  if (-Decimals > 22) return false;  // 10^23 and above are not exact doubles
  return std::fmod(Value, std::pow(10.0, -Decimals)) == 0;
}

// Adds one to the last digit of a digit string; returns true when the carry
// ran out of the first digit ("99" became "00").
bool IncrementDigits(std::string& Digits) {
  // '.' and '-' sort below '0' and are passed over, so this also works on a complete fixed text:
  // "-1.99" becomes "-2.00". After a true result the caller has to put the leading '1' in.
  for (size_t k = Digits.size(); k-- > 0;) {
    if (Digits[k] != '9' && Digits[k] >= '0') {
      ++Digits[k];
      return false;
    }
    if (Digits[k] == '9') Digits[k] = '0';
  }
  return true;
}

// std::to_chars rounds an exact half to even, so one digit more than asked is produced first to
// detect that case. 2.5 with one digit gives "25", EndsAtDecimal confirms that nothing follows the
// 5, and "2" is raised to "3". Callers keep Digits within 1 to 18, which fits buf.
TSciDigits SciDigits(double Value, int Digits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Digits);
  TSciDigits longer = ParseScientific(buf, res.ptr);
  if (longer.Digits.back() == '5' && EndsAtDecimal(Value, Digits - longer.Exp)) {
    longer.Digits.pop_back();
    // 9.5 with one digit turns "9" into "0" with a carry; the inserted '1' and the dropped last
    // zero leave "1" with Exp 1, so the digit count stays the same.
    if (IncrementDigits(longer.Digits)) {
      longer.Digits.insert(longer.Digits.begin(), '1');
      longer.Digits.pop_back();
      ++longer.Exp;
    }
    return longer;
  }
  // Converted afresh from Value, because shortening the longer text would round twice: 2.46 gives
  // "2.5" there, and would end as 3 instead of 2.
  res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Digits - 1);
  return ParseScientific(buf, res.ptr);
}

bool AllZeroDigits(std::string_view Digits) {
  for (char c : Digits)
    if (c != '0') return false;
  return true;
}

// The text of a NaN or an infinity, or "" for a finite value.
std::string SpecialFloatText(double Value) {
  if (std::isnan(Value)) return "Nan";
  if (std::isinf(Value)) return Value > 0 ? "+Inf" : "-Inf";
  return {};
}

// Exponent 5 with PlusSign and three digits gives "E+005"; without the sign and with MinDigits 0
// it gives "E5".
void AppendExponent(std::string& Out, int Exp, bool PlusSign, int MinDigits) {
  Out.push_back('E');
  if (Exp < 0)
    Out.push_back('-');
  else if (PlusSign)
    Out.push_back('+');
  std::string digits = UnsignedText(static_cast<uint64_t>(Exp < 0 ? -Exp : Exp), false);
  if (static_cast<int>(digits.size()) < MinDigits) Out.append(MinDigits - digits.size(), '0');
  Out.append(digits);
}

// Scientific: "-d.ddd" with Precision digits, "E", sign, at least ExpDigits
// exponent digits.
std::string FloatExponentText(double Value, int Precision, int ExpDigits,
                              const TFormatSettings& Settings) {
  std::string special = SpecialFloatText(Value);
  if (!special.empty()) return special;
  // Precision counts significant digits, the one before the separator included: 1234.5 with
  // precision 3 and three exponent digits is "1.23E+003".
  Precision = Precision < 1 ? 1 : (Precision > 18 ? 18 : Precision);
  TSciDigits sci = SciDigits(Value, Precision);
  std::string out;
  // Negative zero keeps its sign bit in the to_chars output; the digit check prints it without a
  // minus.
  if (sci.Negative && !AllZeroDigits(sci.Digits)) out.push_back('-');
  out.push_back(sci.Digits[0]);
  if (sci.Digits.size() > 1) {
    out.push_back(Settings.DecimalSeparator);
    out.append(sci.Digits, 1);
  }
  AppendExponent(out, AllZeroDigits(sci.Digits) ? 0 : sci.Exp, true, ExpDigits);
  return out;
}

// The fixed text of a finite Value with Decimals decimals (0 to 18),
// written to Buf (kFastFixedBytes at least) when round(|Value| x
// 10^Decimals) fits 64 bits: exact integer arithmetic on the binary value,
// a value exactly half-way rounded away from zero. Returns the length, 0 when
// the value is too large for this way.
constexpr size_t kFastFixedBytes = 48;

// Splits the double into an integer mantissa and a power of two, multiplies by 10^Decimals in 128
// bits and shifts the result down to the whole number q, whose last Decimals digits go behind the
// separator. For 2.5 without decimals the shift is 51, whole is 2 and rest is exactly half, so q
// is 3. Decimals indexes the table directly and has to be in range already.
size_t FastFixedText(double Value, int Decimals, char DecimalSeparator, char* Buf) {
  static constexpr uint64_t kPow10[19] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000,
                                          100000000000,
                                          1000000000000,
                                          10000000000000,
                                          100000000000000,
                                          1000000000000000,
                                          10000000000000000,
                                          100000000000000000,
                                          1000000000000000000};
  uint64_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  // Normal numbers have an implied leading one bit that is not stored. Subnormals have none and
  // share the exponent of biased value 1, hence the choice in the next statement.
  if (biased != 0) mantissa |= uint64_t{1} << 52;
  // |Value| = mantissa x 2^exp
  const int exp = (biased != 0 ? biased : 1) - 1075;
  using u128 = unsigned __int128;
  const u128 scaled = static_cast<u128>(mantissa) * kPow10[Decimals];  // below 2^113
  uint64_t q;
  if (exp >= 0) {
    // The limit is shifted down rather than scaled up, so the test itself cannot overflow. The
    // zero result sends the caller to the std::to_chars route.
    if (exp > 63 || scaled > (static_cast<u128>(UINT64_MAX) >> exp)) return 0;
    q = static_cast<uint64_t>(scaled << exp);
  } else if (-exp >= 114) {
    // 2^53 times 10^18 stays below 2^113, so a division by 2^114 or more leaves less than one
    // half. Handling this apart also keeps the shifts of the other branch inside the 128-bit
    // width.
    q = 0;  // below half a unit of the last decimal
  } else {
    const int shift = -exp;
    const u128 whole = scaled >> shift;
    const u128 rest = scaled - (whole << shift);
    // shift is at least 1 here, so the half is representable. Since the sign was split off,
    // rounding the magnitude up moves negative values away from zero too.
    const u128 round = whole + (rest >= (static_cast<u128>(1) << (shift - 1)) ? 1 : 0);
    if (round > UINT64_MAX) return 0;
    q = static_cast<uint64_t>(round);
  }
  char digits[24];
  char* const digits_end = digits + sizeof digits;
  const char* first = WriteDecimalBackward(digits_end, q);
  const auto count = static_cast<size_t>(digits_end - first);
  const auto decimals = static_cast<size_t>(Decimals);
  char* p = Buf;
  // A value that rounds to nothing loses its minus: -0.001 with two decimals gives "0.00".
  if (negative && q != 0) *p++ = '-';
  if (decimals == 0) {
    std::memcpy(p, first, count);
    return static_cast<size_t>(p + count - Buf);
  }
  // 12.5 with two decimals has q = 1250: count 4 exceeds 2, so "12" goes before the separator and
  // "50" after it.
  if (count > decimals) {
    std::memcpy(p, first, count - decimals);
    p += count - decimals;
    *p++ = DecimalSeparator;
    std::memcpy(p, first + count - decimals, decimals);
    return static_cast<size_t>(p + decimals - Buf);
  }
  *p++ = '0';
  *p++ = DecimalSeparator;
  // Too few digits for an integer part: 0.05 with two decimals has q = 5, so one zero is filled in
  // to reach "0.05".
  std::memset(p, '0', decimals - count);
  p += decimals - count;
  std::memcpy(p, first, count);
  return static_cast<size_t>(p + count - Buf);
}

// Fixed: "-ddd.dd" with Decimals decimals (0 to 18).
std::string FloatFixedText(double Value, int Decimals, const TFormatSettings& Settings) {
  std::string special = SpecialFloatText(Value);
  if (!special.empty()) return special;
  Decimals = Decimals < 0 ? 0 : (Decimals > 18 ? 18 : Decimals);
  char fast[kFastFixedBytes];
  if (const size_t n = FastFixedText(Value, Decimals, Settings.DecimalSeparator, fast))
    return std::string(fast, n);
  // The largest double has 309 integer digits; with sign, point and up to 19 decimals it still
  // fits.
  char buf[400];
  // One decimal more than wanted is printed so that an exact half shows as a final 5. Any other
  // value is converted again below, which avoids rounding twice.
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Decimals + 1);
  std::string out;
  if (res.ptr[-1] == '5' && EndsAtDecimal(Value, Decimals + 1)) {
    // Exactly half-way: away from zero.
    out.assign(buf, res.ptr - 1);
    // Without decimals, removing the 5 leaves a bare point at the end.
    if (out.back() == '.') out.pop_back();
    if (IncrementDigits(out)) {
      // The carried '1' belongs behind the sign: "-99" became "-00" and has to read "-100".
      const size_t first_digit = out[0] == '-' ? 1 : 0;
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(first_digit), '1');
    }
  } else {
    res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Decimals);
    out.assign(buf, res.ptr);
  }
  // The separator is exchanged after rounding, because the steps above work on the '.' that
  // std::to_chars writes.
  bool zero = true;
  for (char& c : out) {
    if (c == '.')
      c = Settings.DecimalSeparator;
    else if (c >= '1' && c <= '9')
      zero = false;
  }
  if (zero && !out.empty() && out[0] == '-') out.erase(0, 1);
  return out;
}

// General: Precision significant digits, trailing zeros removed; fixed while
// the integer digits fit in Precision and the value is not below 0.00001,
// scientific ("E", '-' only for negative exponents) otherwise.
std::string FloatGeneralText(double Value, int Precision, int ExpDigits,
                             const TFormatSettings& Settings) {
  std::string special = SpecialFloatText(Value);
  if (!special.empty()) return special;
  Precision = Precision < 1 ? 1 : (Precision > 18 ? 18 : Precision);
  // Zero is below the small-value limit further down and would otherwise come out in scientific
  // form. Returning here also drops the sign of negative zero.
  if (Value == 0) return "0";
  TSciDigits sci = SciDigits(Value, Precision);
  std::string& d = sci.Digits;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  std::string out;
  if (sci.Negative) out.push_back('-');
  // The exponent is the one after rounding: 999.6 with precision 3 rounds to 1000, whose four
  // integer digits exceed 3, so the result is "1E3". The lower limit is tested on the unrounded
  // value.
  if (sci.Exp + 1 > Precision || std::fabs(Value) < 0.00001) {
    out.push_back(d[0]);
    if (d.size() > 1) {
      out.push_back(Settings.DecimalSeparator);
      out.append(d, 1);
    }
    AppendExponent(out, sci.Exp, false, ExpDigits);
    return out;
  }
  if (sci.Exp >= 0) {
    const size_t int_digits = static_cast<size_t>(sci.Exp) + 1;
    // Trimming may have removed zeros that belong to the integer part. 1500 is left with "15" and
    // int_digits 4, so two zeros are put back.
    if (d.size() <= int_digits) {
      out.append(d);
      out.append(int_digits - d.size(), '0');
    } else {
      // 12.5 has digits "125" and int_digits 2, which gives "12", the separator and "5".
      out.append(d, 0, int_digits);
      out.push_back(Settings.DecimalSeparator);
      out.append(d, int_digits);
    }
  } else {
    out.push_back('0');
    out.push_back(Settings.DecimalSeparator);
    // 0.00125 has Exp -3, so two zeros stand between the separator and "125".
    out.append(static_cast<size_t>(-sci.Exp - 1), '0');
    out.append(d);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The format engine, for byte strings and UTF-16 strings

// Width and precision above this are format errors: a format text may come
// from outside, and must not make the formatter allocate without bound.
constexpr int64_t kMaxFormatNumber = 1 << 20;

// The two overloads let ThrowFormatError build its UTF-8 message from either kind of format text.
std::string FormatTextForMessage(std::string_view Fmt) {
  return std::string(Fmt);
}
std::string FormatTextForMessage(std::u16string_view Fmt) {
  return UTF16ToUTF8(Fmt);
}

// Being noreturn, it can end a branch where the code after it relies on the check having passed.
template <class Ch>
[[noreturn]] void ThrowFormatError(std::basic_string_view<Ch> Fmt, bool Missing) {
  const std::string fmt = FormatTextForMessage(Fmt);
  if (Missing) throw EConvertError("No argument for format '" + fmt + "'");
  throw EConvertError("Format '" + fmt + "' invalid or incompatible with argument");
}

// Widening unit by unit is right for ASCII alone; text that may hold other UTF-8 characters goes
// through AppendBytes, which decodes it.
template <class Ch>
void AppendAscii(std::basic_string<Ch>& Out, std::string_view Text) {
  if constexpr (std::is_same_v<Ch, char>) {
    Out.append(Text);
  } else {
    for (char c : Text) Out.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
  }
}

// P has to be non-null and zero-terminated; the callers test for null first.
size_t WideLength(const char16_t* P) {
  size_t n = 0;
  while (P[n] != 0) ++n;
  return n;
}

// The text of a byte string (UTF-8) and of a UTF-16 string in the output's
// encoding.
template <class Ch>
void AppendBytes(std::basic_string<Ch>& Out, std::string_view Bytes) {
  if constexpr (std::is_same_v<Ch, char>) {
    Out.append(Bytes);
  } else {
    // The decoder drops a sequence cut off at the end, so such a tail is missing from UTF-16
    // output, while byte output keeps the bytes as they are.
    Out.append(UTF8ToUTF16(Bytes));
  }
}

template <class Ch>
void AppendWide(std::basic_string<Ch>& Out, std::u16string_view Wide) {
  if constexpr (std::is_same_v<Ch, char>) {
    Out.append(UTF16ToUTF8(Wide));
  } else {
    Out.append(Wide);
  }
}

// Appends the %s text of Arg; false when Arg has no text. A value that came
// in a variant is converted as a variant is (numbers and Booleans to text).
template <class Ch>
bool AppendArgText(std::basic_string<Ch>& Out, const TVarRec& Arg, bool FromVariant,
                   const TFormatSettings& Settings) {
  switch (Arg.Kind()) {
    case vtString:
    case vtAnsiString:
      AppendBytes(Out, Arg.VBytes());
      return true;
    case vtPChar:
      // A null pointer counts as empty text, not as a wrong argument.
      if (Arg.VPChar() != nullptr) AppendBytes(Out, std::string_view(Arg.VPChar()));
      return true;
    case vtChar: {
      const char c = Arg.VChar();
      AppendBytes(Out, std::string_view(&c, 1));
      return true;
    }
    case vtWideChar: {
      const char16_t c = Arg.VWideChar();
      AppendWide(Out, std::u16string_view(&c, 1));
      return true;
    }
    case vtPWideChar:
      if (Arg.VPWideChar() != nullptr)
        AppendWide(Out, std::u16string_view(Arg.VPWideChar(), WideLength(Arg.VPWideChar())));
      return true;
    case vtWideString:
    case vtUnicodeString:
      AppendWide(Out, Arg.VWide());
      return true;
    default:
      break;
  }
  // A plain number given to %s is refused here and becomes a format error; the same number inside
  // a variant goes on and is written as text.
  if (!FromVariant) return false;
  int64_t i;
  double f;
  // Taken before GetInt64, whose signed result cannot represent values from 2^63 upwards.
  if (Arg.Kind() == vtQWord) {
    AppendAscii(Out, UnsignedText(Arg.VQWord(), false));
  } else if (Arg.GetInt64(i)) {
    AppendAscii(Out, SignedText(i));
  } else if (Arg.GetFloat(f)) {
    AppendAscii(Out, FloatGeneralText(f, 15, 0, Settings));
  } else if (Arg.Kind() == vtBoolean) {
    // A null variant passes the last test without appending anything, and so succeeds as empty
    // text.
    AppendAscii(Out, Arg.VBoolean() ? "True" : "False");
  } else if (Arg.Kind() != vtNull) {
    return false;
  }
  return true;
}

// The text being formatted, on the stack until it outgrows the inline space,
// so that a format allocates only its result.
template <class Ch>
class TFormatBuffer {
 public:
  TFormatBuffer() = default;
  // Data may point at this object's own Inline array, so a copied pointer would refer to the
  // source object.
  TFormatBuffer(const TFormatBuffer&) = delete;
  TFormatBuffer& operator=(const TFormatBuffer&) = delete;

  // P must not point into this buffer, because Room may replace the storage before the copy is
  // made. Size grows after the units are written, so Room still returns the old end.
  void Append(const Ch* P, size_t N) {
    std::char_traits<Ch>::copy(Room(N), P, N);
    Size += N;
  }
  void Append(Ch C) { *Room(1) = C, ++Size; }
  // N bytes of ASCII text.
  void AppendAscii(const char* P, size_t N) {
    Ch* to = Room(N);
    if constexpr (std::is_same_v<Ch, char>) {
      std::memcpy(to, P, N);
    } else {
      for (size_t k = 0; k < N; ++k) to[k] = static_cast<Ch>(static_cast<unsigned char>(P[k]));
    }
    Size += N;
  }
  void Fill(Ch C, size_t N) {
    std::char_traits<Ch>::assign(Room(N), N, C);
    Size += N;
  }
  std::basic_string<Ch> Text() const { return std::basic_string<Ch>(Data, Size); }

 private:
  // Space for N more units at Data + Size.
  Ch* Room(size_t N) {
    // Size never exceeds Capacity, so the difference cannot wrap, whereas Size + N could.
    if (Capacity - Size < N) Grow(N);
    return Data + Size;
  }
  void Grow(size_t N) {
    // Doubling keeps repeated small appends cheap, and the sum covers one large piece: with 200
    // units held and 1000 to add, the capacity goes from 256 to 1200.
    const size_t capacity = std::max(Capacity * 2, Size + N);
    auto bigger = std::make_unique_for_overwrite<Ch[]>(capacity);
    std::char_traits<Ch>::copy(bigger.get(), Data, Size);
    // The old units are copied first, since this assignment frees the previous heap block that
    // Data may still point into.
    Heap = std::move(bigger);
    Data = Heap.get();
    Capacity = capacity;
  }

  static constexpr size_t kInline = 256;
  Ch Inline[kInline];
  Ch* Data = Inline;
  size_t Size = 0;
  size_t Capacity = kInline;
  std::unique_ptr<Ch[]> Heap;
};

// The text of one directive before padding: a sign, Zeros zero digits, then
// ASCII text (numbers) or text in the output's encoding (%s).
template <class Ch>
struct TDirectiveText {
  // Ascii and Units are borrowed, so their storage has to live until AppendTo has run. A non-null
  // Ascii takes precedence; with both null and Length 0 the text is empty.
  char Sign = 0;
  size_t Zeros = 0;
  const char* Ascii = nullptr;
  const Ch* Units = nullptr;
  size_t Length = 0;  // of Ascii or Units

  // Measured in output units, not characters: a two-byte UTF-8 character counts as two in byte
  // output.
  size_t Width() const { return (Sign != 0 ? 1 : 0) + Zeros + Length; }
  void AppendTo(TFormatBuffer<Ch>& Out) const {
    // The sign goes before the zeros, so -42 with precision 5 reads "-00042".
    if (Sign != 0) Out.Append(static_cast<Ch>(Sign));
    if (Zeros != 0) Out.Fill(static_cast<Ch>('0'), Zeros);
    if (Ascii != nullptr)
      Out.AppendAscii(Ascii, Length);
    else
      Out.Append(Units, Length);
  }
};

// Upper-case hexadecimal digits of V, ending just before End; the first digit.
char* WriteHexBackward(char* End, uint64_t V) {
  // Zero gives one digit, and a 64-bit value needs at most 16 bytes before End.
  char* p = End;
  do {
    *--p = kHexUpper[V & 15];
    V >>= 4;
  } while (V != 0);
  return p;
}

// Literal runs are copied, and each directive is read as %[index:][-][width][.precision]type.
// Conversion leaves its result in text, which points into digits, long_text, converted or the
// argument itself, and the end of the loop pads and appends it. An unknown type, a missing
// argument or an unsuitable one throws.
template <class Ch>
std::basic_string<Ch> FormatImpl(std::basic_string_view<Ch> Fmt, TVarRecs Args,
                                 const TFormatSettings& Settings) {
  TFormatBuffer<Ch> out;
  const size_t n = Fmt.size();
  size_t i = 0;
  // The next argument to take. An explicit index moves it and counting goes on from there: "%1:s
  // %s" uses arguments 1 and 2, counted from 0.
  size_t arg_pos = 0;

  // A number of the directive: digits, or '*' for the next argument (an
  // integer). False when there is none.
  auto read_number = [&](int64_t& Value) -> bool {
    // The star uses up an argument before the value does: "%*d" with 5 and 42 pads 42 to width 5.
    if (i < n && Fmt[i] == '*') {
      ++i;
      if (arg_pos >= Args.size()) ThrowFormatError(Fmt, true);
      const TVarRec& a = Args[arg_pos++].Unwrapped();
      if (a.Kind() == vtQWord || !a.GetInt64(Value) || Value > kMaxFormatNumber ||
          Value < -kMaxFormatNumber)
        ThrowFormatError(Fmt, false);
      return true;
    }
    if (i >= n || Fmt[i] < '0' || Fmt[i] > '9') return false;
    Value = 0;
    while (i < n && Fmt[i] >= '0' && Fmt[i] <= '9') {
      Value = Value * 10 + (Fmt[i] - '0');
      // Tested after each digit, so a long digit run is rejected long before Value could overflow.
      if (Value > kMaxFormatNumber) ThrowFormatError(Fmt, false);
      ++i;
    }
    return true;
  };

  while (i < n) {
    const size_t start = i;
    while (i < n && Fmt[i] != '%') ++i;
    out.Append(Fmt.data() + start, i - start);
    if (i >= n) break;
    if (++i >= n) ThrowFormatError(Fmt, false);
    if (Fmt[i] == '%') {
      out.Append(static_cast<Ch>('%'));
      ++i;
      continue;
    }

    bool left = false;
    int64_t width = 0;
    int64_t prec = -1;
    // A directive that is only its type ("%s") has nothing else to read.
    const Ch first = Fmt[i];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
      int64_t value = 0;
      // Whether the first number is an index or a width shows only at the next character. In
      // "%2:5d" the colon makes 2 the index, and 5 is then read as the width.
      bool have = read_number(value);
      if (i < n && Fmt[i] == ':') {
        // "%:d" has no number before the colon and selects argument 0.
        if (!have) value = 0;
        if (value < 0) ThrowFormatError(Fmt, false);
        // The range is checked later, where the value argument is fetched, as a star may still
        // advance the position.
        arg_pos = static_cast<size_t>(value);
        have = false;
        ++i;
      }
      if (!have && i < n && Fmt[i] == '-') {
        left = true;
        ++i;
      }
      // When have is still set, the first number was the width and no second one is read.
      if (have || read_number(value)) width = value;
      // Written digits carry no sign, so a negative width can come from a star alone; it means
      // left alignment.
      if (width < 0) {
        left = true;
        width = -width;
      }
      if (i < n && Fmt[i] == '.') {
        ++i;
        if (!read_number(value)) value = 0;
        // A point without a number means precision 0. A negative star value counts as no
        // precision, and the default of the type applies.
        prec = value < 0 ? -1 : value;
      }
      if (i >= n) ThrowFormatError(Fmt, false);
    }
    Ch conv = Fmt[i++];
    if (conv >= 'a' && conv <= 'z') conv = static_cast<Ch>(conv - 32);

    if (arg_pos >= Args.size()) ThrowFormatError(Fmt, true);
    const TVarRec& raw = Args[arg_pos++];
    const TVarRec& arg = raw.Unwrapped();
    // Asked of the raw argument, because unwrapping hides that the value came in a variant, which
    // decides whether %s accepts numbers.
    const bool from_variant = raw.Kind() == vtVariant;

    TDirectiveText<Ch> text;
    char digits[kFastFixedBytes];  // numbers are written here, ending at its end
    char* const digits_end = digits + sizeof digits;
    std::string long_text;            // float texts that do not fit digits
    std::basic_string<Ch> converted;  // %s texts made for this directive
    int64_t iv = 0;
    double fv = 0;
    auto ascii = [&](const char* First, const char* Last) {
      text.Ascii = First;
      text.Length = static_cast<size_t>(Last - First);
    };
    // The string is moved into long_text before its address is taken, so the view stays valid
    // until the directive is appended.
    auto ascii_string = [&](std::string S) {
      long_text = std::move(S);
      ascii(long_text.data(), long_text.data() + long_text.size());
    };
    switch (conv) {
      case 'D':
      case 'U': {
        if (!arg.GetInt64(iv)) ThrowFormatError(Fmt, false);
        uint64_t magnitude;
        // 64-bit arguments keep all their bits, while %u reads smaller ones as 32-bit: -1 gives
        // 4294967295 from a 32-bit integer and 18446744073709551615 from an int64.
        if (arg.Kind() == vtQWord || (conv == 'U' && arg.Kind() == vtInt64)) {
          magnitude = static_cast<uint64_t>(iv);
        } else if (conv == 'U') {
          magnitude = static_cast<uint32_t>(iv);
        } else {
          if (iv < 0) text.Sign = '-';
          magnitude = iv < 0 ? uint64_t{0} - static_cast<uint64_t>(iv) : uint64_t(iv);
        }
        ascii(WriteDecimalBackward(digits_end, magnitude), digits_end);
        if (prec > static_cast<int64_t>(text.Length))
          text.Zeros = static_cast<size_t>(prec) - text.Length;
        break;
      }
      case 'X': {
        if (!arg.GetInt64(iv)) ThrowFormatError(Fmt, false);
        // A 32-bit argument is narrowed first, so -1 prints as FFFFFFFF and not as sixteen digits.
        const uint64_t bits =
            arg.Kind() == vtInteger ? uint64_t{static_cast<uint32_t>(iv)} : uint64_t(iv);
        ascii(WriteHexBackward(digits_end, bits), digits_end);
        if (prec > static_cast<int64_t>(text.Length))
          text.Zeros = static_cast<size_t>(prec) - text.Length;
        break;
      }
      case 'E':
        if (!arg.GetFloat(fv)) ThrowFormatError(Fmt, false);
        // Precision here is the count of significant digits, 15 by default, and is clamped to 18
        // by the callee. 1.5 gives "1.50000000000000E+000".
        ascii_string(FloatExponentText(fv, prec < 0 ? 15 : static_cast<int>(prec), 3, Settings));
        break;
      case 'F': {
        if (!arg.GetFloat(fv)) ThrowFormatError(Fmt, false);
        // For this type precision counts decimals, not significant digits.
        const int decimals = prec < 0 ? 2 : (prec > 18 ? 18 : static_cast<int>(prec));
        // NaN and infinities skip the fast route and get their texts from FloatFixedText, as do
        // values too large for digits.
        const size_t length =
            std::isfinite(fv) ? FastFixedText(fv, decimals, Settings.DecimalSeparator, digits) : 0;
        if (length != 0)
          ascii(digits, digits + length);
        else
          ascii_string(FloatFixedText(fv, decimals, Settings));
        break;
      }
      case 'G':
        if (!arg.GetFloat(fv)) ThrowFormatError(Fmt, false);
        ascii_string(FloatGeneralText(fv, prec < 0 ? 15 : static_cast<int>(prec), 3, Settings));
        break;
      case 'S': {
        std::basic_string_view<Ch> units;
        bool direct = false;
        if constexpr (std::is_same_v<Ch, char>) {
          // Byte strings go out as they are, without a copy.
          if (arg.Kind() == vtAnsiString || arg.Kind() == vtString) {
            units = arg.VBytes();
            direct = true;
          } else if (arg.Kind() == vtPChar) {
            if (arg.VPChar() != nullptr) units = arg.VPChar();
            direct = true;
          }
        }
        if (!direct) {
          if (!AppendArgText(converted, arg, from_variant, Settings)) ThrowFormatError(Fmt, false);
          units = converted;
        }
        // Precision cuts in output units: bytes for byte strings, UTF-16 units for wide ones.
        if (prec >= 0 && static_cast<int64_t>(units.size()) > prec)
          units = units.substr(0, static_cast<size_t>(prec));
        text.Units = units.data();
        text.Length = units.size();
        break;
      }
      case 'P': {
        const void* p = nullptr;
        switch (arg.Kind()) {
          case vtPointer:
            p = arg.VPointer();
            break;
          case vtObject:
            p = arg.VObject();
            break;
          case vtInterface:
            p = arg.VInterface();
            break;
          case vtPChar:
            p = arg.VPChar();
            break;
          case vtPWideChar:
            p = arg.VPWideChar();
            break;
          default:
            ThrowFormatError(Fmt, false);
        }
        ascii(WriteHexBackward(digits_end, reinterpret_cast<uintptr_t>(p)), digits_end);
        // Pointers are filled to their full width, 16 digits for 8-byte pointers, whatever
        // precision was given. The hexadecimal text is never longer than that, so the subtraction
        // cannot wrap.
        text.Zeros = 2 * sizeof(void*) - text.Length;
        break;
      }
      default:
        ThrowFormatError(Fmt, false);
    }

    const size_t w = static_cast<size_t>(width);
    const size_t used = text.Width();
    // Width is a minimum: a longer text goes out whole.
    if (used < w && !left) out.Fill(static_cast<Ch>(' '), w - used);
    text.AppendTo(out);
    if (used < w && left) out.Fill(static_cast<Ch>(' '), w - used);
  }
  return out.Text();
}

// ---------------------------------------------------------------------------
// Random bytes

void FillRandom(void* Buf, size_t Len) {
  auto* p = static_cast<unsigned char*>(Buf);
  while (Len > 0) {
    const ssize_t got = getrandom(p, Len, 0);
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop advances by what
    // arrived and asks again.
    if (got > 0) {
      p += got;
      Len -= static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // A kernel without getrandom: the library's device source.
      std::random_device device;
      // Fills all the rest, which also ends the outer loop.
      while (Len > 0) {
        *p++ = static_cast<unsigned char>(device());
        --Len;
      }
    }
  }
}

// Draws uniform values below Bound (at most 256) from random bytes by
// rejection, so that no value is favoured.
class TRandomSource {
 public:
  // For Bound 26 the limit is 234, nine full rounds of 26. Bytes from 234 up are drawn again,
  // since their remainders 0 to 21 would otherwise come up more often. Bound must not be zero.
  unsigned Below(unsigned Bound) {
    const unsigned limit = 256 - 256 % Bound;
    for (;;) {
      const unsigned b = NextByte();
      if (b < limit) return b % Bound;
    }
  }
  // Uniform in 0 .. Bound-1 for any positive 32-bit Bound.
  uint32_t Below32(uint32_t Bound) {
    // 2^32 itself needs 64 bits. For Bound 10 the limit is 4294967290, and the six values above it
    // are rejected.
    const uint64_t range = uint64_t{1} << 32;
    const uint64_t limit = range - range % Bound;
    for (;;) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v = (v << 8) | NextByte();
      if (v < limit) return v % Bound;
    }
  }

 private:
  unsigned NextByte() {
    if (Pos == sizeof Pool) {
      FillRandom(Pool, sizeof Pool);
      Pos = 0;
    }
    return Pool[Pos++];
  }
  unsigned char Pool[256];
  // Starting at the end marks the pool as used up, so the first draw fills it.
  size_t Pos = sizeof Pool;
};

}  // namespace

// ---------------------------------------------------------------------------
// Format settings

const TFormatSettings& DefaultFormatSettings() {
  // Constructed on first use, so it is ready even for callers that run during static
  // initialisation.
  static const TFormatSettings settings;
  return settings;
}

TFormatSettings GetDefaultFormatSettings() {
  return DefaultFormatSettings();
}

// ---------------------------------------------------------------------------
// Formatting

std::string Format(std::string_view Fmt, TVarRecs Args, const TFormatSettings& Settings) {
  return FormatImpl<char>(Fmt, Args, Settings);
}

std::string Format(std::string_view Fmt, TVarRecs Args) {
  return FormatImpl<char>(Fmt, Args, DefaultFormatSettings());
}

std::u16string FormatW(std::u16string_view Fmt, TVarRecs Args) {
  return FormatImpl<char16_t>(Fmt, Args, DefaultFormatSettings());
}

// A formatting error does not reach the caller: it is logged together with the format text, which
// is then returned unformatted.
std::string SafeFormat(std::string_view Fmt, TVarRecs Args) {
  std::string message;
  try {
    return FormatImpl<char>(Fmt, Args, DefaultFormatSettings());
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  }
  std::string line = "Invalid variable in strings.dat -";
  line.append(message).append(Fmt);
  sys::LogError(line);
  return std::string(Fmt);
}

std::u16string SafeFormatW(std::u16string_view Fmt, TVarRecs Args) {
  try {
    return FormatImpl<char16_t>(Fmt, Args, DefaultFormatSettings());
  } catch (const std::exception&) {
  }
  // The log takes byte strings, so the format text is converted; the exception's own message is
  // not included.
  sys::LogError("Invalid variable in strings.dat -" + UTF16ToUTF8(Fmt));
  return std::u16string(Fmt);
}

// Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0.3". From 16 integer digits on
// the form is scientific, so 1e15 gives "1E15".
std::string FloatToStr(double Value, const TFormatSettings& Settings) {
  return FloatGeneralText(Value, 15, 0, Settings);
}

// Accepts text kinds alone. A number in the variant raises an exception here, although %s would
// convert it.
std::string VariantToStr(const TVarRec& V) {
  const TVarRec& v = V.Unwrapped();
  switch (v.Kind()) {
    case vtAnsiString:
    case vtString:
      return std::string(v.VBytes());
    case vtPChar:
      return PCharToStr(v.VPChar());
    case vtWideString:
    case vtUnicodeString:
      return UTF16ToUTF8(v.VWide());
    case vtPWideChar:
      return v.VPWideChar() == nullptr
                 ? std::string()
                 : UTF16ToUTF8(std::u16string_view(v.VPWideChar(), WideLength(v.VPWideChar())));
    default:
      throw Exception("There is not a string in variant");
  }
}

std::string BytesToHexSpaced(std::string_view S) {
  std::string out;
  out.reserve(S.size() * 3);
  for (char c : S) {
    // Without the unsigned type, a byte of 80 or above could shift to a negative table index where
    // char is signed.
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kHexUpper[b >> 4]);
    out.push_back(kHexUpper[b & 15]);
    // Every byte is followed by a space, the last one too: bytes 0A and FF give "0A FF ".
    out.push_back(' ');
  }
  return out;
}

std::string BoolToStr01(bool B) {
  return B ? "1" : "0";
}

bool StrToBool01(std::string_view S, bool Default) {
  if (S == "1") return true;
  if (S == "0") return false;
  return Default;
}

std::string ByteSizeToStr(int64_t Bytes) {
  static constexpr std::string_view kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  // -1 gives an empty text; other negative values skip the loop and are shown in bytes.
  if (Bytes == -1) return {};
  int n = 0;
  // Each shift drops the fraction, so 1536 gives "1 kB", while exactly 1024 stays "1024 B". The
  // largest int64_t needs six shifts and ends as "7 EB", the last table entry.
  while (Bytes > 1024) {
    Bytes >>= 10;
    ++n;
  }
  std::string out = SignedText(Bytes);
  out.push_back(' ');
  out.append(kUnits[n]);
  return out;
}

// ---------------------------------------------------------------------------
// Integer texts

std::string IntegerToStr(int32_t Value) {
  return SignedText(Value);
}
std::string LongIntToStr(int32_t Value) {
  return SignedText(Value);
}
std::string CardinalToStr(uint32_t Value) {
  return QWordToStr(Value);
}
std::u16string IntegerToWideStr(int32_t Value) {
  const std::string text = SignedText(Value);
  // Signs and digits are ASCII, so each char converts directly to one UTF-16 unit.
  return std::u16string(text.begin(), text.end());
}
std::string Int64ToStr(int64_t Value) {
  return SignedText(Value);
}
std::string NativeIntToStr(intptr_t Value) {
  return SignedText(Value);
}
std::string QWordToStr(uint64_t Value) {
  return UnsignedText(Value, false);
}
std::string PtrToStr(const void* P) {
  return QWordToStr(reinterpret_cast<uintptr_t>(P));
}
std::string IntegerToHex(int32_t Value, int32_t Digits) {
  // Cast to 32 bits before widening, so that -1 gives eight F digits instead of sixteen.
  return HexText(static_cast<uint32_t>(Value), Digits);
}
std::string Int64ToHex(int64_t Value, int32_t Digits) {
  return HexText(static_cast<uint64_t>(Value), Digits);
}
std::string QWordToHex(uint64_t Value, int32_t Digits) {
  return HexText(Value, Digits);
}

// ---------------------------------------------------------------------------
// Random texts

std::string RandomLetters(int32_t Len) {
  if (Len <= 0) return {};
  TRandomSource source;
  std::string out(static_cast<size_t>(Len), 'A');
  for (char& c : out) c = static_cast<char>('A' + source.Below(26));
  return out;
}

// The bytes are raw and may include zeros, so the length has to be taken from the string, not from
// a terminator.
std::string RandomBytes(int32_t Len) {
  if (Len <= 0) return {};
  std::string out(static_cast<size_t>(Len), '\0');
  FillRandom(out.data(), out.size());
  return out;
}

// Fills the code with letters, then overwrites random places with digits until the wanted number
// stands. The alphabets leave out I, O, 0 and 1.
std::string RandomCode(int32_t Len, int32_t DigitCount, int32_t SpaceAt) {
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  static constexpr std::string_view kCodeDigits = "23456789";
  std::string out;
  if (Len > 0) {
    TRandomSource source;
    out.assign(static_cast<size_t>(Len), 'A');
    for (char& c : out) c = kLetters[source.Below(static_cast<unsigned>(kLetters.size()))];
    // Capped at Len: with more digits than places, the loop below would never find a free one and
    // never end.
    const int32_t wanted = DigitCount < Len ? DigitCount : Len;
    int32_t placed = 0;
    while (placed < wanted) {
      const char digit = kCodeDigits[source.Below(static_cast<unsigned>(kCodeDigits.size()))];
      const uint32_t at = source.Below32(static_cast<uint32_t>(Len));
      // A place that already holds a digit is drawn again, so the digit count comes out exact.
      if (out[at] < '0' || out[at] > '9') {
        out[at] = digit;
        ++placed;
      }
    }
  }
  if (SpaceAt != 0) {
    // SpaceAt is the 1-based place of the space in the result: 5 in a code of 8 puts it after the
    // fourth character. Values below 1 put it in front, values past the end behind, and 0 adds
    // none. An empty code takes it at the start, even when Len is negative.
    const int64_t at = SpaceAt < 1 ? 0 : (SpaceAt - 1 > Len ? Len : SpaceAt - 1);
    out.insert(out.begin() + (out.empty() ? 0 : at), ' ');
  }
  return out;
}

}  // namespace core
