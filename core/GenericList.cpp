/*
 * Implements a list of object pointers and, on top of such a list, byte text kept as slices of
 * shared strings. The list code checks indexes and sizes before it changes the vector, and moves
 * or drops pointers without freeing the objects. A slice works out its bounds once, when it is
 * made, and its text is copied only when asked for. A sequence of slices can be joined into one
 * string of exact size or written to a file slice by slice.
 */
#include "core/GenericList.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "system/FileLayer.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/WholeFile.h"

namespace core {

namespace detail {

namespace {

constexpr int32_t kMaxListSize = std::numeric_limits<int32_t>::max();

}  // namespace

// Growing fills the new slots with nullptr. Shrinking drops the pointers past the new end and does
// not free their objects.
void TPointerList::SetCount(int32_t NewCount) {
  if (NewCount < 0) {
    throw EListError("List count (" + std::to_string(NewCount) + ") out of bounds");
  }
  items_.resize(static_cast<size_t>(NewCount), nullptr);
}

void TPointerList::SetCapacity(int32_t NewCapacity) {
  const int32_t count = Count();
  // A capacity below the count is raised to the count, so this call never loses items.
  if (NewCapacity < count) NewCapacity = count;
  if (NewCapacity == Capacity()) return;
  if (NewCapacity > Capacity()) {
    items_.reserve(static_cast<size_t>(NewCapacity));
    return;
  }
  // reserve cannot shrink a vector, so the items are copied to a smaller one that takes the old
  // one's place. Pointers into the old storage become invalid.
  std::vector<TObject*> smaller;
  smaller.reserve(static_cast<size_t>(NewCapacity));
  smaller.assign(items_.begin(), items_.end());
  items_.swap(smaller);
}

void TPointerList::Expand() {
  const int32_t capacity = Capacity();
  if (Count() < capacity) return;
  // The step grows with the list: capacity 4 goes to 12, 9 to 25 and 128 to 160.
  int32_t delta = 4;
  if (capacity > 127) {
    delta = capacity / 4;
  } else if (capacity > 8) {
    delta = 16;
  } else if (capacity > 3) {
    delta = 8;
  }
  // Summed in 64 bits, because adding a quarter to a very large capacity would overflow 32 bits
  // before the limit could apply.
  const int64_t wanted = int64_t(capacity) + delta;
  SetCapacity(static_cast<int32_t>(std::min<int64_t>(wanted, kMaxListSize)));
}

int32_t TPointerList::Add(TObject* Item) {
  if (Count() == kMaxListSize) {
    throw EListError("List capacity (" + std::to_string(kMaxListSize) + ") exceeded.");
  }
  // A first reserve of 4 slots: a heap block holds that many pointers for
  // about the price of one, and short lists then grow once or never.
  if (items_.size() == items_.capacity() && items_.capacity() < 4) items_.reserve(4);
  items_.push_back(Item);
  return Count() - 1;
}

void TPointerList::Insert(int32_t Index, TObject* Item) {
  // An Index equal to the count is allowed and appends.
  if (Index < 0 || Index > Count()) throw EListError::IndexError(Index);
  if (Count() == kMaxListSize) {
    throw EListError("List capacity (" + std::to_string(kMaxListSize) + ") exceeded.");
  }
  items_.insert(items_.begin() + Index, Item);
}

void TPointerList::Delete(int32_t Index) {
  CheckIndex(Index);
  items_.erase(items_.begin() + Index);
}

// Compares addresses, not contents, and scans from the front: the first of several equal pointers
// wins, and nullptr finds the first empty slot.
int32_t TPointerList::IndexOf(const TObject* Item) const {
  const auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

// Takes out one occurrence at most and returns the index it had, or -1. Later duplicates stay.
int32_t TPointerList::Remove(const TObject* Item) {
  const int32_t index = IndexOf(Item);
  if (index >= 0) items_.erase(items_.begin() + index);
  return index;
}

TObject* TPointerList::Extract(const TObject* Item) {
  const int32_t index = IndexOf(Item);
  if (index < 0) return nullptr;
  // The stored pointer is returned because the caller's one is const.
  TObject* result = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return result;
}

void TPointerList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
}

// NewIndex is the item's final position, counted after it was taken out: moving 0 to 2 in A B C D
// gives B C A D.
void TPointerList::Move(int32_t CurIndex, int32_t NewIndex) {
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  if (CurIndex == NewIndex) return;
  TObject* item = items_[static_cast<size_t>(CurIndex)];
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, item);
}

// Closes the gaps left by empty slots and keeps the order of the other items.
void TPointerList::Pack() {
  items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
}

void TPointerList::Sort(TCompareContext Compare, void* Context) {
  if (Count() < 2) return;
  QuickSort(0, Count() - 1, Compare, Context);
}

// Sorts L..R inclusive, and equal items may change their order. Compare must not change the list,
// since the loop works on a pointer to its storage.
void TPointerList::QuickSort(int32_t L, int32_t R, TCompareContext Compare, void* Context) {
  TObject** items = items_.data();
  do {
    int32_t i = L;
    int32_t j = R;
    // The pivot is held by value because swaps may move it to another slot. The midpoint is formed
    // from the difference, so L + R cannot overflow.
    TObject* const pivot = items[L + (R - L) / 2];
    do {
      // The bounds only matter for a comparison that contradicts itself: a
      // consistent one always stops at the pivot or a swapped item first.
      while (i <= R && Compare(Context, pivot, items[i]) > 0) ++i;
      while (j >= L && Compare(Context, pivot, items[j]) < 0) --j;
      // Items equal to the pivot stop both scans and are swapped too. Stepping past them
      // afterwards guarantees progress.
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recursion takes the shorter part and the loop goes on with the longer one, so the stack
    // depth grows only with the logarithm of the count, even for badly split input.
    if (j - L >= R - i) {
      if (i < R) QuickSort(i, R, Compare, Context);
      R = j;
    } else {
      if (L < j) QuickSort(L, j, Compare, Context);
      L = i;
    }
  } while (L < R);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Sliced byte strings

namespace {

// One shared empty string stands in for a null pointer, so a token's Data can be used without a
// null check.
const std::shared_ptr<const std::string>& EmptyData() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

}  // namespace

// Positions count from 1 and include both ends, and 0 means the start or end of the data. With 10
// bytes, 3 and 5 give Len 3, 8 and 20 are cut to 8..10, and 12 and 0 give an empty slice.
TSerializedToken::TSerializedToken(std::shared_ptr<const std::string> AData, int32_t AStartPos,
                                   int32_t AEndPos)
    : Data(AData ? std::move(AData) : EmptyData()) {
  const int32_t length =
      static_cast<int32_t>(std::min<size_t>(Data->size(), std::numeric_limits<int32_t>::max()));
  if (AStartPos == 0) AStartPos = 1;
  if (AEndPos == 0) AEndPos = length;
  StartPos = std::max<int32_t>(AStartPos, 1);
  EndPos = std::min<int32_t>(AEndPos, length);
  Len = EndPos >= StartPos ? EndPos - StartPos + 1 : 0;
  // The size is compared as well, since data longer than the 32-bit limit is cut and must not pass
  // as whole.
  IsWhole = StartPos == 1 && EndPos == length && static_cast<size_t>(length) == Data->size();
}

std::string TSerializedToken::GetText() const {
  if (IsWhole) return *Data;
  // Needed before substr, which raises for a start beyond the end, as an empty slice can have.
  if (Len == 0) return std::string();
  return Data->substr(static_cast<size_t>(StartPos - 1), static_cast<size_t>(Len));
}

void TSerializedToken::WriteTo(std::string& Buffer, int64_t& Pos) const {
  // A slice that does not fit writes nothing and leaves Pos where it was.
  if (Pos < 0 || int64_t(Buffer.size()) < Pos + Len) return;
  if (Len > 0) {
    std::memcpy(Buffer.data() + Pos, Data->data() + (StartPos - 1), static_cast<size_t>(Len));
  }
  Pos += Len;
}

TSerializedData::TSerializedData(std::string Data)
    : TSerializedData(std::make_shared<const std::string>(std::move(Data))) {}

TSerializedData::TSerializedData(std::shared_ptr<const std::string> Data) {
  auto token = std::make_unique<TSerializedToken>(std::move(Data));
  // The unique_ptr lets go only after Add succeeded, so a failing Add does not leak the token.
  Add(token.get());
  token.release();
}

int64_t TSerializedData::TotalLength() const {
  int64_t total = 0;
  for (TObject* item : Items.Items()) {
    if (item != nullptr) total += static_cast<const TSerializedToken*>(item)->GetLen();
  }
  return total;
}

std::string TSerializedData::GetText() const {
  // A single token returns its text directly, without measuring and filling a buffer first.
  if (GetCount() == 1) {
    const TSerializedToken* token = GetItem(0);
    return token != nullptr ? token->GetText() : std::string();
  }
  std::string result(static_cast<size_t>(TotalLength()), '\0');
  int64_t pos = 0;
  for (TObject* item : Items.Items()) {
    if (item != nullptr) static_cast<const TSerializedToken*>(item)->WriteTo(result, pos);
  }
  return result;
}

bool TSerializedData::SaveToFile(const std::string& FileName, bool UTF8) const {
  sys::TUntypedFile file;
  bool result = false;
  try {
    sys::IOResult();  // a result left pending by earlier code is not ours
    sys::AssignFileEx(file, FileName, UTF8);
    sys::RewriteFile(file, 1);
    // Directories are created only after a first attempt failed, so the usual case does without
    // that work. A second failure is final.
    if (sys::IOResult() != 0) {
      sys::ForceDirectories(sys::ExtractFilePathEx(FileName, UTF8), UTF8);
      sys::RewriteFile(file, 1);
      if (sys::IOResult() != 0) return false;
    }
    result = true;
    for (TObject* item : Items.Items()) {
      const auto* token = static_cast<const TSerializedToken*>(item);
      if (token == nullptr || token->GetLen() == 0) continue;
      int64_t done = 0;
      // Each slice is written straight from the shared data, without joining the text in memory.
      // The start is reduced by one because positions count from 1.
      sys::BlockWriteEx64(file, token->GetData().data() + (token->GetStartPos() - 1),
                          token->GetLen(), done);
      if (done < token->GetLen()) {
        result = false;
        break;
      }
    }
  } catch (...) {
    result = false;
  }
  // Closing also happens after a failed write or an exception, and an error on closing makes the
  // whole save fail.
  if (file.IsOpen()) {
    sys::CloseFile(file);
    if (sys::IOResult() != 0) result = false;
  }
  return result;
}

}  // namespace core
