// The format engine (Format, SafeFormat and their UTF-16 forms), float,
// integer and value texts, and random texts. Core types, strings and
// collections (StringUnit). The date-time texts (core/DateTimeText.h) and the
// padding, trimming, tests and quoting (core/StringEdits.h) have headers of
// their own, included at the end.
//
// Formatting goes through SafeFormat (never raises; a bad format is logged
// and the format text returned) or Format (raises EConvertError) over a list
// of tagged values (core/VarRec.h):  SafeFormat("%s (%d)", {name, 42}).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/StringTokens.h"
#include "core/TypesUnit.h"
#include "core/VarRec.h"

namespace core {

// ---------------------------------------------------------------------------
// Format settings

// The settings that number and date-time texts are made with.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  // Index 0 is Sunday.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
};

// The process's default format settings (never changed).
const TFormatSettings& DefaultFormatSettings();
// A copy of the process's default format settings.
TFormatSettings GetDefaultFormatSettings();

// ---------------------------------------------------------------------------
// Formatting

// Fmt filled with Args: directives "%" [index ":"] ["-"] [width] ["." prec]
// type, where index, width and prec are decimal numbers or '*' (taken from
// the next argument, which must be an integer), and type is one of
//   d  signed decimal (integer kinds); prec = minimum digits, zero-filled
//   u  unsigned decimal (a 32-bit argument as 32-bit unsigned)
//   x  upper-case hexadecimal; prec = minimum digits
//   e  scientific "-d.ddd...E+ddd", prec significant digits (15)
//   f  fixed, prec decimals (2)
//   g  general, prec significant digits (15), trailing zeros removed
//   p  pointer as 16 hexadecimal digits
//   s  text (strings, characters, variants); prec = maximum length
// in upper or lower case, and "%%" for '%'. Width pads with spaces, on the
// right after '-'. The argument index ("%1:s") restarts the sequence there.
// Raises EConvertError for any other directive, a missing argument or an
// argument of the wrong kind. The format text is never given to printf.
std::string Format(std::string_view Fmt, TVarRecs Args);
std::string Format(std::string_view Fmt, TVarRecs Args, const TFormatSettings& Settings);
// The UTF-16 form of Format; byte-string arguments are read as UTF-8.
std::u16string FormatW(std::u16string_view Fmt, TVarRecs Args);
// Format that never raises: on a format error the text "Invalid variable in
// strings.dat -" + the error message + Fmt goes to LogError and Fmt is
// returned unchanged.
std::string SafeFormat(std::string_view Fmt, TVarRecs Args);
// The UTF-16 form: on any error LogError gets "Invalid variable in
// strings.dat -" + Fmt (as UTF-8) and Fmt is returned.
std::u16string SafeFormatW(std::u16string_view Fmt, TVarRecs Args);

// The default float text: general format with 15 significant digits, the
// exponent without '+' or leading zeros ("1E20", "1.5", "-2.5E-7"); "Nan",
// "+Inf", "-Inf" for the special values.
std::string FloatToStr(double Value, const TFormatSettings& Settings = DefaultFormatSettings());

// The text of a variant holding a byte string or a UTF-16 string (as UTF-8);
// raises Exception "There is not a string in variant" for any other value.
std::string VariantToStr(const TVarRec& V);
// Every byte as two upper-case hexadecimal digits and a space.
std::string BytesToHexSpaced(std::string_view S);
// "1" or "0".
std::string BoolToStr01(bool B);
// True for "1", False for "0", Default for anything else.
bool StrToBool01(std::string_view S, bool Default);
// The size in the largest unit that keeps the value above 1024 ("1024 B",
// "1 kB", ..., "PB", "EB"); "" for -1 (a missing file).
std::string ByteSizeToStr(int64_t Bytes);

// ---------------------------------------------------------------------------
// Integer texts: decimal with a minus sign for negative values; hexadecimal
// upper case, zero-filled to at least Digits digits (0 counts as 1), negative
// values as their two's complement of the value's width.

std::string IntegerToStr(int32_t Value);
std::string LongIntToStr(int32_t Value);
std::string CardinalToStr(uint32_t Value);
std::u16string IntegerToWideStr(int32_t Value);
std::string Int64ToStr(int64_t Value);
std::string NativeIntToStr(intptr_t Value);
std::string QWordToStr(uint64_t Value);
// The address as a decimal key text.
std::string PtrToStr(const void* P);
std::string IntegerToHex(int32_t Value, int32_t Digits);
std::string Int64ToHex(int64_t Value, int32_t Digits);
std::string QWordToHex(uint64_t Value, int32_t Digits);

// ---------------------------------------------------------------------------
// Random texts, drawn from the kernel's generator (getrandom)

// Len capital letters A to Z, uniform ("" for Len 0 or less).
std::string RandomLetters(int32_t Len);
// Len bytes 0 to 255, uniform.
std::string RandomBytes(int32_t Len);
// Len letters of "ABCDEFGHJKLMNPQRSTUVWXYZ" with min(DigitCount, Len) of them
// replaced by digits of "23456789" at random positions; when SpaceAt is not 0
// a space is inserted before position SpaceAt (appended past the end).
std::string RandomCode(int32_t Len, int32_t DigitCount, int32_t SpaceAt);

}  // namespace core

// The other texts of the string unit.
#include "core/DateTimeText.h"
#include "core/StringEdits.h"
