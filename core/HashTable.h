// Chained hash tables keyed by comparable objects that carry their own hash,
// with typed front ends for 32-bit, pointer-sized, 64-bit and string keys and
// iterators that refuse to work once the table changed under them.
// Core types, strings and collections.
//
// Ownership: a table created with OwnsKeys owns every key object stored in
// it and frees each exactly once; it never owns values, which are dropped only
// where an operation says so (Put with FreeOld, Remove with FreeValue,
// ClearFree). A front end owns its table. An iterator owns nothing, must not
// outlive its table and is freed by whoever asked for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/Exceptions.h"
#include "core/Object.h"

namespace core {

// Raised by CompareTo when the other object is not of the required class:
// "<required class> cannot be compared with <other class>".
QUILL_EXCEPTION(ECompareException, Exception);

// ---------------------------------------------------------------------------
// Keys

// A key: an object with an order and a 32-bit hash. Objects that compare
// equal (CompareTo gives 0) hash alike.
class tComparable : public TObject {
 public:
  QUILL_CLASS_NAME(tComparable)

  // Negative, 0 or positive as this object orders before, with or after
  // Other. Raises ECompareException when Other is of the wrong class.
  virtual int32_t CompareTo(const TObject* Other) const = 0;
  // The object's hash.
  virtual int32_t HashCode() const = 0;
};

// A numeric key, ordered by value.
class tNumeric : public tComparable {
 public:
  QUILL_CLASS_NAME(tNumeric)

  // Orders by value: 1, 0 or -1. Two integer keys (tInteger, tNativeInt,
  // tInt64 in any mix) compare exactly; otherwise both values are taken as
  // doubles, and a NaN equals only a NaN and orders after every number.
  // Raises ECompareException unless Other is a tNumeric.
  int32_t CompareTo(const TObject* Other) const override;
  // The value as a double.
  virtual double AsDouble() const = 0;

 protected:
  // Integer keys give their exact value here and answer true.
  virtual bool AsInteger(int64_t& Value) const {
    (void)Value;
    return false;
  }
};

// A 32-bit signed key. Hash: Value + 1 for Value >= 0 (wrapping, so
// 2147483647 gives -2147483648), Value itself when negative.
class tInteger : public tNumeric {
 public:
  QUILL_CLASS_NAME(tInteger)
  explicit tInteger(int32_t AValue) : Value(AValue) {}
  int32_t HashCode() const override { return Hash(Value); }
  double AsDouble() const override { return Value; }
  static int32_t Hash(int32_t Value) {
    return Value >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(Value) + 1u) : Value;
  }
  int32_t Value;

 protected:
  bool AsInteger(int64_t& V) const override {
    V = Value;
    return true;
  }
};

// A 64-bit signed key. Hash: (Value rem 2147483647, with the sign of Value) + 1.
class tInt64 : public tNumeric {
 public:
  QUILL_CLASS_NAME(tInt64)
  explicit tInt64(int64_t AValue) : Value(AValue) {}
  int32_t HashCode() const override { return Hash(Value); }
  double AsDouble() const override { return static_cast<double>(Value); }
  static int32_t Hash(int64_t Value) { return static_cast<int32_t>(Value % 2147483647 + 1); }
  int64_t Value;

 protected:
  bool AsInteger(int64_t& V) const override {
    V = Value;
    return true;
  }
};

// A pointer-sized signed key; hashes like tInt64.
class tNativeInt : public tNumeric {
 public:
  QUILL_CLASS_NAME(tNativeInt)
  explicit tNativeInt(intptr_t AValue) : Value(AValue) {}
  int32_t HashCode() const override { return tInt64::Hash(Value); }
  double AsDouble() const override { return static_cast<double>(Value); }
  intptr_t Value;

 protected:
  bool AsInteger(int64_t& V) const override {
    V = Value;
    return true;
  }
};

// A double key; its hash is fixed at creation (see Hash).
class tDouble : public tNumeric {
 public:
  QUILL_CLASS_NAME(tDouble)
  explicit tDouble(double AValue) : Value(AValue), FHash(Hash(AValue)) {}
  int32_t HashCode() const override { return FHash; }
  double AsDouble() const override { return Value; }
  // For a positive finite x: scaled by powers of ten into
  // (214748364.7, 2147483647], rounded to nearest (ties to even), low 32
  // bits. A negative value hashes like its magnitude; zeros give 0, the
  // infinities 1 and -1, NaN 2.
  static int32_t Hash(double Value);
  const double Value;

 private:
  const int32_t FHash;
};

// A byte-string key. Order: bytes as unsigned values, the first difference
// decides, a proper prefix orders first. Hash (at creation): h = h * 31 + b
// over the bytes, wrapping at 32 bits.
class tString : public tComparable {
 public:
  QUILL_CLASS_NAME(tString)
  explicit tString(std::string_view AValue) : tString(AValue, false) {}

  // Raises ECompareException unless Other is a tString (or descendant).
  int32_t CompareTo(const TObject* Other) const override;
  int32_t HashCode() const override { return FHash; }

  // The hash of Value, with a-z taken as A-Z when IgnoreCase.
  static int32_t Hash(std::string_view Value, bool IgnoreCase);
  // Byte order of A and B (-1, 0, 1), with a-z taken as A-Z when IgnoreCase.
  static int32_t Compare(std::string_view A, std::string_view B, bool IgnoreCase);
  // Compare(A, B, IgnoreCase) == 0, sooner.
  static bool Equal(std::string_view A, std::string_view B, bool IgnoreCase);

  const std::string Value;

 protected:
  tString(std::string_view AValue, bool IgnoreCase)
      : Value(AValue), FHash(Hash(AValue, IgnoreCase)) {}

 private:
  const int32_t FHash;
};

// A byte-string key that ignores ASCII case in its order and its hash.
class tStringNoCase : public tString {
 public:
  QUILL_CLASS_NAME(tStringNoCase)
  explicit tStringNoCase(std::string_view AValue) : tString(AValue, true) {}
  // Raises ECompareException unless Other is a tString (or descendant).
  int32_t CompareTo(const TObject* Other) const override;
};

// Key equality of the tables: both nullptr or the same object; otherwise both
// tComparable of exactly the same class with CompareTo giving 0.
bool KeysEqual(const TObject* A, const TObject* B);

// ---------------------------------------------------------------------------
// Entries

// One entry of a bucket chain. Holds its key and value without owning them
// (the table frees keys).
class tHashEntry : public tComparable {
 public:
  QUILL_CLASS_NAME(tHashEntry)
  tHashEntry(tComparable* AKey, TObject* AValue) : Key(AKey), Value(AValue) {}

  // Compares the keys of two entries; raises ECompareException unless Other
  // is a tHashEntry.
  int32_t CompareTo(const TObject* Other) const override;
  // The key's hash (0 for a nullptr key).
  int32_t HashCode() const override { return Key != nullptr ? Key->HashCode() : 0; }

  tComparable* Key;
  TObject* Value;
  tHashEntry* Next = nullptr;
};

// Makes the entries of a table.
class tHashEntryFactory : public TObject {
 public:
  QUILL_CLASS_NAME(tHashEntryFactory)
  // The class of the entries to make, as a creation function.
  using TEntryClass = tHashEntry* (*)(tComparable* Key, TObject* Value);
  template <class TEntry>
  static tHashEntry* EntryClassOf(tComparable* Key, TObject* Value) {
    return new TEntry(Key, Value);
  }

  explicit tHashEntryFactory(TEntryClass AEntryClass = &EntryClassOf<tHashEntry>)
      : EntryClass(AEntryClass) {}
  // A new entry of EntryClass with Next empty; the table owns it.
  virtual tHashEntry* CreateEntry(tComparable* Key, TObject* Value);

  TEntryClass EntryClass;
};

// ---------------------------------------------------------------------------
// Iterators

// An abstract iterator over a map.
class tMapIterator : public TObject {
 public:
  QUILL_CLASS_NAME(tMapIterator)
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Remove() = 0;
  virtual bool HasNext() = 0;
  virtual tComparable* GetKey() = 0;
  virtual TObject* GetValue() = 0;
  virtual bool HasCurrent() = 0;
  virtual void SetValue(TObject* Value) = 0;
  virtual bool IsValid() = 0;
};

class tHashTable;

// Iterates a table bucket by bucket, each chain from its head. Every
// operation but IsValid raises Exception "Iterator no longer valid" once the
// table was changed other than through this iterator; the table is left as
// it is.
class tHashTableIterator : public tMapIterator {
 public:
  QUILL_CLASS_NAME(tHashTableIterator)
  // Positioned on the first entry of Table (which must outlive it).
  explicit tHashTableIterator(tHashTable* ATable);

  // Back to the first entry.
  void First() override;
  // To the following entry; after a Remove, only steps onto the entry that
  // followed the removed one. At the end the iterator stays without entry.
  void Next() override;
  // Removes the current entry from the table (its value is not freed) and
  // stays valid; the next Next steps onto the entry that followed it.
  void Remove() override;
  bool HasNext() override;
  // The current key / value; nullptr without a current entry.
  tComparable* GetKey() override;
  TObject* GetValue() override;
  bool HasCurrent() override;
  // Replaces the current entry's value (the old one is not freed). Raises
  // Exception "The entry is not valid" without a current entry.
  void SetValue(TObject* Value) override;
  // True while the table is unchanged since this iterator last synchronised.
  bool IsValid() override;

 protected:
  void CheckValid() const;
  // The current key for the typed accessors: raises "The entry is not valid"
  // without a current entry.
  const tComparable* CurrentKeyForAccessor();
  [[noreturn]] static void WrongHashType(const tComparable* Key);

  int32_t BucketIndex = 0;
  tHashEntry* Current = nullptr;
  int32_t Stamp = 0;
  bool Removed = false;
  int32_t Position = 0;
  tHashTable* Table;

 private:
  void DoFirst();
  // Moves Current to the entry after it in iteration order (or nullptr);
  // true when one was found.
  bool Advance();
};

// Typed iterators of the front ends. Their GetKey(out) raises Exception
// "Wrong hash type. Got <class>" when the current key is of another class,
// and "The entry is not valid" without a current entry.
class tIntHashIterator : public tHashTableIterator {
 public:
  QUILL_CLASS_NAME(tIntHashIterator)
  using tHashTableIterator::GetKey;
  using tHashTableIterator::tHashTableIterator;
  void GetKey(int32_t& Key);
};

class tNativeIntHashIterator : public tHashTableIterator {
 public:
  QUILL_CLASS_NAME(tNativeIntHashIterator)
  using tHashTableIterator::GetKey;
  using tHashTableIterator::tHashTableIterator;
  void GetKey(intptr_t& Key);
};

class tInt64HashIterator : public tHashTableIterator {
 public:
  QUILL_CLASS_NAME(tInt64HashIterator)
  using tHashTableIterator::GetKey;
  using tHashTableIterator::tHashTableIterator;
  void GetKey(int64_t& Key);
};

class tStrHashIterator : public tHashTableIterator {
 public:
  QUILL_CLASS_NAME(tStrHashIterator)
  using tHashTableIterator::GetKey;
  using tHashTableIterator::tHashTableIterator;
  void GetKey(std::string& Key);
};

// ---------------------------------------------------------------------------
// The table

// A chained hash map from key objects to object references.
//
// Growth: when a new key arrives while Count is above Threshold, the table
// grows to 2 * BucketCount + 1 buckets, moving entries bucket by bucket and
// chain by chain to the head of their new bucket. Iteration order is bucket
// index order, each chain from its head (newest first until the next growth).
// Insertions, removals, growth and clears advance ModCount; replacing a value
// does not.
class tHashTable : public TObject {
 public:
  QUILL_CLASS_NAME(tHashTable)

  // InitialSize buckets (at least 1); Factory (taken over) makes the entries,
  // a default tHashEntry factory when nullptr. Threshold is InitialSize *
  // LoadFactor rounded to nearest, ties to even.
  explicit tHashTable(int32_t InitialSize = 10, tHashEntryFactory* Factory = nullptr,
                      bool OwnsKeys = true, double LoadFactor = 0.75);
  // Clears (freeing the keys it owns, not the values).
  ~tHashTable() override;

  // Grows the table to 2 * BucketCount + 1 buckets.
  virtual void Rehash();
  // Put(Key, Value, false).
  virtual void Add(tComparable* Key, TObject* Value);
  // A new iterator on the first entry; the caller frees it.
  virtual std::unique_ptr<tHashTableIterator> GetIterator();
  virtual bool ContainsKey(const tComparable* Key);
  // True when some entry's value equals Value under key equality (so plain
  // objects are found only as nullptr). Scans every bucket.
  virtual bool ContainsValue(const TObject* Value);
  // The value stored under Key, or nullptr.
  virtual TObject* Get(const tComparable* Key);
  // Stores Value under Key. A new key: the table keeps Key (ModCount + 1,
  // growing first when Count is above Threshold) and answers true. A known
  // key: the entry keeps its own key object and Key is freed (when OwnsKeys);
  // with FreeOld the old value (unless nullptr or Value itself) is dropped
  // (released when retained, deleted otherwise); answers false.
  virtual bool Put(tComparable* Key, TObject* Value, bool FreeOld);
  // Removes the entry of Key and answers its value; nullptr when there was
  // none, and nullptr after dropping the value when FreeValue. Always
  // consumes Key (when OwnsKeys): each key object is freed exactly once.
  virtual TObject* Remove(tComparable* Key, bool FreeValue);
  virtual int32_t GetCount() { return Count; }
  // Removes every entry (keys freed when OwnsKeys, values kept).
  virtual void Clear();
  // Clear, also dropping every value (DisposeAndNil) when FreeValues.
  virtual void ClearFree(bool FreeValues);

  int32_t GetBucketCount() const { return BucketCount; }
  int32_t GetThreshold() const { return Threshold; }
  int32_t GetModCount() const { return ModCount; }
  double GetLoadFactor() const { return LoadFactor; }
  bool GetOwnsKeys() const { return OwnsKeys; }

  // The bucket of a hash: |Hash| (as a 64-bit number) modulo BucketCount.
  int32_t BucketOf(int32_t Hash) const {
    const uint32_t h = Hash < 0 ? 0u - static_cast<uint32_t>(Hash) : static_cast<uint32_t>(Hash);
    return static_cast<int32_t>(BucketDivisor.Remainder(h));
  }
  // The entry in Hash's chain whose key satisfies Matches, or nullptr. Lets
  // the front ends look up without making a key object.
  template <class Pred>
  tHashEntry* FindEntry(int32_t Hash, const Pred& Matches) const {
    for (tHashEntry* e = Buckets[BucketOf(Hash)]; e != nullptr; e = e->Next)
      if (Matches(e->Key)) return e;
    return nullptr;
  }

 protected:
  friend class tHashTableIterator;

  tHashEntry* FindKey(const tComparable* Key) const;
  void FreeKey(tComparable* Key) const;
  void ComputeThreshold();

  std::vector<tHashEntry*> Buckets;
  std::unique_ptr<tHashEntryFactory> Factory;
  int32_t ModCount = 0;
  int32_t BucketCount = 0;
  int32_t Threshold = 0;
  double LoadFactor;
  int32_t Count = 0;
  bool OwnsKeys;

 private:
  // A remainder by a fixed 32-bit divisor with multiplications instead of a
  // division (every 32-bit dividend and divisor, exactly).
  class TFastModulo {
   public:
    TFastModulo() = default;
    explicit TFastModulo(uint32_t Divisor)
        : Divisor_(Divisor), Inverse_(UINT64_MAX / Divisor + 1) {}
    uint32_t Remainder(uint32_t X) const {
      const uint64_t fraction = Inverse_ * X;
      return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * Divisor_) >> 64);
    }

   private:
    uint64_t Divisor_ = 1;
    uint64_t Inverse_ = 0;
  };
  // BucketCount's divisor, kept with it.
  TFastModulo BucketDivisor;
};

// ---------------------------------------------------------------------------
// Front ends

// What the typed front ends share: the table they wrap (owning its keys) and
// the operations that do not depend on the key type.
class tHashFrontEnd : public TObject {
 public:
  virtual bool ContainsValue(const TObject* Value) { return Table->ContainsValue(Value); }
  virtual int32_t GetCount() { return Table->GetCount(); }
  virtual void Clear() { Table->Clear(); }
  virtual void ClearFree(bool FreeValues) { Table->ClearFree(FreeValues); }

  tHashTable* GetTable() const { return Table.get(); }

 protected:
  explicit tHashFrontEnd(int32_t InitialSize)
      : Table(std::make_unique<tHashTable>(InitialSize, nullptr, true, 0.75)) {}

  std::unique_ptr<tHashTable> Table;
};

// A map from 32-bit signed integers to object references over a table of 10
// buckets (load factor 0.75). Put never frees a replaced value.
class tIntegerHash : public tHashFrontEnd {
 public:
  QUILL_CLASS_NAME(tIntegerHash)
  tIntegerHash() : tHashFrontEnd(10) {}

  virtual void Add(int32_t Key, TObject* Value) { Put(Key, Value); }
  virtual std::unique_ptr<tIntHashIterator> GetIterator();
  virtual bool ContainsKey(int32_t Key);
  // The value of Key, or nullptr.
  virtual TObject* Get(int32_t Key);
  // True when a new entry was made.
  virtual bool Put(int32_t Key, TObject* Value);
  // See tHashTable::Remove.
  virtual TObject* Remove(int32_t Key, bool FreeValue);
};

// A map from pointer-sized signed integers to object references.
class tNativeIntHash : public tHashFrontEnd {
 public:
  QUILL_CLASS_NAME(tNativeIntHash)
  tNativeIntHash() : tHashFrontEnd(10) {}

  virtual void Add(intptr_t Key, TObject* Value) { Put(Key, Value, false); }
  virtual std::unique_ptr<tNativeIntHashIterator> GetIterator();
  virtual bool ContainsKey(intptr_t Key);
  virtual TObject* Get(intptr_t Key);
  // See tHashTable::Put.
  virtual bool Put(intptr_t Key, TObject* Value, bool FreeOld = false);
  virtual TObject* Remove(intptr_t Key, bool FreeValue);
};

// A map from 64-bit signed integers to object references.
class tInt64Hash : public tHashFrontEnd {
 public:
  QUILL_CLASS_NAME(tInt64Hash)
  tInt64Hash() : tHashFrontEnd(10) {}

  virtual void Add(int64_t Key, TObject* Value) { Put(Key, Value, false); }
  virtual std::unique_ptr<tInt64HashIterator> GetIterator();
  virtual bool ContainsKey(int64_t Key);
  virtual TObject* Get(int64_t Key);
  // See tHashTable::Put.
  virtual bool Put(int64_t Key, TObject* Value, bool FreeOld = false);
  virtual TObject* Remove(int64_t Key, bool FreeValue);
};

// Makes the key objects of a tStringHash: tString keys when CaseSensitive,
// tStringNoCase (ASCII case ignored) otherwise.
class _StringObjectFactory : public TObject {
 public:
  QUILL_CLASS_NAME(_StringObjectFactory)
  explicit _StringObjectFactory(bool ACaseSensitive) : CaseSensitive(ACaseSensitive) {}
  // A new key object for Key; the caller owns it.
  tString* CreateKey(std::string_view Key) const;
  bool CaseSensitive;
};

// A map from byte strings to object references; with CaseSensitive false,
// keys match without regard to ASCII case.
class tStringHash : public tHashFrontEnd {
 public:
  QUILL_CLASS_NAME(tStringHash)
  tStringHash(bool CaseSensitive, int32_t InitialSize);

  virtual void Add(std::string_view Key, TObject* Value) { Put(Key, Value, false); }
  virtual std::unique_ptr<tStrHashIterator> GetIterator();
  virtual bool ContainsKey(std::string_view Key);
  virtual TObject* Get(std::string_view Key);
  // See tHashTable::Put.
  virtual bool Put(std::string_view Key, TObject* Value, bool FreeOld = false);
  virtual TObject* Remove(std::string_view Key, bool FreeValue);
  bool GetCaseSensitive() const { return KeyFactory.CaseSensitive; }

 protected:
  tHashEntry* Find(std::string_view Key) const;
  template <bool IgnoreCase>
  tHashEntry* FindIn(std::string_view Key) const;

  _StringObjectFactory KeyFactory;
};

}  // namespace core
