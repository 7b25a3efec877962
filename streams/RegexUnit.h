// Regular expressions over the PCRE2 library (8-bit code units): the system's
// own option bits and result numbers, a one-call match test and replacement
// through a template of numbered group tokens ($0, $1, ...). Streams,
// compression, archives and XML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace streams {

// The system's option bits. Each is mapped to its PCRE2 flag explicitly; every
// other bit (0x100, which several callers pass, among them) selects nothing.
enum TRegexOption : uint32_t {
  reCaseless = 0x1,    // caseless matching
  reMultiLine = 0x4,   // ^ and $ also at line breaks
  reDotAll = 0x8,      // . also matches line breaks
  reExtended = 0x200,  // white space and # comments in the pattern are ignored
  reNoUTF8 = 0x400,    // while this bit is clear, pattern and subject are UTF-8
};

// A compiled pattern; nullptr when compiling failed. The caller owns it and
// frees it with RegexFree. One compiled pattern may be matched by several
// threads at once.
struct TCompiledRegex;
using TRegex = TCompiledRegex*;

// Start and end (exclusive) byte offsets of the whole match or of one group;
// -1 for both when a group took no part.
struct TRegexVector {
  int32_t Start;
  int32_t End;
};

// The limits every match runs under, so that a pathological pattern ends
// with a failure instead of running for ever or eating the heap.
inline constexpr uint32_t RegexMatchLimit = 10000000;  // backtracking steps
inline constexpr uint32_t RegexDepthLimit = 100000;    // nested backtracking frames
inline constexpr uint32_t RegexHeapLimitKiB = 65536;   // backtracking memory

// Compiles Pattern (up to its first 0 byte) with the option bits of Options;
// nullptr when it does not compile (the library's error text is not kept).
TRegex RegexCompile(std::string_view Pattern, uint32_t Options);

// Matches Regex against Subject (taken up to its first 0 byte) from byte
// StartOffset. Vector holds VectorInts 32-bit integers; as with the classic
// library, only its first two thirds take results, so 32 integers give at
// most 10 pairs (the whole match and groups 1 to 9); the rest is left alone.
// Returns: 1 or more for a match, the number of pairs set (the whole match and
// the groups up to the highest one set), or 1 when the vector was too small
// for all groups; 0 for no match; below 0 for any other failure (an invalid
// offset, invalid UTF-8, a limit reached): the library's code plus one.
// Vector may be nullptr when VectorInts is 0.
int32_t RegexExec(TRegex Regex, std::string_view Subject, int32_t StartOffset, TRegexVector* Vector,
                  int32_t VectorInts);

// RegexExec from offset 0 without a vector: 1 for a match, 0 for none, below
// 0 for a failure.
int32_t RegexMatchOnce(TRegex Regex, std::string_view Subject);

// Frees a compiled pattern; nullptr is allowed.
void RegexFree(TRegex Regex);

// True when Pattern, compiled with Options, matches somewhere in Subject;
// False when it does not compile or does not match.
bool RegexIsMatch(std::string_view Pattern, std::string_view Subject, uint32_t Options);

// Replacement by the first match of Pattern in Subject. No match (or a failure
// while matching): "" when ClearIfNoMatch, else Subject. A match and a
// Replacement holding '$': the result is the template alone, expanded in one
// left-to-right pass: a token '$' + decimal number I (the longest run of
// digits) becomes group I's text for I below N (the pairs set, empty for a
// group that took no part), is deleted for I = N, and stays as it is for
// larger I; without ReplaceAll only the first token of each number is
// expanded and later ones stay as they are. Text taken from Subject is never
// expanded again. A match and no '$' in Replacement: Subject with the whole
// match replaced by Replacement literally (later matches stay). A pattern
// that does not compile gives Subject.
std::string RegexReplace(std::string_view Pattern, std::string_view Subject,
                         std::string_view Replacement, uint32_t Options, bool ClearIfNoMatch,
                         bool ReplaceAll);

// RegexReplace with ClearIfNoMatch off and ReplaceAll on.
std::string RegexReplaceAll(std::string_view Pattern, std::string_view Subject,
                            std::string_view Replacement, uint32_t Options);

// RegexReplace's work on a pattern compiled already (nullptr gives Subject,
// or "" with ClearIfNoMatch).
std::string RegexReplaceCompiled(TRegex Regex, std::string_view Subject,
                                 std::string_view Replacement, bool ClearIfNoMatch,
                                 bool ReplaceAll);

}  // namespace streams
