// The typed containers of the object collection unit: the generic list over
// an item class (plain and auto-clean), the string-keyed generic map with its
// iterator and enumerators, the sliced byte string built on the list, and the
// retaining list element. Core types, strings and collections.
//
// Every container here is a TRetainable (create with New<T> or MakeRef<T>,
// drop with a release). Items are object references the containers do not
// own: only ClearAndFree (and the auto-clean variants at their destruction,
// and Add with FreeOld for a replaced map value) drop them, through
// DisposeAndNil. No container here is safe for several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/AnsiStringList.h"
#include "core/Exceptions.h"
#include "core/HashTable.h"
#include "core/Object.h"
#include "core/TypesUnit.h"

namespace core {

namespace detail {

// The positional operations of the run-time list of pointers, shared by the
// typed lists and the object collection. Indexes outside the list raise
// EListError with "List index (%d) out of bounds"; nothing here frees an item.
class TPointerList {
 public:
  // A comparison called with a context value and two items.
  using TCompareContext = int32_t (*)(void* Context, TObject* Item1, TObject* Item2);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Growing fills with nullptr, shrinking drops the tail. A negative count
  // raises EListError "List count (%d) out of bounds".
  void SetCount(int32_t NewCount);
  int32_t Capacity() const { return static_cast<int32_t>(items_.capacity()); }
  // Reserves exactly NewCapacity slots; a value below Count is raised to Count.
  void SetCapacity(int32_t NewCapacity);
  // Grows the reserve when it is full: by 4 up to 3 slots, 8 up to 8, 16 up
  // to 127, a quarter above.
  void Expand();

  TObject* Get(int32_t Index) const {
    CheckIndex(Index);
    return items_[static_cast<size_t>(Index)];
  }
  void Put(int32_t Index, TObject* Item) {
    CheckIndex(Index);
    items_[static_cast<size_t>(Index)] = Item;
  }
  int32_t Add(TObject* Item);
  // Inserts before Index; Index = Count appends.
  void Insert(int32_t Index, TObject* Item);
  void Delete(int32_t Index);
  // First position holding Item, -1 when none.
  int32_t IndexOf(const TObject* Item) const;
  // Removes the first occurrence; its former index, or -1.
  int32_t Remove(const TObject* Item);
  // Removes the first occurrence and returns it; nullptr when absent.
  TObject* Extract(const TObject* Item);
  void Exchange(int32_t Index1, int32_t Index2);
  // Takes the item at CurIndex out and inserts it at NewIndex.
  void Move(int32_t CurIndex, int32_t NewIndex);
  // Removes every nullptr entry.
  void Pack();
  void Clear() { items_.clear(); }
  TObject* First() const { return items_.empty() ? nullptr : items_.front(); }
  TObject* Last() const { return items_.empty() ? nullptr : items_.back(); }

  // The quicksort of the lists (pivot the middle item, taken once; Compare is
  // called with the pivot first; the smaller side recursed, the larger one
  // looped). Lists of fewer than two items are left alone. Not stable.
  void Sort(TCompareContext Compare, void* Context);

  const std::vector<TObject*>& Items() const { return items_; }

 private:
  void CheckIndex(int32_t Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= items_.size())
      throw EListError::IndexError(Index);
  }
  void QuickSort(int32_t L, int32_t R, TCompareContext Compare, void* Context);

  std::vector<TObject*> items_;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Lists

// The non-template root of the generic lists, through which untyped code can
// walk any of them. Its own GetCount, SetCount and GetObject raise
// EAbstractError ("Abstract method called"); the typed list supplies them.
class TGenericListBase : public TRetainable {
 public:
  QUILL_CLASS_NAME(TGenericListBase)

  virtual int32_t GetCount() const { throw EAbstractError(); }
  virtual void SetCount(int32_t NewCount) {
    (void)NewCount;
    throw EAbstractError();
  }
  // The item at Index, untyped.
  virtual TObject* GetObject(int32_t Index) const {
    (void)Index;
    throw EAbstractError();
  }

 protected:
  ~TGenericListBase() override = default;

  detail::TPointerList Items;
};

template <class T>
class TGenericListEnumerator;

// A positional list of T. Indexes outside 0..Count-1 raise EListError
// "List index (%d) out of bounds". The list never frees its items: Clear,
// Delete, Remove, Extract and SetItem only drop the reference from the list;
// ClearAndFree drops the items themselves (DisposeAndNil, in index order).
template <class T>
class TGenericList : public TGenericListBase {
  static_assert(std::is_base_of_v<TObject, T>, "list items are library objects");

 public:
  QUILL_CLASS_NAME(TGenericList)

  // A plain comparison of two items: negative, 0 or positive.
  using TCompare = int32_t (*)(T* Item1, T* Item2);
  // A comparison called with a context value (an object, say) and two items.
  using TCompareContext = int32_t (*)(void* Context, T* Item1, T* Item2);

  TGenericList() = default;

  int32_t GetCount() const override { return Items.Count(); }
  // Growing fills with nullptr; shrinking drops items without freeing them.
  void SetCount(int32_t NewCount) override { Items.SetCount(NewCount); }
  TObject* GetObject(int32_t Index) const override { return GetItem(Index); }

  virtual T* GetItem(int32_t Index) const { return static_cast<T*>(Items.Get(Index)); }
  // Overwrites position Index; the old item is not freed.
  virtual void SetItem(int32_t Index, T* Item) { Items.Put(Index, Item); }
  // Appends; returns the new index.
  virtual int32_t Add(T* Item) { return Items.Add(Item); }
  // Empties the list without freeing the items.
  virtual void Clear() { Items.Clear(); }
  virtual void Delete(int32_t Index) { Items.Delete(Index); }
  // Removes the first occurrence of that very object; its former index or -1.
  virtual int32_t Remove(T* Item) { return Items.Remove(Item); }
  virtual void Exchange(int32_t Index1, int32_t Index2) { Items.Exchange(Index1, Index2); }
  // Removes the first occurrence and returns it; nullptr when absent.
  virtual T* Extract(T* Item) { return static_cast<T*>(Items.Extract(Item)); }
  // Inserts before Index (Index = Count appends).
  virtual void Insert(int32_t Index, T* Item) { Items.Insert(Index, Item); }
  // -1 for nullptr (even when the list holds nullptr entries), else Remove.
  virtual int32_t RemoveAssigned(T* Item) { return Item == nullptr ? -1 : Remove(Item); }
  // When the list is not empty: drops every item in index order (each taken
  // through GetItem), then Clear.
  virtual void ClearAndFree();

  int32_t Count() const { return GetCount(); }
  int32_t Capacity() const { return Items.Capacity(); }
  void SetCapacity(int32_t NewCapacity) { Items.SetCapacity(NewCapacity); }
  void Expand() { Items.Expand(); }
  void Move(int32_t CurIndex, int32_t NewIndex) { Items.Move(CurIndex, NewIndex); }
  // Removes every nullptr entry.
  void Pack() { Items.Pack(); }
  int32_t IndexOf(const T* Item) const { return Items.IndexOf(Item); }
  // Item 0 / the last item; nullptr for an empty list.
  T* First() const { return static_cast<T*>(Items.First()); }
  T* Last() const { return static_cast<T*>(Items.Last()); }

  // Sorts with a plain comparison (the list's quicksort).
  void Sort(TCompare Compare);
  // Sorts with a comparison that receives Context (see detail::TPointerList::Sort).
  void Sort(TCompareContext Compare, void* Context);

  // A new enumerator positioned before the first item; the caller owns it and
  // it must not outlive the list.
  std::unique_ptr<TGenericListEnumerator<T>> GetEnumerator() {
    return std::make_unique<TGenericListEnumerator<T>>(this);
  }

 protected:
  ~TGenericList() override = default;
};

// The generic list that frees its items (ClearAndFree) when it is destroyed;
// otherwise exactly TGenericList.
template <class T>
class TAutoCleanGenericList : public TGenericList<T> {
 public:
  QUILL_CLASS_NAME(TAutoCleanGenericList)
  TAutoCleanGenericList() = default;

 protected:
  ~TAutoCleanGenericList() override { TGenericList<T>::ClearAndFree(); }
};

// Walks a generic list by index. The list's length is read on every MoveNext,
// so items added during the walk are visited too. Holds no reference.
template <class T>
class TGenericListEnumerator : public TObject {
 public:
  QUILL_CLASS_NAME(TGenericListEnumerator)
  explicit TGenericListEnumerator(TGenericList<T>* AList) : List(AList) {}

  // Steps to the next item; false when there is none.
  bool MoveNext() {
    if (Index >= List->GetCount() - 1) return false;
    ++Index;
    return true;
  }
  T* Current() const { return List->GetItem(Index); }
  T* GetCurrent() const { return Current(); }

 private:
  int32_t Index = -1;
  TGenericList<T>* List;
};

// ---------------------------------------------------------------------------
// String-keyed generic map

// An iterator over a generic map's table, with the values typed as T. Every
// operation but IsValid raises Exception "Iterator no longer valid" once the
// table was changed other than through this iterator (see tHashTableIterator).
template <class T>
class TStrGenericIterator : public TObject {
 public:
  QUILL_CLASS_NAME(TStrGenericIterator)
  explicit TStrGenericIterator(std::unique_ptr<tStrHashIterator> AIterator)
      : Iterator(std::move(AIterator)) {}

  void First() { Iterator->First(); }
  void Next() { Iterator->Next(); }
  // Removes the current entry (its value is not freed); see tHashTableIterator.
  void Remove() { Iterator->Remove(); }
  bool HasNext() { return Iterator->HasNext(); }
  // The current key; raises Exception "The entry is not valid" without a
  // current entry.
  std::string GetKey() {
    std::string key;
    Iterator->GetKey(key);
    return key;
  }
  // The current value; nullptr without a current entry.
  T* GetValue() { return static_cast<T*>(Iterator->GetValue()); }
  // Replaces the current value (the old one is not freed); raises "The entry
  // is not valid" without a current entry.
  void SetValue(T* Value) { Iterator->SetValue(Value); }
  bool HasCurrent() { return Iterator->HasCurrent(); }
  bool IsValid() { return Iterator->IsValid(); }

 private:
  std::unique_ptr<tStrHashIterator> Iterator;
};

template <class T>
class TGenericCollectionEnumerator;

// A map from byte strings to T over a chained hash table of 10 initial
// buckets. Keys match without regard to ASCII case unless the map was made
// case-sensitive. Values are freed only by ClearAndFree and by Add with
// FreeOld (the value it replaces).
//
// The built-in cursor (First, Next, DeleteCurrent, CurrentKey, CurrentValue)
// walks the table's order; a new key, a deletion or a clear made other than
// through the cursor makes its next Next, DeleteCurrent, CurrentKey or
// CurrentValue raise "Iterator no longer valid" until First rewinds it.
// First and Next give nullptr at the end and for a stored nullptr alike; walk
// with HasCurrent to tell them apart.
template <class T>
class THashGenericCollection : public TRetainable {
  static_assert(std::is_base_of_v<TObject, T>, "map values are library objects");

 public:
  QUILL_CLASS_NAME(THashGenericCollection)

  explicit THashGenericCollection(bool CaseSensitive = false)
      : Hash(std::make_unique<tStringHash>(CaseSensitive, 10)) {}

  virtual int32_t GetCount() { return Hash->GetCount(); }
  // Removes every entry; the values stay alive.
  virtual void Clear() { Hash->Clear(); }
  // Removes every entry and drops every value (DisposeAndNil).
  virtual void ClearAndFree() { Hash->ClearFree(true); }
  // A new key makes a new entry; a present key gets Value in place of its old
  // value, which is dropped when FreeOld is set and kept otherwise.
  virtual void Add(std::string_view Key, T* Value, bool FreeOld = false) {
    Hash->Put(Key, Value, FreeOld);
  }
  // The value of Key, or nullptr.
  virtual T* Get(std::string_view Key) { return static_cast<T*>(Hash->Get(Key)); }
  // Removes the entry of Key without freeing its value; nothing when absent.
  virtual void Delete(std::string_view Key) { Hash->Remove(Key, false); }
  // Removes the entry of Key and returns its value (not freed); nullptr when
  // absent.
  virtual T* Extract(std::string_view Key) { return static_cast<T*>(Hash->Remove(Key, false)); }
  // A new iterator over the table; the caller owns it.
  virtual std::unique_ptr<TStrGenericIterator<T>> GetIterator() {
    return std::make_unique<TStrGenericIterator<T>>(Hash->GetIterator());
  }
  // A new bare table iterator; the caller owns it.
  virtual std::unique_ptr<tStrHashIterator> GetHashIterator() { return Hash->GetIterator(); }
  virtual bool ContainsKey(std::string_view Key) { return Hash->ContainsKey(Key); }
  // Starts (or restarts) the cursor; the first value, nullptr when empty.
  virtual T* First();
  // Advances the cursor; the value there, nullptr at the end or without a cursor.
  virtual T* Next();
  // Removes the cursor's entry (value not freed); the cursor stays valid and
  // the following Next lands on the entry after it. Nothing without a cursor.
  virtual void DeleteCurrent() {
    if (Cursor) Cursor->Remove();
  }
  // The cursor's key; raises Exception "The entry is not valid" without a
  // cursor or without a current entry.
  virtual std::string CurrentKey();
  // The cursor's value; nullptr without a cursor or a current entry.
  virtual T* CurrentValue() { return Cursor ? Cursor->GetValue() : nullptr; }
  // Frees the cursor.
  virtual void ResetCursor() { Cursor.reset(); }
  // A new list (the caller owns it) with one line per entry, the key as text
  // and the value as the attached object, in the table's order; every entry
  // is listed, stored nullptr values included. Ends with ResetCursor.
  virtual std::unique_ptr<TAnsiStringList> ToStringList();

  // True while the cursor stands on an entry.
  bool HasCurrent() { return Cursor && Cursor->HasCurrent(); }
  // Value := Get(Key); true when it is not nullptr (a key stored with nullptr
  // gives false).
  bool TryGet(std::string_view Key, T*& Value) {
    Value = Get(Key);
    return Value != nullptr;
  }
  bool GetCaseSensitive() const { return Hash->GetCaseSensitive(); }

  // A new enumerator over a new iterator; the caller owns it.
  std::unique_ptr<TGenericCollectionEnumerator<T>> GetEnumerator() {
    return std::make_unique<TGenericCollectionEnumerator<T>>(GetIterator());
  }

 protected:
  ~THashGenericCollection() override { ResetCursor(); }

  std::unique_ptr<tStringHash> Hash;
  std::unique_ptr<TStrGenericIterator<T>> Cursor;
};

// The generic map that frees its values (ClearAndFree) when it is destroyed.
template <class T>
class TAutoCleanHashGenericCollection : public THashGenericCollection<T> {
 public:
  QUILL_CLASS_NAME(TAutoCleanHashGenericCollection)
  using THashGenericCollection<T>::THashGenericCollection;

 protected:
  ~TAutoCleanHashGenericCollection() override { THashGenericCollection<T>::ClearAndFree(); }
};

// Walks a generic map with its own iterator, which it owns. MoveNext gives
// true while the iterator stands on an entry, whatever its value.
template <class T>
class TGenericCollectionEnumerator : public TObject {
 public:
  QUILL_CLASS_NAME(TGenericCollectionEnumerator)
  explicit TGenericCollectionEnumerator(std::unique_ptr<TStrGenericIterator<T>> AIterator)
      : Iterator(std::move(AIterator)) {}

  // The first call rewinds the iterator, later calls advance it.
  bool MoveNext() {
    if (!Started) {
      Started = true;
      Iterator->First();
    } else {
      Iterator->Next();
    }
    return Iterator->HasCurrent();
  }
  T* Current() { return Iterator->GetValue(); }
  T* GetCurrent() { return Current(); }
  std::string CurrentKey() { return Iterator->GetKey(); }

 private:
  bool Started = false;
  std::unique_ptr<TStrGenericIterator<T>> Iterator;
};

// ---------------------------------------------------------------------------
// Sliced byte strings

// One slice of a byte string, shared with the other slices of the same data.
// The positions are checked once, at construction: StartPos 0 means 1 and
// EndPos 0 the length of Data; then StartPos is at least 1, EndPos at most the
// length, and a StartPos above EndPos gives an empty slice (Len 0). IsWhole
// tells that the slice covers all of Data. Never changes afterwards.
class TSerializedToken : public TObject {
 public:
  QUILL_CLASS_NAME(TSerializedToken)

  TSerializedToken(std::shared_ptr<const std::string> AData, int32_t AStartPos = 0,
                   int32_t AEndPos = 0);
  // Takes Data into a new shared buffer.
  explicit TSerializedToken(std::string AData, int32_t AStartPos = 0, int32_t AEndPos = 0)
      : TSerializedToken(std::make_shared<const std::string>(std::move(AData)), AStartPos,
                         AEndPos) {}

  // The slice's bytes (a copy of Data when IsWhole).
  std::string GetText() const;
  // When Buffer holds at least Pos + Len bytes (and Pos is not negative),
  // copies the slice into Buffer at offset Pos (0-based) and adds Len to Pos;
  // otherwise changes nothing.
  void WriteTo(std::string& Buffer, int64_t& Pos) const;

  const std::string& GetData() const { return *Data; }
  const std::shared_ptr<const std::string>& GetSharedData() const { return Data; }
  int32_t GetStartPos() const { return StartPos; }
  int32_t GetEndPos() const { return EndPos; }
  int32_t GetLen() const { return Len; }
  bool GetIsWhole() const { return IsWhole; }

 private:
  std::shared_ptr<const std::string> Data;
  int32_t StartPos = 1;
  int32_t EndPos = 0;
  int32_t Len = 0;
  bool IsWhole = false;
};

// A byte string held as an ordered list of slices; it owns its tokens (they
// are freed with it). Its text is the slices' bytes in list order; nullptr
// entries contribute nothing.
class TSerializedData : public TAutoCleanGenericList<TSerializedToken> {
 public:
  QUILL_CLASS_NAME(TSerializedData)

  // An empty list.
  TSerializedData() = default;
  // One token covering the whole of Data.
  explicit TSerializedData(std::string Data);
  explicit TSerializedData(std::shared_ptr<const std::string> Data);

  // The sum of the tokens' Len.
  int64_t TotalLength() const;
  // With exactly one token its text; otherwise the result is sized once to
  // TotalLength and every token written into it in order.
  std::string GetText() const;
  // Writes the slices in order into FileName (taken as UTF-8 when UTF8),
  // created or truncated; when it cannot be created, its directory is made
  // with every missing parent and the file tried once more. True when every
  // byte was written and the file closed cleanly; never raises.
  bool SaveToFile(const std::string& FileName, bool UTF8) const;

 protected:
  ~TSerializedData() override = default;
};

// Holds one retained value with a strong reference of its own: the
// constructor retains the value, destruction releases it.
template <class T>
class TGenericLinkedListElement : public TObject {
  static_assert(std::is_base_of_v<TRetainable, T>, "the element holds a retained object");

 public:
  QUILL_CLASS_NAME(TGenericLinkedListElement)
  explicit TGenericLinkedListElement(T* AValue) : Value(AValue) {
    if (Value != nullptr) Value->Retain();
  }
  ~TGenericLinkedListElement() override { DisposeAndNil(Value); }

  T* GetValue() const { return Value; }

 private:
  T* Value;
};

// ---------------------------------------------------------------------------
// Inline definitions

template <class T>
void TGenericList<T>::ClearAndFree() {
  const int32_t count = GetCount();
  if (count == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    T* item = GetItem(i);
    DisposeAndNil(item);
  }
  Clear();
}

template <class T>
void TGenericList<T>::Sort(TCompare Compare) {
  Items.Sort(
      [](void* context, TObject* a, TObject* b) {
        return (*static_cast<TCompare*>(context))(static_cast<T*>(a), static_cast<T*>(b));
      },
      &Compare);
}

template <class T>
void TGenericList<T>::Sort(TCompareContext Compare, void* Context) {
  struct Bound {
    TCompareContext compare;
    void* context;
  } bound{Compare, Context};
  Items.Sort(
      [](void* b, TObject* x, TObject* y) {
        const Bound* self = static_cast<const Bound*>(b);
        return self->compare(self->context, static_cast<T*>(x), static_cast<T*>(y));
      },
      &bound);
}

template <class T>
T* THashGenericCollection<T>::First() {
  // A cursor left behind by an outside change is replaced by a new one on the
  // first entry, which is what rewinding it means.
  if (!Cursor || !Cursor->IsValid()) {
    Cursor = GetIterator();
  } else {
    Cursor->First();
  }
  return Cursor->GetValue();
}

template <class T>
T* THashGenericCollection<T>::Next() {
  if (!Cursor) return nullptr;
  Cursor->Next();
  return Cursor->GetValue();
}

template <class T>
std::string THashGenericCollection<T>::CurrentKey() {
  if (!Cursor) throw Exception("The entry is not valid");
  return Cursor->GetKey();
}

template <class T>
std::unique_ptr<TAnsiStringList> THashGenericCollection<T>::ToStringList() {
  auto list = std::make_unique<TAnsiStringList>();
  try {
    for (First(); Cursor->HasCurrent(); Next()) list->AddObject(CurrentKey(), CurrentValue());
  } catch (...) {
    ResetCursor();
    throw;
  }
  ResetCursor();
  return list;
}

}  // namespace core
