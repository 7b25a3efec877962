// Text encodings of the string library: UTF-8 <-> UTF-16, Latin-1, UTF-8
// validation and repair, byte-order marks, cutting at a complete character
// and Unicode case mapping. Core types, strings and collections (StringUnit).
//
// Byte strings hold UTF-8 unless a routine says otherwise; the native code
// page is UTF-8, so native <-> UTF-8 conversions are identities. UTF-16 text
// is std::u16string. Nothing here keeps state or raises: malformed input is
// decoded with U+FFFD, repaired with a replacement byte, or cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16

// UTF-8 decoded to UTF-16. Characters above U+FFFF become surrogate pairs;
// each malformed sequence (its maximal well-formed prefix, or a single byte
// that cannot start one) becomes one U+FFFD; a sequence cut off by the end of
// S is dropped.
std::u16string UTF8ToUTF16(std::string_view S);
// UTF-16 encoded as UTF-8. A valid surrogate pair becomes one four-byte
// sequence; a lone surrogate becomes EF BF BD (U+FFFD).
std::string UTF16ToUTF8(std::u16string_view W);

// With SourceIsUTF8, UTF8ToUTF16(S); otherwise the native conversion (UTF-8
// here), which writes U+FFFD for a sequence cut off at the end as well.
std::u16string ToWideString(std::string_view S, bool SourceIsUTF8);
// With ToUTF8, UTF16ToUTF8(W); otherwise the native conversion, which is the
// same encoder here.
std::string FromWideString(std::u16string_view W, bool ToUTF8);
// ToWideString(S, false).
std::u16string AnsiToWide(std::string_view S);
std::u16string StrToWide(std::string_view S);
// FromWideString(W, false).
std::string WideToAnsi(std::u16string_view W);
std::string WideToStr(std::u16string_view W);
// S unchanged: native text is UTF-8.
std::string AnsiToUTF8(std::string_view S);
std::string UTF8ToAnsi(std::string_view S);
std::string StrIdentity(std::string_view S);

// length(Bytes) div 2 units, unit k from bytes 2k and 2k+1 (high byte first
// when BigEndian); an odd last byte is ignored.
std::u16string BytesToWide(std::string_view Bytes, bool BigEndian);
// Two bytes per unit, high byte first when BigEndian.
std::string WideToBytes(std::u16string_view W, bool BigEndian);

// ---------------------------------------------------------------------------
// Latin-1

// Latin-1 to UTF-8: bytes below 80 copied, byte b otherwise C0 + (b shr 6),
// 80 + (b and 3F).
std::string Latin1ToUTF8(std::string_view S);
// UTF-8 decoded like UTF8ToUTF16, one byte per character; '?' for characters
// above U+00FF (U+FFFD of malformed input included).
std::string UTF8ToLatin1(std::string_view S);
// Bytes below 80 copied, bytes C0-FF become '?', bytes 80-BF dropped: each
// multi-byte character turns into one '?'.
std::string NonASCIIToQuestion(std::string_view S);

// ---------------------------------------------------------------------------
// UTF-8 checks and repairs

// Repairs S in place: every byte that does not start a well-formed sequence
// (RFC 3629 ranges, all bytes present), and the first byte of EF BF BE and
// EF BF BF, is overwritten with Replacement and the walk goes on at the next
// byte. With ReplaceControls also bytes below 20 other than LF and CR; with
// No4Byte also every four-byte sequence (byte by byte).
void SanitizeUTF8(std::string& S, char Replacement, bool ReplaceControls, bool No4Byte);
// SanitizeUTF8 applied to a copy of S.
std::string SanitizedUTF8(std::string_view S, char Replacement, bool ReplaceControls, bool No4Byte);
// True when every byte of S belongs to a well-formed sequence (RFC 3629
// ranges, all bytes present); zero bytes and non-characters count as valid.
bool IsWellFormedUTF8(std::string_view S);
// True when at least three bytes start at the 1-based Position and they are
// EF BF BE or EF BF BF (U+FFFE, U+FFFF).
bool IsUTF8NonCharacter(std::string_view S, int Position);
// The 1-based position of the last byte of the last complete sequence that
// ends at or before Position (searching backwards from the smaller of
// Position and length(S)); 0 when none does.
int UTF8SafeEnd(std::string_view S, int Position);
// S cut after UTF8SafeEnd(S, length(S)); "" when that is 0.
void TrimIncompleteUTF8(std::string& S);
// TrimIncompleteUTF8 on a copy of S.
std::string TrimToCompleteUTF8(std::string_view S);
// Deletes a leading EF BB BF.
void StripUTF8BOM(std::string& S);
// The last byte of S; nullptr for "".
char* LastCharPointer(std::string& S);
const char* LastCharPointer(std::string_view S);

// ---------------------------------------------------------------------------
// Case mapping

// Unicode lower (upper) case of UTF-8 text over its whole length: zero bytes
// are kept and split the text, each maximal well-formed run between them is
// mapped, and bytes of ill-formed sequences are copied unchanged (so distinct
// invalid texts stay distinct).
std::string UTF8LowerCase(std::string_view S);
std::string UTF8UpperCase(std::string_view S);
// Ch + 32 for 'A'-'Z', otherwise Ch.
inline char LowerChar(char Ch) {
  return Ch >= 'A' && Ch <= 'Z' ? static_cast<char>(Ch + 32) : Ch;
}

}  // namespace core
