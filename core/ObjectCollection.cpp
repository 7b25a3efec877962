/*
 * Implements object lists, string- and integer-keyed maps and a reference-counted string
 * collection. The map variants build on THashObjectCollection, which passes storage to Hash and
 * keeps one cursor for First, Next and the Current... methods. That cursor is shared by everything
 * that walks the map, so ToStringList or an expiry clean-up moves a walk already under way.
 * Variants add lower-case keys, owned texts, a parallel index list or expiry. The locking classes
 * wrap a plain container and take their lock once per call, so a sequence of calls is not one
 * atomic step.
 */
#include "core/ObjectCollection.h"

#include <time.h>

#include <mutex>

#include "core/StringEncodings.h"

namespace core {

namespace {

// Fills a new list from a map's cursor: every entry while the cursor stands
// on one, whatever its value; the cursor is freed at the end.
template <class TMap>
std::unique_ptr<TAnsiStringList> CursorToStringList(TMap& Map) {
  // The loop asks HasCurrent rather than testing the value, so entries holding null are listed
  // too. The list receives the map's own object pointers, not copies. Any walk the caller had
  // begun on Map is lost.
  auto list = std::make_unique<TAnsiStringList>();
  try {
    for (Map.First(); Map.HasCurrent(); Map.Next())
      list->AddObject(Map.CurrentKey(), Map.CurrentValue());
  } catch (...) {
    // A failed copy must not leave the map standing in the middle of a walk; the partly filled
    // list is freed as the exception passes on.
    Map.ResetCursor();
    throw;
  }
  Map.ResetCursor();
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// TObjectCollection

void TObjectCollection::ClearAndFree() {
  // The count is read once, so disposing an item must not add to or remove from this collection.
  const int32_t count = GetCount();
  if (count == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    TObject* item = GetItem(i);
    // Only the local pointer is set to null. The slots keep the old addresses until Clear drops
    // them, so nothing may read the items in between.
    DisposeAndNil(item);
  }
  Clear();
}

// Deletes at most one entry and does not dispose the object; an object that is not in the
// collection is ignored.
void TObjectCollection::Remove(TObject* Obj) {
  const int32_t index = IndexOf(Obj);
  if (index >= 0) Delete(index);
}

// The range must already be sorted in the order of Compare, which gets the stored item first and
// Item second. Index receives the first match, or the place where Item would have to be inserted
// to keep the order, which may be one past the range.
bool TObjectCollection::BinarySearch(TObject* Item, int32_t& Index, TCompare Compare, int32_t Start,
                                     int32_t Count) const {
  // The checks use 64 bits because Start + Count can exceed int32_t.
  const int64_t count = GetCount();
  const int64_t start = Start;
  const int64_t n = Count;
  // An empty range may start right behind the last item (Start equal to the count), but no
  // further.
  if (start < 0 || (n > 0 && start > count - 1) || start + n - 1 > count - 1 || n < 0 ||
      start + n < 0) {
    throw EArgumentOutOfRangeException();
  }
  if (n == 0) {
    Index = Start;
    return false;
  }
  int32_t low = Start;
  int32_t high = Start + Count - 1;
  bool found = false;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int32_t c = Compare(GetItem(mid), Item);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      // A match does not stop the search; it goes on to the left to find the first equal item. For
      // 4 in 2, 4, 4, 7 it hits position 1, moves high to 0, sees 2, sets low to 1 and ends with
      // Index 1. For 5 it ends with Index 3 and false.
      if (c == 0) found = true;
    }
  }
  Index = low;
  return found;
}

// ---------------------------------------------------------------------------
// TObjectCollectionTS

int32_t TObjectCollectionTS::GetCount() {
  // The count may be out of date once the lock is released, so a loop over GetCount and GetItem
  // can meet an index that another thread has removed.
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  return List.GetCount();
}
void TObjectCollectionTS::SetCount(int32_t NewCount) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  List.SetCount(NewCount);
}
// The lock covers the lookup, not the use of the object. Callers must make sure that no other
// thread disposes it while they hold the pointer.
TObject* TObjectCollectionTS::GetItem(int32_t Index) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  return List.GetItem(Index);
}
void TObjectCollectionTS::SetItem(int32_t Index, TObject* Obj) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  List.SetItem(Index, Obj);
}
int32_t TObjectCollectionTS::Add(TObject* Obj) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  return List.Add(Obj);
}
int32_t TObjectCollectionTS::IndexOf(const TObject* Obj) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  return List.IndexOf(Obj);
}
void TObjectCollectionTS::Delete(int32_t Index) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  List.Delete(Index);
}
// Search and removal happen under one lock; a separate IndexOf and Delete would let another thread
// shift the index in between.
void TObjectCollectionTS::Remove(TObject* Obj) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  List.Remove(Obj);
}
// The items are disposed with the lock held, so their destructors must not wait for a thread that
// needs this collection.
void TObjectCollectionTS::ClearAndFree() {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  List.ClearAndFree();
}

// ---------------------------------------------------------------------------
// THashObjectCollection

THashObjectCollection::THashObjectCollection(bool CaseSensitive)
    : Hash(std::make_unique<tStringHash>(CaseSensitive, 10)) {}

// The destructor body runs before the members are destroyed, so the cursor goes while Hash still
// exists, whatever the order of declaration.
THashObjectCollection::~THashObjectCollection() {
  Cursor.reset();
}

// Takes out the entry under the cursor and leaves its object to the caller; DoCleanup disposes the
// value itself afterwards. Without a cursor nothing happens.
void THashObjectCollection::DeleteCurrent() {
  if (Cursor) Cursor->Remove();
}

void THashObjectCollection::Clear() {
  Hash->Clear();
}

void THashObjectCollection::ClearAndFree() {
  Hash->ClearFree(true);
}

void THashObjectCollection::Add(std::string_view Key, TObject* Value, bool FreeOld) {
  Hash->Put(Key, Value, FreeOld);
}

TObject* THashObjectCollection::Get(std::string_view Key) {
  return Hash->Get(Key);
}

// The false keeps the object alive, so the caller remains responsible for it.
void THashObjectCollection::Delete(std::string_view Key) {
  Hash->Remove(Key, false);
}

// Must come before Next and the Current... methods, which work on the cursor set up here. A null
// result may also be an entry whose value is null; HasCurrent tells the two apart.
TObject* THashObjectCollection::First() {
  // A cursor left behind by an outside change is replaced by a new one on the
  // first entry, which is what rewinding it means.
  if (!Cursor || !Cursor->IsValid()) {
    Cursor = Hash->GetIterator();
  } else {
    Cursor->First();
  }
  return Cursor->GetValue();
}

// Before any First there is no cursor, and the result is null rather than an implicit start.
TObject* THashObjectCollection::Next() {
  if (!Cursor) return nullptr;
  Cursor->Next();
  return Cursor->GetValue();
}

std::string THashObjectCollection::CurrentKey() {
  // There is no key value that could mean "none", so this raises, while CurrentValue returns null
  // in the same state.
  if (!Cursor) throw Exception("The entry is not valid");
  std::string key;
  Cursor->GetKey(key);
  return key;
}

TObject* THashObjectCollection::CurrentValue() {
  return Cursor ? Cursor->GetValue() : nullptr;
}

bool THashObjectCollection::HasCurrent() {
  return Cursor && Cursor->HasCurrent();
}

// Uses the map's own cursor and frees it, so a First and Next loop must not call this in its body.
std::unique_ptr<TAnsiStringList> THashObjectCollection::ToStringList() {
  return CursorToStringList(*this);
}

// ---------------------------------------------------------------------------
// Variants

void THashLowerObjectCollection::Add(std::string_view Key, TObject* Value, bool FreeOld) {
  // Add, Get and Delete must fold the key in the same way, or entries could not be found again. A
  // walk therefore reports the lower-case key, not the spelling passed in.
  THashObjectCollection::Add(UTF8LowerCase(Key), Value, FreeOld);
}

TObject* THashLowerObjectCollection::Get(std::string_view Key) {
  return THashObjectCollection::Get(UTF8LowerCase(Key));
}

void THashLowerObjectCollection::Delete(std::string_view Key) {
  THashObjectCollection::Delete(UTF8LowerCase(Key));
}

// Disposes the values while the base class and its Hash are still intact. Objects stored here must
// not be freed by anyone else.
TAutoCleanHashObjectCollection::~TAutoCleanHashObjectCollection() {
  THashObjectCollection::ClearAndFree();
}

void TAnsiStringHashObjectCollection::AddString(std::string_view Key, std::string Text) {
  auto value = std::make_unique<TAnsiStringObject>(std::move(Text));
  // The unique_ptr keeps the new object until Add has returned, so an exception on the way does
  // not leak it. The true lets the map free the text that was stored under this key before.
  Add(Key, value.get(), true);
  value.release();
}

bool TAnsiStringHashObjectCollection::TryGetString(std::string_view Key, std::string& Text) {
  // Asking for the key first separates a missing key (false) from a stored empty text (true with
  // "").
  if (!ContainsKey(Key)) {
    Text.clear();
    return false;
  }
  Text = TextOf(Get(Key));
  return true;
}

std::string TAnsiStringHashObjectCollection::GetString(std::string_view Key) {
  return TextOf(Get(Key));
}

void TAnsiStringHashObjectCollection::DeleteString(std::string_view Key) {
  // AddString created the object for the map, so it is freed together with its entry.
  Hash->Remove(Key, true);
}

std::string TAnsiStringHashObjectCollection::TextOf(TObject* Value) {
  // The cast gives null both for a null Value and for an object of another class, and either case
  // reads as an empty text.
  const auto* text = dynamic_cast<const TAnsiStringObject*>(Value);
  return text != nullptr ? text->Value : std::string();
}

// Finds the object through the map, so it has to run while the key is still in Hash.
void TIndexHashObjectCollection::RemoveFromIndex(std::string_view Key) {
  if (!Hash->ContainsKey(Key)) return;
  IndexList.Remove(Hash->Get(Key));
}

void TIndexHashObjectCollection::Add(std::string_view Key, TObject* Value, bool FreeOld) {
  // The old value leaves the list first, because with FreeOld the map may free it in the next
  // step. Replacing a key thus leaves one list entry for it, not two.
  RemoveFromIndex(Key);
  THashObjectCollection::Add(Key, Value, FreeOld);
  IndexList.Add(Value);
}

void TIndexHashObjectCollection::Delete(std::string_view Key) {
  // After the map's Delete the key would no longer lead to the object, and its list entry would
  // stay behind.
  RemoveFromIndex(Key);
  THashObjectCollection::Delete(Key);
}

void TIndexHashObjectCollection::DeleteCurrent() {
  // The cursor's current value is its key's value.
  if (Cursor && Cursor->HasCurrent()) IndexList.Remove(Cursor->GetValue());
  THashObjectCollection::DeleteCurrent();
}

void TIndexHashObjectCollection::Clear() {
  THashObjectCollection::Clear();
  IndexList.Clear();
}

void TIndexHashObjectCollection::ClearAndFree() {
  THashObjectCollection::ClearAndFree();
  // The objects have been freed through the map, so the list only forgets its pointers; freeing
  // through both would dispose each object twice.
  IndexList.Clear();
}

// ---------------------------------------------------------------------------
// Expiring map

TExpireObject::TExpireObject(int64_t ACreated) : Created(ACreated) {
  // A creation time of 0 means that none was given, so it cannot stand for a real moment.
  if (Created == 0) Touch();
}

// Whole seconds since 1970 from the system clock, so setting that clock changes the age of
// existing entries.
int64_t TExpireObject::UTCNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

// A limit of 0 or less is switched off. AMaxAge counts in the unit of the clock, which is seconds
// for UTCNow.
TExpireHashObjectCollection::TExpireHashObjectCollection(int32_t AMaxAge, int32_t AMaxCount,
                                                         bool CaseSensitive)
    : THashObjectCollection(CaseSensitive), MaxAge(AMaxAge), MaxCount(AMaxCount) {}

// The clock must use the same unit and starting point as the creation times of the values. An
// empty one brings back UTCNow.
void TExpireHashObjectCollection::SetClock(TClock AClock) {
  Clock = std::move(AClock);
}

void TExpireHashObjectCollection::AddExpiring(std::string_view Key, TObject* Value, bool FreeOld,
                                              bool NoCleanup) {
  // Cleaning before adding means the new entry is never the one removed, and a map at MaxCount has
  // room for it. Replacing a key in a full map still costs the oldest entry. The clean-up moves
  // the shared cursor, so avoid it during a walk.
  if (!NoCleanup && (MaxAge > 0 || MaxCount > 0)) Cleanup();
  THashObjectCollection::Add(Key, Value, FreeOld);
}

// Because exceptions end here, AddExpiring still stores its value when the clock or a removal
// fails.
void TExpireHashObjectCollection::Cleanup() {
  try {
    DoCleanup();
  } catch (...) {
    // Cleanup never raises; the entries already removed stay removed.
  }
}

// One walk removes the expired entries and remembers the oldest survivor, which is then removed if
// the map is still full.
void TExpireHashObjectCollection::DoCleanup() {
  const int64_t now = Clock ? Clock() : TExpireObject::UTCNow();
  // With now 1000 and MaxAge 60 the cutoff is 940: an entry created at 940 stays and one from 939
  // goes.
  const int64_t cutoff = now - MaxAge;
  bool have_oldest = false;
  int64_t oldest_created = 0;
  std::string oldest_key;
  for (TObject* value = First(); value != nullptr; value = Next()) {
    const auto* item = dynamic_cast<const TExpireObject*>(value);
    // Returning also skips the count limit below; a null value ends the loop but still reaches it.
    if (item == nullptr) return;  // not an expiring value: the walk ends here
    const int64_t created = item->GetCreated();
    if (MaxAge > 0 && created < cutoff) {
      // Out of the map first, so it never holds a dropped value.
      DeleteCurrent();
      DisposeAndNil(value);
    } else if (MaxCount > 0 && (!have_oldest || created < oldest_created)) {
      have_oldest = true;
      oldest_created = created;
      // The key is copied because the cursor moves on before it is used.
      oldest_key = CurrentKey();
    }
  }
  // The test is "at least" and not "above" to leave room for the entry about to be added. At most
  // one entry goes per call for this limit.
  if (MaxCount > 0 && GetCount() >= MaxCount && have_oldest) {
    // Remove hands back the object without freeing it, so it is disposed here after it has left
    // the map.
    TObject* oldest = Hash->Remove(oldest_key, false);
    DisposeAndNil(oldest);
  }
}

// ---------------------------------------------------------------------------
// TSafeHashObjectCollection

void TSafeHashObjectCollection::Add(std::string_view Key, TObject* Value, bool FreeOld) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  Items.Add(Key, Value, FreeOld);
}

// As in TObjectCollectionTS, the returned object is used outside the lock, so its lifetime must be
// secured by the caller.
TObject* TSafeHashObjectCollection::Get(std::string_view Key) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  return Items.Get(Key);
}

void TSafeHashObjectCollection::Delete(std::string_view Key) {
  std::lock_guard<sys::TCriticalSection> guard(FLock);
  Items.Delete(Key);
}

// ---------------------------------------------------------------------------
// TIntHashObjectCollection

TIntHashObjectCollection::~TIntHashObjectCollection() {
  // Frees the cursor before Hash is destroyed.
  Cursor.reset();
}

TObject* TIntHashObjectCollection::First() {
  // A cursor that is no longer valid is replaced, as rewinding it would not be usable.
  if (!Cursor || !Cursor->IsValid()) {
    Cursor = Hash->GetIterator();
  } else {
    Cursor->First();
  }
  return Cursor->GetValue();
}

TObject* TIntHashObjectCollection::Next() {
  if (!Cursor) return nullptr;
  Cursor->Next();
  return Cursor->GetValue();
}

intptr_t TIntHashObjectCollection::CurrentKey() {
  // Any integer may be a real key, so the absence of a cursor is raised instead of returned as 0.
  if (!Cursor) throw Exception("The entry is not valid");
  intptr_t key = 0;
  Cursor->GetKey(key);
  return key;
}

// ---------------------------------------------------------------------------
// Strings as objects

int32_t TStringObjectList::IndexOfString(std::string_view S) const {
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const TStringObject* item = GetItem(i);
    // Null slots are skipped. The comparison is exact, byte for byte, and the first match wins.
    if (item != nullptr && item->Value == S) return i;
  }
  return -1;
}

TStringObject* TStringObjectList::FindString(std::string_view S) const {
  const int32_t index = IndexOfString(S);
  return index >= 0 ? GetItem(index) : nullptr;
}

TStringObjectCollection::TStringObjectCollection() : List(MakeRef<TStringObjectList>()) {}

TStringObjectCollection::~TStringObjectCollection() {
  Clear();
}

void* TStringObjectCollection::GetInterface(const TGUID& IID) {
  if (void* intf = InterfaceOf<IStringObjectCollection>(IID)) return intf;
  return TRetainable::GetInterface(IID);
}

std::string TStringObjectCollection::GetText() {
  const int32_t count = List->GetCount();
  size_t size = 0;
  // Adds 2 per line for the CR and LF, so that the text is built in one allocation. "a" and "b"
  // need 6 bytes and give "a\r\nb\r\n", with a line end after the last line too.
  for (int32_t i = 0; i < count; ++i) size += List->GetItem(i)->Value.size() + 2;
  std::string text;
  text.reserve(size);
  for (int32_t i = 0; i < count; ++i) text.append(List->GetItem(i)->Value).append("\r\n");
  return text;
}

int32_t TStringObjectCollection::Add(std::string S) {
  auto item = std::make_unique<TStringObject>(std::move(S));
  const int32_t index = List->Add(item.get());
  // Ownership passes to the list only after its Add has succeeded; until then the unique_ptr would
  // free the object.
  item.release();
  return index;
}

void TStringObjectCollection::AddStrings(IStringObjectCollection* Source) {
  if (Source == nullptr) return;
  // The count is taken first, so adding a collection to itself ends.
  const int32_t count = Source->GetCount();
  for (int32_t i = 0; i < count; ++i) Add(Source->GetString(i));
}

void TStringObjectCollection::SetText(std::string_view S) {
  // The old lines go before S is read, so S must not point into a string held by this collection.
  Clear();
  TAnsiStringList lines;
  lines.SetTextStr(S);
  const int32_t count = lines.GetCount();
  for (int32_t i = 0; i < count; ++i) Add(lines.Get(i));
}

std::unique_ptr<TStringsObjectCollectionEnumerator> TStringObjectCollection::GetEnumerator() {
  return std::make_unique<TStringsObjectCollectionEnumerator>(this);
}

}  // namespace core
