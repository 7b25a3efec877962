// Byte-string lists: the abstract list TAnsiStrings, the concrete (optionally
// sorted) TAnsiStringList, TStringBufferList, the enumerator, the string array
// type, and the locale collation the lists compare with. Core types, strings
// and collections; every subsystem passes text lists in this form.
#pragma once

#include <locale.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Exceptions.h"
#include "core/Object.h"

namespace core {

class TStream;
class TAnsiStringList;

// A growable vector of byte strings passed by value between subsystems (split
// results, argument lists).
using TAnsiStringArray = std::vector<std::string>;

// The line break that Text writes.
enum TLineEnding : int32_t { TLineEndingLF = 0, TLineEndingCRLF = 1 };

// The process-wide line break every new list copies once, at construction.
// LF when the library is loaded; start-up switches it to CR LF.
extern std::atomic<TLineEnding> DefaultLineBreakStyle;

// Which separator characters have been given a value (bit flags).
enum TStringsDefined : uint32_t {
  sdDelimiter = 0x1,
  sdQuoteChar = 0x2,
  sdNameValueSeparator = 0x4,
};

// Rule for adding an item equal to an existing one to a sorted list.
enum TDuplicates : int32_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

// Failures of the lists: the index error ("List index (%d) out of bounds"),
// "Operation not allowed on sorted list" and "String list does not allow
// duplicates". Derives from EListError, so index errors are list errors too.
QUILL_EXCEPTION(EStringListError, EListError);

// ---------------------------------------------------------------------------
// Locale collation

// The environment's locale (LC_CTYPE and LC_COLLATE as the environment names
// them), made once on first use and kept for the life of the process; the C
// locale when the environment names none that can be loaded. The library never
// calls setlocale.
locale_t EnvironmentLocale();

// The comparison of one C-library locale as the string lists use it: the
// locale's collation (strcoll_l) over the two byte strings; the
// case-insensitive form collates copies in which every character is
// upper-cased through the locale's towupper. Items may hold NUL bytes: each
// string is compared as its NUL-separated runs, run by run, a string with
// fewer runs first when all runs are equal. Bytes that do not decode as a
// character of the locale's encoding are kept as they are.
//
// In a locale without collation rules (C, POSIX, C.UTF-8) the C library's
// strcoll is strcmp; the same test is made here once and such a locale is
// compared by byte value, with identical results.
//
// Thread-safe: the object is immutable after construction.
class TLocaleCollation {
 public:
  // Compares under Locale, which must outlive the object; (locale_t)0 gives
  // the rules of the C locale.
  explicit TLocaleCollation(locale_t Locale);
  TLocaleCollation(const TLocaleCollation&) = delete;
  TLocaleCollation& operator=(const TLocaleCollation&) = delete;

  // The collation of EnvironmentLocale(), made on first use.
  static const TLocaleCollation& Environment();

  // -1, 0 or 1 as S1 sorts before, equal to or after S2.
  int32_t Compare(std::string_view S1, std::string_view S2, bool CaseSensitive) const;

  // S with every character upper-cased by the locale's towupper.
  std::string UpperCase(std::string_view S) const;
  // Appends UpperCase(S) to Dest.
  void AppendUpperCase(std::string& Dest, std::string_view S) const;

  // True when the locale collates by byte value: then Compare(a, b, true) is
  // the byte comparison of a and b, and Compare(a, b, false) that of
  // UpperCase(a) and UpperCase(b).
  bool ByteOrder() const { return byte_order_; }
  locale_t Locale() const { return locale_; }

  // Collation of two NUL-terminated byte strings of the given lengths (which
  // may hold NULs before their terminator), with no case mapping. Used by the
  // list's sort on prepared copies.
  int32_t CollateTerminated(const char* S1, size_t Len1, const char* S2, size_t Len2) const;

 private:
  enum CaseMode { kSingleByte, kUTF8, kMultiByte };

  int32_t CompareNoCaseByteOrder(std::string_view S1, std::string_view S2) const;
  void AppendUpperMultiByte(std::string& Dest, std::string_view S) const;

  locale_t locale_;
  bool byte_order_ = true;
  CaseMode mode_ = kSingleByte;
  // kSingleByte: the upper-case byte of every byte. kUTF8: the upper-case byte
  // of every ASCII byte, 0xFF where it is not an ASCII character.
  uint8_t upper_byte_[256];
};

// ---------------------------------------------------------------------------
// TAnsiStrings

class TAnsiStringsEnumerator;

// The abstract list of byte strings, each item carrying one attached object
// reference that the list does not own. A descendant supplies Get, GetCount,
// Clear, Delete and Insert; everything else is written in terms of the virtual
// operations. Indexes are 0-based; an index outside the allowed range raises
// EStringListError with the index error.
class TAnsiStrings : public TObject {
 public:
  QUILL_CLASS_NAME(TAnsiStrings)

  TAnsiStrings();
  ~TAnsiStrings() override = default;

  // --- Virtual operations

  // The text of item Index.
  virtual std::string Get(int32_t Index) const = 0;
  // Slots allocated; the base answers Count.
  virtual int32_t GetCapacity() const { return GetCount(); }
  virtual int32_t GetCount() const = 0;
  // The object attached to item Index; the base has none (nullptr).
  virtual TObject* GetObject(int32_t Index) const;
  // Every item followed by the line break of LineBreakStyle; empty for an
  // empty list.
  virtual std::string GetTextStr() const;
  // Replaces the text of item Index and keeps its object (base: Delete, then
  // InsertObject at the same index).
  virtual void Put(int32_t Index, std::string S);
  // Attaches AObject to item Index; the base does nothing.
  virtual void PutObject(int32_t Index, TObject* AObject);
  // Resizes the storage; the base does nothing.
  virtual void SetCapacity(int32_t NewCapacity);
  // Clears the list and adds one item per line, inside one update. CR LF, a
  // lone LF and a lone CR each end a line; a final line break adds no empty
  // item; NUL is an ordinary byte. With SplitText false the whole value is one
  // item.
  virtual void SetTextStr(std::string_view Value);
  // Called with true when the outermost update begins, false when it ends.
  virtual void SetUpdateState(bool Updating);
  // The list's comparison; the base always ignores case.
  virtual int32_t CompareStrings(std::string_view S1, std::string_view S2) const;
  // AddObject(S, nullptr).
  virtual int32_t Add(std::string S);
  // Appends S with AObject; returns its index.
  virtual int32_t AddObject(std::string S, TObject* AObject);
  // Appends every item of Strings with its object, in order, inside one update.
  virtual void AddStrings(const TAnsiStrings& Strings);
  virtual void Clear() = 0;
  // Removes item Index; its object is not freed.
  virtual void Delete(int32_t Index) = 0;
  // Swaps two items (text and object), inside one update.
  virtual void Exchange(int32_t Index1, int32_t Index2);
  // Text in a zero-terminated buffer from AllocTextBuffer (release it with
  // std::free); nullptr for an empty text.
  virtual char* GetText() const;
  // First index whose item compares equal to S under CompareStrings; -1.
  virtual int32_t IndexOf(std::string_view S) const;
  // First index whose name (the text before the first NameValueSeparator)
  // compares equal to Name; items without a separator have no name; -1.
  virtual int32_t IndexOfName(std::string_view Name) const;
  // First index holding AObject; -1.
  virtual int32_t IndexOfObject(const TObject* AObject) const;
  // Inserts S at Index (0..Count).
  virtual void Insert(int32_t Index, std::string S) = 0;
  // Inserts S with AObject at Index (0..Count).
  virtual void InsertObject(int32_t Index, std::string S, TObject* AObject);
  // Reads the file (others may not write meanwhile) through LoadFromStream.
  // Raises EFOpenError when it cannot be opened.
  virtual void LoadFromFile(const std::string& FileName);
  // Inside one update, reads the rest of Stream (64-bit counts) and assigns it
  // to Text. The list is unchanged when reading fails; EStreamError when the
  // memory for the text cannot be had.
  virtual void LoadFromStream(TStream& Stream);
  // Takes item CurIndex (text and object) out and inserts it at NewIndex,
  // inside one update. Both indexes must lie in 0..Count-1; the checks come
  // first, so a refused move loses nothing.
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  // Creates or truncates the file and writes Text. Raises EFCreateError or
  // EWriteError ("Stream write error").
  virtual void SaveToFile(const std::string& FileName) const;
  // Writes Text whole; EWriteError ("Stream write error") on a short write.
  virtual void SaveToStream(TStream& Stream) const;
  // Assigns Text from a zero-terminated buffer (nullptr: empty text).
  virtual void SetText(const char* TheText);
  // Sets DefaultLineBreakStyle back to LF; this list's style is untouched.
  virtual void ResetDefaultLineBreakStyle();
  // From another TAnsiStrings: inside one update, Clear, copy the separators
  // and Defined (not LineBreakStyle), then AddStrings. Any other source raises
  // EConvertError "Cannot assign a %s to a %s.". Assigning a list to itself
  // changes nothing.
  virtual void Assign(const TObject* Source);
  void Assign(const TAnsiStrings& Source) { Assign(static_cast<const TObject*>(&Source)); }

  // --- Properties

  int32_t Count() const { return GetCount(); }
  int32_t Capacity() const { return GetCapacity(); }
  std::string Strings(int32_t Index) const { return Get(Index); }
  void SetStrings(int32_t Index, std::string S) { Put(Index, std::move(S)); }
  TObject* Objects(int32_t Index) const { return GetObject(Index); }
  void SetObjects(int32_t Index, TObject* AObject) { PutObject(Index, AObject); }
  std::string Text() const { return GetTextStr(); }

  // Add without a result.
  void Append(std::string S) { Add(std::move(S)); }

  // The items joined with Delimiter; an item holding a byte 0..32, the
  // QuoteChar or the Delimiter is quoted with every QuoteChar doubled; a list
  // of one empty item gives two QuoteChars.
  std::string DelimitedText() const;
  // Clears the list and adds the items of a delimited text, inside one
  // update: bytes 0..32 separate items outside quotes, a quoted item keeps
  // everything up to its closing quote (doubled QuoteChars stand for one).
  void SetDelimitedText(std::string_view Value);
  // DelimitedText with ',' and '"', whatever the list's separators are.
  std::string CommaText() const;
  // Sets Delimiter to ',' and QuoteChar to '"' (they stay so), then assigns
  // DelimitedText.
  void SetCommaText(std::string_view Value);

  // The text of item Index before its first NameValueSeparator; empty when
  // it has none.
  std::string Names(int32_t Index) const;
  // The value after the separator of the first item named Name; empty when
  // there is none.
  std::string Values(std::string_view Name) const;
  // A non-empty value replaces the item named Name with Name, separator and
  // Value, or appends such an item; an empty value deletes that item. A
  // non-empty value on a sorted list raises the sorted-list error first.
  void SetValues(std::string_view Name, std::string_view Value);
  // The text of item Index after its first separator; empty for an item
  // without a separator and for a negative index.
  std::string ValueFromIndex(int32_t Index) const;
  // A non-empty value makes item Index (a new empty item appended at the end
  // when Index is negative) Names[Index] + separator + Value; an empty value
  // deletes item Index when Index is not negative. The checks (index, sorted
  // list) come before any change.
  void SetValueFromIndex(int32_t Index, std::string_view Value);

  // The separators; an unset one takes its default (',', '"', '=') on first
  // read. Writing stores the byte and marks it in Defined.
  char Delimiter() const;
  void SetDelimiter(char Value);
  char QuoteChar() const;
  void SetQuoteChar(char Value);
  char NameValueSeparator() const;
  void SetNameValueSeparator(char Value);
  // The set of TStringsDefined members given a value.
  uint32_t Defined() const { return defined_; }

  TLineEnding LineBreakStyle() const { return line_break_style_; }
  void SetLineBreakStyle(TLineEnding Value) { line_break_style_ = Value; }
  // When false, assigning Text stores the whole text as one item.
  bool SplitText() const { return split_text_; }
  void SetSplitText(bool Value) { split_text_ = Value; }
  int32_t UpdateCount() const { return update_count_; }

  // Nest; the outermost pair calls SetUpdateState(true) and (false). An
  // EndUpdate without a matching BeginUpdate does nothing.
  void BeginUpdate();
  void EndUpdate();

  // True when both lists have the same count and byte-equal items in the same
  // order (objects are not compared).
  bool Equals(const TAnsiStrings& Other) const;
  // A new enumerator at position -1.
  std::unique_ptr<TAnsiStringsEnumerator> GetEnumerator() const;

  // A buffer of Size bytes for GetText (release with std::free); raises
  // std::bad_alloc when it cannot be had.
  static char* AllocTextBuffer(size_t Size);

 protected:
  // The stored text of item Index when the list keeps it in memory (Index is
  // valid), so that the base operations read without copying; nullptr makes
  // them use Get.
  virtual const std::string* PeekString(int32_t Index) const;
  // Raises the sorted-list error when the list refuses positional changes;
  // the base never does.
  virtual void CheckNotSorted() const {}
  // The text of item Index, from PeekString or, failing that, Get into Scratch.
  const std::string& ItemText(int32_t Index, std::string& Scratch) const;
  // Index when it lies in 0..Count-1; raises the index error otherwise.
  int32_t CheckedIndex(int32_t Index) const;

  std::string DelimitedTextWith(char Delim, char Quote) const;
  // The line break bytes of LineBreakStyle.
  std::string_view LineBreak() const;

  [[noreturn]] static void IndexError(int64_t Index);
  [[noreturn]] static void SortedListError();

 private:
  mutable uint32_t defined_ = 0;
  mutable char delimiter_ = ',';
  mutable char quote_char_ = '"';
  mutable char name_value_separator_ = '=';
  TLineEnding line_break_style_;
  int32_t update_count_ = 0;
  bool split_text_ = true;
};

// ---------------------------------------------------------------------------
// TAnsiStringList

// One item of TAnsiStringList: the byte string and the attached object (not
// owned).
struct TAnsiStringItem {
  std::string String;
  TObject* Object = nullptr;
};

// Comparison for CustomSort: negative, zero or positive as item Index1 sorts
// before, equal to or after item Index2.
using TAnsiStringListSortCompare =
    std::function<int32_t(TAnsiStringList* List, int32_t Index1, int32_t Index2)>;

// The concrete list: items in one contiguous array, optionally sorted (then
// kept sorted by every add, with a duplicates rule), compared by the
// environment's locale collation, case-insensitively unless CaseSensitive.
// The list never owns its objects: Clear, Delete and destruction leave them;
// only ClearAndFree drops them. Every change fires OnChanging before and
// OnChange after, unless inside BeginUpdate/EndUpdate (then the outermost pair
// fires one of each).
class TAnsiStringList : public TAnsiStrings {
 public:
  QUILL_CLASS_NAME(TAnsiStringList)

  // Notification receiving the list.
  using TChangeEvent = std::function<void(TAnsiStringList* Sender)>;

  TAnsiStringList() = default;
  // Clears both events first, so destruction fires none.
  ~TAnsiStringList() override;

  // --- Overridden operations (see TAnsiStrings)

  std::string Get(int32_t Index) const override;
  int32_t GetCapacity() const override { return capacity_; }
  int32_t GetCount() const override { return int32_t(items_.size()); }
  TObject* GetObject(int32_t Index) const override;
  // Refused on a sorted list ("Operation not allowed on sorted list").
  void Put(int32_t Index, std::string S) override;
  // Allowed on a sorted list.
  void PutObject(int32_t Index, TObject* AObject) override;
  std::string GetTextStr() const override;
  // Resizes the storage to exactly NewCapacity slots; a value below Count is
  // raised to Count.
  void SetCapacity(int32_t NewCapacity) override;
  void SetUpdateState(bool Updating) override;
  // The environment's collation, case-sensitive only when CaseSensitive.
  // Final: Sort relies on it.
  int32_t CompareStrings(std::string_view S1, std::string_view S2) const final;
  int32_t Add(std::string S) override;
  // Unsorted: appends. Sorted: inserts at the Find position; an equal item
  // gives, by Duplicates, the existing index (nothing stored), the error
  // "String list does not allow duplicates", or an insert before the equal
  // items.
  int32_t AddObject(std::string S, TObject* AObject) override;
  // Removes all items and releases the storage (Capacity 0); objects are not
  // freed. Nothing happens on an empty list.
  void Clear() override;
  void Delete(int32_t Index) override;
  // Allowed on a sorted list.
  void Exchange(int32_t Index1, int32_t Index2) override;
  // Sorted: through Find; unsorted: a scan.
  int32_t IndexOf(std::string_view S) const override;
  // Refused on a sorted list.
  void Insert(int32_t Index, std::string S) override;
  void InsertObject(int32_t Index, std::string S, TObject* AObject) override;
  // Refused on a sorted list.
  void Move(int32_t CurIndex, int32_t NewIndex) override;

  // --- New virtual operations

  // Fire OnChange / OnChanging while UpdateCount is 0.
  virtual void Changed();
  virtual void Changing();
  // Binary search; meaningful on a sorted list. Returns whether an equal
  // item was found; Index is the first equal item (dupAccept), the equal item
  // met first (other rules), or the insertion point.
  virtual bool Find(std::string_view S, int32_t& Index) const;
  // Sorts by CompareStrings; does nothing when Sorted or Count is below 2.
  virtual void Sort();
  // Quicksort with Compare (not stable); does nothing when Sorted or Count is
  // below 2.
  virtual void CustomSort(const TAnsiStringListSortCompare& Compare);

  // --- List-only operations and properties

  // The text of item Index without a copy.
  const std::string& Strings(int32_t Index) const;
  // As Clear, but first drops every non-nil attached object in index order
  // through DisposeAndNil (a retained object is released, others deleted).
  void ClearAndFree();
  // The first item; empty for an empty list.
  std::string GetFirst() const;
  // Deletes, from the last index down, every item equal to some item of
  // Other: byte-exact when CaseSensitive, else after ASCII lower-casing.
  void RemoveStrings(const TAnsiStrings& Other, bool CaseSensitive);
  // The items joined with ";"; leading empty items leave no trace.
  std::string GetSemicolonText() const;
  // Sets Delimiter, Duplicates dupIgnore and CaseSensitive false, then assigns
  // DelimitedText.
  void AssignDelimited(std::string_view Text, char Delim);

  bool Sorted() const { return sorted_; }
  // Switching on sorts the list first; switching off only clears the flag.
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
  bool CaseSensitive() const { return case_sensitive_; }
  // On a change stores the flag and re-sorts a sorted list under the new
  // comparison.
  void SetCaseSensitive(bool Value);

  const TChangeEvent& OnChange() const { return on_change_; }
  void SetOnChange(TChangeEvent Event) { on_change_ = std::move(Event); }
  const TChangeEvent& OnChanging() const { return on_changing_; }
  void SetOnChanging(TChangeEvent Event) { on_changing_ = std::move(Event); }

 protected:
  // Changing; grows the storage when full; moves the tail up; stores the
  // item; Changed.
  virtual void InsertItem(int32_t Index, std::string S, TObject* AObject);

  const std::string* PeekString(int32_t Index) const override;
  void CheckNotSorted() const override;

 private:
  void CheckIndex(int32_t Index) const;
  void Grow();
  // Sorts by the list's collation whatever Sorted says.
  void SortItems();

  std::vector<TAnsiStringItem> items_;
  int32_t capacity_ = 0;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
  bool case_sensitive_ = false;
  TChangeEvent on_change_;
  TChangeEvent on_changing_;
};

// A list whose Text is the plain concatenation of its items (no line breaks);
// assigning Text still splits at line breaks.
class TStringBufferList : public TAnsiStringList {
 public:
  QUILL_CLASS_NAME(TStringBufferList)
  std::string GetTextStr() const override;
};

// Forward enumerator over a list it does not own.
class TAnsiStringsEnumerator : public TObject {
 public:
  QUILL_CLASS_NAME(TAnsiStringsEnumerator)
  explicit TAnsiStringsEnumerator(const TAnsiStrings* List) : list_(List) {}

  // Advances and returns true while the position is below Count - 1; else
  // returns false and stays.
  bool MoveNext();
  // Strings[position].
  std::string GetCurrent() const { return list_->Get(position_); }
  int32_t Position() const { return position_; }

 private:
  const TAnsiStrings* list_;
  int32_t position_ = -1;
};

// ---------------------------------------------------------------------------
// Inline definitions

inline const std::string& TAnsiStringList::Strings(int32_t Index) const {
  CheckIndex(Index);
  return items_[size_t(Index)].String;
}

}  // namespace core
