#include "core/HashTable.h"

#include <cmath>
#include <cstring>

#include "core/TypesUnit.h"

namespace core {

namespace {

std::string ClassNameText(const TObject* Obj) {
  return Obj != nullptr ? std::string(Obj->ClassName()) : std::string("nil");
}

[[noreturn]] void CannotCompare(std::string_view Required, const TObject* Other) {
  throw ECompareException(std::string(Required) + " cannot be compared with " +
                          ClassNameText(Other));
}

inline unsigned char FoldAscii(unsigned char b) {
  return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b;
}

// Rounds to the nearest integer, ties to even, whatever the FPU's mode.
double RoundHalfEven(double x) {
  const double r = std::floor(x);
  const double diff = x - r;
  if (diff > 0.5) return r + 1;
  if (diff < 0.5) return r;
  return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

const char kNoLongerValid[] = "Iterator no longer valid";
const char kEntryNotValid[] = "The entry is not valid";

}  // namespace

// ---------------------------------------------------------------------------
// Keys

int32_t tNumeric::CompareTo(const TObject* Other) const {
  const auto* other = dynamic_cast<const tNumeric*>(Other);
  if (other == nullptr) CannotCompare(tNumeric::StaticClassName, Other);
  int64_t a = 0, b = 0;
  if (AsInteger(a) && other->AsInteger(b)) return a > b ? 1 : a < b ? -1 : 0;
  const double x = AsDouble();
  const double y = other->AsDouble();
  const bool x_nan = std::isnan(x), y_nan = std::isnan(y);
  if (x_nan || y_nan) return x_nan == y_nan ? 0 : x_nan ? 1 : -1;
  return x > y ? 1 : x < y ? -1 : 0;
}

int32_t tDouble::Hash(double Value) {
  if (std::isnan(Value)) return 2;
  if (std::isinf(Value)) return Value > 0 ? 1 : -1;
  double x = std::fabs(Value);
  if (x == 0) return 0;
  while (x * 10 < 2147483647.0) x *= 10;
  while (x > 2147483647.0) x /= 10;
  const auto rounded = static_cast<int64_t>(RoundHalfEven(x));
  return static_cast<int32_t>(static_cast<uint32_t>(rounded));
}

int32_t tString::Hash(std::string_view Value, bool IgnoreCase) {
  uint32_t h = 0;
  if (IgnoreCase) {
    for (unsigned char b : Value) h = h * 31u + FoldAscii(b);
  } else {
    for (unsigned char b : Value) h = h * 31u + b;
  }
  return static_cast<int32_t>(h);
}

int32_t tString::Compare(std::string_view A, std::string_view B, bool IgnoreCase) {
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  if (IgnoreCase) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char a = FoldAscii(static_cast<unsigned char>(A[i]));
      const unsigned char b = FoldAscii(static_cast<unsigned char>(B[i]));
      if (a != b) return a < b ? -1 : 1;
    }
  } else if (n != 0) {
    const int c = std::memcmp(A.data(), B.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

int32_t tString::CompareTo(const TObject* Other) const {
  const auto* other = dynamic_cast<const tString*>(Other);
  if (other == nullptr) CannotCompare(tString::StaticClassName, Other);
  return Compare(Value, other->Value, false);
}

int32_t tStringNoCase::CompareTo(const TObject* Other) const {
  const auto* other = dynamic_cast<const tString*>(Other);
  if (other == nullptr) CannotCompare(tString::StaticClassName, Other);
  return Compare(Value, other->Value, true);
}

bool KeysEqual(const TObject* A, const TObject* B) {
  if (A == B) return true;
  if (A == nullptr || B == nullptr) return false;
  if (typeid(*A) != typeid(*B)) return false;
  const auto* a = dynamic_cast<const tComparable*>(A);
  return a != nullptr && a->CompareTo(B) == 0;
}

// ---------------------------------------------------------------------------
// Entries

int32_t tHashEntry::CompareTo(const TObject* Other) const {
  const auto* other = dynamic_cast<const tHashEntry*>(Other);
  if (other == nullptr) CannotCompare(tHashEntry::StaticClassName, Other);
  if (Key == nullptr || other->Key == nullptr)
    return Key == other->Key ? 0 : Key == nullptr ? -1 : 1;
  return Key->CompareTo(other->Key);
}

tHashEntry* tHashEntryFactory::CreateEntry(tComparable* Key, TObject* Value) {
  tHashEntry* entry = EntryClass(Key, Value);
  entry->Next = nullptr;
  return entry;
}

// ---------------------------------------------------------------------------
// The table

tHashTable::tHashTable(int32_t InitialSize, tHashEntryFactory* AFactory, bool AOwnsKeys,
                       double ALoadFactor)
    : Factory(AFactory != nullptr ? AFactory : new tHashEntryFactory()),
      LoadFactor(ALoadFactor),
      OwnsKeys(AOwnsKeys) {
  // A table without buckets could not place anything.
  BucketCount = InitialSize < 1 ? 1 : InitialSize;
  Buckets.assign(static_cast<size_t>(BucketCount), nullptr);
  ComputeThreshold();
}

tHashTable::~tHashTable() {
  ClearFree(false);
}

void tHashTable::ComputeThreshold() {
  Threshold = static_cast<int32_t>(RoundHalfEven(BucketCount * LoadFactor));
}

void tHashTable::FreeKey(tComparable* Key) const {
  if (OwnsKeys) DisposeObject(Key);
}

tHashEntry* tHashTable::FindKey(const tComparable* Key) const {
  const int32_t hash = Key != nullptr ? Key->HashCode() : 0;
  for (tHashEntry* e = Buckets[BucketOf(hash)]; e != nullptr; e = e->Next)
    if (KeysEqual(e->Key, Key)) return e;
  return nullptr;
}

void tHashTable::Rehash() {
  const int32_t new_count = static_cast<int32_t>(2u * static_cast<uint32_t>(BucketCount) + 1u);
  std::vector<tHashEntry*> old(static_cast<size_t>(new_count), nullptr);
  old.swap(Buckets);
  BucketCount = new_count;
  ++ModCount;
  ComputeThreshold();
  for (tHashEntry* head : old) {
    for (tHashEntry* e = head; e != nullptr;) {
      tHashEntry* next = e->Next;
      tHashEntry*& bucket = Buckets[BucketOf(e->HashCode())];
      e->Next = bucket;
      bucket = e;
      e = next;
    }
  }
}

void tHashTable::Add(tComparable* Key, TObject* Value) {
  Put(Key, Value, false);
}

std::unique_ptr<tHashTableIterator> tHashTable::GetIterator() {
  return std::make_unique<tHashTableIterator>(this);
}

bool tHashTable::ContainsKey(const tComparable* Key) {
  return FindKey(Key) != nullptr;
}

bool tHashTable::ContainsValue(const TObject* Value) {
  for (tHashEntry* head : Buckets)
    for (tHashEntry* e = head; e != nullptr; e = e->Next)
      if (KeysEqual(e->Value, Value)) return true;
  return false;
}

TObject* tHashTable::Get(const tComparable* Key) {
  tHashEntry* e = FindKey(Key);
  return e != nullptr ? e->Value : nullptr;
}

bool tHashTable::Put(tComparable* Key, TObject* Value, bool FreeOld) {
  if (tHashEntry* e = FindKey(Key)) {
    TObject* old = e->Value;
    e->Value = Value;
    if (Key != e->Key) FreeKey(Key);
    // A replaced value is released when retained and deleted otherwise.
    if (FreeOld && old != nullptr && old != Value) old->Dispose();
    return false;
  }
  tHashEntry* entry;
  try {
    ++ModCount;
    if (Count > Threshold) Rehash();
    entry = Factory->CreateEntry(Key, Value);
  } catch (...) {
    FreeKey(Key);
    throw;
  }
  tHashEntry*& bucket = Buckets[BucketOf(entry->HashCode())];
  entry->Next = bucket;
  bucket = entry;
  ++Count;
  return true;
}

TObject* tHashTable::Remove(tComparable* Key, bool FreeValue) {
  const int32_t hash = Key != nullptr ? Key->HashCode() : 0;
  tHashEntry** link = &Buckets[BucketOf(hash)];
  while (*link != nullptr && !KeysEqual((*link)->Key, Key)) link = &(*link)->Next;
  tHashEntry* e = *link;
  if (e == nullptr) {
    FreeKey(Key);
    return nullptr;
  }
  ++ModCount;
  TObject* result = e->Value;
  *link = e->Next;
  --Count;
  if (Key != e->Key) FreeKey(Key);
  FreeKey(e->Key);
  delete e;
  if (FreeValue && result != nullptr) {
    DisposeAndNil(result);
  }
  return result;
}

void tHashTable::Clear() {
  ClearFree(false);
}

void tHashTable::ClearFree(bool FreeValues) {
  for (tHashEntry*& head : Buckets) {
    tHashEntry* e = head;
    head = nullptr;
    while (e != nullptr) {
      tHashEntry* next = e->Next;
      FreeKey(e->Key);
      if (FreeValues) DisposeAndNil(e->Value);
      delete e;
      e = next;
    }
  }
  Count = 0;
  ++ModCount;
}

// ---------------------------------------------------------------------------
// Iterators

tHashTableIterator::tHashTableIterator(tHashTable* ATable) : Table(ATable) {
  Stamp = Table->ModCount;
  DoFirst();
}

void tHashTableIterator::CheckValid() const {
  if (Stamp != Table->ModCount) throw Exception(kNoLongerValid);
}

void tHashTableIterator::DoFirst() {
  Stamp = Table->ModCount;
  Removed = false;
  Position = 0;
  Current = nullptr;
  BucketIndex = 0;
  for (int32_t i = 0; i < Table->BucketCount; ++i) {
    if (Table->Buckets[i] != nullptr) {
      BucketIndex = i;
      Current = Table->Buckets[i];
      return;
    }
  }
}

bool tHashTableIterator::Advance() {
  if (Current->Next != nullptr) {
    Current = Current->Next;
    return true;
  }
  for (int32_t i = BucketIndex + 1; i < Table->BucketCount; ++i) {
    if (Table->Buckets[i] != nullptr) {
      BucketIndex = i;
      Current = Table->Buckets[i];
      return true;
    }
  }
  Current = nullptr;
  return false;
}

void tHashTableIterator::First() {
  CheckValid();
  DoFirst();
}

void tHashTableIterator::Next() {
  CheckValid();
  if (Removed) {
    Removed = false;
    return;
  }
  if (Current != nullptr && Position < Table->Count && Advance()) ++Position;
}

void tHashTableIterator::Remove() {
  CheckValid();
  if (Removed || Current == nullptr) return;
  tHashEntry* former = Current;
  Advance();
  Table->Remove(former->Key, false);
  Removed = true;
  Stamp = Table->ModCount;
}

bool tHashTableIterator::HasNext() {
  CheckValid();
  return Position < Table->Count - 1 || (Removed && Position < Table->Count);
}

tComparable* tHashTableIterator::GetKey() {
  CheckValid();
  return Current != nullptr && !Removed ? Current->Key : nullptr;
}

TObject* tHashTableIterator::GetValue() {
  CheckValid();
  return Current != nullptr && !Removed ? Current->Value : nullptr;
}

bool tHashTableIterator::HasCurrent() {
  CheckValid();
  return Current != nullptr && Position < Table->Count && !Removed;
}

void tHashTableIterator::SetValue(TObject* Value) {
  CheckValid();
  if (!HasCurrent()) throw Exception(kEntryNotValid);
  Current->Value = Value;
}

bool tHashTableIterator::IsValid() {
  return Stamp == Table->ModCount;
}

const tComparable* tHashTableIterator::CurrentKeyForAccessor() {
  if (!HasCurrent()) throw Exception(kEntryNotValid);
  return Current->Key;
}

void tHashTableIterator::WrongHashType(const tComparable* Key) {
  throw Exception("Wrong hash type. Got " + ClassNameText(Key));
}

void tIntHashIterator::GetKey(int32_t& Key) {
  const auto* key = dynamic_cast<const tInteger*>(CurrentKeyForAccessor());
  if (key == nullptr) WrongHashType(Current->Key);
  Key = key->Value;
}

void tNativeIntHashIterator::GetKey(intptr_t& Key) {
  const auto* key = dynamic_cast<const tNativeInt*>(CurrentKeyForAccessor());
  if (key == nullptr) WrongHashType(Current->Key);
  Key = key->Value;
}

void tInt64HashIterator::GetKey(int64_t& Key) {
  const auto* key = dynamic_cast<const tInt64*>(CurrentKeyForAccessor());
  if (key == nullptr) WrongHashType(Current->Key);
  Key = key->Value;
}

void tStrHashIterator::GetKey(std::string& Key) {
  const auto* key = dynamic_cast<const tString*>(CurrentKeyForAccessor());
  if (key == nullptr) WrongHashType(Current->Key);
  Key = key->Value;
}

// ---------------------------------------------------------------------------
// Front ends
//
// Lookups probe the table with a key object on the stack (the integer keys)
// or match the stored keys directly (the string keys), so Get and
// ContainsKey allocate nothing. Put and Remove hand the table a new key
// object, which it keeps or frees.

std::unique_ptr<tIntHashIterator> tIntegerHash::GetIterator() {
  return std::make_unique<tIntHashIterator>(Table.get());
}
bool tIntegerHash::ContainsKey(int32_t Key) {
  const tInteger key(Key);
  return Table->ContainsKey(&key);
}
TObject* tIntegerHash::Get(int32_t Key) {
  const tInteger key(Key);
  return Table->Get(&key);
}
bool tIntegerHash::Put(int32_t Key, TObject* Value) {
  return Table->Put(new tInteger(Key), Value, false);
}
TObject* tIntegerHash::Remove(int32_t Key, bool FreeValue) {
  return Table->Remove(new tInteger(Key), FreeValue);
}

std::unique_ptr<tNativeIntHashIterator> tNativeIntHash::GetIterator() {
  return std::make_unique<tNativeIntHashIterator>(Table.get());
}
bool tNativeIntHash::ContainsKey(intptr_t Key) {
  const tNativeInt key(Key);
  return Table->ContainsKey(&key);
}
TObject* tNativeIntHash::Get(intptr_t Key) {
  const tNativeInt key(Key);
  return Table->Get(&key);
}
bool tNativeIntHash::Put(intptr_t Key, TObject* Value, bool FreeOld) {
  return Table->Put(new tNativeInt(Key), Value, FreeOld);
}
TObject* tNativeIntHash::Remove(intptr_t Key, bool FreeValue) {
  return Table->Remove(new tNativeInt(Key), FreeValue);
}

std::unique_ptr<tInt64HashIterator> tInt64Hash::GetIterator() {
  return std::make_unique<tInt64HashIterator>(Table.get());
}
bool tInt64Hash::ContainsKey(int64_t Key) {
  const tInt64 key(Key);
  return Table->ContainsKey(&key);
}
TObject* tInt64Hash::Get(int64_t Key) {
  const tInt64 key(Key);
  return Table->Get(&key);
}
bool tInt64Hash::Put(int64_t Key, TObject* Value, bool FreeOld) {
  return Table->Put(new tInt64(Key), Value, FreeOld);
}
TObject* tInt64Hash::Remove(int64_t Key, bool FreeValue) {
  return Table->Remove(new tInt64(Key), FreeValue);
}

tString* _StringObjectFactory::CreateKey(std::string_view Key) const {
  if (CaseSensitive) return new tString(Key);
  return new tStringNoCase(Key);
}

tStringHash::tStringHash(bool CaseSensitive, int32_t InitialSize)
    : tHashFrontEnd(InitialSize), KeyFactory(CaseSensitive) {}

tHashEntry* tStringHash::Find(std::string_view Key) const {
  const bool ignore_case = !KeyFactory.CaseSensitive;
  const std::type_info& key_class = ignore_case ? typeid(tStringNoCase) : typeid(tString);
  return Table->FindEntry(tString::Hash(Key, ignore_case), [&](const tComparable* k) {
    return k != nullptr && typeid(*k) == key_class &&
           tString::Compare(static_cast<const tString*>(k)->Value, Key, ignore_case) == 0;
  });
}

std::unique_ptr<tStrHashIterator> tStringHash::GetIterator() {
  return std::make_unique<tStrHashIterator>(Table.get());
}
bool tStringHash::ContainsKey(std::string_view Key) {
  return Find(Key) != nullptr;
}
TObject* tStringHash::Get(std::string_view Key) {
  tHashEntry* e = Find(Key);
  return e != nullptr ? e->Value : nullptr;
}
bool tStringHash::Put(std::string_view Key, TObject* Value, bool FreeOld) {
  return Table->Put(KeyFactory.CreateKey(Key), Value, FreeOld);
}
TObject* tStringHash::Remove(std::string_view Key, bool FreeValue) {
  return Table->Remove(KeyFactory.CreateKey(Key), FreeValue);
}

}  // namespace core
