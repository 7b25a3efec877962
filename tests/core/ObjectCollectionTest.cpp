/*
 * These tests fix who owns the objects put into the list and map collections, and when a cursor
 * over a map stays usable. Probe items write their id to a FreedLog when they are destroyed, so
 * the log shows which call freed what and in which order. Plain removal and replacement leave
 * values alive; freeing needs FreeOld, ClearAndFree, an expiry cleanup or one of the owning map
 * types. Map walks come in hash order, so the tests sort or use ordered containers before
 * comparing. The threaded tests give each thread its own items and check the outcome after
 * joining.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/ObjectCollection.h"
#include "tests/core/CollectionProbes.h"
#include "tests/support/Exceptions.h"

using namespace core;
using quilltest::FreedLog;
using quilltest::TExpireItem;
using quilltest::TPlainItem;
using quilltest::TRetainedItem;

using quilltest::MessageOf;

namespace {

// A nil pointer fails the three casts and gives 0, so nil entries show up as 0 in the expected
// lists. An item with id 0 looks the same.
int IdOf(TObject* Obj) {
  if (auto* p = dynamic_cast<TPlainItem*>(Obj)) return p->Id;
  if (auto* r = dynamic_cast<TRetainedItem*>(Obj)) return r->Id;
  if (auto* e = dynamic_cast<TExpireItem*>(Obj)) return e->Id;
  return 0;
}

std::vector<int> IdsOf(const TObjectCollection& list) {
  std::vector<int> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(IdOf(list.GetItem(i)));
  return ids;
}

// key -> id of every entry, walked with HasCurrent.
std::map<std::string, int> Entries(THashObjectCollection& map) {
  std::map<std::string, int> entries;
  // HasCurrent ends the loop, not a null value, so entries that store nil are included. The walk
  // uses the map's own cursor, so a position the caller had is lost.
  for (map.First(); map.HasCurrent(); map.Next())
    entries[map.CurrentKey()] = IdOf(map.CurrentValue());
  map.ResetCursor();
  return entries;
}

}  // namespace

// ---------------------------------------------------------------------------
// TObjectCollection

TEST(ObjectCollection, ListOperationsNeverFreeButClearAndFree) {
  // The log is declared before the items and the list because the items keep its address and write
  // to it when destroyed.
  FreedLog freed;
  auto list = std::make_unique<TObjectCollection>();
  // New hands over one reference and Retain adds a second. ClearAndFree gives up one of them,
  // which is why the count is 1 afterwards.
  auto* shared = New<TRetainedItem>(1, &freed);
  shared->Retain();  // a second reference held elsewhere
  auto* plain = new TPlainItem(2, &freed);
  EXPECT_EQ(list->Add(shared), 0);
  EXPECT_EQ(list->Add(plain), 1);
  EXPECT_EQ(list->IndexOf(plain), 1);
  list->Remove(plain);
  list->Remove(plain);  // absent: nothing
  list->Insert(0, plain);
  // Storing the pointer that is already there must not free it, or the slot would point to a dead
  // object.
  list->SetItem(0, plain);
  EXPECT_EQ(IdsOf(*list), (std::vector<int>{2, 1}));
  // MessageOf runs the lambda and returns the exception's class and message as one text.
  EXPECT_EQ(MessageOf([&] { list->GetItem(2); }), "EListError: List index (2) out of bounds");
  EXPECT_EQ(MessageOf([&] { list->Delete(-1); }), "EListError: List index (-1) out of bounds");
  EXPECT_TRUE(freed.empty());

  // A plain object is deleted, while a reference-counted one loses a single reference. The list is
  // empty afterwards in both cases.
  list->ClearAndFree();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(freed, (FreedLog{2}));      // the plain item is freed
  EXPECT_EQ(shared->GetRefCount(), 1);  // one reference released, the object lives

  list->Add(shared);
  list->SetCount(3);  // grows with nil
  EXPECT_EQ(IdsOf(*list), (std::vector<int>{1, 0, 0}));
  list->SetCount(0);  // drops without freeing
  list->Add(shared);
  list.reset();  // destruction frees nothing
  EXPECT_EQ(freed, (FreedLog{2}));
  // This gives up the last reference, and the log then shows id 1. Had the list released it on
  // destruction, this call would touch a freed object.
  TRetainable::Release(shared);
  EXPECT_EQ(freed, (FreedLog{2, 1}));
}

namespace {

// The sign of the difference gives the order. Subtraction is enough for the small ids used here.
int32_t CompareIds(TObject* A, TObject* B) {
  return IdOf(A) - IdOf(B);
}

}  // namespace

TEST(ObjectCollection, BinarySearch) {
  std::vector<std::unique_ptr<TPlainItem>> owned;
  TObjectCollection list;
  // The ids are added in ascending order because a binary search needs a sorted list. The vector
  // owns the items, since the list does not free them.
  for (int id : {1, 3, 3, 5}) {
    owned.push_back(std::make_unique<TPlainItem>(id, nullptr));
    list.Add(owned.back().get());
  }
  struct Case {
    int item;
    int32_t start, count;  // count -1: the whole list
    int32_t index;
    bool found;
  };
  // On a match the index is the first of equal items: 3 is found at 1, not 2. Otherwise it is
  // where the item would be inserted: 4 gives 3 and 9 gives 4. Indexes count from the start of the
  // list, and a match outside the range is not seen: searching for 3 from index 3 gives 3, false.
  const Case cases[] = {
      {3, 0, -1, 1, true}, {4, 0, -1, 3, false}, {9, 0, -1, 4, false}, {0, 0, -1, 0, false},
      {1, 0, -1, 0, true}, {5, 0, -1, 3, true},  {3, 2, 2, 2, true},   {1, 2, 2, 2, false},
      {7, 4, 0, 4, false},  // Count 0: Index Start, false
      {3, 3, 1, 3, false},
  };
  for (const Case& c : cases) {
    TPlainItem probe(c.item, nullptr);
    int32_t index = -99;
    const bool found = c.count < 0 ? list.BinarySearch(&probe, index, CompareIds)
                                   : list.BinarySearch(&probe, index, CompareIds, c.start, c.count);
    EXPECT_EQ(index, c.index) << c.item << " from " << c.start;
    EXPECT_EQ(found, c.found) << c.item << " from " << c.start;
  }

  // A range may be empty but must lie within the four items. Start 4 with count 0 was accepted
  // above, while start 9 with count 0 is refused.
  const std::pair<int32_t, int32_t> bad_ranges[] = {{4, 1},  {-1, 1}, {1, 4},
                                                    {0, -1}, {9, 0},  {0, 5}};
  for (auto [start, count] : bad_ranges) {
    TPlainItem probe(3, nullptr);
    int32_t index = -99;
    EXPECT_EQ(MessageOf([&] { list.BinarySearch(&probe, index, CompareIds, start, count); }),
              "EArgumentOutOfRangeException: Argument out of range")
        << start << "," << count;
    // The out parameter keeps its old value when the range is refused.
    EXPECT_EQ(index, -99);
  }
}

TEST(ObjectCollectionThreaded, LockedListSerialisesEveryOperation) {
  TObjectCollectionTS list;
  std::vector<std::unique_ptr<TPlainItem>> owned;
  // The items exist before the threads start, and each thread takes its own block of 500, so only
  // the list itself is shared.
  for (int i = 0; i < 4 * 500; ++i) owned.push_back(std::make_unique<TPlainItem>(i, nullptr));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        TObject* item = owned[size_t(t * 500 + i)].get();
        list.Add(item);
        if (i % 2 == 1) list.Remove(item);
        list.Lock();  // a group of operations under the (recursive) lock
        // The count and the access belong together. Without the outer lock another thread could
        // remove the last item in between, GetItem would throw, and an exception leaving a thread
        // ends the process.
        const int32_t count = list.GetCount();
        if (count > 0) list.GetItem(count - 1);
        list.Unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread adds 500 items and removes those with odd i, which leaves 250. Item 1 is therefore
  // gone and item 0 remains.
  EXPECT_EQ(list.GetCount(), 4 * 250);
  EXPECT_EQ(list.IndexOf(owned[1].get()), -1);
  EXPECT_GE(list.IndexOf(owned[0].get()), 0);
}

// ---------------------------------------------------------------------------
// THashObjectCollection

TEST(HashObjectCollection, KeysMatchByTheChosenCaseRuleAndFreeOld) {
  // Two paths that differ only in case: one entry without regard to case, two
  // with a case-sensitive map, and no value freed without FreeOld.
  for (bool case_sensitive : {false, true}) {
    FreedLog freed;
    // The test keeps the reference from New for both objects. The map drops the replaced one
    // without releasing it, so both are released by hand after the map is gone.
    auto* upper = New<TRetainedItem>(1, &freed);
    auto* lower = New<TRetainedItem>(2, &freed);
    {
      THashObjectCollection map(case_sensitive);
      map.Add("/sdcard/A.txt", upper);
      map.Add("/sdcard/a.txt", lower);
      EXPECT_EQ(map.GetCount(), case_sensitive ? 2 : 1);
      EXPECT_EQ(map.Get("/sdcard/A.txt"), case_sensitive ? upper : lower);
      EXPECT_EQ(map.Get("/SDCARD/A.TXT"), case_sensitive ? nullptr : lower);
      EXPECT_TRUE(freed.empty());  // nothing released behind a holder's back
    }
    TRetainable::Release(upper);
    TRetainable::Release(lower);
    EXPECT_EQ(freed.size(), 2u);
  }

  FreedLog freed;
  // Without an argument the map ignores case, as the lookups below show.
  THashObjectCollection map;
  map.Add("abc", new TPlainItem(1, &freed));
  EXPECT_EQ(IdOf(map.Get("ABC")), 1);
  EXPECT_EQ(IdOf(map.Lookup("aBc")), 1);
  map.Add("Abc", new TPlainItem(2, &freed), true);
  EXPECT_EQ(freed, (FreedLog{1}));
  EXPECT_EQ(map.GetCount(), 1);
  // The pointer has to be fetched before the next Add. Once the value is replaced without FreeOld,
  // the map no longer leads to it and nothing else could delete it.
  auto* kept = map.Get("abc");
  map.Add("abc", new TPlainItem(3, &freed), false);
  EXPECT_EQ(freed, (FreedLog{1}));  // 2 stays alive, no longer in the map
  delete kept;
  map.Delete("absent");
  TObject* three = map.Get("abc");
  map.Delete("ABC");  // leaves the value alive
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_FALSE(map.ContainsKey("abc"));
  delete three;
  EXPECT_EQ(freed, (FreedLog{1, 2, 3}));

  // These two live on the stack, so a Clear that freed its values would delete memory that was not
  // allocated with new.
  TPlainItem four(4, nullptr), five(5, nullptr);
  map.Add("x", &four);
  map.Add("y", &five);
  map.Clear();  // values kept
  EXPECT_EQ(map.GetCount(), 0);
  map.Add("x", new TPlainItem(6, &freed));
  map.ClearAndFree();
  EXPECT_EQ(freed, (FreedLog{1, 2, 3, 6}));
}

// The cursor belongs to the map and has three states: none, on an entry, and stale after an
// outside change. Without one, the value calls return null and CurrentKey throws.
TEST(HashObjectCollection, Cursor) {
  THashObjectCollection map;
  EXPECT_EQ(map.First(), nullptr);  // empty
  map.ResetCursor();
  EXPECT_EQ(map.Next(), nullptr);  // before any First
  map.DeleteCurrent();             // before any First: nothing
  EXPECT_EQ(map.CurrentValue(), nullptr);
  EXPECT_EQ(MessageOf([&] { map.CurrentKey(); }), "Exception: The entry is not valid");

  std::vector<std::unique_ptr<TPlainItem>> owned;
  for (int i = 1; i <= 12; ++i) {  // past the first growth of the table
    owned.push_back(std::make_unique<TPlainItem>(i, nullptr));
    map.Add("k" + std::to_string(i), owned.back().get());
  }
  int visited = 0;
  // Deleting through the cursor does not make it stale: the current value becomes null and Next
  // goes on to the following entry. The key has to be read before the deletion. Stopping at null
  // works because no nil value is stored here.
  for (TObject* v = map.First(); v != nullptr; v = map.Next()) {
    EXPECT_EQ(map.CurrentKey(), "k" + std::to_string(IdOf(v)));
    map.DeleteCurrent();
    EXPECT_EQ(map.CurrentValue(), nullptr);
    ++visited;
  }
  EXPECT_EQ(visited, 12);
  EXPECT_EQ(map.GetCount(), 0);

  for (int i = 1; i <= 3; ++i) map.Add("k" + std::to_string(i), owned[size_t(i - 1)].get());
  ASSERT_NE(map.First(), nullptr);
  // Replacing a value leaves the set of keys as it was, so the position still holds.
  map.Add(map.CurrentKey(), map.CurrentValue());  // replacing keeps the cursor valid
  EXPECT_NO_THROW(map.CurrentKey());
  // Delete by key bypasses the cursor, even for the entry it stands on. From then on Next and
  // CurrentKey throw until First starts a new walk.
  map.Delete(map.CurrentKey());  // an outside change
  EXPECT_EQ(MessageOf([&] { map.Next(); }), "Exception: Iterator no longer valid");
  EXPECT_EQ(MessageOf([&] { map.CurrentKey(); }), "Exception: Iterator no longer valid");
  EXPECT_EQ(map.GetCount(), 2);     // the map itself is unchanged by the failures
  EXPECT_NE(map.First(), nullptr);  // First rewinds the cursor
  EXPECT_NO_THROW(map.Next());

  // The iterator already stands on the first entry, so the loop needs no First. Resetting the
  // map's own cursor does not affect it.
  auto it = map.GetIterator();  // a separate iterator
  map.ResetCursor();
  int n = 0;
  for (; it->HasCurrent(); it->Next()) ++n;
  EXPECT_EQ(n, 2);
}

TEST(HashObjectCollection, ToStringListListsEveryEntryIncludingNilValues) {
  THashObjectCollection map(true);
  TPlainItem a(1, nullptr), b(2, nullptr);
  map.Add("a", &a);
  map.Add("nil", nullptr);
  map.Add("B", &b);
  // The caller owns the returned list. The nil entry must appear as a line with no object, so the
  // method cannot stop its walk at the first null value.
  std::unique_ptr<TAnsiStringList> list = map.ToStringList();
  std::map<std::string, int> lines;
  for (int32_t i = 0; i < list->GetCount(); ++i) lines[list->Get(i)] = IdOf(list->Objects(i));
  EXPECT_EQ(lines, (std::map<std::string, int>{{"B", 2}, {"a", 1}, {"nil", 0}}));
  EXPECT_FALSE(map.HasCurrent());  // the cursor is freed
  EXPECT_EQ(map.Next(), nullptr);
}

TEST(HashObjectCollection, Variants) {
  {
    // Keys are lowered on Add, Get and Delete, including letters outside ASCII. A caller of
    // ContainsKey has to lower the key first.
    THashLowerObjectCollection lower;
    TPlainItem a(1, nullptr);
    lower.Add("ÄBC", &a);  // stored as "äbc"
    EXPECT_EQ(lower.Get("äbc"), &a);
    EXPECT_EQ(lower.Get("ÄbC"), &a);
    EXPECT_TRUE(lower.ContainsKey("äbc"));
    EXPECT_FALSE(lower.ContainsKey("ÄBC"));  // ContainsKey takes the key as given
    ASSERT_NE(lower.First(), nullptr);
    EXPECT_EQ(lower.CurrentKey(), "äbc");
    lower.Delete("ÄBC");
    EXPECT_EQ(lower.GetCount(), 0);
  }
  {
    // The map serves as a set of keys without regard to case: "x" and "X" make one entry.
    TStrHashObjectCollection set;
    set.AddKey("x");
    set.AddKey("X");
    EXPECT_TRUE(set.Exists("X"));
    EXPECT_FALSE(set.Exists("y"));
    EXPECT_EQ(set.GetCount(), 1);
    set.ClearAndFree();  // the marker is not an object: only cleared
    EXPECT_EQ(set.GetCount(), 0);
  }
  {
    // The log sits outside the inner block so that it is still there when the map's destructor
    // frees both values. Their order depends on the hash, hence the sort.
    FreedLog freed;
    {
      TAutoCleanHashObjectCollection autoclean;
      autoclean.Add("a", new TPlainItem(1, &freed));
      autoclean.Add("b", New<TRetainedItem>(2, &freed));
    }
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (FreedLog{1, 2}));
  }
}

TEST(HashObjectCollection, StringValues) {
  TAnsiStringHashObjectCollection strings;
  strings.AddString("Name", "first");
  strings.AddString("NAME", "second");  // the replaced value is freed (ASan checks)
  // The initial text shows that a failed TryGetString clears its output instead of leaving it
  // alone.
  std::string text = "junk";
  EXPECT_TRUE(strings.TryGetString("name", text));
  EXPECT_EQ(text, "second");
  EXPECT_FALSE(strings.TryGetString("other", text));
  EXPECT_EQ(text, "");
  // GetString returns an empty text for an absent key as well as for a stored empty one.
  // TryGetString tells the two apart through its result.
  EXPECT_EQ(strings.GetString("other"), "");
  strings.AddString("empty", "");
  EXPECT_TRUE(strings.TryGetString("empty", text));

  std::vector<std::string> walked;
  // The walk has to end on HasCurrent because an empty string is a valid value here. Stopping at
  // the first empty text could skip "second", depending on the hash order.
  for (std::string s = strings.FirstString(); strings.HasCurrent(); s = strings.NextString()) {
    EXPECT_EQ(strings.CurrentString(), s);
    walked.push_back(s);
  }
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<std::string>{"", "second"}));
  EXPECT_EQ(strings.NextString(), "");  // at the end

  strings.DeleteString("name");  // frees the value
  EXPECT_EQ(strings.GetCount(), 1);
}  // destruction frees the rest

TEST(HashObjectCollection, IndexListFollowsTheLastAdds) {
  FreedLog freed;
  // The index list keeps the values in the order of their last Add, next to the hash map. Each
  // change to the map has to update both, or the list would hold values the map no longer has.
  TIndexHashObjectCollection map;
  TPlainItem a(1, nullptr), b(2, nullptr), c(3, nullptr), d(4, nullptr), e(5, nullptr);
  map.Add("a", &a);
  map.Add("b", &b);
  map.Add("c", &c);
  EXPECT_EQ(IdsOf(map.GetIndexList()), (std::vector<int>{1, 2, 3}));
  // "A" matches "a", so value 1 leaves the list and 4 is appended: 1, 2, 3 becomes 2, 3, 4.
  map.Add("A", &d);  // re-added key: its new value goes to the end
  EXPECT_EQ(IdsOf(map.GetIndexList()), (std::vector<int>{2, 3, 4}));
  map.Add("b", &b);  // the same value again moves too
  EXPECT_EQ(IdsOf(map.GetIndexList()), (std::vector<int>{3, 4, 2}));
  map.Delete("B");
  EXPECT_EQ(IdsOf(map.GetIndexList()), (std::vector<int>{3, 4}));
  map.Delete("absent");
  map.RemoveFromIndex("absent");

  // Deletion through the cursor must reach the index list too. Item c leaves both, so d, stored
  // under "a", is the one entry left.
  for (TObject* v = map.First(); v != nullptr; v = map.Next()) {
    if (v == &c) map.DeleteCurrent();
  }
  map.DeleteCurrent();  // past the end: nothing
  EXPECT_EQ(IdsOf(map.GetIndexList()), (std::vector<int>{4}));
  EXPECT_EQ(map.GetCount(), 1);

  map.Add("e", &e);
  map.Clear();
  EXPECT_EQ(map.GetIndexList().GetCount(), 0);
  map.Add("x", new TPlainItem(6, &freed));
  map.ClearAndFree();
  EXPECT_EQ(map.GetIndexList().GetCount(), 0);
  EXPECT_EQ(freed, (FreedLog{6}));
}

// ---------------------------------------------------------------------------
// Expiring map

namespace {

// An expiring map on a clock the test sets.
class ExpireFixture : public ::testing::Test {
 protected:
  // Past the 32-bit second counter (2038-01-19), where a 32-bit time would wrap.
  static constexpr int64_t kNow = int64_t{1} << 31 | 1000;

  // The first limit is in seconds and the second is a number of entries; 0 turns a limit off. The
  // clock reads the fixture's now at each call, so a test ages entries by moving now.
  std::unique_ptr<TExpireHashObjectCollection> Make(int32_t max_age, int32_t max_count) {
    auto map = std::make_unique<TExpireHashObjectCollection>(max_age, max_count);
    map->SetClock([this] { return now; });
    return map;
  }
  // The age is turned into a creation time at the moment of the call, so a later change of now
  // makes the item older.
  TExpireItem* Item(int id, int64_t age) { return New<TExpireItem>(id, now - age, &freed); }
  // The values still held are freed here while the log exists. A test may leave a map unmade,
  // hence the null check.
  void TearDown() override {
    for (auto* map : {&a_map, &b_map})
      if (*map) (*map)->ClearAndFree();
  }

  // The maps are declared after now and freed, so they are destroyed first and the clock and log
  // outlive them.
  int64_t now = kNow;
  FreedLog freed;
  std::unique_ptr<TExpireHashObjectCollection> a_map, b_map;
};

}  // namespace

TEST_F(ExpireFixture, DropsEntriesOlderThanMaxAge) {
  a_map = Make(60, 0);
  a_map->Add("old", Item(1, 61));
  a_map->Add("edge", Item(2, 60));  // exactly MaxAge old: stays
  a_map->Add("young", Item(3, 10));
  a_map->Add("older", Item(4, 3600 * 24 * 400));
  EXPECT_EQ(a_map->GetCount(), 4);  // the plain Add never cleans up
  // The ages are 61, 60, 10 and far above 60 seconds, so the cleanup takes items 1 and 4 and keeps
  // the one at exactly 60.
  a_map->AddExpiring("new", Item(5, 0));
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (FreedLog{1, 4}));
  EXPECT_EQ(Entries(*a_map), (std::map<std::string, int>{{"edge", 2}, {"new", 5}, {"young", 3}}));

  now += 51;                                             // "edge" is now 111 s old, "young" 61 s
  a_map->AddExpiring("newer", Item(6, 0), false, true);  // NoCleanup
  EXPECT_EQ(a_map->GetCount(), 4);
  // Items 2 and 3 are over the limit by now. Item 5 was made 51 seconds ago and stays.
  a_map->Cleanup();
  EXPECT_EQ(Entries(*a_map), (std::map<std::string, int>{{"new", 5}, {"newer", 6}}));
}

TEST_F(ExpireFixture, EvictsTheOldestEntryAtMaxCount) {
  a_map = Make(0, 3);
  a_map->Add("a", Item(1, 30));
  a_map->Add("b", Item(2, 50));
  a_map->Add("c", Item(3, 40));
  a_map->AddExpiring("d", Item(4, 0), false, true);  // NoCleanup: nothing evicted
  EXPECT_EQ(a_map->GetCount(), 4);
  EXPECT_TRUE(freed.empty());
  // The count stays at 4, above the limit of 3, because one entry leaves as another comes in. The
  // next call does the same with c, the oldest left at 40 seconds.
  a_map->AddExpiring("e", Item(5, 0));  // at most one per cleanup: the oldest, b
  EXPECT_EQ(freed, (FreedLog{2}));
  EXPECT_EQ(a_map->GetCount(), 4);
  a_map->AddExpiring("f", Item(6, 0));
  EXPECT_EQ(freed, (FreedLog{2, 3}));
  EXPECT_EQ(a_map->GetCount(), 4);

  // Three entries all equally old: the first one met goes.
  a_map->ClearAndFree();
  freed.clear();
  // With equal ages the walk order decides, and that depends on the hash. The test therefore reads
  // the first entry with First and expects that same one to be evicted.
  for (int id : {7, 8, 9}) a_map->Add("k" + std::to_string(id), Item(id, 5));
  ASSERT_NE(a_map->First(), nullptr);
  const int first_met = IdOf(a_map->CurrentValue());
  a_map->AddExpiring("w", Item(10, 0));
  EXPECT_EQ(freed, (FreedLog{first_met}));
  EXPECT_EQ(a_map->GetCount(), 3);
}

TEST_F(ExpireFixture, CleanupStopsAtOtherValuesAndWorksAfterPlainAdds) {
  a_map = Make(60, 0);
  b_map = Make(0, 0);  // both limits off, as the listing cache is made
  TPlainItem stranger(0, nullptr);
  a_map->Add("stranger", &stranger);
  a_map->Add("old", Item(1, 100));
  // A value that is not an expiring object ends the cleanup without an exception. Whether "old" is
  // gone by then depends on the walk order, so its removal is checked further down.
  EXPECT_NO_THROW(a_map->Cleanup());  // stops at the stranger or after "old"
  // The stranger has to leave the map: it lives on the stack, and TearDown frees what the map
  // still holds. It would also stop the next cleanup.
  a_map->Delete("stranger");

  // A cursor made stale by plain adds must not stop the cleanup.
  a_map->Add("old2", Item(2, 100));
  // First puts the map's cursor on an entry, and the plain Add of a new key then makes it stale.
  // The cleanup has to start a walk of its own.
  ASSERT_NE(a_map->First(), nullptr);
  a_map->Add("old3", Item(3, 100));
  a_map->AddExpiring("new", Item(4, 0));
  EXPECT_EQ(Entries(*a_map), (std::map<std::string, int>{{"new", 4}}));

  // With both limits off, an entry 2^40 seconds old survives, so the log below shows just the
  // items of the first map.
  b_map->Add("ancient", Item(5, int64_t{1} << 40));
  b_map->AddExpiring("x", Item(6, 0));
  EXPECT_EQ(b_map->GetCount(), 2);
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (FreedLog{1, 2, 3}));
}

TEST(ExpireObject, CreatedDefaultsToTheUTCClock) {
  // Readings before and after bracket the default creation time, so the test does not depend on
  // how fast it runs.
  const int64_t before = TExpireObject::UTCNow();
  Ref<TExpireObject> now = MakeRef<TExpireObject>();
  // 5000000000 is above 2^32, so it comes back unchanged only if the time is kept in more than 32
  // bits.
  Ref<TExpireObject> given = MakeRef<TExpireObject>(int64_t{5000000000});  // year 2128
  EXPECT_GE(now->GetCreated(), before);
  EXPECT_LE(now->GetCreated(), TExpireObject::UTCNow());
  EXPECT_GT(before, 1600000000);  // Unix seconds, not a day count or a tick
  EXPECT_EQ(given->GetCreated(), 5000000000);
  // Touch replaces the stored time, which drops from the far future to below 5000000000.
  given->Touch();
  EXPECT_LT(given->GetCreated(), 5000000000);
}

// ---------------------------------------------------------------------------
// Locked and integer-valued maps

TEST(SafeHashObjectCollectionThreaded, AddGetDeleteFromSeveralThreads) {
  TSafeHashObjectCollection map(true);
  std::vector<std::unique_ptr<TPlainItem>> owned;
  for (int i = 0; i < 4 * 300; ++i) owned.push_back(std::make_unique<TPlainItem>(i, nullptr));
  // Worker threads count mismatches in an atomic and the main thread checks the total after the
  // joins.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Ids do not overlap between threads, so a thread's key can be changed by that thread
        // alone and the value it just added must still be there.
        const int id = t * 300 + i;
        const std::string key = "k" + std::to_string(id);
        map.Add(key, owned[size_t(id)].get());
        map.Lock();
        if (map.Get(key) != owned[size_t(id)].get()) ++mismatches;
        map.Unlock();
        // Every third key of a thread is deleted again, so k0 is absent at the end and k1 is
        // present.
        if (i % 3 == 0) map.Delete(key);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(map.Get("k0"), nullptr);
  EXPECT_EQ(map.Get("k1"), owned[1].get());
}

TEST(HashIntObjectCollection, NumbersAndAWalkThatDoesNotStopAtZero) {
  THashIntObjectCollection map;
  map.Add("n", -5);
  map.Add("zero", 0);
  map.Add("max", 2147483647);
  // The minimum is written as a subtraction because 2147483648 does not fit an int, so negating it
  // would not give an int.
  map.Add("min", -2147483647 - 1);
  EXPECT_EQ(map.Get("N"), -5);
  EXPECT_EQ(map.Get("zero"), 0);
  // An absent key and a stored 0 both read as 0, so ContainsKey is needed to tell them apart.
  EXPECT_EQ(map.Get("absent"), 0);
  EXPECT_TRUE(map.ContainsKey("zero"));
  EXPECT_EQ(map.Get("max"), 2147483647);
  EXPECT_EQ(map.Get("min"), -2147483647 - 1);

  EXPECT_TRUE(map.AtEnd());  // no cursor yet
  std::map<std::string, int32_t> walked;
  // AtEnd controls the walk because 0 is a valid value here. It is also true before First, so a
  // loop without First would visit nothing.
  for (map.First(); !map.AtEnd(); map.Next()) walked[map.CurrentKey()] = map.CurrentValue();
  EXPECT_EQ(walked.size(), 4u);  // the stored 0 does not end the walk
  EXPECT_EQ(walked["zero"], 0);
  EXPECT_EQ(map.Next(), 0);

  map.First();
  // Which entry goes depends on the hash order, and it may be "n" itself. Deleting "n" afterwards
  // must then do nothing, so the count is not checked in between.
  map.DeleteCurrent();
  EXPECT_EQ(map.GetCount(), 3);
  map.ResetCursor();
  map.Delete("n");
  map.Clear();
  EXPECT_EQ(map.GetCount(), 0);
}

TEST(IntHashObjectCollection, PointerSizedKeys) {
  FreedLog freed;
  Ref<TIntHashObjectCollection> map = MakeRef<TIntHashObjectCollection>();
  // The pointer is kept because the Add that replaces this value does not free it, which leaves
  // the deletion to the test.
  auto* one = new TPlainItem(1, &freed);
  map->Add(-1, one);
  // The key 2^40 shows that keys are not cut to 32 bits; cut that way, it would become 0.
  map->Add(intptr_t{1} << 40, new TPlainItem(2, &freed));
  map->Add(-1, new TPlainItem(3, &freed));  // a replaced value is never freed
  EXPECT_TRUE(freed.empty());
  delete one;
  EXPECT_EQ(IdOf(map->Get(-1)), 3);
  EXPECT_EQ(map->Get(7), nullptr);
  EXPECT_TRUE(map->ContainsKey(intptr_t{1} << 40));

  std::map<intptr_t, int> walked;
  for (TObject* v = map->First(); v != nullptr; v = map->Next())
    walked[map->CurrentKey()] = IdOf(v);
  EXPECT_EQ(walked, (std::map<intptr_t, int>{{-1, 3}, {intptr_t{1} << 40, 2}}));
  EXPECT_EQ(map->CurrentValue(), nullptr);
  EXPECT_EQ(MessageOf([&] { map->CurrentKey(); }), "Exception: The entry is not valid");

  // The two values still in the map are freed here. Item 1 was logged earlier by the test's own
  // delete.
  map->ClearAndFree();
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (FreedLog{1, 2, 3}));
}

TEST(Int64HashGenericCollection, FreeOldAndAutoClean) {
  FreedLog freed;
  {
    // The map lives through this reference, so the end of the block destroys it and frees items 2
    // and 3.
    Ref<TAutoCleanInt64HashObjectCollection> map = MakeRef<TAutoCleanInt64HashObjectCollection>();
    const int64_t big = int64_t{1} << 62;
    map->Add(big, new TPlainItem(1, &freed));
    map->Add(big, new TPlainItem(2, &freed), true);  // frees 1
    EXPECT_EQ(freed, (FreedLog{1}));
    map->Add(-big, new TPlainItem(3, &freed));
    EXPECT_EQ(IdOf(map->Get(big)), 2);
    ASSERT_NE(map->First(), nullptr);
    const int64_t key = map->CurrentKey();
    // Either key may come first in hash order, so both are accepted.
    EXPECT_TRUE(key == big || key == -big);
    EXPECT_TRUE(map->ContainsKey(-big));
  }  // the auto-clean map frees the rest
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (FreedLog{1, 2, 3}));

  freed.clear();
  // This item is on the stack and logs its own end after the last check. The second Add leaves it
  // in the map on purpose, so the map is destroyed while holding a value.
  TPlainItem kept(4, &freed);
  {
    Ref<TInt64HashObjectCollection> plain = MakeRef<TInt64HashObjectCollection>();
    plain->Add(1, &kept);
    plain->Delete(1);
    plain->Add(2, &kept);
  }  // the plain map frees nothing
  EXPECT_TRUE(freed.empty());
}

// ---------------------------------------------------------------------------
// Strings as objects

TEST(StringObjectCollection, TextIndexAndInterface) {
  // GetText ends each string with a line break, the last one included. SetText therefore takes a
  // final break as an end, not as the start of an empty string, and two lines come back as two.
  Ref<TStringObjectCollection> strings = MakeRef<TStringObjectCollection>();
  EXPECT_EQ(strings->GetText(), "");
  strings->Add("a");
  strings->Add("b");
  EXPECT_EQ(strings->GetText(), "a\r\nb\r\n");
  EXPECT_EQ(strings->IndexOf("A"), -1);
  EXPECT_EQ(strings->IndexOf("b"), 1);

  strings->SetText("a\r\nb\r\n");
  EXPECT_EQ(strings->GetCount(), 2);
  EXPECT_EQ(strings->GetString(0), "a");
  // A single LF and a single CR both separate strings on input; the output uses CR LF throughout.
  strings->SetText("x\ny\rz");
  EXPECT_EQ(strings->GetText(), "x\r\ny\r\nz\r\n");
  strings->SetString(1, "Y");
  EXPECT_EQ(strings->GetString(1), "Y");
  EXPECT_EQ(MessageOf([&] { strings->GetString(3); }), "EListError: List index (3) out of bounds");
  EXPECT_EQ(MessageOf([&] { strings->SetString(-1, ""); }),
            "EListError: List index (-1) out of bounds");

  // The interface reference works on the same object, so strings added or cleared through it show
  // in the collection.
  Ref<IStringObjectCollection> intf = Supports<IStringObjectCollection>(strings.get());
  ASSERT_TRUE(intf != nullptr);
  EXPECT_EQ(intf->Count(), 3);
  EXPECT_EQ(intf->Strings(2), "z");
  // The source grows while it is being read. The result is the three strings twice, so strings
  // added during the call are not copied again.
  intf->AddStrings(intf.get());  // adding itself ends
  EXPECT_EQ(intf->Text(), "x\r\nY\r\nz\r\nx\r\nY\r\nz\r\n");
  EXPECT_TRUE(Supports<IRetainable>(intf.get()) != nullptr);

  std::vector<std::string> walked;
  // The enumerator starts before the first string, so MoveNext comes before Current. On an empty
  // collection the first MoveNext is already false.
  auto e = strings->GetEnumerator();
  while (e->MoveNext()) walked.push_back(e->Current());
  EXPECT_EQ(walked.size(), 6u);
  EXPECT_EQ(walked[1], "Y");

  intf->Clear();
  EXPECT_EQ(strings->GetCount(), 0);
  EXPECT_FALSE(strings->GetEnumerator()->MoveNext());
  strings->Add("freed with the collection");
}

TEST(StringObjectList, FindsByExactValue) {
  Ref<TStringObjectList> list = MakeRef<TStringObjectList>();
  // The items are destroyed before the list, as they are declared after it, so the list must not
  // touch them when it goes.
  TStringObject a("a"), b("B"), empty;
  list->Add(&a);
  list->Add(nullptr);
  list->Add(&b);
  list->Add(&empty);
  EXPECT_EQ(list->IndexOfString("B"), 2);
  EXPECT_EQ(list->IndexOfString("b"), -1);
  // The nil entry at index 1 is passed over and does not count as an empty string; the match is
  // the empty object at 3.
  EXPECT_EQ(list->IndexOfString(""), 3);
  EXPECT_EQ(list->FindString("a"), &a);
  EXPECT_EQ(list->FindString("c"), nullptr);
}
