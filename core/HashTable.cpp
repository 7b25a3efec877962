/*
 * Implements a chained hash table over key objects, its iterators, the comparison and hashing of
 * the keys, and front ends that take plain integers or strings. A front end wraps the caller's key
 * in a key object; the table picks a bucket from the key's hash and settles matches with
 * KeysEqual, while string lookups search by hash and bytes without building a key. Table and
 * iterators share ModCount: a new key, a removal, a rehash or a clear raises it, and an iterator
 * whose Stamp no longer agrees refuses to work. String hashing has several routes by length and
 * platform, which must all give the same number.
 */
#include "core/HashTable.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/TypesUnit.h"

namespace core {

namespace {

// Accepts nullptr, so that the error texts below can be built for a missing object too.
std::string ClassNameText(const TObject* Obj) {
  return Obj != nullptr ? std::string(Obj->ClassName()) : std::string("nil");
}

// Callers arrive here after a failed dynamic_cast, which yields nullptr both for an object of
// another class and for a null Other.
[[noreturn]] void CannotCompare(std::string_view Required, const TObject* Other) {
  throw ECompareException(std::string(Required) + " cannot be compared with " +
                          ClassNameText(Other));
}

// Only the 26 ASCII letters change; bytes from 0x80 up, such as the parts of a UTF-8 sequence,
// pass through as they are.
inline unsigned char FoldAscii(unsigned char b) {
  return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b;
}

// Rounds to the nearest integer, ties to even, whatever the FPU's mode.
double RoundHalfEven(double x) {
  const double r = std::floor(x);
  const double diff = x - r;
  if (diff > 0.5) return r + 1;
  if (diff < 0.5) return r;
  // An exact half goes to the even neighbour: 6.5 has floor 6 and gives 6, 7.5 has floor 7 and
  // gives 8.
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
  // Two integers are compared as int64_t, because a double cannot tell 2^53 from 2^53 + 1. If
  // either side has no integer form, both are compared as doubles.
  if (AsInteger(a) && other->AsInteger(b)) return a > b ? 1 : a < b ? -1 : 0;
  const double x = AsDouble();
  const double y = other->AsDouble();
  const bool x_nan = std::isnan(x), y_nan = std::isnan(y);
  // NaN needs a place in the order, since each plain comparison with it is false and it would seem
  // equal to every number. Here two NaNs are equal and a NaN is above anything else.
  if (x_nan || y_nan) return x_nan == y_nan ? 0 : x_nan ? 1 : -1;
  return x > y ? 1 : x < y ? -1 : 0;
}

// Scales the magnitude by tens until it fills the positive int32_t range, so that fractions count
// in the hash: 1.5 becomes 1500000000. The sign and the power of ten are lost, so -1.5 and 15 give
// that number too; such collisions only lengthen a chain, as equality is decided by CompareTo.
int32_t tDouble::Hash(double Value) {
  if (std::isnan(Value)) return 2;
  if (std::isinf(Value)) return Value > 0 ? 1 : -1;
  double x = std::fabs(Value);
  // Zero must leave before the scaling loop, which would never end for it. Both 0.0 and -0.0 come
  // out here with the same hash.
  if (x == 0) return 0;
  while (x * 10 < 2147483647.0) x *= 10;
  while (x > 2147483647.0) x /= 10;
  const auto rounded = static_cast<int64_t>(RoundHalfEven(x));
  return static_cast<int32_t>(static_cast<uint32_t>(rounded));
}

// The hash walks the bytes eight at a time: h * 31^8 plus the eight bytes'
// own Horner sum, which pairs of bytes, then pairs of pairs, give in the
// lanes of one 64-bit word. The result is that of h = h * 31 + b byte by
// byte.
namespace {

// The word loads below take the first byte as the lowest.
static_assert(std::endian::native == std::endian::little);

// Unsigned on purpose: 31^8 no longer fits 32 bits, and unsigned arithmetic wraps in a defined
// way, just as the byte-by-byte hash does.
constexpr uint32_t kP2 = 31u * 31u;
constexpr uint32_t kP4 = kP2 * kP2;
constexpr uint32_t kP8 = kP4 * kP4;
constexpr uint64_t kEveryByte = 0x0101010101010101u;

// Eight bytes (the first in the low bits) with a-z taken as A-Z.
inline uint64_t FoldAscii8(uint64_t X) {
  // Clearing the top bit of each byte leaves room for the additions below: 0x7F + 0x1F is 0x9E, so
  // no byte carries into its neighbour.
  const uint64_t low7 = X & (0x7F * kEveryByte);
  const uint64_t from_a = low7 + (0x80 - 'a') * kEveryByte;      // top bit: at least 'a'
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kEveryByte;  // top bit: above 'z'
  // ~X drops bytes from 0x80 up, whose low seven bits may look like a letter. For 'k' (0x6B),
  // from_a is 0x8A and past_z is 0x70, so the mark 0x80 stays; shifted to 0x20 it turns the byte
  // into 0x4B, 'K'.
  const uint64_t lower = from_a & ~past_z & ~X & (0x80 * kEveryByte);
  return X ^ (lower >> 2);  // 0x80 >> 2 is the case bit
}

// b0 * 31^7 + b1 * 31^6 + ... + b7 (wrapping at 32 bits) of the eight bytes
// of X, b0 in the low bits.
inline uint32_t HornerSum8(uint64_t X) {
  constexpr uint64_t kBytes = 0x00FF00FF00FF00FFu;
  constexpr uint64_t kHalves = 0x0000FFFF0000FFFFu;
  // Each 16-bit lane receives b0 * 31 + b1 of its two bytes. The largest value is 255 * 32 = 8160,
  // so lanes never spill into each other.
  const uint64_t pairs = (X & kBytes) * 31 + ((X >> 8) & kBytes);              // below 2^13 each
  // The same step on pairs: first pair * 961 + second pair, at most 8160 * 962 = 7849920, which
  // fits its 32-bit lane.
  const uint64_t quads = (pairs & kHalves) * kP2 + ((pairs >> 16) & kHalves);  // below 2^23 each
  // The low half holds the earlier four bytes, so it is the one moved up by 31^4.
  return static_cast<uint32_t>(quads) * kP4 + static_cast<uint32_t>(quads >> 32);
}

// 31^0 .. 31^16, wrapping at 32 bits.
constexpr auto kPowers = [] {
  // Seventeen entries, because the index runs up to 16 for a full block; a remainder uses 1 to 15.
  std::array<uint32_t, 17> p{};
  p[0] = 1;
  for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 31u;
  return p;
}();

#if defined(__SSE2__)
// Sixteen bytes with a-z taken as A-Z.
inline __m128i FoldAscii16(__m128i V) {
  // The comparisons are signed, so bytes from 0x80 up count as negative and fail the first test;
  // they are never taken for letters.
  const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(V, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(V, _mm_set1_epi8('z' + 1)));
  return _mm_sub_epi8(V, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

// The four sums b0 * 31^3 + b1 * 31^2 + b2 * 31 + b3 of each four of
// sixteen bytes, by 16-bit multiply-adds over pairs of bytes, then pairs of
// pairs.
inline __m128i QuadSums(__m128i V) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i by_31 = _mm_set1_epi32(0x0001001F);  // (31, 1) in each pair of lanes
  // Packing saturates at 32767, but a pair sum is at most 8160, so no value is altered. Low half
  // before high half keeps the pairs in string order.
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(V, zero), by_31),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(V, zero), by_31));
  return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010000 | kP2));  // (961, 1)
}

// Each 32-bit lane of A times M (wrapping).
inline __m128i TimesEachLane(__m128i A, uint32_t M) {
  const __m128i m = _mm_set1_epi32(static_cast<int>(M));
  // SSE2 multiplies only the even 32-bit lanes, giving 64-bit products. The odd lanes are shifted
  // down and multiplied separately, then the low halves of both results are interleaved back into
  // the order 0, 1, 2, 3.
  const __m128i even = _mm_mul_epu32(A, m);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(A, 32), m);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The hash of N >= 16 bytes: the quad sums of every sixteen bytes are
// gathered lane by lane (each lane times 31^16 per block that follows), and
// combined with 31^12, 31^8, 31^4 and 1 at the end.
template <bool IgnoreCase>
[[gnu::noinline]] uint32_t StringHash16(const char* P, size_t N) {
  auto block = [](const char* At) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
    return IgnoreCase ? FoldAscii16(v) : v;
  };
  // Start of the last full sixteen bytes. This is why N must be at least 16: with less, the load
  // at this address would begin before the string.
  const char* const last = P + N - 16;
  __m128i sums = QuadSums(block(P));
  for (P += 16; P <= last; P += 16)
    sums = _mm_add_epi32(TimesEachLane(sums, kPowers[16]), QuadSums(block(P)));
  // For N = 20 one block is summed and rest is 4. The load at last covers bytes 4 to 19, the mask
  // clears the twelve already summed, and the sums move up by 31^4 instead of 31^16 because just
  // four bytes follow.
  if (const auto rest = static_cast<size_t>(last + 16 - P); rest != 0) {
    // The last sixteen bytes with those already summed cleared: zero bytes
    // add nothing to the sums.
    static constexpr uint8_t kKeep[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Starting rest bytes into the table gives 16 - rest zero bytes followed by rest bytes of
    // 0xFF.
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + rest));
    sums = _mm_add_epi32(TimesEachLane(sums, kPowers[rest]),
                         QuadSums(_mm_and_si128(block(last), keep)));
  }
  alignas(16) uint32_t q[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(q), sums);
  // Lane 0 holds the earliest four bytes of each block and therefore takes the highest power.
  return q[0] * kPowers[12] + q[1] * kPowers[8] + q[2] * kPowers[4] + q[3];
}
#endif

// The hash of any N bytes (below 16 the bytes a word at a time).
template <bool IgnoreCase>
[[gnu::noinline]] uint32_t StringHash(const char* P, size_t N) {
  uint32_t h = 0;
  auto word = [](const char* At) {
    uint64_t x;
    std::memcpy(&x, At, sizeof x);
    return IgnoreCase ? FoldAscii8(x) : x;
  };
  // Under eight bytes no whole word can be loaded without leaving the string, so the plain loop
  // runs; an empty string hashes to 0.
  if (N < 8) {
    for (size_t k = 0; k < N; ++k) {
      const auto b = static_cast<unsigned char>(P[k]);
      h = h * 31u + (IgnoreCase ? FoldAscii(b) : b);
    }
    return h;
  }
  const char* const last = P + N - 8;
  for (; P <= last; P += 8) h = h * kP8 + HornerSum8(word(P));
  if (const auto rest = static_cast<size_t>(last + 8 - P); rest != 0) {
    // As above, eight bytes at a time.
    const uint64_t tail = word(last) & (~uint64_t{0} << (8 * (8 - rest)));
    h = h * kPowers[rest] + HornerSum8(tail);
  }
  return h;
}

template <bool IgnoreCase>
inline uint32_t HashOf(std::string_view Value) {
#if defined(__SSE2__)
  // The choice of route affects speed only. Both functions yield the same value for the same
  // bytes, which matters because stored keys and lookups must land in the same bucket.
  if (Value.size() >= 16) return StringHash16<IgnoreCase>(Value.data(), Value.size());
#endif
  return StringHash<IgnoreCase>(Value.data(), Value.size());
}

// A == B, with a-z taken as A-Z when IgnoreCase.
template <bool IgnoreCase>
inline bool SameBytes(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  const size_t n = A.size();
#if defined(__SSE2__)
  if (n >= 16) {
    // Sixteen bytes at a time, the last sixteen overlapping those before.
    auto differ = [&](size_t At) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A.data() + At));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B.data() + At));
      if (IgnoreCase) {
        a = FoldAscii16(a);
        b = FoldAscii16(b);
      }
      return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) != 0xFFFF;
    };
    // The bound is strict so that the final sixteen bytes are left to the return below. With n =
    // 40 the loop checks 0 to 31 and the return checks 24 to 39; with n = 16 the loop does not
    // run.
    for (size_t k = 0; k + 16 < n; k += 16)
      if (differ(k)) return false;
    return !differ(n - 16);
  }
#endif
  // The test for n == 0 comes first because an empty view may have a null data pointer, which
  // memcmp must not be given even for zero bytes.
  if (!IgnoreCase) return n == 0 || std::memcmp(A.data(), B.data(), n) == 0;
  if (n < 8) {
    for (size_t k = 0; k < n; ++k)
      if (FoldAscii(static_cast<unsigned char>(A[k])) !=
          FoldAscii(static_cast<unsigned char>(B[k])))
        return false;
    return true;
  }
  auto same = [&](size_t At) {
    uint64_t a, b;
    std::memcpy(&a, A.data() + At, sizeof a);
    std::memcpy(&b, B.data() + At, sizeof b);
    // Identical words are accepted at once; folding is done only when they differ.
    return a == b || FoldAscii8(a) == FoldAscii8(b);
  };
  // Words from the start, then the last word (which may overlap the one
  // before).
  for (size_t k = 0; k + 8 < n; k += 8)
    if (!same(k)) return false;
  return same(n - 8);
}

}  // namespace

// Must agree with Equal for the same IgnoreCase: strings that are equal have to hash alike, or a
// stored key would be searched for in the wrong bucket.
int32_t tString::Hash(std::string_view Value, bool IgnoreCase) {
  return static_cast<int32_t>(IgnoreCase ? HashOf<true>(Value) : HashOf<false>(Value));
}

bool tString::Equal(std::string_view A, std::string_view B, bool IgnoreCase) {
  return IgnoreCase ? SameBytes<true>(A, B) : SameBytes<false>(A, B);
}

// Orders by unsigned bytes, and a string that is a prefix of the other comes first ("ab" before
// "abc"). Ignoring case folds to capitals, which moves letters relative to the signs between 'Z'
// and 'a': "a" is after "_" with case, but before it without.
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

// The receiver decides how case is treated: this one compares exactly even when Other is a
// tStringNoCase.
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

// Equality for keys and also for values in ContainsValue. The same object, or two nulls, are equal
// at once; otherwise both must have exactly the same class, so a tString never equals a
// tStringNoCase and CompareTo is not called on a foreign class. Objects that are not tComparable
// match by identity alone.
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
  // An entry with a null key sorts before all entries with a key, and two null keys are equal.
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
  // Buckets must hold exactly BucketCount slots, since the iterators index it up to that count.
  Buckets.assign(static_cast<size_t>(BucketCount), nullptr);
  ComputeThreshold();
}

tHashTable::~tHashTable() {
  // Entries go, and keys too when the table owns them; the values stay alive and remain the
  // caller's concern.
  ClearFree(false);
}

// Both results derive from BucketCount, so this must run after each change of it and before any
// entry is placed. For example, 10 buckets at a load factor of 0.75 give 7.5, rounded to a
// threshold of 8.
void tHashTable::ComputeThreshold() {
  Threshold = static_cast<int32_t>(RoundHalfEven(BucketCount * LoadFactor));
  BucketDivisor = TFastModulo(static_cast<uint32_t>(BucketCount));
}

void tHashTable::FreeKey(tComparable* Key) const {
  if (OwnsKeys) DisposeObject(Key);
}

tHashEntry* tHashTable::FindKey(const tComparable* Key) const {
  // A null key is allowed and counts as hash 0.
  const int32_t hash = Key != nullptr ? Key->HashCode() : 0;
  for (tHashEntry* e = Buckets[BucketOf(hash)]; e != nullptr; e = e->Next)
    if (KeysEqual(e->Key, Key)) return e;
  return nullptr;
}

void tHashTable::Rehash() {
  // Doubling plus one takes 10 buckets to 21, then 43. The multiplication is unsigned to keep
  // overflow defined.
  const int32_t new_count = static_cast<int32_t>(2u * static_cast<uint32_t>(BucketCount) + 1u);
  // The new array is allocated before any member changes, so a failed allocation leaves the
  // buckets and their entries as they were.
  std::vector<tHashEntry*> old(static_cast<size_t>(new_count), nullptr);
  old.swap(Buckets);
  BucketCount = new_count;
  ++ModCount;
  ComputeThreshold();
  for (tHashEntry* head : old) {
    for (tHashEntry* e = head; e != nullptr;) {
      // The successor is saved first, because relinking the entry overwrites Next. Entries are
      // moved, not copied, and each is pushed to the front of its new chain, so the walking order
      // can change.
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

// Takes over Key in all the outcomes below: it is stored, or given to FreeKey when an equal key is
// present or the insertion throws. Callers must not free it themselves. Returns true for a new
// entry and false for a replaced value.
bool tHashTable::Put(tComparable* Key, TObject* Value, bool FreeOld) {
  if (tHashEntry* e = FindKey(Key)) {
    TObject* old = e->Value;
    // Replacing a value leaves ModCount alone, so running iterators remain valid. The stored key
    // object is kept and the one passed in is dropped, unless they are the same object.
    e->Value = Value;
    if (Key != e->Key) FreeKey(Key);
    // A replaced value is released when retained and deleted otherwise.
    if (FreeOld && old != nullptr && old != Value) old->Dispose();
    return false;
  }
  tHashEntry* entry;
  try {
    ++ModCount;
    // The test uses the count before this insertion: with a threshold of 8, the table grows when a
    // tenth entry is added to nine.
    if (Count > Threshold) Rehash();
    entry = Factory->CreateEntry(Key, Value);
  } catch (...) {
    FreeKey(Key);
    throw;
  }
  // The bucket is looked up only now, since Rehash may have replaced the array and changed the
  // place of the hash.
  tHashEntry*& bucket = Buckets[BucketOf(entry->HashCode())];
  entry->Next = bucket;
  bucket = entry;
  ++Count;
  return true;
}

// Key is used up like in Put, found or not. Without FreeValue the value is handed back to the
// caller, and nullptr may mean either an absent key or a stored null.
TObject* tHashTable::Remove(tComparable* Key, bool FreeValue) {
  const int32_t hash = Key != nullptr ? Key->HashCode() : 0;
  // Points at the link that leads to the entry, so the first entry of a chain and a later one are
  // unlinked by the same assignment.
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
  // The iterator passes the stored key object itself; the test keeps that object from being freed
  // twice.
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
    // The bucket is emptied before its chain is freed, so it never points at a deleted entry.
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
  // Counts as a change even if the table was empty, so iterators made earlier become invalid. The
  // number of buckets is not reduced.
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

// Needs a non-null Current. Goes down the chain first, then to the next filled bucket; at the end
// Current becomes nullptr.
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
  // Checked before rewinding, so a stale iterator cannot be revived by First; a new one has to be
  // created.
  CheckValid();
  DoFirst();
}

void tHashTableIterator::Next() {
  CheckValid();
  // Remove has already moved to the following entry, so this step just makes it visible. Advancing
  // here would skip an entry.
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
  // Must happen before the removal, which deletes the former entry together with its Next link.
  Advance();
  Table->Remove(former->Key, false);
  Removed = true;
  // Accepts the change this iterator made itself; other iterators over the table stay invalid.
  // Position is left alone, because the following entry takes over the removed one's number.
  Stamp = Table->ModCount;
}

bool tHashTableIterator::HasNext() {
  CheckValid();
  // After a removal the next entry is already waiting at Position, so the limit is one higher.
  // Removing the first of three leaves Position 0 and Count 2, giving true; removing the last
  // leaves 2 and 2, giving false.
  return Position < Table->Count - 1 || (Removed && Position < Table->Count);
}

tComparable* tHashTableIterator::GetKey() {
  CheckValid();
  // Between Remove and the following Next there is no current entry, although Current already
  // points at the next one.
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
  // The old value is simply overwritten, not freed, and ModCount stays the same, so no iterator is
  // invalidated.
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
  // The key class must match the iterator exactly or by derivation. A stored null key also fails
  // the cast and is reported as "nil".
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
  // Serves both kinds of string key, as a tStringNoCase is a tString as well; the text comes back
  // in the case it was stored with.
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
  // A stack object is enough because the lookup only reads the key and never keeps it.
  const tInteger key(Key);
  return Table->ContainsKey(&key);
}
TObject* tIntegerHash::Get(int32_t Key) {
  const tInteger key(Key);
  return Table->Get(&key);
}
bool tIntegerHash::Put(int32_t Key, TObject* Value) {
  // This front end has no FreeOld, so a replaced value is always left alive.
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

// The class chosen here fixes how the key hashes and compares. FindIn expects the same class for
// the same setting, so the two must be changed together.
tString* _StringObjectFactory::CreateKey(std::string_view Key) const {
  if (CaseSensitive) return new tString(Key);
  return new tStringNoCase(Key);
}

tStringHash::tStringHash(bool CaseSensitive, int32_t InitialSize)
    : tHashFrontEnd(InitialSize), KeyFactory(CaseSensitive) {}

template <bool IgnoreCase>
tHashEntry* tStringHash::FindIn(std::string_view Key) const {
  using TKey = std::conditional_t<IgnoreCase, tStringNoCase, tString>;
  const auto hash = static_cast<int32_t>(HashOf<IgnoreCase>(Key));
  // A key of the right class whose hash differs is passed over without
  // reading its bytes.
  return Table->FindEntry(hash, [&](const tComparable* k) {
    // The exact class is checked first, which makes the static_cast below valid.
    if (k == nullptr || typeid(*k) != typeid(TKey)) return false;
    const auto* key = static_cast<const tString*>(k);
    // The qualified name calls tString's HashCode directly, without virtual dispatch. Equal hashes
    // do not prove equal keys, so the bytes are still compared.
    return key->tString::HashCode() == hash && SameBytes<IgnoreCase>(key->Value, Key);
  });
}

tHashEntry* tStringHash::Find(std::string_view Key) const {
  return KeyFactory.CaseSensitive ? FindIn<false>(Key) : FindIn<true>(Key);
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
