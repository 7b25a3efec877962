// The library's ready-made object containers: the positional object list
// (plain and locked), string-keyed maps of objects and their variants (lower-
// cased, string sets, auto-clean, string values, insertion-indexed, expiring,
// locked, integer values), maps keyed by pointer-sized and 64-bit integers,
// and the reference-counted list of strings behind IStringObjectCollection.
// Core types, strings and collections. The unit's generic lists and maps are
// in core/GenericList.h, which this header includes.
//
// Who frees the values is fixed per class: only ClearAndFree, Add with
// FreeOld (the value it replaces), the AutoClean variants at their
// destruction, the string-value map (replaced and deleted values), the
// expiring map's Cleanup and the string collection (its own strings) free
// anything, always through DisposeAndNil. String keys match without regard to
// ASCII case unless a map is made case-sensitive. Only TObjectCollectionTS and
// TSafeHashObjectCollection may be used by several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/AnsiStringList.h"
#include "core/GenericList.h"
#include "core/HashTable.h"
#include "core/Object.h"
#include "core/StringTokens.h"
#include "core/TypesUnit.h"
#include "system/SyncObjs.h"

namespace core {

// ---------------------------------------------------------------------------
// Positional lists

// A list of object references that does not own them: destroying the list or
// Clear never frees an item, only ClearAndFree does. Indexes outside
// 0..Count-1 raise EListError "List index (%d) out of bounds". A plain object
// (on the stack, in a std::unique_ptr, or as a base of other lists).
class TObjectCollection : public TObject {
 public:
  QUILL_CLASS_NAME(TObjectCollection)

  // A plain comparison of two items: negative, 0 or positive.
  using TCompare = int32_t (*)(TObject* Item1, TObject* Item2);

  TObjectCollection() = default;

  // Growing fills with nullptr, shrinking drops the tail without freeing it;
  // a negative count raises EListError.
  virtual void SetCount(int32_t NewCount) { Items.SetCount(NewCount); }
  virtual TObject* GetItem(int32_t Index) const { return Items.Get(Index); }
  // Overwrites position Index; the old item is not freed.
  virtual void SetItem(int32_t Index, TObject* Obj) { Items.Put(Index, Obj); }
  virtual int32_t GetCount() const { return Items.Count(); }
  // When the list is not empty: drops every item (DisposeAndNil) in index
  // order, then empties the list.
  virtual void ClearAndFree();
  // First position holding that very object, -1 when none.
  virtual int32_t IndexOf(const TObject* Obj) const { return Items.IndexOf(Obj); }
  // Appends; returns the new index.
  virtual int32_t Add(TObject* Obj) { return Items.Add(Obj); }
  // Removes position Index (the item is not freed).
  virtual void Delete(int32_t Index) { Items.Delete(Index); }
  // IndexOf, then Delete when found; nothing otherwise.
  virtual void Remove(TObject* Obj);

  int32_t Count() const { return GetCount(); }
  // Empties the list without freeing the items.
  void Clear() { Items.Clear(); }
  // Inserts before Index (Index = Count appends).
  void Insert(int32_t Index, TObject* Obj) { Items.Insert(Index, Obj); }
  void Exchange(int32_t Index1, int32_t Index2) { Items.Exchange(Index1, Index2); }
  void Move(int32_t CurIndex, int32_t NewIndex) { Items.Move(CurIndex, NewIndex); }
  // Removes the first occurrence and returns it; nullptr when absent.
  TObject* Extract(TObject* Obj) { return Items.Extract(Obj); }
  // Removes every nullptr entry.
  void Pack() { Items.Pack(); }
  // Item 0 / the last item; nullptr for an empty list.
  TObject* First() const { return Items.First(); }
  TObject* Last() const { return Items.Last(); }
  int32_t Capacity() const { return Items.Capacity(); }
  void SetCapacity(int32_t NewCapacity) { Items.SetCapacity(NewCapacity); }

  // Over a list kept sorted by Compare: Index := the first position in
  // Start..Start+Count-1 whose item is not below Item (Compare(item, Item) is
  // not negative), Start + Count when there is none; true when an equal item
  // was met (Index is then the leftmost one). Count 0 gives Index Start and
  // false. A range outside the list raises EArgumentOutOfRangeException
  // "Argument out of range" and changes nothing.
  bool BinarySearch(TObject* Item, int32_t& Index, TCompare Compare, int32_t Start,
                    int32_t Count) const;
  // The same over the whole list.
  bool BinarySearch(TObject* Item, int32_t& Index, TCompare Compare) const {
    return BinarySearch(Item, Index, Compare, 0, GetCount());
  }

 protected:
  detail::TPointerList Items;
};

// A TObjectCollection behind a critical section: every operation enters the
// lock, runs on the inner list and leaves it (also on an exception). Lock and
// Unlock group several operations; the section is recursive. There is no
// plain Clear. Destruction frees the inner list, not its items.
class TObjectCollectionTS : public TObject {
 public:
  QUILL_CLASS_NAME(TObjectCollectionTS)

  TObjectCollectionTS() = default;

  int32_t GetCount();
  void SetCount(int32_t NewCount);
  TObject* GetItem(int32_t Index);
  void SetItem(int32_t Index, TObject* Obj);
  int32_t Add(TObject* Obj);
  int32_t IndexOf(const TObject* Obj);
  void Delete(int32_t Index);
  void Remove(TObject* Obj);
  void ClearAndFree();

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

 private:
  sys::TCriticalSection FLock;
  TObjectCollection List;
};

// ---------------------------------------------------------------------------
// String-keyed maps of objects

// A map from byte strings to object references over a chained hash table of
// 10 initial buckets. Keys match without regard to ASCII case unless the map
// is made with CaseSensitive set. Values are freed only by ClearAndFree and
// by Add with FreeOld (the value it replaces); a missing key never raises.
//
// The built-in cursor (First, Next, DeleteCurrent, CurrentKey, CurrentValue)
// walks the table's order. A new key, a deletion or a clear made other than
// through the cursor makes its next Next, DeleteCurrent, CurrentKey or
// CurrentValue raise Exception "Iterator no longer valid" until First rewinds
// it; replacing a present key's value does not. First and Next give nullptr
// at the end and for a stored nullptr alike; HasCurrent tells them apart.
class THashObjectCollection : public TObject {
 public:
  QUILL_CLASS_NAME(THashObjectCollection)

  explicit THashObjectCollection(bool CaseSensitive = false);
  // Frees the cursor and the table; the values stay alive.
  ~THashObjectCollection() override;

  // Removes the cursor's entry (value not freed); the cursor stays valid,
  // CurrentValue gives nullptr until the following Next, which lands on the
  // entry after it. Nothing without a cursor.
  virtual void DeleteCurrent();
  // Removes every entry; the values stay alive.
  virtual void Clear();
  // Removes every entry and drops every value.
  virtual void ClearAndFree();
  // A new key makes a new entry; a present key gets Value in place of its old
  // value, which is dropped when FreeOld is set and kept otherwise.
  virtual void Add(std::string_view Key, TObject* Value, bool FreeOld = false);
  // The value of Key, or nullptr.
  virtual TObject* Get(std::string_view Key);
  // Removes the entry of Key without freeing its value; nothing when absent.
  virtual void Delete(std::string_view Key);

  // The value of Key straight from the table (never through an override of Get).
  TObject* Lookup(std::string_view Key) { return Hash->Get(Key); }
  bool ContainsKey(std::string_view Key) { return Hash->ContainsKey(Key); }
  int32_t GetCount() { return Hash->GetCount(); }
  int32_t Count() { return GetCount(); }
  bool GetCaseSensitive() const { return Hash->GetCaseSensitive(); }

  // Starts (or restarts) the cursor on the first entry; its value, nullptr
  // for an empty map.
  TObject* First();
  // Advances the cursor; the value there, nullptr at the end or without a cursor.
  TObject* Next();
  // The cursor's key as stored; raises Exception "The entry is not valid"
  // without a cursor or a current entry.
  std::string CurrentKey();
  // The cursor's value; nullptr without a cursor or a current entry.
  TObject* CurrentValue();
  // True while the cursor stands on an entry (whatever its value).
  bool HasCurrent();
  // Frees the cursor.
  void ResetCursor() { Cursor.reset(); }
  // A new, separate iterator of the table; the caller owns it and it must not
  // outlive the map.
  std::unique_ptr<tStrHashIterator> GetIterator() { return Hash->GetIterator(); }
  // A new list (the caller owns it) with one line per entry: the key as the
  // text, the value as the attached object, in the table's order. Every
  // entry is listed, stored nullptr values included. Walks with the cursor
  // and frees it at the end.
  std::unique_ptr<TAnsiStringList> ToStringList();

 protected:
  std::unique_ptr<tStringHash> Hash;
  std::unique_ptr<tStrHashIterator> Cursor;
};

// Lower-cases the key (UTF8LowerCase) in Add, Get and Delete; ContainsKey,
// Lookup, the cursor and CurrentKey use the keys as stored.
class THashLowerObjectCollection : public THashObjectCollection {
 public:
  QUILL_CLASS_NAME(THashLowerObjectCollection)
  using THashObjectCollection::THashObjectCollection;

  void Add(std::string_view Key, TObject* Value, bool FreeOld = false) override;
  TObject* Get(std::string_view Key) override;
  void Delete(std::string_view Key) override;
};

// A set of strings: the values are the marker 1, not objects, so ClearAndFree
// only clears.
class TStrHashObjectCollection : public THashObjectCollection {
 public:
  QUILL_CLASS_NAME(TStrHashObjectCollection)
  using THashObjectCollection::THashObjectCollection;

  // The value every key of the set carries.
  static TObject* Marker() { return UIntToObj(1); }

  // Add(Key, the marker, FreeOld false).
  void AddKey(std::string_view Key) { Add(Key, Marker(), false); }
  // Get(Key) is not nullptr.
  bool Exists(std::string_view Key) { return Get(Key) != nullptr; }
  void ClearAndFree() override { Clear(); }
};

// Runs ClearAndFree when it is destroyed.
class TAutoCleanHashObjectCollection : public THashObjectCollection {
 public:
  QUILL_CLASS_NAME(TAutoCleanHashObjectCollection)
  using THashObjectCollection::THashObjectCollection;
  ~TAutoCleanHashObjectCollection() override;
};

// A string-to-string map whose values are TAnsiStringObject objects it owns:
// AddString frees a replaced value, DeleteString the deleted one, and
// destruction all of them.
class TAnsiStringHashObjectCollection : public TAutoCleanHashObjectCollection {
 public:
  QUILL_CLASS_NAME(TAnsiStringHashObjectCollection)
  using TAutoCleanHashObjectCollection::TAutoCleanHashObjectCollection;

  // Add(Key, a new TAnsiStringObject holding Text, FreeOld true).
  void AddString(std::string_view Key, std::string Text);
  // True and the stored text when Key is present; false and "" otherwise.
  bool TryGetString(std::string_view Key, std::string& Text);
  // The stored text, or "".
  std::string GetString(std::string_view Key);
  // Removes the entry and frees its value.
  void DeleteString(std::string_view Key);
  // First, Next and CurrentValue giving the stored text ("" at the end).
  std::string FirstString() { return TextOf(First()); }
  std::string NextString() { return TextOf(Next()); }
  std::string CurrentString() { return TextOf(CurrentValue()); }

 private:
  static std::string TextOf(TObject* Value);
};

// Keeps the values in the order in which their keys were last added
// (IndexList, owned, its items not): a re-added key moves its value to the
// end; deleting a key, the cursor's DeleteCurrent, Clear and ClearAndFree
// take values out of the order too.
class TIndexHashObjectCollection : public THashObjectCollection {
 public:
  QUILL_CLASS_NAME(TIndexHashObjectCollection)
  explicit TIndexHashObjectCollection(bool CaseSensitive = false)
      : THashObjectCollection(CaseSensitive) {}

  void DeleteCurrent() override;
  void Clear() override;
  void ClearAndFree() override;
  // When Key is present its current value leaves the order first; then the
  // map's Add; then Value is appended to the order.
  void Add(std::string_view Key, TObject* Value, bool FreeOld = false) override;
  // RemoveFromIndex(Key), then the map's Delete.
  void Delete(std::string_view Key) override;

  // Removes the first occurrence of Key's current value from the order;
  // nothing when Key is absent.
  void RemoveFromIndex(std::string_view Key);
  // The values in order.
  const TObjectCollection& GetIndexList() const { return IndexList; }

 private:
  TObjectCollection IndexList;
};

// The values of an expiring map: a retained object that carries its creation
// time in 64-bit UTC Unix seconds.
class TExpireObject : public TRetainable {
 public:
  QUILL_CLASS_NAME(TExpireObject)

  // Created 0 means now (Touch).
  explicit TExpireObject(int64_t ACreated = 0);

  // Created := the current UTC time (UTCNow).
  void Touch() { Created = UTCNow(); }
  int64_t GetCreated() const { return Created; }

  // The wall clock in UTC Unix seconds.
  static int64_t UTCNow();

 protected:
  ~TExpireObject() override = default;

 private:
  int64_t Created;
};

// A string-keyed map that drops entries past a maximum age (MaxAge seconds)
// or count (MaxCount); 0 switches a limit off. Only AddExpiring cleans up;
// the plain Add never does. Its values are TExpireObject objects. The clock
// that gives "now" is replaceable (tests, callers with their own time).
class TExpireHashObjectCollection : public THashObjectCollection {
 public:
  QUILL_CLASS_NAME(TExpireHashObjectCollection)

  // UTC Unix seconds.
  using TClock = std::function<int64_t()>;

  TExpireHashObjectCollection(int32_t AMaxAge, int32_t AMaxCount, bool CaseSensitive = false);

  // Unless NoCleanup, and only when a limit is on, Cleanup; then Add.
  virtual void AddExpiring(std::string_view Key, TObject* Value, bool FreeOld = false,
                           bool NoCleanup = false);
  // Drops (DisposeAndNil) and removes every entry created more than MaxAge
  // seconds before now; then, when the map holds MaxCount entries or more,
  // the entry with the oldest Created (the first met among equals). The walk
  // ends at a nullptr value, and at a value that is not a TExpireObject
  // without evicting for count. Never raises; what was removed stays removed.
  virtual void Cleanup();

  // The clock Cleanup asks; an empty clock restores TExpireObject::UTCNow.
  void SetClock(TClock Clock);
  int32_t GetMaxAge() const { return MaxAge; }
  int32_t GetMaxCount() const { return MaxCount; }

 private:
  void DoCleanup();

  int32_t MaxAge;
  int32_t MaxCount;
  TClock Clock;
};

// A THashObjectCollection behind a critical section: Add, Get and Delete run
// inside it; Lock and Unlock group several operations (the section is
// recursive). A value returned by Get is not protected once the lock is
// left. Never frees a value.
class TSafeHashObjectCollection : public TObject {
 public:
  QUILL_CLASS_NAME(TSafeHashObjectCollection)
  explicit TSafeHashObjectCollection(bool CaseSensitive = false) : Items(CaseSensitive) {}

  void Add(std::string_view Key, TObject* Value, bool FreeOld = false);
  TObject* Get(std::string_view Key);
  void Delete(std::string_view Key);

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

 private:
  sys::TCriticalSection FLock;
  THashObjectCollection Items;
};

// A string-to-integer map: signed 32-bit numbers stored in place of object
// references. Absent keys give 0; AtEnd tells the end of a cursor walk from
// a stored 0.
class THashIntObjectCollection : public TObject {
 public:
  QUILL_CLASS_NAME(THashIntObjectCollection)
  explicit THashIntObjectCollection(bool CaseSensitive = false) : Items(CaseSensitive) {}

  void Add(std::string_view Key, int32_t N) { Items.Add(Key, ToObj(N), false); }
  // The stored number, 0 when absent.
  int32_t Get(std::string_view Key) { return ToInt(Items.Get(Key)); }
  bool ContainsKey(std::string_view Key) { return Items.ContainsKey(Key); }
  void Delete(std::string_view Key) { Items.Delete(Key); }
  void Clear() { Items.Clear(); }
  int32_t GetCount() { return Items.GetCount(); }
  // The cursor as numbers: 0 at the end (and for a stored 0).
  int32_t First() { return ToInt(Items.First()); }
  int32_t Next() { return ToInt(Items.Next()); }
  std::string CurrentKey() { return Items.CurrentKey(); }
  int32_t CurrentValue() { return ToInt(Items.CurrentValue()); }
  void DeleteCurrent() { Items.DeleteCurrent(); }
  void ResetCursor() { Items.ResetCursor(); }
  // A new iterator whose values are the numbers as pointers; the caller owns it.
  std::unique_ptr<tStrHashIterator> GetIterator() { return Items.GetIterator(); }
  // True when the cursor stands on no entry (before First, past the end).
  bool AtEnd() { return !Items.HasCurrent(); }

  static TObject* ToObj(int32_t N) { return UIntToObj(static_cast<uintptr_t>(intptr_t{N})); }
  static int32_t ToInt(const TObject* Value) {
    return static_cast<int32_t>(static_cast<intptr_t>(ObjToUInt(Value)));
  }

 private:
  THashObjectCollection Items;
};

// ---------------------------------------------------------------------------
// Integer-keyed maps

// A retained map from pointer-sized signed integers to object references.
// Add never frees a replaced value; only ClearAndFree frees values. The
// cursor behaves as THashObjectCollection's.
class TIntHashObjectCollection : public TRetainable {
 public:
  QUILL_CLASS_NAME(TIntHashObjectCollection)
  TIntHashObjectCollection() : Hash(std::make_unique<tNativeIntHash>()) {}

  virtual int32_t GetCount() { return Hash->GetCount(); }
  virtual TObject* First();
  virtual TObject* Next();
  virtual void DeleteCurrent() {
    if (Cursor) Cursor->Remove();
  }
  // The cursor's key; raises Exception "The entry is not valid" without a
  // cursor or a current entry.
  virtual intptr_t CurrentKey();
  virtual TObject* CurrentValue() { return Cursor ? Cursor->GetValue() : nullptr; }
  virtual void Clear() { Hash->Clear(); }
  virtual void ClearAndFree() { Hash->ClearFree(true); }
  // Stores Value under Key; a replaced value is never freed.
  virtual void Add(intptr_t Key, TObject* Value) { Hash->Put(Key, Value, false); }
  virtual TObject* Get(intptr_t Key) { return Hash->Get(Key); }
  virtual void Delete(intptr_t Key) { Hash->Remove(Key, false); }

  bool ContainsKey(intptr_t Key) { return Hash->ContainsKey(Key); }
  bool HasCurrent() { return Cursor && Cursor->HasCurrent(); }
  void ResetCursor() { Cursor.reset(); }
  // A new iterator of the table; the caller owns it.
  std::unique_ptr<tNativeIntHashIterator> GetIterator() { return Hash->GetIterator(); }

 protected:
  ~TIntHashObjectCollection() override;

  std::unique_ptr<tNativeIntHash> Hash;
  std::unique_ptr<tNativeIntHashIterator> Cursor;
};

// A retained map from signed 64-bit integers to T. Add frees a replaced
// value when FreeOld is set; ClearAndFree frees all. The cursor behaves as
// THashObjectCollection's.
template <class T>
class TInt64HashGenericCollection : public TRetainable {
  static_assert(std::is_base_of_v<TObject, T>, "map values are library objects");

 public:
  QUILL_CLASS_NAME(TInt64HashGenericCollection)
  TInt64HashGenericCollection() : Hash(std::make_unique<tInt64Hash>()) {}

  virtual int32_t GetCount() { return Hash->GetCount(); }
  virtual void Clear() { Hash->Clear(); }
  virtual void ClearAndFree() { Hash->ClearFree(true); }
  virtual void Add(int64_t Key, T* Value, bool FreeOld = false) { Hash->Put(Key, Value, FreeOld); }
  virtual T* Get(int64_t Key) { return static_cast<T*>(Hash->Get(Key)); }
  virtual void Delete(int64_t Key) { Hash->Remove(Key, false); }
  virtual T* First() {
    if (!Cursor || !Cursor->IsValid()) {
      Cursor = Hash->GetIterator();
    } else {
      Cursor->First();
    }
    return static_cast<T*>(Cursor->GetValue());
  }
  virtual T* Next() {
    if (!Cursor) return nullptr;
    Cursor->Next();
    return static_cast<T*>(Cursor->GetValue());
  }
  virtual void DeleteCurrent() {
    if (Cursor) Cursor->Remove();
  }
  // The cursor's key; raises Exception "The entry is not valid" without a
  // cursor or a current entry.
  virtual int64_t CurrentKey() {
    if (!Cursor) throw Exception("The entry is not valid");
    int64_t key = 0;
    Cursor->GetKey(key);
    return key;
  }
  virtual T* CurrentValue() { return Cursor ? static_cast<T*>(Cursor->GetValue()) : nullptr; }

  bool ContainsKey(int64_t Key) { return Hash->ContainsKey(Key); }
  bool HasCurrent() { return Cursor && Cursor->HasCurrent(); }
  void ResetCursor() { Cursor.reset(); }

 protected:
  ~TInt64HashGenericCollection() override { Cursor.reset(); }

  std::unique_ptr<tInt64Hash> Hash;
  std::unique_ptr<tInt64HashIterator> Cursor;
};

// The 64-bit map over plain objects.
class TInt64HashObjectCollection : public TInt64HashGenericCollection<TObject> {
 public:
  QUILL_CLASS_NAME(TInt64HashObjectCollection)

 protected:
  ~TInt64HashObjectCollection() override = default;
};

// The 64-bit map that runs ClearAndFree when it is destroyed.
class TAutoCleanInt64HashObjectCollection : public TInt64HashObjectCollection {
 public:
  QUILL_CLASS_NAME(TAutoCleanInt64HashObjectCollection)

 protected:
  ~TAutoCleanInt64HashObjectCollection() override { TInt64HashObjectCollection::ClearAndFree(); }
};

// ---------------------------------------------------------------------------
// Strings as objects

// An object holding one byte string.
class TStringObject : public TObject {
 public:
  QUILL_CLASS_NAME(TStringObject)
  explicit TStringObject(std::string S = {}) : Value(std::move(S)) {}
  std::string Value;
};

// A generic list of TStringObject; like every plain generic list it does not
// free its items by itself.
class TStringObjectList : public TGenericList<TStringObject> {
 public:
  QUILL_CLASS_NAME(TStringObjectList)

  // First index whose Value equals S byte for byte, -1 when none.
  int32_t IndexOfString(std::string_view S) const;
  // That item, or nullptr.
  TStringObject* FindString(std::string_view S) const;

 protected:
  ~TStringObjectList() override = default;
};

// A list of strings reached through an interface. Indexes outside
// 0..Count-1 raise EListError "List index (%d) out of bounds".
class IStringObjectCollection : public virtual IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromString("{3BAF8B64-FA06-47DA-818A-FCF5F849C2C2}");

  virtual int32_t GetCount() = 0;
  // Every string followed by CR LF; "" for none.
  virtual std::string GetText() = 0;
  // Appends S; returns its index.
  virtual int32_t Add(std::string S) = 0;
  virtual std::string GetString(int32_t Index) = 0;
  virtual void SetString(int32_t Index, std::string S) = 0;
  // Appends Source's strings in order.
  virtual void AddStrings(IStringObjectCollection* Source) = 0;
  // First index whose string equals S byte for byte, -1 when none.
  virtual int32_t IndexOf(std::string_view S) = 0;
  // Removes (and frees) every string.
  virtual void Clear() = 0;

  // Properties.
  int32_t Count() { return GetCount(); }
  std::string Strings(int32_t Index) { return GetString(Index); }
  std::string Text() { return GetText(); }

 protected:
  ~IStringObjectCollection() = default;
};

class TStringsObjectCollectionEnumerator;

// The retained implementation of IStringObjectCollection over a
// TStringObjectList whose TStringObject items it owns: Clear, SetText and its
// destruction free them.
class TStringObjectCollection : public TRetainable, public IStringObjectCollection {
 public:
  QUILL_CLASS_NAME(TStringObjectCollection)

  TStringObjectCollection();

  int32_t GetCount() override { return List->GetCount(); }
  std::string GetText() override;
  int32_t Add(std::string S) override;
  std::string GetString(int32_t Index) override { return List->GetItem(Index)->Value; }
  void SetString(int32_t Index, std::string S) override {
    List->GetItem(Index)->Value = std::move(S);
  }
  void AddStrings(IStringObjectCollection* Source) override;
  int32_t IndexOf(std::string_view S) override { return List->IndexOfString(S); }
  void Clear() override { List->ClearAndFree(); }

  // Clear, then one string per line of S, split as TAnsiStringList splits
  // text (CR LF, LF or CR end a line; a final line break adds nothing).
  void SetText(std::string_view S);
  // A new enumerator (the caller owns it); it holds no reference and must not
  // outlive the collection.
  std::unique_ptr<TStringsObjectCollectionEnumerator> GetEnumerator();

 protected:
  ~TStringObjectCollection() override;
  void* GetInterface(const TGUID& IID) override;

 private:
  Ref<TStringObjectList> List;
};

// Walks a TStringObjectCollection by index.
class TStringsObjectCollectionEnumerator : public TObject {
 public:
  QUILL_CLASS_NAME(TStringsObjectCollectionEnumerator)
  explicit TStringsObjectCollectionEnumerator(TStringObjectCollection* ACollection)
      : Collection(ACollection) {}

  // Steps to the next string; false when there is none.
  bool MoveNext() {
    if (Index >= Collection->GetCount() - 1) return false;
    ++Index;
    return true;
  }
  std::string Current() { return Collection->GetString(Index); }
  std::string GetCurrent() { return Current(); }

 private:
  int32_t Index = -1;
  TStringObjectCollection* Collection;
};

}  // namespace core
