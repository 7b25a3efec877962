#include "core/StringFormat.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

#include "core/KXStringBuilder.h"
#include "core/StringEncodings.h"
#include "system/ErrorLogUnit.h"

namespace core {

namespace {

// ---------------------------------------------------------------------------
// Digit tables: "00".."99" and "000".."999", constant data of the binary.

struct TDigitTables {
  char Two[200];
  char Three[3000];
};

constexpr TDigitTables MakeDigitTables() {
  TDigitTables t{};
  for (int i = 0; i < 100; ++i) {
    t.Two[2 * i] = static_cast<char>('0' + i / 10);
    t.Two[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  for (int i = 0; i < 1000; ++i) {
    t.Three[3 * i] = static_cast<char>('0' + i / 100);
    t.Three[3 * i + 1] = static_cast<char>('0' + i / 10 % 10);
    t.Three[3 * i + 2] = static_cast<char>('0' + i % 10);
  }
  return t;
}

constexpr TDigitTables kDigits = MakeDigitTables();
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes the decimal digits of V so that they end just before End; returns
// the first digit.
char* WriteDecimalBackward(char* End, uint64_t V) {
  char* p = End;
  while (V >= 100) {
    const unsigned pair = static_cast<unsigned>(V % 100);
    V /= 100;
    p -= 2;
    std::memcpy(p, kDigits.Two + 2 * pair, 2);
  }
  if (V >= 10) {
    p -= 2;
    std::memcpy(p, kDigits.Two + 2 * V, 2);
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

bool IsTrimByte(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimView(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && IsTrimByte(S[b])) ++b;
  while (e > b && IsTrimByte(S[e - 1])) --e;
  return S.substr(b, e - b);
}

std::u16string_view TrimViewW(std::u16string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= 32) ++b;
  while (e > b && S[e - 1] <= 32) --e;
  return S.substr(b, e - b);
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
// Date and time

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kUnixDateDelta = 25569;      // 1970-01-01 as a day count
constexpr double kMinDateTimeDay = -693593.0;  // 0001-01-01
constexpr double kMaxDateTimeDay = 2958465.0;  // 9999-12-31

struct TDateTimeParts {
  int Year, Month, Day, DayOfWeek;  // DayOfWeek 0 = Sunday
  int Hour, Minute, Second, MSec;
  bool HasTime;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t Z, int& Year, int& Month, int& Day) {
  Z += 719468;
  const int64_t era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t doe = Z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Year = static_cast<int>(y + (Month <= 2));
}

int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
  Year -= Month <= 2;
  const int64_t era = (Year >= 0 ? Year : Year - 399) / 400;
  const int64_t yoe = Year - era * 400;
  const int64_t doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of the whole part and the time of the (absolute) fraction,
// rounded to the millisecond. Raises EConvertError outside the years 1..9999.
TDateTimeParts DecodeDateTimeParts(TDateTime DateTime) {
  if (!std::isfinite(DateTime)) throw EConvertError("Invalid date/time value");
  const double whole = std::trunc(DateTime);
  if (whole < kMinDateTimeDay || whole > kMaxDateTimeDay)
    throw EConvertError("Invalid date/time value");
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(DateTime - whole) * static_cast<double>(kMSecsPerDay));
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    day += DateTime >= 0 ? 1 : -1;
  }
  TDateTimeParts p{};
  const int64_t unix_day = day - kUnixDateDelta;
  CivilFromDays(unix_day, p.Year, p.Month, p.Day);
  if (p.Year < 1 || p.Year > 9999) throw EConvertError("Invalid date/time value");
  p.DayOfWeek = static_cast<int>(((unix_day % 7) + 7 + 4) % 7);
  p.HasTime = ms != 0;
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

void AppendNumber(std::string& Out, int Value, int Digits) {
  std::string digits = UnsignedText(static_cast<uint64_t>(Value), false);
  if (static_cast<int>(digits.size()) < Digits) Out.append(Digits - digits.size(), '0');
  Out.append(digits);
}

bool StartsNoCase(std::string_view S, size_t Pos, std::string_view Prefix) {
  if (S.size() - Pos < Prefix.size()) return false;
  for (size_t k = 0; k < Prefix.size(); ++k) {
    char c = S[Pos + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != Prefix[k]) return false;
  }
  return true;
}

class TDateTimeWriter {
 public:
  TDateTimeWriter(const TDateTimeParts& Parts, const TFormatSettings& Settings)
      : P(Parts), FS(Settings) {}

  void Write(std::string_view Fmt, int Level) {
    char last_token = ' ';
    size_t i = 0;
    const size_t n = Fmt.size();
    while (i < n) {
      const char starter = Fmt[i++];
      char token = starter;
      if (token >= 'a' && token <= 'z') token = static_cast<char>(token - 32);
      if (token >= 'A' && token <= 'Z') {
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      auto count_run = [&]() {
        int count = 1;
        while (i < n && Fmt[i] == starter) {
          ++count;
          ++i;
        }
        return count;
      };
      switch (token) {
        case 'Y': {
          const int count = count_run();
          if (count <= 2)
            AppendNumber(Out, P.Year % 100, 2);
          else
            AppendNumber(Out, P.Year, 4);
          break;
        }
        case 'M': {
          const int count = count_run();
          if (count <= 2)
            AppendNumber(Out, P.Month, count);
          else if (count == 3)
            Out.append(FS.ShortMonthNames[P.Month - 1]);
          else
            Out.append(FS.LongMonthNames[P.Month - 1]);
          break;
        }
        case 'D': {
          const int count = count_run();
          if (count <= 2)
            AppendNumber(Out, P.Day, count);
          else if (count == 3)
            Out.append(FS.ShortDayNames[P.DayOfWeek]);
          else if (count == 4)
            Out.append(FS.LongDayNames[P.DayOfWeek]);
          else if (Level < 2)
            Write(count == 5 ? FS.ShortDateFormat : FS.LongDateFormat, Level + 1);
          break;
        }
        case 'H': {
          const int count = count_run();
          int hour = P.Hour;
          if (UsesTwelveHourClock(Fmt, i)) hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
          AppendNumber(Out, hour, count > 2 ? 2 : count);
          break;
        }
        case 'N': {
          const int count = count_run();
          AppendNumber(Out, P.Minute, count > 2 ? 2 : count);
          break;
        }
        case 'S': {
          const int count = count_run();
          AppendNumber(Out, P.Second, count > 2 ? 2 : count);
          break;
        }
        case 'Z': {
          const int count = count_run();
          AppendNumber(Out, P.MSec, count > 3 ? 3 : count);
          break;
        }
        case 'T': {
          const int count = count_run();
          if (Level < 2) Write(count == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, Level + 1);
          break;
        }
        case 'C':
          count_run();
          if (Level < 2) {
            Write(FS.ShortDateFormat, Level + 1);
            if (P.HasTime) {
              Out.push_back(' ');
              Write(FS.LongTimeFormat, Level + 1);
            }
          }
          break;
        case 'A': {
          const size_t at = i - 1;
          const bool pm = P.Hour >= 12;
          if (StartsNoCase(Fmt, at, "AM/PM")) {
            Out.append(Fmt.substr(pm ? at + 3 : at, 2));
            i = at + 5;
            TwelveHour = true;
          } else if (StartsNoCase(Fmt, at, "A/P")) {
            Out.push_back(Fmt[pm ? at + 2 : at]);
            i = at + 3;
            TwelveHour = true;
          } else if (StartsNoCase(Fmt, at, "AMPM")) {
            Out.append(pm ? FS.TimePMString : FS.TimeAMString);
            i = at + 4;
            TwelveHour = true;
          } else {
            Out.push_back(starter);
          }
          break;
        }
        case '/':
          Out.push_back(FS.DateSeparator);
          break;
        case ':':
          Out.push_back(FS.TimeSeparator);
          break;
        case '\'':
        case '"': {
          const size_t from = i;
          while (i < n && Fmt[i] != starter) ++i;
          Out.append(Fmt.substr(from, i - from));
          if (i < n) ++i;
          break;
        }
        default:
          Out.push_back(starter);
          break;
      }
    }
  }

  std::string Out;

 private:
  // After an hour token: the clock is a 12-hour one when an am/pm marker was
  // written already, or when the first 'a' outside quotes before the next
  // hour token starts one.
  bool UsesTwelveHourClock(std::string_view Fmt, size_t From) const {
    if (TwelveHour) return true;
    char quote = 0;
    for (size_t k = From; k < Fmt.size(); ++k) {
      const char c = Fmt[k];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == 'h' || c == 'H') {
        return false;
      } else if (c == 'a' || c == 'A') {
        return StartsNoCase(Fmt, k, "AM/PM") || StartsNoCase(Fmt, k, "A/P") ||
               StartsNoCase(Fmt, k, "AMPM");
      }
    }
    return false;
  }

  const TDateTimeParts& P;
  const TFormatSettings& FS;
  bool TwelveHour = false;
};

// The current local day as a day count.
double LocalToday() {
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return static_cast<double>(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                             kUnixDateDelta);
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
// Wrapping and filling

int64_t QPSafeCut(std::string_view S, int64_t Position) {
  const int64_t len = static_cast<int64_t>(S.size());
  const int64_t n = len < Position ? len : Position;
  if (n >= 2 && (S[n - 1] == '\r' || S[n - 1] == '=')) return n - 1;
  if (n >= 3 && S[n - 2] == '=') return n - 2;
  return n;
}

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
        seg_len = QPSafeCut(Text, last_wanted) - p + 1;
        if (seg_len <= 0) {
          seg_len = len - p + 1;
          wrapped = false;
        }
      }
    } else {
      seg_len = Width < len - p + 1 ? Width : len - p + 1;
    }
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
  return Count > 0 ? std::u16string(static_cast<size_t>(Count), Ch) : std::u16string();
}

namespace {
template <class S, class V>
S RepeatImpl(int32_t Count, V Text) {
  if (Count <= 0 || Text.empty()) return {};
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

std::string TrimBlanks(std::string_view S) {
  return TrimSet(S, BlankChars);
}
std::string TrimRightBlanks(std::string_view S) {
  return TrimRightSet(S, BlankChars);
}

std::string TrimFast(std::string S) {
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

void CutAtMarker(std::string& S, std::string_view Marker) {
  if (Marker.empty()) return;
  size_t from = 0;
  for (;;) {
    const size_t k = S.find(Marker, from);
    if (k == std::string::npos) return;
    const size_t after = k + Marker.size();
    if (after < S.size() && S[after] == Marker[0]) {
      S.erase(k, Marker.size());
      from = k + 1;
      continue;
    }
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
  if (S.size() > 1 && S.front() == '"' && S.back() == '"')
    return std::string(S.substr(1, S.size() - 2));
  return std::string(S);
}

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
  if (S.size() >= 2 && S.front() == '<' && S.back() == '>') return std::string(S);
  std::string out;
  out.reserve(S.size() + 2);
  out.push_back('<');
  out.append(S);
  out.push_back('>');
  return out;
}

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
  return W.empty() ? '\0' : static_cast<char>(static_cast<uint8_t>(W.front()));
}

// ---------------------------------------------------------------------------
// Buffers and short strings

std::string BufToStr(const void* Buf, int32_t Len) {
  if (Len <= 0 || Buf == nullptr) return {};
  return std::string(static_cast<const char*>(Buf), static_cast<size_t>(Len));
}

std::string PCharToStr(const char* Text) {
  return Text == nullptr ? std::string() : Text;
}

ShortString BufToShortStr(const void* Buf, uint8_t Len) {
  if (Buf == nullptr) return {};
  return ShortString(std::string_view(static_cast<const char*>(Buf), Len));
}

ShortString Int32ToShortStr4(int32_t Value) {
  char bytes[4];
  std::memcpy(bytes, &Value, 4);
  return ShortString(std::string_view(bytes, 4));
}

int32_t ShortStr4ToInt32(const ShortString& SS) {
  if (SS.Len != 4) return 0;
  int32_t v;
  std::memcpy(&v, SS.Data, 4);
  return v;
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

std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime,
                              const TFormatSettings& Settings) {
  const TDateTimeParts parts = DecodeDateTimeParts(DateTime);
  TDateTimeWriter writer(parts, Settings);
  // An empty pattern writes the date and time as 'c' does.
  writer.Write(Fmt.empty() ? std::string_view("c") : Fmt, 0);
  return std::move(writer.Out);
}

std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime) {
  return FormatDateTimeStr(Fmt, DateTime, DefaultFormatSettings());
}

std::string FormatDateTimeSafe(std::string_view Fmt, TDateTime DateTime) {
  try {
    const TFormatSettings settings = GetDefaultFormatSettings();
    return FormatDateTimeStr(Fmt, DateTime, settings);
  } catch (const std::exception&) {
    return {};
  }
}

std::string DateTimeToStrShort(std::string_view DateFmt, std::string_view TimeFmt,
                               TDateTime DateTime) {
  std::string time_text = FormatDateTimeSafe(TimeFmt, DateTime);
  if (std::isfinite(DateTime) && std::trunc(DateTime) == LocalToday()) return time_text;
  std::string out = FormatDateTimeSafe(DateFmt, DateTime);
  out.push_back(' ');
  out.append(time_text);
  return out;
}

void TimeToBufFast(char* Buf, bool WithMs, TDateTime DateTime) {
  int64_t whole_ms = 0;
  if (std::isfinite(DateTime))
    whole_ms = static_cast<int64_t>((DateTime - std::trunc(DateTime)) * 86400000.0);
  uint32_t ms = static_cast<uint32_t>(whole_ms);
  if (ms >= kMSecsPerDay) ms %= kMSecsPerDay;
  const uint32_t hours = ms / 3600000;
  ms %= 3600000;
  const uint32_t minutes = ms / 60000;
  ms %= 60000;
  const uint32_t seconds = ms / 1000;
  ms %= 1000;
  std::memcpy(Buf, kDigits.Two + 2 * (hours % 100), 2);
  Buf[2] = ':';
  std::memcpy(Buf + 3, kDigits.Two + 2 * minutes, 2);
  Buf[5] = ':';
  std::memcpy(Buf + 6, kDigits.Two + 2 * seconds, 2);
  if (WithMs) {
    Buf[8] = ':';
    std::memcpy(Buf + 9, kDigits.Three + 3 * ms, 3);
  }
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
