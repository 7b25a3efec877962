// Cutting byte strings apart and putting them together: tokens, prefix and
// suffix tests, searches, extraction, replacement, splitting, joining, line
// editing and wildcard masks. Part of the string unit (core/StringUnit.h).
//
// Positions are 1-based byte positions with 0 for "not found"; token and item
// indexes are 0-based. Every routine is NUL-safe (text may hold zero bytes and
// is compared over its full length), keeps no state and raises nothing of its
// own. "Trimmed" means without the bytes 0 to 32 at both ends; ASCII case
// folding maps only A-Z to a-z.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/Object.h"

namespace core {

// ---------------------------------------------------------------------------
// Shared types

// An object holding one byte string: the value object of string maps and
// collections.
class TAnsiStringObject : public TObject {
 public:
  QUILL_CLASS_NAME(TAnsiStringObject)
  explicit TAnsiStringObject(std::string Value) : Value(std::move(Value)) {}

  std::string Value;
};

// A set of byte values: bit n is set when byte n is a member.
struct TSetOfAnsiChar {
  uint64_t Bits[4] = {0, 0, 0, 0};

  constexpr TSetOfAnsiChar() = default;
  // The set of the bytes of Members.
  constexpr explicit TSetOfAnsiChar(std::string_view Members) {
    for (char c : Members) Include(c);
  }
  // The set of the bytes Low..High (empty when High is below Low).
  static constexpr TSetOfAnsiChar Range(uint8_t Low, uint8_t High) {
    TSetOfAnsiChar s;
    for (unsigned b = Low; b <= High; ++b) s.Include(static_cast<char>(b));
    return s;
  }

  constexpr void Include(char Ch) {
    const auto b = static_cast<uint8_t>(Ch);
    Bits[b >> 6] |= uint64_t(1) << (b & 63);
  }
  constexpr void Exclude(char Ch) {
    const auto b = static_cast<uint8_t>(Ch);
    Bits[b >> 6] &= ~(uint64_t(1) << (b & 63));
  }
  constexpr bool Contains(char Ch) const {
    const auto b = static_cast<uint8_t>(Ch);
    return (Bits[b >> 6] >> (b & 63)) & 1;
  }
  constexpr bool IsEmpty() const { return (Bits[0] | Bits[1] | Bits[2] | Bits[3]) == 0; }

  friend constexpr TSetOfAnsiChar operator|(TSetOfAnsiChar a, const TSetOfAnsiChar& b) {
    for (int i = 0; i < 4; ++i) a.Bits[i] |= b.Bits[i];
    return a;
  }
  friend constexpr TSetOfAnsiChar operator&(TSetOfAnsiChar a, const TSetOfAnsiChar& b) {
    for (int i = 0; i < 4; ++i) a.Bits[i] &= b.Bits[i];
    return a;
  }
  friend constexpr bool operator==(const TSetOfAnsiChar&, const TSetOfAnsiChar&) = default;
};

// Called by TokenizeString for every token with its 0-based number and the
// caller's UserData; returns true to go on, false to stop.
using TTokenizeStringCallback = bool (*)(std::string_view AToken, int32_t AIdx, void* AUserData);

// Returns the replacement of one line (RewriteFileLines).
using TLineProcessing = std::function<std::string(const std::string& Line)>;

// Flags of GetTokenEx (combine with |).
enum : uint32_t {
  tfCollapseDelimiters = 1,  // first shrink every run of the delimiter to one
  tfNoTextTrim = 2,          // do not trim the whole text before the scan
  tfNoTokenTrim = 4,         // do not trim the token
  tfToEnd = 8,               // the result runs from the token's start to the end of the text
  tfRunCountsOnce = 16,      // a delimiter right after a delimiter does not advance the counter
};

// Flags of StringReplaceEx.
enum TReplaceFlags : uint32_t {
  rfReplaceAll = 1,  // every occurrence, not only the first
  rfIgnoreCase = 2,  // match ASCII case-insensitively
};

// ---------------------------------------------------------------------------
// Tokens

// Token number Index (0-based) of Text split at Delimiter. Steps: flag 1
// shrinks every run of Delimiter in Text to one; unless flag 2, Text is
// trimmed; the scan counts delimiters (with flag 16 a delimiter right after
// another does not advance the counter, but every delimiter can end the
// wanted token); the token is trimmed unless flag 4; with flag 8 it runs to
// the end of Text. Text is rewritten by the collapsing and trimming steps.
// "" for an empty text, a negative Index or one beyond the last token.
std::string GetTokenEx(std::string& Text, int64_t Index, char Delimiter, uint32_t Flags);

// GetTokenEx on Text left unchanged, with ExtraFlags plus 8 for ToEnd, 2 for
// NoTextTrim and 4 for NoTokenTrim. GetToken("a,b,c", 1, ',') is "b".
std::string GetToken(std::string_view Text, int64_t Index, char Delimiter, bool ToEnd = false,
                     bool NoTextTrim = false, bool NoTokenTrim = false, uint32_t ExtraFlags = 0);

// GetToken with flag 1: a run of Delimiter counts as one.
std::string GetTokenCollapsed(std::string_view Text, int64_t Index, char Delimiter,
                              bool ToEnd = false, bool NoTextTrim = false,
                              bool NoTokenTrim = false);

// GetToken over UTF-16 text (units 0 to 32 are trimmed).
std::u16string GetTokenW(std::u16string_view Text, int64_t Index, char16_t Delimiter,
                         bool ToEnd = false, bool NoTextTrim = false, bool NoTokenTrim = false);

// The trimmed text from Position up to the next Delimiter; Position moves just
// past that delimiter, or to length + 1 when there is none. When Position lies
// beyond the end of Text: "" and Position unchanged. A Position below 1 counts
// as 1.
std::string NextToken(std::string_view Text, char Delimiter, int64_t& Position);

// Calls Callback for every token of Text split at Delimiter (tokens may be
// empty, untrimmed) until it returns false. When Text ends with Delimiter one
// more call follows with an empty token (its result ignored). Nothing happens
// for an empty Text or no Callback.
void TokenizeString(std::string_view Text, char Delimiter, TTokenizeStringCallback Callback,
                    void* UserData);

// ---------------------------------------------------------------------------
// Tests

// True when Text begins (ends) with Prefix (Suffix), ASCII case-insensitively
// when IgnoreCase. An empty prefix or suffix gives true.
bool StartsStrEx(std::string_view Prefix, std::string_view Text, bool IgnoreCase);
bool EndsStrEx(std::string_view Suffix, std::string_view Text, bool IgnoreCase);
// StartsStrEx case-sensitively.
bool StartsStr(std::string_view Prefix, std::string_view Text);
// The same tests on a memory block of Len bytes at Buf (trusted).
bool StartsWithBuf(std::string_view Prefix, const void* Buf, int64_t Len, bool IgnoreCase = false);
bool EndsWithBuf(std::string_view Suffix, const void* Buf, int64_t Len, bool IgnoreCase = false);

// True when Text begins (ends) with Prefix (Suffix): byte equality, or when not
// CaseSensitive, after both were lower-cased with UTF8LowerCase. False for an
// empty prefix (suffix) or one longer than Text.
bool StartsTextUTF8(std::string_view Text, std::string_view Prefix, bool CaseSensitive);
bool EndsTextUTF8(std::string_view Text, std::string_view Suffix, bool CaseSensitive);
// The UTF-16 form of StartsTextUTF8, lower-casing each unit with the
// environment locale's towlower.
bool StartsTextW(std::u16string_view Text, std::u16string_view Prefix, bool CaseSensitive);
// StartsTextUTF8 with every backslash of both taken as a slash.
bool StartsPathUTF8(std::string_view Path, std::string_view Prefix, bool CaseSensitive);

// The 0-based index of the first of Values equal to S (bytes when
// CaseSensitive, ASCII case-insensitively otherwise); Found tells whether one
// was; Default when none is.
int32_t IndexOfStr(std::string_view S, std::span<const std::string> Values, bool& Found,
                   int32_t Default = -1, bool CaseSensitive = false);
int32_t IndexOfStr(std::string_view S, std::span<const std::string_view> Values, bool& Found,
                   int32_t Default = -1, bool CaseSensitive = false);
// Whether S is among Values, ASCII case-insensitively.
bool StrInArray(std::string_view S, std::span<const std::string> Values);
bool StrInArray(std::string_view S, std::span<const std::string_view> Values);

// False unless Check; then true when Name is, ignoring case in the
// environment's locale, one of "CON", "PRN", "AUX", "NUL", "COM1".."COM9",
// "LPT1".."LPT9".
bool IsReservedDeviceName(std::string_view Name, bool Check);

// Whether the Separator-separated lists A and B share an item (ASCII
// case-insensitively, items trimmed, empty items never match). Without a
// separator in either, whether the two lower-cased texts are equal. False
// when A or B is blank.
bool ListsIntersect(std::string_view A, std::string_view B, char Separator);

// Whether Text holds any of the Separator-separated, trimmed Items (ASCII
// case-insensitively unless CaseSensitive; whole words only when WholeWord).
// Without a separator in Items, Items as a whole is searched. Empty items
// never match.
bool ContainsAnyItem(std::string_view Items, std::string_view Text, bool CaseSensitive,
                     bool WholeWord, char Separator);

// Whether the Separator-separated texts A and B hold the same items, each
// list sorted by byte order (items untrimmed, duplicates counted).
bool SameItemSets(std::string_view A, std::string_view B, char Separator);

// True when S holds '*' or '?'.
bool HasWildcards(std::string_view S);

// Wildcard match of the whole Text: '*' stands for any run of bytes ('/'
// included), '?' for any one byte; other mask bytes match ASCII
// case-insensitively unless CaseSensitive. The mask "*" matches everything; a
// mask without wildcards is a plain comparison (ignoring case in the
// environment's locale unless CaseSensitive). Linear space, O(n·m) time at
// worst, for any number of '*'.
bool MatchesMask(std::string_view Text, std::string_view Mask, bool CaseSensitive);

// ---------------------------------------------------------------------------
// Searching (1-based results, 0 when not found)

// The first position i in Offset..Limit where SubStr occurs and ends no later
// than Limit (Offset below 1 means 1; Limit 0, negative or beyond S means the
// end of S), ASCII case-insensitively when IgnoreCase. With WholeWord the
// bytes just before and after the match must not be word bytes (0-9, A-Z,
// a-z); the edges of the Offset..Limit range count as word boundaries. 0 for
// an empty SubStr or S.
int64_t PosTextEx(std::string_view SubStr, std::string_view S, int64_t Offset, int64_t Limit,
                  bool WholeWord, bool IgnoreCase);
// PosTextEx(SubStr, S, 0, 0, false, true).
int64_t PosText(std::string_view SubStr, std::string_view S);
// The last case-sensitive occurrence (overlapping ones count: LastPos("aa",
// "aaa") is 2).
int64_t LastPos(std::string_view SubStr, std::string_view S);
// The last position i from Start down to Low (Start 0 or beyond S means the
// end of S; Low below 1 means 1) where SubStr occurs; the match may run past
// Start but not past the end of S. WholeWord examines the byte before the
// match when i is above Low and the byte after it when the match ends before
// Start. 0 for an empty SubStr or S.
int64_t LastPosTextEx(std::string_view SubStr, std::string_view S, int64_t Start, int64_t Low,
                      bool WholeWord, bool IgnoreCase);
// The last Ch at or before From (0 means the end of S); 0 when From lies
// outside S.
int64_t LastPosChar(char Ch, std::string_view S, int64_t From = 0);
// The same over UTF-16 text, positions in 16-bit units.
int64_t LastPosWideChar(char16_t Ch, std::u16string_view S, int64_t From = 0);
// The first Ch in Start..Stop (Stop 0 means the end of S); 0 when Stop is
// below Start or either lies outside S.
int64_t PosCharFrom(char Ch, std::string_view S, int64_t Start, int64_t Stop = 0);
// The first Ch in From..To (To 0 means the end of S), found with ScanForChar;
// 0 when To is below From or either lies outside S.
int64_t PosCharInRange(char Ch, std::string_view S, int64_t From, int64_t To = 0);
// Looks at up to Len bytes from P for Ch. Every byte looked at, the found one
// included, advances P; Len becomes the number of bytes before Ch, or stays
// when Ch is absent. Returns whether Ch was found. P and Len are trusted.
bool ScanForChar(const char*& P, int64_t& Len, char Ch);
// The position of the occurrence of Ch numbered N (0-based); when S holds
// fewer, 0, or with LastIfFewer the last occurrence (0 when there is none). A
// negative N gives 0.
int64_t PosNthChar(char Ch, std::string_view S, int64_t N, bool LastIfFewer);
// The number of bytes equal to Ch in From..To (From 0 means 1, To 0 means the
// end); 0 when a bound lies outside S or To is below From.
int64_t CountChar(std::string_view S, char Ch, int64_t From = 0, int64_t To = 0);
// The first position at or after Start (0 means 1) whose byte is in CharSet.
int64_t PosOfCharSet(std::string_view S, const TSetOfAnsiChar& CharSet, int64_t Start = 0);
// The 0-based offset of the first occurrence of SubStr (case-sensitive) in the
// BufLen bytes at Buf, at or after StartOffset; -1 when there is none (also
// for an empty SubStr or when the block leaves no room). Buf, BufLen and
// StartOffset are trusted.
int64_t PosInBuf(const void* Buf, int64_t BufLen, std::string_view SubStr, int64_t StartOffset = 0);
// The position of the CloseCh that balances the opening at Position (0 means
// 1), looking at Position + 1 .. Stop (0 means the end); OpenCh is tested
// first, so equal bytes never balance. 0 when there is none, when Stop is not
// above Position or when either lies outside S.
int64_t FindClosing(std::string_view S, char OpenCh, char CloseCh, int64_t Position = 0,
                    int64_t Stop = 0);
// The position of the last byte of S that occurs in Delimiters; 0 when none.
int64_t LastDelimiterUTF8(std::string_view Delimiters, std::string_view S);

// ---------------------------------------------------------------------------
// Extracting

// The bytes From..To: CopyStr(S, From, To - From + 1).
std::string CopyRange(std::string_view S, int64_t From, int64_t To);
// Count bytes (units) from Index, clipped at the end; an Index below 1 counts
// as 1 while Count is not reduced; a Count of 0 or less gives "".
std::string CopyStr(std::string_view S, int64_t Index, int64_t Count);
std::u16string CopyW(std::u16string_view S, int64_t Index, int64_t Count);
// The first N bytes (units); all of S when shorter; "" for N of 0 or less.
std::string LeftStr(std::string_view S, int64_t N);
std::u16string LeftStrW(std::u16string_view S, int64_t N);
// The last N bytes (units); all of S when shorter; "" for N of 0 or less.
std::string RightStr(std::string_view S, int64_t N);
std::u16string RightStrW(std::u16string_view S, int64_t N);
// S when not longer than MaxLen; otherwise its first (with KeepEnd its last)
// MaxLen bytes.
std::string TruncateStr(std::string_view S, int64_t MaxLen, bool KeepEnd);
// The text after the first Ch; "" when Ch is absent.
std::string CopyAfterChar(std::string_view S, char Ch);
// The text before the first Ch; all of S when Ch is absent.
std::string CopyBeforeChar(std::string_view S, char Ch);
// Count bytes from the first occurrence of SubStr (included); "" when SubStr
// is absent or empty.
std::string CopyFromSubStr(std::string_view S, std::string_view SubStr, int64_t Count);

// ---------------------------------------------------------------------------
// Replacing

// S with OldPattern replaced by NewPattern: the first match, or every match
// with rfReplaceAll, ASCII case-insensitively with rfIgnoreCase. Matches never
// overlap and replaced text is not searched again. S when S or OldPattern is
// empty. The result is written into one allocation sized in advance.
std::string StringReplaceEx(std::string_view S, std::string_view OldPattern,
                            std::string_view NewPattern, uint32_t Flags);
// S := StringReplaceEx(S, ...) with rfReplaceAll when ReplaceAll and
// rfIgnoreCase when not CaseSensitive; S is left untouched when nothing matches.
void ReplaceString(std::string& S, std::string_view OldPattern, std::string_view NewPattern,
                   bool CaseSensitive, bool ReplaceAll);
// S with the bytes From..To removed and NewText inserted at From. From below 1
// counts as 1, To beyond the end as the end; with To below From nothing is
// removed; a From beyond the end appends.
std::string ReplaceRange(std::string_view S, int32_t From, int32_t To, std::string_view NewText);
// Text with, for each name/value pair of Pairs in order, every Prefix + name +
// Suffix replaced by the value (case-sensitive). A last name without a value
// is ignored.
std::string ReplaceVariables(std::string_view Text, const TAnsiStringArray& Pairs,
                             std::string_view Prefix, std::string_view Suffix);

// ---------------------------------------------------------------------------
// Splitting and joining

// Splits Text at Delimiter into List (cleared first, also for an empty Text):
// 'a,,b' gives 'a', '', 'b'; ',a' gives '', 'a'; 'a,' gives only 'a'; ','
// gives one empty item. With TrimItems items are trimmed and empty ones
// skipped. The items are added inside one update (a sorted list's duplicate
// error passes out). Returns whether Text is not empty.
bool SplitToList(std::string_view Text, char Delimiter, TAnsiStrings& List, bool TrimItems = false);
// The same; a missing list is created first (the caller owns it).
bool SplitToList(std::string_view Text, char Delimiter, std::unique_ptr<TAnsiStringList>& List,
                 bool TrimItems = false);
// The same into an array, emptied first.
bool SplitToArray(std::string_view Text, char Delimiter, TAnsiStringArray& Items,
                  bool TrimItems = false);
// False and an empty array when Text does not hold Delimiter; otherwise
// SplitToArray.
bool SplitToArrayIfDelim(std::string_view Text, char Delimiter, TAnsiStringArray& Items,
                         bool TrimItems = false);
// Every item followed by Separator; with DropLast the final separator is cut
// off, so the items are joined with Separator between them. "" for no items.
std::string JoinStrings(const TAnsiStrings& List, std::string_view Separator, bool DropLast = true);
std::string JoinArray(const TAnsiStringArray& Items, std::string_view Separator,
                      bool DropLast = true);
// A new list whose Text was assigned Text (one item per line).
std::unique_ptr<TAnsiStringList> ListFromText(std::string_view Text);
// The delimited text of A's items (read with AssignDelimited: duplicates
// ignored, case-insensitive) followed by every item of B that A lacks.
std::string MergeDelimited(std::string_view A, std::string_view B, char Delimiter);

// ---------------------------------------------------------------------------
// Lines
//
// A line is the text before each LF; text after the last LF is the last line.

// Line number LineIndex (0-based), trimmed; "" when there is none.
std::string GetLine(std::string_view Text, int64_t LineIndex);
// Text rebuilt from its lines, each trimmed and followed by CR LF, without line
// LineIndex.
void DeleteLine(std::string& Text, int64_t LineIndex);
// Text rebuilt from its lines, each trimmed and followed by CR LF, with line
// LineIndex replaced by NewLine. An empty Text counts as one empty line.
void ReplaceLine(std::string& Text, std::string_view NewLine, int64_t LineIndex);
// The line holding Position: from just after the previous LF up to and
// including the next LF at or after Position (to the end of Text when none
// follows); "" when Position lies outside Text.
std::string GetLineAt(std::string_view Text, int32_t Position);

// Loads the file as a string list, replaces every line by Fn(line) and saves
// the lines back through a temporary file in the same folder that is renamed
// over the file, so the file holds the old or the new text, never a part.
// Returns false (file unchanged) when loading, Fn or saving fails.
bool RewriteFileLines(const std::string& FileName, const TLineProcessing& Fn);

}  // namespace core
