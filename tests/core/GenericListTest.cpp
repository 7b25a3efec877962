/*
 * Drives the object lists, the string-keyed maps and the sliced byte strings through normal and
 * edge cases, and checks which operations free an item. Items either belong to the fixture or a
 * local vector, or write their id into a FreedLog when they die, so the order of frees can be
 * compared with a plain vector. Retained items start with one reference that belongs to the test;
 * a container adds none when it stores them, so a test releases what a container only dropped.
 * Enumerators, the map's built-in cursor and separate iterators are checked apart, because they
 * react differently when the container changes during a walk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/GenericList.h"
#include "tests/core/CollectionProbes.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace core;
using quilltest::FreedLog;
using quilltest::TPlainItem;
using quilltest::TRetainedItem;

using quilltest::MessageOf;

namespace {

using TItemList = TGenericList<TRetainedItem>;
using TPlainList = TGenericList<TPlainItem>;

// Turns the list into comparable numbers, with a nil entry shown as 0. Tests that look for nil
// therefore use ids from 1 up.
std::vector<int> Ids(TGenericList<TPlainItem>& list) {
  std::vector<int> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    TPlainItem* item = list.GetItem(i);
    ids.push_back(item != nullptr ? item->Id : 0);
  }
  return ids;
}

// Plain items 1..n owned by the fixture, freed at its end.
class GenericListFixture : public ::testing::Test {
 protected:
  // The five items get no log, so their destruction at the end of a test records nothing.
  void SetUp() override {
    for (int i = 1; i <= 5; ++i) items.push_back(std::make_unique<TPlainItem>(i, nullptr));
  }
  // Ids count from 1 and the vector from 0. Valid ids are 1 to 5; there is no check.
  TPlainItem* item(int id) { return items[size_t(id - 1)].get(); }

  // Declared before the list, so it is destroyed after it: the items outlive the list that points
  // at them.
  std::vector<std::unique_ptr<TPlainItem>> items;
  Ref<TPlainList> list = MakeRef<TPlainList>();
};

}  // namespace

TEST_F(GenericListFixture, PositionalOperations) {
  // Add returns the index of the new entry, so id 1 lands at 0 and id 3 at 2.
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(list->Add(item(id)), id - 1);
  list->Insert(0, item(4));
  // An index equal to the count is valid for Insert and appends. One more is an error, as the
  // bad-index test below shows.
  list->Insert(list->GetCount(), item(5));
  EXPECT_EQ(Ids(*list), (std::vector<int>{4, 1, 2, 3, 5}));

  list->Exchange(0, 4);
  EXPECT_EQ(Ids(*list), (std::vector<int>{5, 1, 2, 3, 4}));
  // The target index counts after the item has been taken out: 5 leaves index 0, the rest become
  // 1, 2, 3, 4, and 5 goes in at index 3.
  list->Move(0, 3);
  EXPECT_EQ(Ids(*list), (std::vector<int>{1, 2, 3, 5, 4}));
  EXPECT_EQ(list->IndexOf(item(5)), 3);
  // Remove returns the index the item had: in 1, 2, 3, 5, 4 item 2 sits at 1.
  EXPECT_EQ(list->Remove(item(2)), 1);
  EXPECT_EQ(list->Remove(item(2)), -1);  // absent: nothing changes
  // Extract hands back the item itself rather than an index, and nil when it is not in the list.
  EXPECT_EQ(list->Extract(item(3)), item(3));
  EXPECT_EQ(list->Extract(item(3)), nullptr);
  EXPECT_EQ(Ids(*list), (std::vector<int>{1, 5, 4}));
  EXPECT_EQ(list->First(), item(1));
  EXPECT_EQ(list->Last(), item(4));
  EXPECT_EQ(list->GetObject(1), item(5));

  list->SetItem(1, nullptr);
  EXPECT_EQ(list->RemoveAssigned(nullptr), -1);  // even with a nil entry present
  EXPECT_EQ(list->GetCount(), 3);
  // Pack closes the gap that SetItem left: 1, nil, 4 becomes 1, 4 with the order kept.
  list->Pack();
  EXPECT_EQ(Ids(*list), (std::vector<int>{1, 4}));

  list->SetCount(4);  // grows with nil
  EXPECT_EQ(Ids(*list), (std::vector<int>{1, 4, 0, 0}));
  // Shrinking cuts entries from the end. The fixture still owns the items, so the list must not
  // free what it cuts.
  list->SetCount(1);
  EXPECT_EQ(Ids(*list), (std::vector<int>{1}));
  list->SetCapacity(100);
  EXPECT_GE(list->Capacity(), 100);
  list->Clear();
  // On an empty list First and Last answer nil, whereas GetItem raises for an index out of range.
  EXPECT_EQ(list->First(), nullptr);
  EXPECT_EQ(list->Last(), nullptr);
}

TEST_F(GenericListFixture, BadIndexesRaiseTheListIndexError) {
  list->Add(item(1));
  list->Add(item(2));
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string expected;
  };
  // The list holds two items, so 2 is already too large for GetItem and Delete, but not for
  // Insert. Exchange(0, 9) names the index that is wrong, not the first one given, and SetCount
  // has a message of its own with "count" in place of "index".
  const Case cases[] = {
      {"GetItem -1", [&] { list->GetItem(-1); }, "EListError: List index (-1) out of bounds"},
      {"GetItem 2", [&] { list->GetItem(2); }, "EListError: List index (2) out of bounds"},
      {"SetItem 5", [&] { list->SetItem(5, nullptr); }, "EListError: List index (5) out of bounds"},
      {"Delete 2", [&] { list->Delete(2); }, "EListError: List index (2) out of bounds"},
      {"Insert 3", [&] { list->Insert(3, nullptr); }, "EListError: List index (3) out of bounds"},
      {"Exchange", [&] { list->Exchange(0, 9); }, "EListError: List index (9) out of bounds"},
      {"Move", [&] { list->Move(-2, 0); }, "EListError: List index (-2) out of bounds"},
      {"SetCount", [&] { list->SetCount(-1); }, "EListError: List count (-1) out of bounds"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.action), c.expected) << c.what;
  EXPECT_EQ(Ids(*list), (std::vector<int>{1, 2}));  // nothing changed
}

TEST(GenericList, BareBaseRaisesTheAbstractError) {
  // The base class can be created, so its unimplemented operations show up as an exception at the
  // call and not as a compile error.
  Ref<TGenericListBase> base = MakeRef<TGenericListBase>();
  EXPECT_EQ(MessageOf([&] { base->GetCount(); }), "EAbstractError: Abstract method called");
  EXPECT_EQ(MessageOf([&] { base->SetCount(1); }), "EAbstractError: Abstract method called");
  EXPECT_EQ(MessageOf([&] { base->GetObject(0); }), "EAbstractError: Abstract method called");
}

TEST(GenericList, OnlyClearAndFreeAndTheAutoCleanListFreeItems) {
  FreedLog freed;
  // New returns an item with one reference. The lists add none, so these two references are what
  // the later frees use up.
  auto* a = New<TRetainedItem>(1, &freed);
  auto* b = New<TRetainedItem>(2, &freed);
  {
    Ref<TItemList> plain = MakeRef<TItemList>();
    plain->ClearAndFree();  // empty: nothing
    plain->Add(a);
    plain->Add(b);
    plain->Add(a);
    a->Retain();  // the list holds a twice
    // Each way of losing an entry is tried: Delete(1) turns a, b, a into a, a; Remove and Extract
    // empty it; after a and b are added again, SetItem overwrites b and Clear drops the rest.
    plain->Delete(1);
    plain->Remove(a);
    plain->Extract(a);
    plain->Add(a);
    plain->Add(b);
    plain->SetItem(1, a);
    plain->Clear();
  }  // the last release of a plain list frees nothing
  EXPECT_TRUE(freed.empty());
  // Still the creation reference plus the one from Retain: storing and dropping entries did not
  // touch the count.
  EXPECT_EQ(a->GetRefCount(), 2);

  Ref<TItemList> twice = MakeRef<TItemList>();
  twice->Add(a);
  twice->Add(a);
  // One release per entry, not per distinct item: the count goes from 2 to 1 to 0, and the second
  // release logs the 1.
  twice->ClearAndFree();  // released twice
  EXPECT_EQ(twice->GetCount(), 0);
  EXPECT_EQ(freed, (FreedLog{1}));

  auto* c = New<TRetainedItem>(3, &freed);
  Ref<TAutoCleanGenericList<TRetainedItem>> autoclean =
      MakeRef<TAutoCleanGenericList<TRetainedItem>>();
  autoclean->Add(c);
  autoclean->Add(nullptr);
  autoclean->Add(b);
  // Takes out the nil entry between c and b. Neither of them is affected, and both still hold
  // their creation reference.
  autoclean->Delete(1);
  autoclean->Clear();  // Clear frees nothing, even here
  EXPECT_EQ(freed, (FreedLog{1}));
  autoclean->Add(c);
  autoclean->Add(b);
  // The last reference to the list goes, and its destruction releases c (3) before b (2). The ids
  // fall while the indexes rise, so the log tells index order from id order.
  autoclean.reset();  // frees in index order
  EXPECT_EQ(freed, (FreedLog{1, 3, 2}));
}

TEST_F(GenericListFixture, EnumeratorReadsTheLengthOnEveryStep) {
  {
    auto e = list->GetEnumerator();
    EXPECT_FALSE(e->MoveNext());  // empty: the loop is never entered
  }
  list->Add(item(1));
  list->Add(item(2));
  std::vector<int> seen;
  // A fresh enumerator, made while the list holds two items; the third is seen although it did not
  // exist at this point.
  auto e = list->GetEnumerator();
  while (e->MoveNext()) {
    seen.push_back(e->Current()->Id);
    // The append happens for id 2 alone, so the walk ends after one extra step. If the length were
    // read once at the start, 3 would be missed.
    if (e->Current()->Id == 2) list->Add(item(3));  // added during the walk
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

namespace {

// Context points at an int that counts the calls. The ids compared here are at most 99, so the
// subtraction cannot overflow.
int32_t CountingCompare(void* Context, TPlainItem* A, TPlainItem* B) {
  ++*static_cast<int*>(Context);
  return A->Id - B->Id;
}

int32_t ByIdDescending(TPlainItem* A, TPlainItem* B) {
  return B->Id - A->Id;
}

// A comparison that contradicts itself: the sort must stay inside the list.
int32_t Erratic(void* Context, TPlainItem*, TPlainItem*) {
  // Context is the generator itself. The remainder is cast to a signed type before 1 is taken off,
  // which gives -1, 0 or 1.
  auto& gen = *static_cast<std::mt19937*>(Context);
  return static_cast<int32_t>(gen() % 3) - 1;
}

}  // namespace

TEST_F(GenericListFixture, SortWithContextAndPlainComparison) {
  int calls = 0;
  list->Add(item(3));
  list->Sort(CountingCompare, &calls);
  EXPECT_EQ(calls, 0);  // one item: Compare is never called

  list->Add(item(1));
  list->Add(item(2));
  list->Sort(CountingCompare, &calls);
  EXPECT_EQ(Ids(*list), (std::vector<int>{1, 2, 3}));
  EXPECT_GT(calls, 0);
  // This overload takes a comparison without the Context argument. It starts from the ascending
  // result above, so the order must be fully reversed.
  list->Sort(ByIdDescending);
  EXPECT_EQ(Ids(*list), (std::vector<int>{3, 2, 1}));
}

TEST(GenericList, SortOrdersLargeListsWithDuplicatesAndSurvivesErraticComparisons) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::vector<std::unique_ptr<TPlainItem>> owned;
  Ref<TPlainList> list = MakeRef<TPlainList>();
  for (int i = 0; i < 2000; ++i) {
    // 2000 items share 100 possible ids, so duplicates are certain. The vector owns the items; the
    // list just points at them.
    owned.push_back(std::make_unique<TPlainItem>(int(gen() % 100), nullptr));
    list->Add(owned.back().get());
  }
  int calls = 0;
  list->Sort(CountingCompare, &calls);
  std::vector<int> sorted = Ids(*list);
  // The expected order is a sorted copy of the ids. It is used again after the erratic sort, where
  // it stands for the set of items that must survive.
  std::vector<int> expected = sorted;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);

  list->Sort(Erratic, &gen);  // must not read outside the list (ASan) nor loop forever
  EXPECT_EQ(list->GetCount(), 2000);
  std::vector<int> after = Ids(*list);
  // The order after a contradictory comparison is not defined, so the ids are sorted before they
  // are compared.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);  // a permutation of the same items
}

// ---------------------------------------------------------------------------
// String-keyed generic map

namespace {

using TItemMap = THashGenericCollection<TRetainedItem>;

// Collects key and value pairs in the map's own order, which callers must not rely on. The loop
// ends when MoveNext says so, not at a nil value.
std::vector<std::pair<std::string, TRetainedItem*>> Walk(TItemMap& map) {
  std::vector<std::pair<std::string, TRetainedItem*>> entries;
  auto e = map.GetEnumerator();
  while (e->MoveNext()) entries.emplace_back(e->CurrentKey(), e->Current());
  return entries;
}

}  // namespace

TEST(HashGenericCollection, KeysMatchByTheChosenCaseRule) {
  struct Case {
    bool case_sensitive;
    int expected_count;
    bool lower_found;
  };
  // Without case, "a.txt" finds the entry of "A.txt" and replaces its value: one entry, and both
  // spellings return second. With case there are two entries, and "A.TXT" matches neither.
  for (const Case c : {Case{false, 1, true}, Case{true, 2, false}}) {
    FreedLog freed;
    auto* first = New<TRetainedItem>(1, &freed);
    auto* second = New<TRetainedItem>(2, &freed);
    {
      Ref<TItemMap> map = MakeRef<TItemMap>(c.case_sensitive);
      EXPECT_EQ(map->GetCaseSensitive(), c.case_sensitive);
      map->Add("A.txt", first);
      map->Add("a.txt", second);  // FreeOld off: a replaced value stays alive
      EXPECT_EQ(map->GetCount(), c.expected_count) << c.case_sensitive;
      EXPECT_EQ(map->Get("A.TXT") != nullptr, !c.case_sensitive);
      EXPECT_EQ(map->Get("a.txt"), second);
      EXPECT_EQ(map->ContainsKey("A.txt"), true);
      EXPECT_EQ(map->Get("A.txt") == second, c.lower_found);
      EXPECT_TRUE(freed.empty());
    }
    // The map dropped its entries without releasing them, so the creation references are still the
    // test's to give back.
    TRetainable::Release(first);
    TRetainable::Release(second);
    EXPECT_EQ(freed.size(), 2u);
  }
}

TEST(HashGenericCollection, AddWithFreeOldExtractDeleteAndTryGet) {
  FreedLog freed;
  Ref<TItemMap> map = MakeRef<TItemMap>();
  // The test keeps no pointer, so the value's single reference now depends on the map and must be
  // released through it.
  map->Add("k", New<TRetainedItem>(1, &freed));
  map->Add("K", New<TRetainedItem>(2, &freed), true);  // replaces and frees 1
  EXPECT_EQ(freed, (FreedLog{1}));
  EXPECT_EQ(map->GetCount(), 1);

  TRetainedItem* value = nullptr;
  EXPECT_TRUE(map->TryGet("k", value));
  EXPECT_EQ(value->Id, 2);
  map->Add("nil", nullptr);
  // TryGet also resets value, which still pointed at item 2 from the call above.
  EXPECT_FALSE(map->TryGet("nil", value));  // a stored nil counts as absent
  EXPECT_EQ(value, nullptr);
  EXPECT_TRUE(map->ContainsKey("nil"));

  // Extract removes the entry and gives the value back unreleased, so the log still holds one id.
  TRetainedItem* extracted = map->Extract("k");
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(map->Extract("k"), nullptr);
  EXPECT_TRUE(freed.size() == 1);
  map->Add("x", extracted);
  map->Delete("x");  // not freed
  map->Delete("absent");
  // The remaining entry is "nil", whose value is nil but which counts like any other.
  EXPECT_EQ(map->GetCount(), 1);
  TRetainable::Release(extracted);
  EXPECT_EQ(freed, (FreedLog{1, 2}));

  map->Add("a", New<TRetainedItem>(3, &freed));
  // Releases item 3 and passes over the nil value; both entries are gone afterwards.
  map->ClearAndFree();
  EXPECT_EQ(freed, (FreedLog{1, 2, 3}));
  EXPECT_EQ(map->GetCount(), 0);
}

TEST(HashGenericCollection, EnumeratorAndStringListKeepEntriesWithNilValues) {
  FreedLog freed;
  Ref<TAutoCleanHashGenericCollection<TRetainedItem>> map =
      MakeRef<TAutoCleanHashGenericCollection<TRetainedItem>>();
  map->Add("one", New<TRetainedItem>(1, &freed));
  map->Add("nil", nullptr);
  map->Add("three", New<TRetainedItem>(3, &freed));

  auto entries = Walk(*map);
  ASSERT_EQ(entries.size(), 3u);  // the nil value does not end the walk
  std::vector<std::string> keys;
  for (auto& [key, value] : entries) {
    keys.push_back(key);
    if (key == "nil") {
      EXPECT_EQ(value, nullptr);
    }
  }
  // The walk order depends on the hashing, so the keys are sorted before the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"nil", "one", "three"}));

  std::unique_ptr<TAnsiStringList> list = map->ToStringList();
  ASSERT_EQ(list->GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    // Each string carries its value as the attached object. Looking it up by key checks the
    // pairing without assuming an order.
    EXPECT_EQ(list->Objects(i), map->Get(list->Get(i))) << list->Get(i);
  }
  EXPECT_FALSE(map->HasCurrent());  // ToStringList ends with the cursor freed

  Ref<TItemMap> empty = MakeRef<TItemMap>();
  EXPECT_FALSE(empty->GetEnumerator()->MoveNext());
  EXPECT_EQ(empty->ToStringList()->GetCount(), 0);

  map.reset();  // the auto-clean map frees its values
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (FreedLog{1, 3}));
}

TEST(HashGenericCollection, BuiltInCursor) {
  FreedLog freed;
  Ref<TAutoCleanHashGenericCollection<TRetainedItem>> map =
      MakeRef<TAutoCleanHashGenericCollection<TRetainedItem>>();
  EXPECT_EQ(map->Next(), nullptr);  // before any First
  map->DeleteCurrent();             // before any First: nothing
  EXPECT_EQ(map->CurrentValue(), nullptr);
  // Without a current entry the two getters differ: CurrentValue answers nil, CurrentKey raises.
  EXPECT_EQ(MessageOf([&] { map->CurrentKey(); }), "Exception: The entry is not valid");
  EXPECT_EQ(map->First(), nullptr);  // empty

  for (int i = 1; i <= 5; ++i) map->Add("k" + std::to_string(i), New<TRetainedItem>(i, &freed));

  // Deleting every entry through the cursor empties the map without an error.
  int visited = 0;
  for (TRetainedItem* v = map->First(); v != nullptr; v = map->Next()) {
    ++visited;
    EXPECT_EQ(map->CurrentKey(), "k" + std::to_string(v->Id));
    // DeleteCurrent removes the entry but does not free the value, so v stays usable and is
    // released at the end of the loop body.
    map->DeleteCurrent();
    EXPECT_EQ(map->CurrentValue(), nullptr);  // until the following Next
    TRetainable::Release(v);
  }
  EXPECT_EQ(visited, 5);
  EXPECT_EQ(map->GetCount(), 0);

  for (int i = 1; i <= 3; ++i) map->Add("k" + std::to_string(i), New<TRetainedItem>(i, &freed));
  TRetainedItem* first = map->First();
  ASSERT_NE(first, nullptr);
  map->Add("k1", map->Get("k1"));  // replacing a value keeps the cursor valid
  EXPECT_NO_THROW(map->CurrentValue());
  // Kept in a local because the Delete below drops the entry without freeing its value; it is
  // released at the end of the test.
  TRetainedItem* current = map->CurrentValue();
  map->Delete(map->CurrentKey());  // an outside change
  EXPECT_EQ(MessageOf([&] { map->Next(); }), "Exception: Iterator no longer valid");
  EXPECT_EQ(MessageOf([&] { map->CurrentValue(); }), "Exception: Iterator no longer valid");
  EXPECT_EQ(MessageOf([&] { map->DeleteCurrent(); }), "Exception: Iterator no longer valid");
  EXPECT_EQ(map->GetCount(), 2);
  EXPECT_NE(map->First(), nullptr);  // First rewinds
  EXPECT_NO_THROW(map->Next());
  map->ResetCursor();
  EXPECT_EQ(map->Next(), nullptr);
  TRetainable::Release(current);
}

TEST(HashGenericCollection, SeparateIteratorsAndTheirRules) {
  Ref<THashGenericCollection<TPlainItem>> map = MakeRef<THashGenericCollection<TPlainItem>>();
  TPlainItem a(1, nullptr), b(2, nullptr);
  map->Add("a", &a);
  auto it = map->GetIterator();
  EXPECT_TRUE(it->HasCurrent());
  EXPECT_EQ(it->GetKey(), "a");
  EXPECT_EQ(it->GetValue(), &a);
  // SetValue writes through to the map and leaves the iterator valid, so Next can follow.
  it->SetValue(&b);
  EXPECT_EQ(map->Get("a"), &b);
  it->Next();
  EXPECT_FALSE(it->HasCurrent());
  EXPECT_EQ(MessageOf([&] { it->SetValue(&a); }), "Exception: The entry is not valid");
  auto bare = map->GetHashIterator();
  map->Add("b", &a);  // a new key: both iterators are stale
  EXPECT_FALSE(it->IsValid());
  EXPECT_FALSE(bare->IsValid());
  // First does not revive a stale iterator; a new one is needed. The map's own First, by contrast,
  // does restart its cursor.
  EXPECT_EQ(MessageOf([&] { it->First(); }), "Exception: Iterator no longer valid");
}

// ---------------------------------------------------------------------------
// Sliced byte strings

TEST(SerializedToken, PositionsAreCheckedAtConstruction) {
  struct Case {
    // Positions count from 1 and include both ends, so 2 to 4 is "bcd" with length 4 - 2 + 1 = 3.
    // An end of 0 stands for the last byte, and an end past the text is cut to 6. A start below 1
    // becomes 1, but one past the end stays as given with length 0, as in 10, 0.
    int32_t start, end;
    std::string text;
    int32_t start_pos, end_pos, len;
    bool whole;
  };
  const Case cases[] = {
      {0, 0, "abcdef", 1, 6, 6, true},   {2, 4, "bcd", 2, 4, 3, false},
      {1, 6, "abcdef", 1, 6, 6, true},   {6, 6, "f", 6, 6, 1, false},
      {4, 100, "def", 4, 6, 3, false},    // EndPos past the end
      {0, 100, "abcdef", 1, 6, 6, true},  // whole once clamped
      {-5, 2, "ab", 1, 2, 2, false},      // StartPos below 1
      {5, 3, "", 5, 3, 0, false},         // StartPos above EndPos
      {10, 0, "", 10, 6, 0, false},       // StartPos past the end
      {3, -1, "", 3, -1, 0, false},
  };
  for (const Case& c : cases) {
    TSerializedToken token(std::string("abcdef"), c.start, c.end);
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(token.GetText(), c.text);
    EXPECT_EQ(token.GetStartPos(), c.start_pos);
    EXPECT_EQ(token.GetEndPos(), c.end_pos);
    EXPECT_EQ(token.GetLen(), c.len);
    EXPECT_EQ(token.GetIsWhole(), c.whole);
  }
  TSerializedToken empty(std::string(), 0, 0);
  EXPECT_EQ(empty.GetLen(), 0);
  EXPECT_EQ(empty.GetText(), "");
}

TEST(SerializedToken, WriteToChecksTheRoom) {
  TSerializedToken token(std::string("abcdef"), 2, 4);
  std::string buffer = "......";
  // Unlike token positions, pos counts from 0. The three bytes go to 1, 2 and 3, and pos moves on
  // to 4, ready for the next token.
  int64_t pos = 1;
  token.WriteTo(buffer, pos);
  EXPECT_EQ(buffer, ".bcd..");
  EXPECT_EQ(pos, 4);
  token.WriteTo(buffer, pos);  // 4 + 3 > 6: too short
  EXPECT_EQ(buffer, ".bcd..");
  EXPECT_EQ(pos, 4);
  // A negative position is refused too, with buffer and pos left as they were.
  pos = -1;
  token.WriteTo(buffer, pos);
  EXPECT_EQ(buffer, ".bcd..");
  EXPECT_EQ(pos, -1);
}

TEST(SerializedData, TextOfTheSlicesInOrder) {
  Ref<TSerializedData> data = MakeRef<TSerializedData>(std::string("abc"));
  EXPECT_EQ(data->GetText(), "abc");
  data->Add(new TSerializedToken(std::string("def")));
  EXPECT_EQ(data->GetText(), "abcdef");
  EXPECT_EQ(data->TotalLength(), 6);

  auto shared = std::make_shared<const std::string>("0123456789");
  Ref<TSerializedData> slices = MakeRef<TSerializedData>();
  EXPECT_EQ(slices->GetText(), "");
  EXPECT_EQ(slices->TotalLength(), 0);
  // Bytes 8 to 10 of the digits are "789". The insertion at index 0 further down puts "012" ahead
  // of it.
  slices->Add(new TSerializedToken(shared, 8, 0));
  slices->Add(nullptr);  // contributes nothing
  slices->Insert(0, new TSerializedToken(shared, 1, 3));
  slices->Add(new TSerializedToken(shared, 5, 99));
  EXPECT_EQ(slices->GetText(),
            "012"
            "789"
            "456789");
  // 3 + 3 + 6 bytes; the nil entry adds 0.
  EXPECT_EQ(slices->TotalLength(), 12);
  EXPECT_EQ(&slices->GetItem(0)->GetData(), shared.get());  // shared, not copied
}

TEST(SerializedData, SaveToFile) {
  quilltest::TempDir dir;
  // The length is given because a plain literal would end at the zero byte: 4 + 1 + 4 = 9.
  auto shared = std::make_shared<const std::string>(std::string("head\0tail", 9));
  Ref<TSerializedData> data = MakeRef<TSerializedData>(shared);
  data->Add(new TSerializedToken(shared, 5, 0));  // "\0tail"
  data->Add(new TSerializedToken(shared, 3, 2));  // empty

  const std::string nested = dir.file("new/sub/dir/out.bin");  // the directory does not exist
  EXPECT_TRUE(data->SaveToFile(nested, true));
  EXPECT_EQ(quilltest::ReadFileBytes(nested), std::string("head\0tail\0tail", 14));

  Ref<TSerializedData> none = MakeRef<TSerializedData>();
  // Filled beforehand, so an empty result proves that the old content was cut.
  quilltest::WriteFileBytes(dir.file("empty.bin"), "old content");
  EXPECT_TRUE(none->SaveToFile(dir.file("empty.bin"), false));  // truncated, nothing written
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("empty.bin")), "");

  quilltest::WriteFileBytes(dir.file("blocker"), "a file");
  EXPECT_FALSE(data->SaveToFile(dir.file("blocker/out.bin"), false));  // a file in the way
  // This Linux device can be opened but refuses data for lack of space, so the failure shows while
  // writing, not at the open.
  EXPECT_FALSE(data->SaveToFile("/dev/full", false));                  // short writes
  // The system would end the path at the zero byte and write to "bad", so such a name must be
  // refused.
  EXPECT_FALSE(data->SaveToFile(std::string("bad\0name", 8), false));
}

TEST(GenericLinkedListElement, HoldsItsOwnReference) {
  FreedLog freed;
  auto* value = New<TRetainedItem>(1, &freed);
  auto element = std::make_unique<TGenericLinkedListElement<TRetainedItem>>(value);
  EXPECT_EQ(value->GetRefCount(), 2);
  // Gives back the creation reference; the element's own is now the last and keeps the value
  // alive.
  TRetainable::Release(value);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(element->GetValue(), value);
  element.reset();
  EXPECT_EQ(freed, (FreedLog{1}));
}
