// Padding, trimming, tests, quoting, formatting that never raises, number
// texts, date-time texts and random texts: the second half of the string
// unit. Core types, strings and collections (StringUnit).
//
// Formatting goes through SafeFormat (never raises; a bad format is logged
// and the format text returned) or Format (raises EConvertError) over a list
// of tagged values (core/VarRec.h):  SafeFormat("%s (%d)", {name, 42}).
// Positions are 1-based; trimming removes the bytes 0 to 32 at both ends.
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
// Wrapping and filling to a width

// PadString flags.
enum TPadStringFlags : uint32_t {
  psUTF8Safe = 1,         // never split a UTF-8 character
  psQuotedPrintable = 2,  // quoted-printable folding (never cut an escape; stop at LF)
  psLastUnwrapped = 4,    // the last segment gets no prefix and suffix
};

// Text cut into segments of Width bytes, each written as Prefix + segment +
// Suffix (see TPadStringFlags); "" for an empty Text. Unused has no effect.
// Raises Exception "Crittical exception in PadString" when a segment would be
// empty (Width of 0 or less without psQuotedPrintable, or a first character
// longer than Width under psUTF8Safe).
std::string PadString(std::string_view Text, std::string_view Prefix, std::string_view Suffix,
                      int64_t Width, uint32_t Flags, bool Unused = false);
// Where a quoted-printable line may end at or before Position: never after a
// CR, a lone '=' or inside "=XX". Returns a 1-based length (may be 0 or less).
int64_t QPSafeCut(std::string_view S, int64_t Position);

// S left-filled with PadChar to Width bytes; a longer S is returned whole,
// or cut to its first Width bytes with Truncate.
std::string PadLeft(std::string_view S, int32_t Width, char PadChar = ' ', bool Truncate = false);
// S right-filled with PadChar to Width bytes; Truncate as for PadLeft.
std::string PadRight(std::string_view S, int32_t Width, char PadChar = ' ', bool Truncate = false);
// The UTF-16 forms of PadLeft and PadRight (Width in units).
std::u16string PadLeftW(std::u16string_view S, int32_t Width, char16_t PadChar = u' ',
                        bool Truncate = false);
std::u16string PadRightW(std::u16string_view S, int32_t Width, char16_t PadChar = u' ',
                         bool Truncate = false);
// Count copies of Ch ("" for Count 0 or less).
std::u16string StringOfWideChar(char16_t Ch, int32_t Count);
// S repeated Count times; "" for Count 0 or less.
std::string RepeatStr(int32_t Count, std::string_view S);
std::u16string RepeatStrW(int32_t Count, std::u16string_view S);

// ---------------------------------------------------------------------------
// Trimming and tests

// The blank bytes: TAB, LF, CR and space.
inline constexpr TSetOfAnsiChar BlankChars{std::string_view("\t\n\r ")};

// S without blank bytes at both ends / at its end.
std::string TrimBlanks(std::string_view S);
std::string TrimRightBlanks(std::string_view S);
// S without bytes of CharSet at both ends / at its end.
std::string TrimSet(std::string_view S, const TSetOfAnsiChar& CharSet);
std::string TrimRightSet(std::string_view S, const TSetOfAnsiChar& CharSet);
// S trimmed; S itself (moved, not copied) when nothing is to be trimmed.
std::string TrimFast(std::string S);
// True when S is not empty and trimming would change it.
bool NeedsTrim(std::string_view S);
// True when S is not empty and every byte is in CharSet.
bool AllInSet(std::string_view S, const TSetOfAnsiChar& CharSet);
// AllInSet(S, BlankChars): False for "".
bool IsBlank(std::string_view S);
// True when no item is empty after trimming (True for no items).
bool AllFilled(std::span<const std::string> Items);
bool AllFilledW(std::span<const std::u16string> Items);
// True when some item is not empty after trimming.
bool AnyFilledW(std::span<const std::u16string> Items);

// The kinds of byte HasSpecialChars looks for.
enum TModeAscii : uint8_t {
  maAbove = 0,  // any byte of 128 or more
  maBelow = 1,  // any byte below 32
  maBoth = 2,   // either
};
// Whether S holds a byte of the kind Mode names; any other Mode gives False.
bool HasSpecialChars(std::string_view S, TModeAscii Mode);
// The same over a zero-terminated text (nullptr gives False).
bool HasSpecialCharsP(const char* P, TModeAscii Mode);
// The same over UTF-16 units (128 or more, below 32).
bool HasSpecialCharsW(std::u16string_view W, TModeAscii Mode);
// True for "" and for ";".
bool IsEmptyOrSemicolon(std::string_view S);
// S without a final LF and a CR right before it; nothing else changes.
std::string StripTrailingEOL(std::string_view S);
// S without any CR byte. Flag changes nothing.
std::string RemoveCR(std::string_view S, bool Flag = false);

// StripComments flags: what is kept.
enum TStripCommentsFlags : uint32_t {
  scKeepSlashSlash = 1,  // keep "// " comments
  scKeepHash = 2,        // keep '#' comments
  scKeepSlashStar = 4,   // keep "/* */" comments
};
// Line without its comments: from "// " on, from '#' on (a doubled marker is
// an escape for one), and "/* ... */" (an unclosed "/*" removes the rest);
// a cut result is trimmed.
std::string StripComments(std::string_view Line, uint32_t Flags = 0);
// Cuts S at the first unescaped Marker (S becomes the trimmed text before
// it); a Marker followed by its own first byte is an escape and loses one
// copy of the marker. Without a cut S keeps the escape deletions untrimmed.
void CutAtMarker(std::string& S, std::string_view Marker);

// ---------------------------------------------------------------------------
// Quoting and small edits

// The bytes between the double quotes when S has more than one byte and
// begins and ends with one; otherwise S.
std::string Unquote(std::string_view S);
// When S begins with a double quote: S without it and without a final double
// quote; otherwise S.
std::string UnquoteLoose(std::string_view S);
// S between double quotes, inner double quotes doubled.
std::string QuoteDoubled(std::string_view S);
// W between single quotes; "" for an empty W.
std::u16string QuoteSingleW(std::u16string_view W);
// S when it has 2 bytes or more and is already in '<' '>'; else '<' + S + '>'.
std::string EnsureAngleBrackets(std::string_view S);
// Escape inserted before every byte of S that is in CharSet.
std::string EscapeCharSet(std::string_view S, const TSetOfAnsiChar& CharSet, char Escape);
// The bytes of S that are in CharSet, in order.
std::string FilterCharSet(std::string_view S, const TSetOfAnsiChar& CharSet);
// Every byte other than space replaced by '*'.
std::string MaskNonSpaces(std::string_view S);
// Every backslash replaced by '/'.
std::string BackslashToSlash(std::string_view S);
// S + '/' unless S is empty or ends in '/' or ':'.
std::string IncludeTrailingSlash(std::string_view S);
// W + backslash unless W is empty or ends in ':' or backslash.
std::u16string IncludeTrailingBackslashW(std::u16string_view W);
// The last / first byte; 0 for "".
char LastChar(std::string_view S);
char FirstChar(std::string_view S);
// The last unit / the first unit cut to a byte; 0 for "".
char16_t LastWideChar(std::u16string_view W);
char FirstCharW(std::u16string_view W);

// ---------------------------------------------------------------------------
// Buffers and short strings

// Len bytes copied from Buf ("" for Len 0 or less).
std::string BufToStr(const void* Buf, int32_t Len);
// Text up to its first zero byte ("" for nullptr).
std::string PCharToStr(const char* Text);
// A short string of Len bytes copied from Buf.
ShortString BufToShortStr(const void* Buf, uint8_t Len);
// A short string of length 4 holding Value's bytes in memory order.
ShortString Int32ToShortStr4(int32_t Value);
// The value of a short string of length 4; 0 for any other length.
int32_t ShortStr4ToInt32(const ShortString& SS);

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

// DateTime written by the date-time pattern Fmt: y/yy (two-digit year),
// yyy/yyyy (four digits), m/mm (month; minutes right after an hour), mmm/mmmm
// (month names), d/dd (day), ddd/dddd (day names), ddddd/dddddd (short/long
// date format), h/hh, n/nn, s/ss, z/zzz (milliseconds), t/tt (short/long time
// format), c (short date and, unless midnight, long time), am/pm and a/p (in
// the case written, 12-hour clock), ampm (the AM/PM strings), '/' and ':'
// (the separators), text in single or double quotes as it stands; any other
// byte is copied; an empty Fmt writes as "c". Raises EConvertError for a DateTime that is no date
// of the years 1 to 9999 (NaN, infinities included).
std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime);
std::string FormatDateTimeStr(std::string_view Fmt, TDateTime DateTime,
                              const TFormatSettings& Settings);
// FormatDateTimeStr with a private copy of the default settings; "" on any
// failure.
std::string FormatDateTimeSafe(std::string_view Fmt, TDateTime DateTime);
// FormatDateTimeSafe(TimeFmt); when DateTime is not on the current local day,
// FormatDateTimeSafe(DateFmt) + ' ' + that time text.
std::string DateTimeToStrShort(std::string_view DateFmt, std::string_view TimeFmt,
                               TDateTime DateTime);
// Writes the time of day of DateTime as "hh:nn:ss" (8 bytes) or, with WithMs,
// "hh:nn:ss:zzz" (12 bytes) to Buf without a terminating zero and without
// allocating. NaN and infinities count as midnight.
void TimeToBufFast(char* Buf, bool WithMs, TDateTime DateTime);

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
