/*
 * Checks the hash keys, the table that stores them, the typed front ends over it and the iterators
 * that walk it. The exact hash codes come first, since bucket positions, growth steps and
 * iteration order in the later tests all follow from them. Values are mostly numbers dressed up as
 * object pointers; where freeing matters, counting keys and values show how often a destructor
 * ran. Iterators share the table's modification count: a new key, a removal or a clear from
 * outside makes them stale, while replacing a value does not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/HashTable.h"
#include "core/TypesUnit.h"

using namespace core;

namespace {

// A value that counts its destructions.
class TCountedValue : public TObject {
 public:
  // The counter is borrowed and must outlive the value; tests declare it before the table for that
  // reason.
  explicit TCountedValue(int* destroyed) : destroyed_(destroyed) {}
  ~TCountedValue() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

class TRetainedValue : public TRetainable {
 public:
  explicit TRetainedValue(int* destroyed) : destroyed_(destroyed) {}

 protected:
  ~TRetainedValue() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A string key that counts its destructions, to prove each key object is
// freed exactly once.
class TCountedKey : public tString {
 public:
  TCountedKey(std::string_view v, int* destroyed) : tString(v), destroyed_(destroyed) {}
  ~TCountedKey() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Starts with First, so an iterator that has already moved can be passed in. It is left at the
// end.
template <class TIterator>
std::vector<int32_t> IntKeysInOrder(TIterator& it) {
  std::vector<int32_t> keys;
  for (it.First(); it.HasCurrent(); it.Next()) {
    int32_t k = 0;
    it.GetKey(k);
    keys.push_back(k);
  }
  return keys;
}

// Makes a recognisable value without an object behind it. It may be stored and compared as a
// pointer, but a table must not be asked to free it.
TObject* Tag(uintptr_t n) {
  return UIntToObj(n);
}

// The reference parameters let callers pass temporaries, whose address could not be taken
// directly; they live until the comparison is done.
template <class A, class B>
int32_t Cmp(const A& a, const B& b) {
  return a.CompareTo(&b);
}

}  // namespace

TEST(HashTableKeys, HashCodes) {
  struct Case {
    const char* what;
    int32_t hash;
    int32_t expected;
  };
  // A tInteger of 0 or more hashes to its value plus 1, a negative one to itself, so the largest
  // and the smallest share a hash. The 64-bit keys use the remainder by 2147483647 plus 1:
  // 2147483652 leaves 5 and gives 6. Doubles are scaled by powers of ten to fit an int32: 1.5
  // gives 1500000000, but 3 stops at 300000000 because ten times that would not fit.
  const Case cases[] = {
      {"tInteger 0", tInteger(0).HashCode(), 1},
      {"tInteger -1", tInteger(-1).HashCode(), -1},
      {"tInteger max wraps", tInteger(2147483647).HashCode(), std::numeric_limits<int32_t>::min()},
      {"tInteger min", tInteger(std::numeric_limits<int32_t>::min()).HashCode(),
       std::numeric_limits<int32_t>::min()},
      {"tInt64 5", tInt64(5).HashCode(), 6},
      {"tInt64 5 + 2147483647", tInt64(2147483652LL).HashCode(), 6},
      {"tInt64 -5", tInt64(-5).HashCode(), -4},
      {"tInt64 -2147483652", tInt64(-2147483652LL).HashCode(), -4},
      {"tInt64 min", tInt64(std::numeric_limits<int64_t>::min()).HashCode(),
       static_cast<int32_t>(std::numeric_limits<int64_t>::min() % 2147483647 + 1)},
      {"tNativeInt 2147483652", tNativeInt(2147483652LL).HashCode(), 6},
      {"tString empty", tString("").HashCode(), 0},
      {"tString ab", tString("ab").HashCode(), 97 * 31 + 98},
      {"tString high byte unsigned", tString("\xFF").HashCode(), 255},
      {"tString wraps", tString("hello world").HashCode(), 1794106052},
      {"tStringNoCase folds", tStringNoCase("abc").HashCode(), tString("ABC").HashCode()},
      {"tStringNoCase only ASCII", tStringNoCase("\xE9").HashCode(), 0xE9},
      {"tDouble 1.5", tDouble(1.5).HashCode(), 1500000000},
      {"tDouble 3", tDouble(3).HashCode(), 300000000},
      {"tDouble 1e20", tDouble(1e20).HashCode(), 1000000000},
      {"tDouble tie to even (down)", tDouble(2147483646.5).HashCode(), 2147483646},
      {"tDouble tie to even (up)", tDouble(2147483645.5).HashCode(), 2147483646},
      {"tDouble negative like magnitude", tDouble(-1.5).HashCode(), 1500000000},
      {"tDouble zeros alike", tDouble(-0.0).HashCode(), tDouble(0.0).HashCode()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash, c.expected) << c.what;
}

// The string hash and key equality take the bytes several at a time; at
// every length and alignment they agree with the byte-by-byte definitions.
TEST(HashTableKeys, StringHashAndEqualityAtEveryLength) {
  // Moves a to z up by 32, so 97 becomes 65, and leaves other bytes alone, including those of 0x80
  // and above.
  auto fold = [](unsigned char b) { return b >= 'a' && b <= 'z' ? b - 32 : b; };
  auto reference_hash = [&](std::string_view s, bool ignore_case) {
    // Unsigned, because the sum is meant to wrap and signed overflow is undefined in C++.
    uint32_t h = 0;
    for (unsigned char b : s) h = h * 31u + (ignore_case ? fold(b) : b);
    return static_cast<int32_t>(h);
  };
  // Letters, the bytes around them, and bytes that differ from a letter only
  // in the case bit but are no ASCII letters.
  const std::string alphabet = "azAZ`{@[09_/.\x80\xC1\xE1\xDA\xFA\xFF";
  // A small generator with a fixed start, so a failing length and position come up again on the
  // next run.
  uint32_t state = 7;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  // The largest offset is 15 and the largest length 100, so at most 115 of the 200 bytes are used.
  std::string buffer(200, '\0');
  for (size_t length = 0; length <= 100; ++length) {
    for (int round = 0; round < 20; ++round) {
      const size_t offset = next() % 16;  // any alignment
      for (size_t k = 0; k < length; ++k) buffer[offset + k] = alphabet[next() % alphabet.size()];
      const std::string_view s(buffer.data() + offset, length);
      ASSERT_EQ(tString::Hash(s, false), reference_hash(s, false)) << length;
      ASSERT_EQ(tString::Hash(s, true), reference_hash(s, true)) << length;
      // A copy differing in one byte: by case only, or otherwise.
      std::string other(s);
      ASSERT_TRUE(tString::Equal(s, other, false));
      // An empty string has no byte to change, and the remainder by length below would divide by
      // zero.
      if (length == 0) continue;
      const size_t at = next() % length;
      // The new byte may happen to equal the old one, so the test does not assume a difference:
      // Equal just has to agree with Compare returning 0.
      other[at] = alphabet[next() % alphabet.size()];
      for (bool ignore_case : {false, true}) {
        ASSERT_EQ(tString::Equal(s, other, ignore_case),
                  tString::Compare(s, other, ignore_case) == 0)
            << length << " at " << at << " case " << ignore_case;
      }
      // Without its first byte the string is one shorter, and strings of different length must not
      // be equal.
      ASSERT_FALSE(tString::Equal(s, s.substr(1), true));
    }
  }
}

// Buckets are |hash| modulo the bucket count for every hash and count.
TEST(HashTableGrowth, BucketOfEveryHash) {
  const int32_t hashes[] = {
      0, 1, -1, 2147483647, std::numeric_limits<int32_t>::min(), 123456789, -987654321};
  for (int32_t initial : {1, 2, 3, 10, 21, 180223, 1000003}) {
    const tHashTable table(initial);
    for (int32_t h : hashes) {
      // Widened before the sign is changed, because the smallest int32 has no positive
      // counterpart: it becomes 2147483648, which lands in bucket 8 of 10.
      const int64_t magnitude = h < 0 ? -static_cast<int64_t>(h) : h;
      EXPECT_EQ(table.BucketOf(h), magnitude % initial) << h << " in " << initial;
    }
  }
}

TEST(HashTableKeys, CompareTo) {
  struct Case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  const tString abc("abc");
  // The two entries in the table below point at these stack objects, so an entry's destructor must
  // leave its key alone.
  tInteger k1(1), k2(2);
  // Results are exactly -1, 0 or 1, not a difference: 3 against -3 gives 1. Integers must not pass
  // through double, where 2^53 + 1 rounds to 2^53 and the two would seem equal. NaN gets a fixed
  // place after the numbers so that keys have one total order.
  const Case cases[] = {
      {"equal strings", Cmp(abc, tString("abc")), 0},
      {"first difference decides", Cmp(tString("abd"), abc), 1},
      {"bytes are unsigned", Cmp(tString("\xE9"), abc), 1},
      {"prefix orders first", Cmp(tString("ab"), abc), -1},
      {"NUL is an ordinary byte", Cmp(tString(std::string("ab\0", 3)), abc), -1},
      {"case matters", Cmp(tString("ABC"), abc), -1},
      {"no-case ignores ASCII case", Cmp(tStringNoCase("ABC"), abc), 0},
      {"no-case keeps other bytes", Cmp(tStringNoCase("\xC9"), tString("\xE9")), -1},
      {"integers", Cmp(tInteger(3), tInteger(-3)), 1},
      {"int and double", Cmp(tInteger(2), tDouble(2.0)), 0},
      {"int64 above 2^53 exact", Cmp(tInt64((1LL << 53) + 1), tInt64(1LL << 53)), 1},
      {"native vs int64 exact", Cmp(tNativeInt((1LL << 62) + 1), tInt64(1LL << 62)), 1},
      {"int64 min below max", Cmp(tInt64(INT64_MIN), tInt64(INT64_MAX)), -1},
      {"NaN equals NaN", Cmp(tDouble(NAN), tDouble(NAN)), 0},
      {"NaN after numbers", Cmp(tDouble(NAN), tDouble(1e300)), 1},
      {"numbers before NaN", Cmp(tDouble(1), tDouble(NAN)), -1},
      {"entries compare their keys", Cmp(tHashEntry(&k1, nullptr), tHashEntry(&k2, nullptr)), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(HashTableKeys, CompareWithWrongClassRaises) {
  const tInteger i(1);
  const tString s("a");
  const tHashEntry e(nullptr, nullptr);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // The message names the comparing family, so tStringNoCase reports tString and tInteger reports
  // tNumeric, while the other side appears under its own class. The entry has a nil key, so its
  // class check must come before the key is touched.
  const Case cases[] = {
      {[&] { s.CompareTo(&i); }, "tString cannot be compared with tInteger"},
      {[&] { tStringNoCase("a").CompareTo(&i); }, "tString cannot be compared with tInteger"},
      {[&] { i.CompareTo(&s); }, "tNumeric cannot be compared with tString"},
      {[&] { i.CompareTo(nullptr); }, "tNumeric cannot be compared with nil"},
      {[&] { e.CompareTo(&s); }, "tHashEntry cannot be compared with tString"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached when the call raises nothing. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const ECompareException& ex) {
      EXPECT_EQ(ex.Message(), c.message);
    }
  }
}

TEST(HashTableKeys, EqualityNeedsTheSameClass) {
  const tString a("abc");
  const tStringNoCase b("abc");
  const tInteger one(1);
  const tInt64 one64(1);
  TObject plain;
  EXPECT_TRUE(KeysEqual(nullptr, nullptr));
  // A plain TObject equals just itself; two separate ones differ, as the last check shows.
  EXPECT_TRUE(KeysEqual(&plain, &plain));
  EXPECT_FALSE(KeysEqual(&a, nullptr));
  const tString a2("abc");
  EXPECT_TRUE(KeysEqual(&a, &a2));
  // Stricter than CompareTo, which gives 0 for the same text in both string classes: equality as a
  // key also needs the same class.
  EXPECT_FALSE(KeysEqual(&a, &b));
  EXPECT_FALSE(KeysEqual(&one, &one64));
  TObject other;
  EXPECT_FALSE(KeysEqual(&plain, &other));
}

// Integer keys beyond 2^53 that share a bucket must stay distinct: compared
// as doubles they would be equal and one Put would overwrite the other.
TEST(HashTableFrontEnds, LargeIntegerKeysInOneBucketStayDistinct) {
  const int64_t a = int64_t{1} << 62;
  // 2^62 leaves 1 when divided by 2147483647, so a hashes to 2 and b to 12, both bucket 2 of 10.
  // Doubles of this size lie 1024 apart near b, so the 10 is lost in the conversion.
  const int64_t b = a + 10;  // hash + 10: the same of 10 buckets, equal as doubles
  ASSERT_EQ(static_cast<double>(a), static_cast<double>(b));
  {
    tInt64Hash hash;
    ASSERT_EQ(hash.GetTable()->BucketOf(tInt64(a).HashCode()),
              hash.GetTable()->BucketOf(tInt64(b).HashCode()));
    EXPECT_TRUE(hash.Put(a, Tag(1)));
    EXPECT_TRUE(hash.Put(b, Tag(2)));
    EXPECT_EQ(hash.GetCount(), 2);
    EXPECT_EQ(hash.Get(a), Tag(1));
    EXPECT_EQ(hash.Get(b), Tag(2));
    // Taking one key out of the shared bucket must not lose the other.
    EXPECT_EQ(hash.Remove(a, false), Tag(1));
    EXPECT_EQ(hash.Get(b), Tag(2));
  }
  {
    tNativeIntHash hash;
    EXPECT_TRUE(hash.Put(a, Tag(1)));
    EXPECT_TRUE(hash.Put(b, Tag(2)));
    EXPECT_EQ(hash.Get(a), Tag(1));
    EXPECT_EQ(hash.Get(b), Tag(2));
  }
  {
    tInt64Hash hash;  // keys whose hashes are equal
    EXPECT_TRUE(hash.Put(5, Tag(1)));
    // 2147483652 is 2147483647 + 5, so both keys hash to 6. They share a bucket at any table size,
    // and only the full key tells them apart.
    EXPECT_TRUE(hash.Put(2147483652LL, Tag(2)));
    EXPECT_EQ(hash.GetCount(), 2);
    EXPECT_EQ(hash.Get(5), Tag(1));
    EXPECT_EQ(hash.Get(2147483652LL), Tag(2));
  }
}

TEST(HashTableFrontEnds, ExtremeIntegerKeys) {
  tIntegerHash hash;
  const int32_t keys[] = {0, -1, 2147483647, std::numeric_limits<int32_t>::min(), 1};
  // Setting the lowest bit keeps key 0 from getting a nil value, which Get would make look like a
  // missing key. The largest and smallest keys share a hash and must still both be found.
  for (int32_t k : keys) EXPECT_TRUE(hash.Put(k, Tag(static_cast<uint32_t>(k) | 1u)));
  for (int32_t k : keys) EXPECT_EQ(hash.Get(k), Tag(static_cast<uint32_t>(k) | 1u)) << k;
  EXPECT_FALSE(hash.ContainsKey(2));
  EXPECT_EQ(hash.GetCount(), 5);
}

TEST(HashTableGrowth, BucketCountsAndThresholds) {
  struct Step {
    int insertion;  // the insertion that grows the table
    int32_t buckets;
    int32_t threshold;
  };
  // Buckets grow from n to 2n + 1, and the threshold is three quarters of them, rounded: 21 gives
  // 15.75, so 16. Growth comes with the insertion that finds more entries than the threshold: with
  // threshold 8 the 10th finds 9, with 16 the 18th finds 17.
  const Step steps[] = {{10, 21, 16}, {18, 43, 32}, {34, 87, 65}, {67, 175, 131}, {133, 351, 263}};
  tIntegerHash hash;
  EXPECT_EQ(hash.GetTable()->GetBucketCount(), 10);
  EXPECT_EQ(hash.GetTable()->GetThreshold(), 8);
  int32_t buckets = 10;
  int next = 0;
  for (int i = 1; i <= 140; ++i) {
    hash.Put(i * 7, Tag(1));
    // The check on next comes first, so the table of steps is not read past its fifth row.
    if (next < 5 && i == steps[next].insertion) {
      EXPECT_EQ(hash.GetTable()->GetBucketCount(), steps[next].buckets) << "insertion " << i;
      EXPECT_EQ(hash.GetTable()->GetThreshold(), steps[next].threshold) << "insertion " << i;
      buckets = steps[next].buckets;
      ++next;
    } else {
      EXPECT_EQ(hash.GetTable()->GetBucketCount(), buckets) << "insertion " << i;
    }
  }
  // Growth moves entries to new buckets, so the early keys are looked up again after all five
  // steps.
  for (int i = 1; i <= 140; ++i) EXPECT_TRUE(hash.ContainsKey(i * 7));
  EXPECT_EQ(hash.GetCount(), 140);
}

TEST(HashTableGrowth, TableWithoutBucketsStillWorks) {
  tStringHash hash(true, 0);
  // A requested count of 0 becomes 1, since a remainder by zero buckets is impossible.
  EXPECT_EQ(hash.GetTable()->GetBucketCount(), 1);
  for (int i = 0; i < 20; ++i) hash.Put(std::to_string(i), Tag(i + 1));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(hash.Get(std::to_string(i)), Tag(i + 1));
}

// Keys 0 and 210 (hashes 1 and 211) share bucket 1 with 10 and with 21
// buckets: newest first before growth, reversed after it.
TEST(HashTableIteration, BucketOrderAndReversalOnGrowth) {
  tIntegerHash hash;
  hash.Put(0, Tag(1));
  hash.Put(210, Tag(2));
  hash.Put(5, Tag(3));   // bucket 6
  hash.Put(-3, Tag(4));  // hash -3: bucket 3
  auto it = hash.GetIterator();
  // Bucket 1 gives 210 before 0, as the newer entry sits in front; then come bucket 3 with -3 and
  // bucket 6 with 5.
  EXPECT_EQ(IntKeysInOrder(*it), (std::vector<int32_t>{210, 0, -3, 5}));

  for (int32_t k : {100, 101, 102, 103, 106, 107}) hash.Put(k, Tag(5));  // the 10th grows
  ASSERT_EQ(hash.GetTable()->GetBucketCount(), 21);
  // The keys added since then made the first iterator stale, so the new order needs another one.
  auto after = hash.GetIterator();
  // Buckets 1 (0 and 210, now reversed), 2, 3 (107 arrived after the growth), 6, 17-20.
  EXPECT_EQ(IntKeysInOrder(*after),
            (std::vector<int32_t>{0, 210, 106, 107, -3, 5, 100, 101, 102, 103}));
}

TEST(HashTableFrontEnds, StringKeysAndCase) {
  tStringHash no_case(false, 10);
  EXPECT_TRUE(no_case.Put("abc", Tag(1)));
  EXPECT_EQ(no_case.Get("ABC"), Tag(1));
  EXPECT_TRUE(no_case.ContainsKey("aBc"));
  // Put returns false when the key was already there; the value is replaced all the same.
  EXPECT_FALSE(no_case.Put("ABC", Tag(2)));
  EXPECT_EQ(no_case.GetCount(), 1);
  EXPECT_EQ(no_case.Get("abc"), Tag(2));
  auto it = no_case.GetIterator();
  std::string key;
  it->GetKey(key);
  EXPECT_EQ(key, "abc");                          // the entry keeps its first key object
  EXPECT_FALSE(no_case.ContainsKey("\xC3\x89"));  // only ASCII folds

  tStringHash with_case(true, 10);
  EXPECT_TRUE(with_case.Put("abc", Tag(1)));
  EXPECT_TRUE(with_case.Put("ABC", Tag(2)));
  EXPECT_EQ(with_case.GetCount(), 2);
  EXPECT_EQ(with_case.Get("abc"), Tag(1));
  EXPECT_EQ(with_case.Get("ABC"), Tag(2));
  EXPECT_EQ(with_case.Get("Abc"), nullptr);

  // Zero bytes are part of the key.
  const std::string a("a\0b", 3), b("a\0c", 3);
  EXPECT_TRUE(with_case.Put(a, Tag(3)));
  EXPECT_TRUE(with_case.Put(b, Tag(4)));
  EXPECT_EQ(with_case.Get(a), Tag(3));
  EXPECT_EQ(with_case.Get(b), Tag(4));
  // The part before the zero byte is a different key, so a comparison that stopped there would
  // wrongly find an entry.
  EXPECT_EQ(with_case.Get("a"), nullptr);
}

TEST(HashTableFrontEnds, PutKeepsOrInvalidatesIterators) {
  tStringHash hash(true, 10);
  hash.Put("a", Tag(1));
  auto it = hash.GetIterator();
  // Remembered so that the check below can show a replaced value is no structural change.
  const int32_t mod = hash.GetTable()->GetModCount();
  EXPECT_FALSE(hash.Put("a", Tag(2)));
  EXPECT_EQ(hash.GetCount(), 1);
  EXPECT_EQ(hash.GetTable()->GetModCount(), mod);
  EXPECT_TRUE(it->IsValid());
  // The iterator reads the value from the entry at the time of the call, so it sees the
  // replacement.
  EXPECT_EQ(it->GetValue(), Tag(2));
  EXPECT_EQ(hash.Remove("missing", false), nullptr);
  EXPECT_TRUE(it->IsValid());
  EXPECT_TRUE(hash.Put("b", Tag(3)));
  EXPECT_FALSE(it->IsValid());
}

TEST(HashTableFrontEnds, RemoveAndFreeing) {
  int destroyed = 0;
  tIntegerHash hash;
  hash.Put(1, new TCountedValue(&destroyed));
  hash.Put(2, Tag(2));
  EXPECT_EQ(hash.Remove(3, false), nullptr);
  EXPECT_EQ(hash.GetCount(), 2);
  // A value that was freed cannot be returned, so nil comes back just as for a missing key. The
  // count tells the two cases apart.
  EXPECT_EQ(hash.Remove(1, true), nullptr);  // removed and freed
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(hash.GetCount(), 1);
  EXPECT_EQ(hash.Remove(2, false), Tag(2));
  EXPECT_EQ(hash.GetCount(), 0);

  // tIntegerHash's Put never frees a replaced value; the others do on request.
  auto* kept = new TCountedValue(&destroyed);
  hash.Put(5, kept);
  hash.Put(5, Tag(7));
  EXPECT_EQ(destroyed, 1);
  // The table dropped this value without freeing it, so the test still owns it.
  delete kept;
  // The counter starts again for the 64-bit table; the totals below do not include the values
  // freed above.
  destroyed = 0;

  tInt64Hash hash64;
  hash64.Put(1, new TCountedValue(&destroyed));
  EXPECT_FALSE(hash64.Put(1, nullptr, true));  // plain old value: deleted
  EXPECT_EQ(destroyed, 1);
  // A retained old value is released, not destroyed, while others hold it.
  auto retained = MakeRef<TRetainedValue>(&destroyed);
  // The table takes over a reference instead of adding one, so the test adds it beforehand: one
  // for retained, one for the table.
  retained->Retain();  // the table's reference
  hash64.Put(2, retained.get());
  EXPECT_EQ(retained->GetRefCount(), 2);
  hash64.Put(2, nullptr, true);
  EXPECT_EQ(retained->GetRefCount(), 1);
  EXPECT_EQ(destroyed, 1);
  // Storing the same value again never frees it.
  auto* same = new TCountedValue(&destroyed);
  hash64.Put(3, same);
  // Freeing the old value here would leave the table with a pointer to a destroyed object, as old
  // and new are the same.
  hash64.Put(3, same, true);
  EXPECT_EQ(destroyed, 1);
  hash64.Put(4, new TCountedValue(&destroyed));
  // Keys 1 and 2 now hold nil and are passed over, so the counter goes from 1 to 3.
  hash64.ClearFree(true);  // frees 'same' and key 4's value
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(hash64.GetCount(), 0);
}

TEST(HashTableOwnership, EachKeyFreedOnce) {
  int keys_freed = 0;
  {
    tHashTable table;
    auto* first = new TCountedKey("k", &keys_freed);
    EXPECT_TRUE(table.Put(first, Tag(1), false));
    // Put takes over the key object it is given. When an equal key is present, the entry keeps its
    // first key and the new one is freed.
    EXPECT_FALSE(table.Put(new TCountedKey("k", &keys_freed), Tag(2), false));
    EXPECT_EQ(keys_freed, 1);                       // the duplicate key object
    EXPECT_FALSE(table.Put(first, Tag(3), false));  // the entry's own key: kept
    EXPECT_EQ(keys_freed, 1);
    // Remove also takes over its key, even when nothing matches, so the caller must not free it
    // again.
    EXPECT_EQ(table.Remove(new TCountedKey("missing", &keys_freed), false), nullptr);
    EXPECT_EQ(keys_freed, 2);
    EXPECT_EQ(table.Remove(new TCountedKey("k", &keys_freed), false), Tag(3));
    EXPECT_EQ(keys_freed, 4);  // the passed key and the entry's
    table.Put(new TCountedKey("x", &keys_freed), Tag(1), false);
    table.Put(new TCountedKey("y", &keys_freed), Tag(1), false);
    auto it = table.GetIterator();
    // Here the key passed on and the entry's key are one object, which must be freed once: the
    // counter goes from 4 to 5.
    it->Remove();  // removes by the entry's own key
    EXPECT_EQ(keys_freed, 5);
  }
  EXPECT_EQ(keys_freed, 6);  // destruction clears the rest
}

TEST(HashTableOwnership, ContainsValueUsesKeyEquality) {
  tHashTable table;
  TObject plain;
  // A string value, so that a separate object with the same text can match it; plain objects match
  // by identity.
  auto* value = new tString("v");
  table.Put(new tInteger(1), &plain, false);
  table.Put(new tInteger(2), value, false);
  table.Put(new tInteger(3), nullptr, false);
  const tString equal("v");
  const tStringNoCase other_class("v");
  TObject another;
  EXPECT_TRUE(table.ContainsValue(&plain));
  EXPECT_TRUE(table.ContainsValue(&equal));
  EXPECT_TRUE(table.ContainsValue(nullptr));
  EXPECT_FALSE(table.ContainsValue(&other_class));
  EXPECT_FALSE(table.ContainsValue(&another));
  // Clear drops the entries but not the values, so value is still the test's to delete and plain
  // may live on the stack.
  table.Clear();
  delete value;
}

TEST(HashTableOwnership, NaNKeyDoesNotReplaceANumber) {
  tHashTable table(1);  // one bucket: every key meets every other
  EXPECT_TRUE(table.Put(new tDouble(1.0), Tag(1), false));
  // NaN is neither less nor greater than 1.0. A comparison that took this for equality would
  // replace the entry of 1.0 instead of adding one.
  EXPECT_TRUE(table.Put(new tDouble(NAN), Tag(2), false));
  EXPECT_FALSE(table.Put(new tDouble(NAN), Tag(3), false));
  const tDouble one(1.0), nan(NAN), minus_zero(-0.0);
  EXPECT_EQ(table.Get(&one), Tag(1));
  EXPECT_EQ(table.Get(&nan), Tag(3));
  EXPECT_TRUE(table.Put(new tDouble(0.0), Tag(4), false));
  // Both zeros compare equal and hash alike, so the entry stored under 0.0 is found with -0.0.
  EXPECT_EQ(table.Get(&minus_zero), Tag(4));
}

namespace {
class TTaggedEntry : public tHashEntry {
 public:
  using tHashEntry::tHashEntry;
  // The inherited constructors are enough: the class adds no data, just a name of its own.
  QUILL_CLASS_NAME(TTaggedEntry)
};
}  // namespace

TEST(HashTableOwnership, FactoryMakesTheEntries) {
  // The factory is given a function that names the entry class, so the table builds its entries
  // without knowing TTaggedEntry.
  tHashTable table(10, new tHashEntryFactory(&tHashEntryFactory::EntryClassOf<TTaggedEntry>));
  table.Put(new tInteger(1), Tag(1), false);
  auto it = table.GetIterator();
  ASSERT_TRUE(it->HasCurrent());
  // Get leaves the key it is given alone, unlike Put and Remove, so the entry's own key can be
  // passed.
  EXPECT_EQ(table.Get(it->GetKey()), Tag(1));
}

TEST(HashTableIterators, EmptyTable) {
  tStringHash hash(true, 10);
  auto it = hash.GetIterator();
  EXPECT_FALSE(it->HasCurrent());
  EXPECT_FALSE(it->HasNext());
  EXPECT_EQ(it->GetKey(), nullptr);
  EXPECT_EQ(it->GetValue(), nullptr);
  // Without a current entry, Next and Remove do nothing and raise nothing.
  it->Next();
  it->Remove();
  EXPECT_FALSE(it->HasCurrent());
  EXPECT_TRUE(it->IsValid());
  try {
    it->SetValue(Tag(1));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The entry is not valid");
  }
  std::string key;
  // The typed getter has no way to say "no key" through a string, so it raises where the untyped
  // one returns nil.
  EXPECT_THROW(it->GetKey(key), Exception);
}

TEST(HashTableIterators, WalkSetValueAndHasNext) {
  tIntegerHash hash;
  for (int32_t k = 0; k < 5; ++k) hash.Put(k, Tag(k + 1));
  auto it = hash.GetIterator();
  int seen = 0;
  while (it->HasCurrent()) {
    // HasNext looks beyond the current entry, so it is true for the first four of five and false
    // on the last.
    EXPECT_EQ(it->HasNext(), seen < 4);
    int32_t k = -1;
    it->GetKey(k);
    // The new value depends on the key, so the final loop can tell whether each one reached its
    // own entry.
    it->SetValue(Tag(100 + k));
    ++seen;
    it->Next();
  }
  EXPECT_EQ(seen, 5);
  it->Next();  // at the end it stays there
  EXPECT_FALSE(it->HasCurrent());
  EXPECT_TRUE(it->IsValid());  // SetValue changed nothing the iterator depends on
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(hash.Get(k), Tag(100 + k));
}

TEST(HashTableIterators, RemoveEverythingThroughOneIterator) {
  tStringHash hash(false, 10);
  // Thirty keys take the table from 10 buckets through 21 to 43, so the walk crosses empty and
  // shared buckets.
  for (int i = 0; i < 30; ++i) hash.Put("key" + std::to_string(i), Tag(i + 1));
  auto it = hash.GetIterator();
  int removed = 0;
  while (it->HasCurrent()) {
    it->Remove();
    // After a Remove there is no current entry until Next, which then goes to the one that
    // followed. A loop that left out Next would end here.
    EXPECT_FALSE(it->HasCurrent());
    EXPECT_EQ(it->GetKey(), nullptr);
    ++removed;
    it->Next();
  }
  EXPECT_EQ(removed, 30);
  EXPECT_EQ(hash.GetCount(), 0);
  // Removal through the iterator itself keeps it up to date with the table; a removal from outside
  // would make it stale.
  EXPECT_TRUE(it->IsValid());
}

TEST(HashTableIterators, RemoveKeepsTheFollowingEntries) {
  tIntegerHash hash;
  // Eight keys cause no growth, and their hashes 1 to 8 fill one bucket each, so the walk meets
  // them in rising order.
  for (int32_t k = 0; k < 8; ++k) hash.Put(k, Tag(k + 1));
  auto it = hash.GetIterator();
  std::vector<int32_t> kept;
  while (it->HasCurrent()) {
    int32_t k = 0;
    it->GetKey(k);
    if (k % 2 == 0)
      it->Remove();
    else
      kept.push_back(k);
    it->Next();
  }
  EXPECT_EQ(kept, (std::vector<int32_t>{1, 3, 5, 7}));
  EXPECT_EQ(hash.GetCount(), 4);
  auto again = hash.GetIterator();
  // A second walk over the table must give the same keys, which shows the iterator skipped none
  // and removed the right ones.
  EXPECT_EQ(IntKeysInOrder(*again), kept);
}

TEST(HashTableIterators, ChangedTableInvalidates) {
  struct Change {
    const char* name;
    std::function<void(tStringHash&)> apply;
    int32_t count_after;
  };
  // Counts start from the two entries put in below: one more after the new key, one fewer after
  // the removal, none after the clear.
  const Change changes[] = {
      {"put of a new key", [](tStringHash& h) { h.Put("new", Tag(9)); }, 3},
      {"remove", [](tStringHash& h) { h.Remove("a", false); }, 1},
      {"clear", [](tStringHash& h) { h.Clear(); }, 0},
  };
  // IsValid is left out of this list, as it reports a stale iterator instead of raising.
  const std::vector<std::pair<const char*, std::function<void(tStrHashIterator&)>>> calls = {
      {"First", [](tStrHashIterator& i) { i.First(); }},
      {"Next", [](tStrHashIterator& i) { i.Next(); }},
      {"Remove", [](tStrHashIterator& i) { i.Remove(); }},
      {"HasNext", [](tStrHashIterator& i) { i.HasNext(); }},
      {"GetKey", [](tStrHashIterator& i) { i.GetKey(); }},
      {"GetKey(string)",
       [](tStrHashIterator& i) {
         std::string k;
         i.GetKey(k);
       }},
      {"GetValue", [](tStrHashIterator& i) { i.GetValue(); }},
      {"HasCurrent", [](tStrHashIterator& i) { i.HasCurrent(); }},
      {"SetValue", [](tStrHashIterator& i) { i.SetValue(nullptr); }},
  };
  for (const Change& change : changes) {
    for (const auto& [call_name, call] : calls) {
      // Each pair of change and call gets a new table and iterator, 3 times 9 in all, so no case
      // depends on the one before.
      tStringHash hash(true, 10);
      hash.Put("a", Tag(1));
      hash.Put("b", Tag(2));
      auto it = hash.GetIterator();
      change.apply(hash);
      EXPECT_FALSE(it->IsValid()) << change.name;
      try {
        call(*it);
        ADD_FAILURE() << call_name << " after " << change.name;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Iterator no longer valid") << call_name << " after " << change.name;
      }
      // Matters most for Remove and SetValue: the check for staleness has to come before they
      // touch the table.
      EXPECT_EQ(hash.GetCount(), change.count_after) << "the table is left as it is";
    }
  }
}

TEST(HashTableIterators, TypedKeyOfAnotherClass) {
  tHashTable table;
  table.Put(new tInteger(1), Tag(1), false);
  // Built directly on a plain table, where nothing ties the iterator's key type to the keys
  // inside; a front end hands out a matching one.
  tStrHashIterator it(&table);
  std::string key;
  try {
    it.GetKey(key);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Wrong hash type. Got tInteger");
  }
  // There is no widening: a 64-bit iterator refuses a tInteger key although its value would fit.
  tInt64HashIterator it64(&table);
  int64_t k = 0;
  try {
    it64.GetKey(k);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Wrong hash type. Got tInteger");
  }
  // The matching iterator reads the same entry, so the errors above came from the key class and
  // not from the table.
  tIntHashIterator it32(&table);
  int32_t k32 = 0;
  it32.GetKey(k32);
  EXPECT_EQ(k32, 1);

  tNativeIntHash native;
  native.Put(-42, Tag(1));
  auto nit = native.GetIterator();
  intptr_t nk = 0;
  nit->GetKey(nk);
  EXPECT_EQ(nk, -42);
}
