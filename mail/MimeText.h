// Small byte-string helpers shared by the MIME unit's sources: ASCII case
// folding and comparison, trimming and line cutting. Mail and MIME
// (internal to mail/, not part of the unit's interface).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mail::detail {

inline char AsciiLower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C;
}

// S with A-Z mapped to a-z.
inline std::string AsciiLowerCase(std::string_view S) {
  std::string r(S);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

// Whether A and B are equal ignoring ASCII case.
inline bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
  return true;
}

// Whether Text begins with Prefix ignoring ASCII case.
inline bool StartsTextAscii(std::string_view Prefix, std::string_view Text) {
  return Text.size() >= Prefix.size() && SameTextAscii(Text.substr(0, Prefix.size()), Prefix);
}

// The 0-based index of the first occurrence of Sub in S at or after From,
// ignoring ASCII case; npos when there is none (also for an empty Sub).
inline size_t FindTextAscii(std::string_view Sub, std::string_view S, size_t From = 0) {
  if (Sub.empty() || S.size() < Sub.size()) return std::string_view::npos;
  for (size_t i = From; i + Sub.size() <= S.size(); ++i)
    if (SameTextAscii(S.substr(i, Sub.size()), Sub)) return i;
  return std::string_view::npos;
}

// Whether S holds a byte of 128 or more.
inline bool HasHighByte(std::string_view S) {
  for (const char c : S)
    if (static_cast<unsigned char>(c) >= 128) return true;
  return false;
}

// S without the bytes 0 to 32 at both ends.
inline std::string_view TrimView(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  return S.substr(b, e - b);
}
inline std::string Trim(std::string_view S) {
  return std::string(TrimView(S));
}

// S without TAB, LF, CR and blanks at both ends / at its end.
inline bool IsBlankByte(char C) {
  return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}
inline std::string_view TrimBlanksView(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && IsBlankByte(S[b])) ++b;
  while (e > b && IsBlankByte(S[e - 1])) --e;
  return S.substr(b, e - b);
}
inline std::string_view TrimRightBlanksView(std::string_view S) {
  size_t e = S.size();
  while (e > 0 && IsBlankByte(S[e - 1])) --e;
  return S.substr(0, e);
}

// Whether a header line continues the one before it (begins with TAB or blank).
inline bool IsContinuation(std::string_view Line) {
  return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t');
}

}  // namespace mail::detail
