// StringBuilder: gathers a byte string from many fragments without copying
// the text on every append (the fragments go to a TStringData store), and
// edits the result by 0-based byte index. Core types, strings and
// collections.
//
// Appends keep the content in the store ("block mode"); the first edit or
// read that needs the text flattens it into one string ("flat mode").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/KXStringData.h"
#include "core/Object.h"

namespace core {

// "Argument out of range": an index or range outside the builder's text.
class ArgumentOutOfRangeException : public EArgumentOutOfRangeException {
 public:
  static constexpr std::string_view StaticClassName{"ArgumentOutOfRangeException"};
  ArgumentOutOfRangeException() : EArgumentOutOfRangeException("Argument out of range") {}
  std::string_view ClassName() const override { return StaticClassName; }
};

// A growable byte string. Indexes are 0-based byte positions. Only the range
// checks of ReplaceCharRange, ReplaceRange, GetChar and SetChar raise
// (ArgumentOutOfRangeException, before anything changes); everything else
// clips. One thread at a time.
class StringBuilder : public TObject {
 public:
  QUILL_CLASS_NAME(StringBuilder)

  // An empty builder.
  StringBuilder() = default;
  // An empty builder, then Append(S) (CreateFrom).
  explicit StringBuilder(std::string_view S);
  // An empty builder, then AppendRange(S, StartIndex, Count) (CreateFromRange).
  StringBuilder(std::string_view S, int64_t StartIndex, int64_t Count);

  // Appending: each call adds one fragment and returns the builder.
  StringBuilder& Append(std::string_view S) {
    if (!BlockMode) SwitchToBlockMode();
    Store.AppendString(S);
    return *this;
  }
  StringBuilder& Append(const char* S) { return Append(std::string_view(S ? S : "")); }
  // Takes over S; a long S is kept without copying its bytes.
  StringBuilder& Append(std::string&& S);
  // Count bytes of S from StartIndex, clipped to S.
  StringBuilder& AppendRange(std::string_view S, int64_t StartIndex, int64_t Count);
  StringBuilder& AppendChar(char C) {
    if (!BlockMode) SwitchToBlockMode();
    Store.AppendChar(C);
    return *this;
  }
  // RepeatCount copies of C (nothing for 0 or less).
  StringBuilder& AppendChars(char C, int64_t RepeatCount);
  StringBuilder& AppendInteger(int32_t V);
  StringBuilder& AppendInt64(int64_t V);
  StringBuilder& AppendCardinal(uint32_t V);
  StringBuilder& AppendQWord(uint64_t V);
  // "True" or "False".
  StringBuilder& AppendBoolean(bool B);
  // The default float text (15 significant digits, "1E20").
  StringBuilder& AppendDouble(double X);

  // Editing: Index below 0 inserts at the start, at or past the end appends.
  StringBuilder& Insert(int64_t Index, std::string_view S);
  StringBuilder& InsertChar(int64_t Index, char C);
  StringBuilder& InsertInteger(int64_t Index, int32_t V);
  StringBuilder& InsertInt64(int64_t Index, int64_t V);
  StringBuilder& InsertCardinal(int64_t Index, uint32_t V);
  StringBuilder& InsertQWord(int64_t Index, uint64_t V);
  StringBuilder& InsertBoolean(int64_t Index, bool B);
  StringBuilder& InsertDouble(int64_t Index, double X);
  // The zero-terminated text at P (nothing for nullptr).
  StringBuilder& InsertPChar(int64_t Index, const char* P);
  // Count bytes of the zero-terminated text at P from StartIndex, clipped.
  StringBuilder& InsertPCharRange(int64_t Index, const char* P, int64_t StartIndex, int64_t Count);
  // RepeatCount copies of S (nothing for 0 or less).
  StringBuilder& InsertRepeated(int64_t Index, std::string_view S, int64_t RepeatCount);
  // Removes Count bytes from StartIndex, clipped at the end; nothing for a
  // StartIndex outside the text or a Count of 0 or less.
  StringBuilder& Remove(int64_t StartIndex, int64_t Count);
  StringBuilder& ReplaceChar(char OldChar, char NewChar);
  // Replaces OldChar among the Count bytes from StartIndex; raises
  // ArgumentOutOfRangeException when the range is not inside the text.
  StringBuilder& ReplaceCharRange(char OldChar, char NewChar, int64_t StartIndex, int64_t Count);
  // Every occurrence of OldValue (left to right, not overlapping) replaced by
  // NewValue; an empty OldValue changes nothing.
  StringBuilder& Replace(std::string_view OldValue, std::string_view NewValue);
  // The same inside the Count bytes from StartIndex; raises
  // ArgumentOutOfRangeException when the range is not inside the text.
  StringBuilder& ReplaceRange(std::string_view OldValue, std::string_view NewValue,
                              int64_t StartIndex, int64_t Count);
  StringBuilder& Reverse();
  // Lower- / upper-cased through the environment locale's character mapping.
  StringBuilder& ToLower();
  StringBuilder& ToUpper();
  // Empties the builder.
  StringBuilder& Clear();
  StringBuilder& ClearAndAppend(std::string_view S);

  // Length in bytes; never flattens.
  int64_t GetLength() const;
  int64_t Length() const { return GetLength(); }
  // The same value as GetLength.
  int64_t GetCapacity() const { return GetLength(); }
  // 2147483647.
  int64_t GetMaxCapacity() const { return 2147483647; }
  // The byte at Index; raises ArgumentOutOfRangeException outside the text.
  char GetChar(int64_t Index) const;
  void SetChar(int64_t Index, char C);
  // The whole text (the builder keeps it).
  std::string ToString() const;
  // At most Length bytes from the 0-based StartIndex, clipped to the text.
  std::string ToStringRange(int64_t StartIndex, int64_t Length) const;
  // False for nullptr; otherwise whether both texts are byte-equal.
  bool Equals(const StringBuilder* Other) const;

  // True while the content is in the store (after appends).
  bool GetBlockMode() const { return BlockMode; }
  const TStringData& GetStore() const { return Store; }

 private:
  void SwitchToBlockMode();
  void Flatten() const;
  std::string& FlatText();
  int64_t ClampIndex(int64_t Index);
  void CheckRange(int64_t StartIndex, int64_t Count) const;

  mutable std::string Text;
  mutable TStringData Store;
  mutable bool BlockMode = false;
};

}  // namespace core
