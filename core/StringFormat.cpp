#include "core/StringFormat.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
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

std::string UnsignedText(uint64_t V, bool Negative) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = WriteDecimalBackward(end, V);
  if (Negative) *--p = '-';
  return std::string(p, end);
}

std::string SignedText(int64_t V) {
  const bool negative = V < 0;
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(V) : uint64_t(V);
  return UnsignedText(magnitude, negative);
}

// Upper-case hexadecimal of V without leading zeros, filled with '0' to at
// least MinDigits digits.
std::string HexText(uint64_t V, int64_t MinDigits) {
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
  std::string Digits;
  int Exp = 0;
};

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
    std::from_chars(*p == '+' ? p + 1 : p, Last, out.Exp);
  }
  return out;
}

// Whether Value is a whole multiple of 10^-Decimals (Decimals may be
// negative): then its exact decimal expansion ends at that position.
bool EndsAtDecimal(double Value, int Decimals) {
  if (Decimals >= 0) {
    // Value is m * 2^e, so Value * 10^d is whole exactly when Value * 2^d is.
    const double scaled = std::ldexp(Value, Decimals);
    return std::isinf(scaled) || scaled == std::trunc(scaled);
  }
  if (-Decimals > 22) return false;  // 10^23 and above are not exact doubles
  return std::fmod(Value, std::pow(10.0, -Decimals)) == 0;
}

// Adds one to the last digit of a digit string; returns true when the carry
// ran out of the first digit ("99" became "00").
bool IncrementDigits(std::string& Digits) {
  for (size_t k = Digits.size(); k-- > 0;) {
    if (Digits[k] != '9' && Digits[k] >= '0') {
      ++Digits[k];
      return false;
    }
    if (Digits[k] == '9') Digits[k] = '0';
  }
  return true;
}

TSciDigits SciDigits(double Value, int Digits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Digits);
  TSciDigits longer = ParseScientific(buf, res.ptr);
  if (longer.Digits.back() == '5' && EndsAtDecimal(Value, Digits - longer.Exp)) {
    longer.Digits.pop_back();
    if (IncrementDigits(longer.Digits)) {
      longer.Digits.insert(longer.Digits.begin(), '1');
      longer.Digits.pop_back();
      ++longer.Exp;
    }
    return longer;
  }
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
  Precision = Precision < 1 ? 1 : (Precision > 18 ? 18 : Precision);
  TSciDigits sci = SciDigits(Value, Precision);
  std::string out;
  if (sci.Negative && !AllZeroDigits(sci.Digits)) out.push_back('-');
  out.push_back(sci.Digits[0]);
  if (sci.Digits.size() > 1) {
    out.push_back(Settings.DecimalSeparator);
    out.append(sci.Digits, 1);
  }
  AppendExponent(out, AllZeroDigits(sci.Digits) ? 0 : sci.Exp, true, ExpDigits);
  return out;
}

// Fixed: "-ddd.dd" with Decimals decimals (0 to 18).
std::string FloatFixedText(double Value, int Decimals, const TFormatSettings& Settings) {
  std::string special = SpecialFloatText(Value);
  if (!special.empty()) return special;
  Decimals = Decimals < 0 ? 0 : (Decimals > 18 ? 18 : Decimals);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Decimals + 1);
  std::string out;
  if (res.ptr[-1] == '5' && EndsAtDecimal(Value, Decimals + 1)) {
    // Exactly half-way: away from zero.
    out.assign(buf, res.ptr - 1);
    if (out.back() == '.') out.pop_back();
    if (IncrementDigits(out)) {
      const size_t first_digit = out[0] == '-' ? 1 : 0;
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(first_digit), '1');
    }
  } else {
    res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Decimals);
    out.assign(buf, res.ptr);
  }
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
  if (Value == 0) return "0";
  TSciDigits sci = SciDigits(Value, Precision);
  std::string& d = sci.Digits;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  std::string out;
  if (sci.Negative) out.push_back('-');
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
    if (d.size() <= int_digits) {
      out.append(d);
      out.append(int_digits - d.size(), '0');
    } else {
      out.append(d, 0, int_digits);
      out.push_back(Settings.DecimalSeparator);
      out.append(d, int_digits);
    }
  } else {
    out.push_back('0');
    out.push_back(Settings.DecimalSeparator);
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

std::string FormatTextForMessage(std::string_view Fmt) {
  return std::string(Fmt);
}
std::string FormatTextForMessage(std::u16string_view Fmt) {
  return UTF16ToUTF8(Fmt);
}

template <class Ch>
[[noreturn]] void ThrowFormatError(std::basic_string_view<Ch> Fmt, bool Missing) {
  const std::string fmt = FormatTextForMessage(Fmt);
  if (Missing) throw EConvertError("No argument for format '" + fmt + "'");
  throw EConvertError("Format '" + fmt + "' invalid or incompatible with argument");
}

template <class Ch>
void AppendAscii(std::basic_string<Ch>& Out, std::string_view Text) {
  if constexpr (std::is_same_v<Ch, char>) {
    Out.append(Text);
  } else {
    for (char c : Text) Out.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
  }
}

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
  if (!FromVariant) return false;
  int64_t i;
  double f;
  if (Arg.Kind() == vtQWord) {
    AppendAscii(Out, UnsignedText(Arg.VQWord(), false));
  } else if (Arg.GetInt64(i)) {
    AppendAscii(Out, SignedText(i));
  } else if (Arg.GetFloat(f)) {
    AppendAscii(Out, FloatGeneralText(f, 15, 0, Settings));
  } else if (Arg.Kind() == vtBoolean) {
    AppendAscii(Out, Arg.VBoolean() ? "True" : "False");
  } else if (Arg.Kind() != vtNull) {
    return false;
  }
  return true;
}

template <class Ch>
std::basic_string<Ch> FormatImpl(std::basic_string_view<Ch> Fmt, TVarRecs Args,
                                 const TFormatSettings& Settings) {
  std::basic_string<Ch> out;
  out.reserve(Fmt.size() + 8 * Args.size());
  const size_t n = Fmt.size();
  size_t i = 0;
  size_t arg_pos = 0;

  // A number of the directive: digits, or '*' for the next argument (an
  // integer). False when there is none.
  auto read_number = [&](int64_t& Value) -> bool {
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
      if (Value > kMaxFormatNumber) ThrowFormatError(Fmt, false);
      ++i;
    }
    return true;
  };

  while (i < n) {
    const size_t start = i;
    while (i < n && Fmt[i] != '%') ++i;
    out.append(Fmt.substr(start, i - start));
    if (i >= n) break;
    if (++i >= n) ThrowFormatError(Fmt, false);
    if (Fmt[i] == '%') {
      out.push_back(static_cast<Ch>('%'));
      ++i;
      continue;
    }

    int64_t value = 0;
    bool have = read_number(value);
    if (i < n && Fmt[i] == ':') {
      if (!have) value = 0;
      if (value < 0) ThrowFormatError(Fmt, false);
      arg_pos = static_cast<size_t>(value);
      have = false;
      ++i;
    }
    bool left = false;
    if (!have && i < n && Fmt[i] == '-') {
      left = true;
      ++i;
    }
    int64_t width = 0;
    if (have || read_number(value)) width = value;
    if (width < 0) {
      left = true;
      width = -width;
    }
    int64_t prec = -1;
    if (i < n && Fmt[i] == '.') {
      ++i;
      if (!read_number(value)) value = 0;
      prec = value < 0 ? -1 : value;
    }
    if (i >= n) ThrowFormatError(Fmt, false);
    Ch conv = Fmt[i++];
    if (conv >= 'a' && conv <= 'z') conv = static_cast<Ch>(conv - 32);

    if (arg_pos >= Args.size()) ThrowFormatError(Fmt, true);
    const TVarRec& raw = Args[arg_pos++];
    const TVarRec& arg = raw.Unwrapped();
    const bool from_variant = raw.Kind() == vtVariant;

    std::basic_string<Ch> text;
    int64_t iv = 0;
    double fv = 0;
    switch (conv) {
      case 'D':
      case 'U': {
        if (!arg.GetInt64(iv)) ThrowFormatError(Fmt, false);
        std::string digits;
        bool negative = false;
        if (arg.Kind() == vtQWord || (conv == 'U' && arg.Kind() == vtInt64)) {
          digits = UnsignedText(static_cast<uint64_t>(iv), false);
        } else if (conv == 'U') {
          digits = UnsignedText(static_cast<uint32_t>(iv), false);
        } else {
          negative = iv < 0;
          digits = UnsignedText(negative ? uint64_t{0} - static_cast<uint64_t>(iv) : uint64_t(iv),
                                false);
        }
        if (negative) text.push_back(static_cast<Ch>('-'));
        if (prec > static_cast<int64_t>(digits.size()))
          text.append(static_cast<size_t>(prec) - digits.size(), static_cast<Ch>('0'));
        AppendAscii(text, digits);
        break;
      }
      case 'X': {
        if (!arg.GetInt64(iv)) ThrowFormatError(Fmt, false);
        const uint64_t bits =
            arg.Kind() == vtInteger ? uint64_t{static_cast<uint32_t>(iv)} : uint64_t(iv);
        AppendAscii(text, HexText(bits, prec));
        break;
      }
      case 'E':
        if (!arg.GetFloat(fv)) ThrowFormatError(Fmt, false);
        AppendAscii(text,
                    FloatExponentText(fv, prec < 0 ? 15 : static_cast<int>(prec), 3, Settings));
        break;
      case 'F':
        if (!arg.GetFloat(fv)) ThrowFormatError(Fmt, false);
        AppendAscii(text, FloatFixedText(fv, prec < 0 ? 2 : static_cast<int>(prec), Settings));
        break;
      case 'G':
        if (!arg.GetFloat(fv)) ThrowFormatError(Fmt, false);
        AppendAscii(text,
                    FloatGeneralText(fv, prec < 0 ? 15 : static_cast<int>(prec), 3, Settings));
        break;
      case 'S':
        if (!AppendArgText(text, arg, from_variant, Settings)) ThrowFormatError(Fmt, false);
        if (prec >= 0 && static_cast<int64_t>(text.size()) > prec)
          text.resize(static_cast<size_t>(prec));
        break;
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
        AppendAscii(text, HexText(reinterpret_cast<uintptr_t>(p), 2 * sizeof(void*)));
        break;
      }
      default:
        ThrowFormatError(Fmt, false);
    }

    const size_t w = static_cast<size_t>(width);
    if (text.size() < w) {
      if (left) {
        out.append(text);
        out.append(w - text.size(), static_cast<Ch>(' '));
      } else {
        out.append(w - text.size(), static_cast<Ch>(' '));
        out.append(text);
      }
    } else {
      out.append(text);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Random bytes

void FillRandom(void* Buf, size_t Len) {
  auto* p = static_cast<unsigned char*>(Buf);
  while (Len > 0) {
    const ssize_t got = getrandom(p, Len, 0);
    if (got > 0) {
      p += got;
      Len -= static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // A kernel without getrandom: the library's device source.
      std::random_device device;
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
  unsigned Below(unsigned Bound) {
    const unsigned limit = 256 - 256 % Bound;
    for (;;) {
      const unsigned b = NextByte();
      if (b < limit) return b % Bound;
    }
  }
  // Uniform in 0 .. Bound-1 for any positive 32-bit Bound.
  uint32_t Below32(uint32_t Bound) {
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
  size_t Pos = sizeof Pool;
};

}  // namespace

// ---------------------------------------------------------------------------
// Format settings

const TFormatSettings& DefaultFormatSettings() {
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
  sys::LogError("Invalid variable in strings.dat -" + UTF16ToUTF8(Fmt));
  return std::u16string(Fmt);
}

std::string FloatToStr(double Value, const TFormatSettings& Settings) {
  return FloatGeneralText(Value, 15, 0, Settings);
}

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
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kHexUpper[b >> 4]);
    out.push_back(kHexUpper[b & 15]);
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
  if (Bytes == -1) return {};
  int n = 0;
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

std::string RandomBytes(int32_t Len) {
  if (Len <= 0) return {};
  std::string out(static_cast<size_t>(Len), '\0');
  FillRandom(out.data(), out.size());
  return out;
}

std::string RandomCode(int32_t Len, int32_t DigitCount, int32_t SpaceAt) {
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  static constexpr std::string_view kCodeDigits = "23456789";
  std::string out;
  if (Len > 0) {
    TRandomSource source;
    out.assign(static_cast<size_t>(Len), 'A');
    for (char& c : out) c = kLetters[source.Below(static_cast<unsigned>(kLetters.size()))];
    const int32_t wanted = DigitCount < Len ? DigitCount : Len;
    int32_t placed = 0;
    while (placed < wanted) {
      const char digit = kCodeDigits[source.Below(static_cast<unsigned>(kCodeDigits.size()))];
      const uint32_t at = source.Below32(static_cast<uint32_t>(Len));
      if (out[at] < '0' || out[at] > '9') {
        out[at] = digit;
        ++placed;
      }
    }
  }
  if (SpaceAt != 0) {
    const int64_t at = SpaceAt < 1 ? 0 : (SpaceAt - 1 > Len ? Len : SpaceAt - 1);
    out.insert(out.begin() + (out.empty() ? 0 : at), ' ');
  }
  return out;
}

}  // namespace core
