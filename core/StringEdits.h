// Padding, wrapping and filling, trimming and tests of byte and UTF-16
// strings, quoting and small edits, buffers and short strings. Core types,
// strings and collections (StringUnit). Positions are 1-based; trimming
// removes the bytes 0 to 32 at both ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/StringTokens.h"
#include "core/TypesUnit.h"
#include "core/VarRec.h"

namespace core {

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

}  // namespace core
