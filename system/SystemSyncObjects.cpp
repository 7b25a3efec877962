/*
 * Provides locks between threads and processes, a semaphore that hands permits to waiters and
 * records how long they waited, and reference-counted sync objects looked up by name. Locks
 * between processes rest on flock of an open file; the two-sided directory lock builds on the
 * plain directory lock and keeps its counts in a file, while the readers-writer lock builds on a
 * two-sided lock. Waits on events happen after the guarding critical section is released, so that
 * the thread that must signal can get in. Each successful enter, lock or acquire needs its
 * matching leave, unlock or release.
 */
#include "system/SystemSyncObjects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Exceptions.h"
#include "core/StringUnit.h"
#include "core/TypesUnit.h"
#include "crypto/DigestUnit.h"
#include "system/DateUtils.h"
#include "system/FileLayer.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace sys {

namespace {

void SleepMilliseconds(int Ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// Maps a side to the one that excludes it.
TXORLockElement OtherSide(TXORLockElement Side) {
  return Side == txFirst ? txSecond : txFirst;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDirectoryLock

TDirectoryLock::TDirectoryLock(const std::string& Dir, const std::string& LockName,
                               const std::string& Extra)
    : FileName(Dir + (LockName.empty() ? std::string("dir.lock") : LockName)), Extra(Extra) {}

// Closing the descriptor also ends the flock taken on it.
TDirectoryLock::~TDirectoryLock() {
  if (LockFile >= 0) SafeClose(LockFile);
}

// Takes Guard against other threads, then the file lock against other processes, and keeps both
// until Unlock. Without Wait each is tried once, and false means that neither is held.
bool TDirectoryLock::Lock(bool Wait) {
  if (Wait) {
    Guard.Enter();
  } else if (!Guard.TryEnter()) {
    return false;
  }
  // Guard is recursive: an open lock file under it means this thread holds
  // the lock already.
  if (LockFile >= 0) {
    ++Depth;
    return true;
  }
  // The pause between tries grows by 25 ms from 100 ms and stops growing at 525 ms.
  int delay = 100;
  for (;;) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so O_TRUNC cannot empty the link's
    // target. O_CLOEXEC keeps the descriptor out of executed programs, where an inherited copy
    // would hold the lock after this process closed its own.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    const int fd = IsUsablePath(FileName) ? SafeOpen(FileName.c_str(), flags, 0666) : -1;
    if (fd >= 0) {
      // flock belongs to the open file, so a second lock object in this process conflicts here
      // just as another process does. LOCK_NB returns at once, which leaves the waiting to the
      // loop.
      if (SafeFlock(fd, LOCK_EX | LOCK_NB) == 0) {
        LockFile = fd;
        Depth = 1;
        return true;
      }
      SafeClose(fd);
    }
    if (!Wait) break;
    SleepMilliseconds(delay);
    if (delay <= 500) delay += 25;
  }
  Guard.Leave();
  return false;
}

// TryEnter succeeds when this thread owns Guard or when nobody does; the LockFile test tells the
// two apart. After two nested Locks, Depth goes from 2 to 1 to 0, and only the last step closes
// the file and so frees it for other processes.
void TDirectoryLock::Unlock() {
  // Another thread holds Guard: the caller does not hold the lock.
  if (!Guard.TryEnter()) return;
  if (LockFile < 0) {
    Guard.Leave();
    return;
  }
  if (--Depth == 0) {
    SafeClose(LockFile);
    LockFile = -1;
  }
  Guard.Leave();  // the entry just made
  Guard.Leave();  // the entry of Lock
}

void TDirectoryLock::UnlockQuietly() {
  try {
    Unlock();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// TXORLock

TXORLock::TXORLock() {
  IdleEvents[txFirst] = std::make_unique<TEvent>(true, false);
  IdleEvents[txSecond] = std::make_unique<TEvent>(true, false);
}

TXORLock::~TXORLock() {
  IdleEvents[txSecond].reset();
  IdleEvents[txFirst].reset();
  Counts[txFirst] = Counts[txSecond] = 0;
}

// Any number of entries may share one side while the other side's count is 0. A thread that holds
// one side and enters the other with Wait blocks on itself, because its own entry keeps that count
// above 0.
bool TXORLock::Enter(TXORLockElement Side, bool Wait) {
  const TXORLockElement other = OtherSide(Side);
  bool waited = false;
  for (;;) {
    TEvent* idle = nullptr;
    {
      std::lock_guard<TCriticalSection> lock(Guard);
      // Waiting is changed only under Guard: raised before the wait, taken back on the next pass.
      // Leave therefore cannot miss a thread that is about to wait.
      if (waited) --Waiting[other];
      if (Counts[other] > 0) {
        if (!Wait) return false;
        ++Waiting[other];
        idle = IdleEvents[other].get();
      } else {
        // The side becomes busy again, so an idle signal left from its last Leave must go;
        // otherwise later waiters would spin through WaitFor without blocking.
        if (Counts[Side] == 0 && IdleSet[Side]) {
          IdleEvents[Side]->ResetEvent();
          IdleSet[Side] = false;
        }
        ++Counts[Side];
        return true;
      }
    }
    // Waking is no promise of entry: this side may have been taken again in between, so the loop
    // checks the count anew.
    idle->WaitFor(INFINITE);
    waited = true;
  }
}

// The event is set only when the last entry of the side leaves and somebody waits for that. A
// Leave without an entry is ignored.
void TXORLock::Leave(TXORLockElement Side) {
  std::lock_guard<TCriticalSection> lock(Guard);
  if (Counts[Side] <= 0) return;
  if (--Counts[Side] == 0 && Waiting[Side] > 0) {
    IdleEvents[Side]->SetEvent();
    IdleSet[Side] = true;
  }
}

int32_t TXORLock::GetCount(TXORLockElement Side) {
  std::lock_guard<TCriticalSection> lock(Guard);
  return Counts[Side];
}

// ---------------------------------------------------------------------------
// TXORDirectoryLock

namespace {

// Two 32-bit counts, low byte first: the first side at offset 0, the second at offset 4. Counts 1
// and 0 give the bytes 01 00 00 00 00 00 00 00.
constexpr size_t CounterFileSize = 8;

void PutLE32(char* At, int32_t Value) {
  const auto v = static_cast<uint32_t>(Value);
  for (int i = 0; i < 4; ++i) At[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

int32_t GetLE32(const char* At) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(At[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

TXORDirectoryLock::TXORDirectoryLock(const std::string& Dir, const std::string& LockName)
    : DirLock(std::make_unique<TDirectoryLock>(
          Dir, LockName.empty() ? std::string("xordir.lock") : LockName, std::string())),
      CounterFileName(Dir + "xorcounters.dat") {}

TXORDirectoryLock::~TXORDirectoryLock() = default;

// Data of any other length than 8 bytes counts as nobody inside. Callers hold DirLock, so the
// counts cannot change between this read and the write that follows.
bool TXORDirectoryLock::ReadCounters() {
  const std::string data = LoadFileToString(CounterFileName);
  if (data.size() == CounterFileSize) {
    Counts[txFirst] = GetLE32(data.data());
    Counts[txSecond] = GetLE32(data.data() + 4);
  } else {
    Counts[txFirst] = Counts[txSecond] = 0;
  }
  return true;
}

// Two zero counts are stored by deleting the file.
bool TXORDirectoryLock::WriteCounters() {
  if (Counts[txFirst] == 0 && Counts[txSecond] == 0) return DeleteFileEx(CounterFileName);
  char data[CounterFileSize];
  PutLE32(data, Counts[txFirst]);
  PutLE32(data + 4, Counts[txSecond]);
  return SaveStringToFile(std::string_view(data, sizeof data), CounterFileName, false, false, false,
                          false);
}

// The counts in memory are only a working copy, read afresh on each pass, since other processes
// change the file. Both locks are released before the sleep, so that holders of the other side can
// get in to leave.
bool TXORDirectoryLock::Enter(TXORLockElement Side, bool Wait) {
  const TXORLockElement other = OtherSide(Side);
  for (;;) {
    bool entered = false;
    bool retry = false;
    {
      std::lock_guard<TCriticalSection> lock(Guard);
      DirLock->Lock(true);
      try {
        ReadCounters();
        if (Counts[other] == 0) {
          ++Counts[Side];
          entered = WriteCounters();
          // What the file holds is what counts: a count that was not
          // written is not held.
          if (!entered) --Counts[Side];
        } else {
          retry = Wait;
        }
      } catch (...) {
        // An exception ends the attempt with false, even with Wait; the code then still reaches
        // the Unlock below.
        entered = false;
        retry = false;
      }
      DirLock->Unlock();
    }
    if (!retry) return entered;
    SleepMilliseconds(100);
  }
}

void TXORDirectoryLock::Leave(TXORLockElement Side) {
  std::lock_guard<TCriticalSection> lock(Guard);
  DirLock->Lock(true);
  try {
    ReadCounters();
    --Counts[Side];
    WriteCounters();
  } catch (...) {
  }
  DirLock->Unlock();
}

// ---------------------------------------------------------------------------
// TSystemProcessMutex

TSystemProcessMutex::TSystemProcessMutex(const std::string& FileName) {
  if (pthread_mutexattr_init(&MutexAttributes) != 0) return;
  const bool attributes_set =
      pthread_mutexattr_settype(&MutexAttributes, PTHREAD_MUTEX_ERRORCHECK) == 0;
  // An error-checking mutex answers EDEADLK when its owner locks it again, which Lock uses to
  // detect nesting.
  MutexReady = attributes_set && pthread_mutex_init(&Mutex, &MutexAttributes) == 0;
  pthread_mutexattr_destroy(&MutexAttributes);
  if (!MutexReady || !IsUsablePath(FileName)) return;
  FD = SafeOpen(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

TSystemProcessMutex::~TSystemProcessMutex() {
  if (FD != -1) SafeClose(FD);
  if (MutexReady) pthread_mutex_destroy(&Mutex);
}

// The mutex keeps out the threads of this process, which share FD and so would not be stopped by
// flock; the file lock keeps out other processes. Nested calls only count: two Locks give
// LockCount 2, the first Unlock lowers it to 1 and the second releases both locks.
void TSystemProcessMutex::Lock() {
  if (!MutexReady) return;
  if (pthread_mutex_lock(&Mutex) == EDEADLK) {
    ++LockCount;
    return;
  }
  Owner.store(pthread_self(), std::memory_order_relaxed);
  SafeFlock(FD, LOCK_EX);
  LockCount = 1;
}

void TSystemProcessMutex::Unlock() {
  // Owner is atomic because threads that do not hold the mutex read it here. Relaxed order is
  // enough, as a thread only compares it with its own id.
  if (!MutexReady || Owner.load(std::memory_order_relaxed) != pthread_self()) return;
  if (LockCount < 2) {
    // The file lock goes first, while the mutex still keeps other threads away from FD. Owner is
    // cleared before the mutex is released, or it could overwrite the id stored by the next owner.
    SafeFlock(FD, LOCK_UN);
    LockCount = 0;
    Owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&Mutex);
  } else {
    --LockCount;
  }
}

// ---------------------------------------------------------------------------
// TCounterEvent

TCounterEvent::TCounterEvent() = default;

// The event changes only on the steps 0 to 1 and 1 to 0, inside Guard, so that its state cannot
// fall out of order with the count.
void TCounterEvent::Increment() {
  std::lock_guard<TCriticalSection> lock(Guard);
  if (Count++ == 0) ZeroEvent.ResetEvent();
}

void TCounterEvent::Decrement() {
  std::lock_guard<TCriticalSection> lock(Guard);
  if (Count-- == 1) ZeroEvent.SetEvent();
}

TWaitResult TCounterEvent::WaitFor(uint32_t TimeoutMs) {
  return ZeroEvent.WaitFor(TimeoutMs);
}

int32_t TCounterEvent::GetCount() {
  std::lock_guard<TCriticalSection> lock(Guard);
  return Count;
}

// ---------------------------------------------------------------------------
// TReadersWriterLock

void TReadersWriterLock::BeginRead() {
  Sides.Enter(txFirst, true);
}

bool TReadersWriterLock::TryBeginRead() {
  return Sides.Enter(txFirst, false);
}

void TReadersWriterLock::EndRead() {
  Sides.Leave(txFirst);
}

// Writers share the second side and take turns through WriterLock. A writer queued there already
// counts on its side, so new readers stay out until all queued writers are done.
void TReadersWriterLock::BeginWrite() {
  Sides.Enter(txSecond, true);
  WriterLock.Enter();
}

bool TReadersWriterLock::TryBeginWrite() {
  if (!Sides.Enter(txSecond, false)) return false;
  if (WriterLock.TryEnter()) return true;
  // Gives the side back, since its count would otherwise keep readers out for good.
  Sides.Leave(txSecond);
  return false;
}

// Reverse order of BeginWrite: WriterLock is free before the side can become idle and let readers
// in.
void TReadersWriterLock::EndWrite() {
  WriterLock.Leave();
  Sides.Leave(txSecond);
}

// ---------------------------------------------------------------------------
// TPoolSemaphore

namespace {

// The day number and the minute of the day of a local day count.
struct TMinuteOfDay {
  int32_t Day;
  int32_t Minute;
};

// The whole part of T is the day, the fraction times 1440 the minute: 45000.5 gives day 45000,
// minute 720. The clamp keeps the minute a valid index into the per-minute tables.
TMinuteOfDay MinuteOf(double T) {
  const double day = std::trunc(T);
  const int32_t minute = static_cast<int32_t>(std::trunc((T - day) * 1440));
  return {static_cast<int32_t>(day), std::clamp(minute, 0, 1439)};
}

}  // namespace

TPoolSemaphore::TPoolSemaphore()
    : Waiters(core::MakeRef<core::TAutoCleanGenericList<TEvent>>()),
      SpareEvents(core::MakeRef<core::TAutoCleanGenericList<TEvent>>()) {}

TPoolSemaphore::~TPoolSemaphore() = default;

// Permits of -1 means no limit. A limit can be set once; later calls change nothing, as the count
// is then no longer -1.
void TPoolSemaphore::SetPermits(int32_t N) {
  std::lock_guard<TCriticalSection> lock(Guard);
  if (Permits == -1 && N > 0) Permits = N;
}

// Called with Guard held. The event is reset first, so that its next waiter does not find it
// already signaled.
void TPoolSemaphore::Recycle(TEvent* Event) {
  Event->ResetEvent();
  if (SpareEvents->Count() < MaxSpareEvents) {
    SpareEvents->Add(Event);
  } else {
    core::DisposeAndNil(Event);
  }
}

// Users counts callers from here on, including those still waiting; a time-out takes the caller
// out again. A TimeoutMs of 0 or below waits without limit.
bool TPoolSemaphore::Acquire(int32_t TimeoutMs) {
  int32_t noted;
  {
    std::lock_guard<TCriticalSection> lock(Guard);
    noted = Permits;
    ++Users;
    MaxUsers = std::max(MaxUsers, Users);
  }
  if (noted == -1) return true;

  TEvent* event = nullptr;
  {
    std::lock_guard<TCriticalSection> lock(Guard);
    if (Permits > 0) {
      --Permits;
    } else {
      if (SpareEvents->Count() > 0) {
        event = SpareEvents->GetItem(0);
        SpareEvents->Delete(0);
      } else {
        event = new TEvent(true, false);
      }
      Waiters->Add(event);
    }
  }

  if (event != nullptr) {
    const uint64_t started = GetTickCount64();
    const TWaitResult result =
        event->WaitFor(TimeoutMs <= 0 ? INFINITE : static_cast<uint32_t>(TimeoutMs));
    std::lock_guard<TCriticalSection> lock(Guard);
    // A Release at the last moment has removed the event and set it.
    if (result != wrSignaled && !event->IsSet()) {
      Waiters->Remove(event);
      Recycle(event);
      --Users;
      return false;
    }
    const uint64_t waited = GetTickCount64() - started;
    // RecordWaitAt enters Guard again, which relies on the critical section being recursive.
    RecordWaitAt(static_cast<int32_t>(std::min<uint64_t>(waited, INT32_MAX)), Now());
    Recycle(event);
  }

  std::lock_guard<TCriticalSection> lock(Guard);
  LastOwnerThread = pthread_self();
  return true;
}

void TPoolSemaphore::Release() {
  int32_t noted;
  {
    std::lock_guard<TCriticalSection> lock(Guard);
    noted = Permits;
    --Users;
    ++Releases;
  }
  if (noted == -1) return;
  std::lock_guard<TCriticalSection> lock(Guard);
  // With a waiter, the permit passes straight on and Permits stays as it is. With one permit, A
  // acquires (0), B waits, A releases to B (still 0), and B's release brings it back to 1; a
  // newcomer cannot slip in between.
  if (Waiters->Count() > 0) {
    TEvent* first = Waiters->GetItem(0);
    Waiters->Delete(0);
    first->SetEvent();
  } else {
    ++Permits;
  }
}

// Keeps the longest wait for each minute of the day; waits below 21 ms are not recorded. MinuteDay
// tells which day a slot belongs to, so a slot from an earlier day starts again at 0.
void TPoolSemaphore::RecordWaitAt(int32_t WaitMs, double EndTime) {
  if (WaitMs < 21) return;
  std::lock_guard<TCriticalSection> lock(Guard);
  const TMinuteOfDay at = MinuteOf(EndTime);
  if (MinuteDay[at.Minute] != at.Day) {
    MaxWaitMs[at.Minute] = 0;
    MinuteDay[at.Minute] = at.Day;
  }
  MaxWaitMs[at.Minute] = std::max(MaxWaitMs[at.Minute], WaitMs);
}

// Goes from the oldest minute to the latest and leaves out the current one: 3 minutes at 10:05:30
// covers 10:02, 10:03 and 10:04. Slots last written on another day show 0.
std::string TPoolSemaphore::WaitReportAt(int32_t Minutes, double Now) {
  std::string text;
  std::lock_guard<TCriticalSection> lock(Guard);
  for (int32_t i = Minutes; i >= 1; --i) {
    const TMinuteOfDay at = MinuteOf(Now - i / 1440.0);
    const int32_t value = MinuteDay[at.Minute] == at.Day ? MaxWaitMs[at.Minute] : 0;
    text += core::FormatDateTimeStr("hh:mm", at.Minute / 1440.0);
    text += '=';
    text += std::to_string(value);
    text += "ms. ";
  }
  return text;
}

int32_t TPoolSemaphore::MaxWaitAt(int32_t Minutes, double Now) {
  int32_t longest = 0;
  std::lock_guard<TCriticalSection> lock(Guard);
  for (int32_t i = Minutes; i >= 1; --i) {
    const TMinuteOfDay at = MinuteOf(Now - i / 1440.0);
    if (MinuteDay[at.Minute] == at.Day) longest = std::max(longest, MaxWaitMs[at.Minute]);
  }
  return longest;
}

std::string TPoolSemaphore::GetWaitReport(int32_t Minutes) {
  return WaitReportAt(Minutes, sys::Now());
}

int32_t TPoolSemaphore::MaxWaitInLastMinutes(int32_t Minutes) {
  return MaxWaitAt(Minutes, sys::Now());
}

// Copies one field under Guard. Two getters called in a row may therefore show different moments.
template <class T>
T TPoolSemaphore::Locked(const T& Field) {
  std::lock_guard<TCriticalSection> lock(Guard);
  return Field;
}

int32_t TPoolSemaphore::GetPermits() {
  return Locked(Permits);
}
int32_t TPoolSemaphore::GetUsers() {
  return Locked(Users);
}
int32_t TPoolSemaphore::GetMaxUsers() {
  return Locked(MaxUsers);
}
int32_t TPoolSemaphore::GetReleases() {
  return Locked(Releases);
}
pthread_t TPoolSemaphore::GetLastOwnerThread() {
  return Locked(LastOwnerThread);
}

int32_t TPoolSemaphore::GetSpareEventCount() {
  std::lock_guard<TCriticalSection> lock(Guard);
  return SpareEvents->Count();
}

// ---------------------------------------------------------------------------
// Named sync objects

bool TCSHashItem::EnterTimeout(uint32_t TimeoutMs) {
  (void)TimeoutMs;
  throw core::Exception("CS can not be entered with timeout");
}

TSyncObjHash::TSyncObjHash(uint8_t Kind) : Kind(Kind) {
  if (Kind > 1) throw core::Exception("Unsupported TSyncObjHash kind");
}

TSyncObjHash::~TSyncObjHash() = default;

// Finds or creates the item and adds the caller's reference in one guarded step, so that DropItem
// cannot delete it in between. Holders and waiters each own one reference.
THashItem* TSyncObjHash::GetItem(std::string_view Name) {
  std::lock_guard<TCriticalSection> lock(Guard);
  auto* item = static_cast<THashItem*>(Items.Get(Name));
  if (item == nullptr) {
    if (Kind == 0) {
      item = new TCSHashItem();
    } else {
      item = new TEventHashItem();
    }
    Items.Add(Name, item);
  }
  item->AddRef();
  return item;
}

// The caller must hold Guard. The last reference removes the name and frees the item, so Item must
// not be used afterwards.
void TSyncObjHash::DropItem(std::string_view Name, THashItem* Item) {
  if (Item->DropRef() > 0) return;
  Items.Delete(Name);
  core::DisposeAndNil(Item);
}

void TSyncObjHash::Enter(std::string_view Name) {
  // Blocks outside the hash's Guard, which Leave needs to release the item. The reference is kept
  // until Leave.
  GetItem(Name)->Enter();
}

bool TSyncObjHash::TryEnter(std::string_view Name, uint32_t TimeoutMs) {
  THashItem* item = GetItem(Name);
  bool entered = false;
  try {
    entered = item->EnterTimeout(TimeoutMs);
  } catch (...) {
    // A failed or throwing try must return its reference, or the item would stay in the hash.
    // Items of kind 0 always come this way, as their EnterTimeout throws.
    std::lock_guard<TCriticalSection> lock(Guard);
    DropItem(Name, item);
    throw;
  }
  if (!entered) {
    std::lock_guard<TCriticalSection> lock(Guard);
    DropItem(Name, item);
  }
  return entered;
}

void TSyncObjHash::Leave(std::string_view Name) {
  std::lock_guard<TCriticalSection> lock(Guard);
  auto* item = static_cast<THashItem*>(Items.Get(Name));
  if (item == nullptr) return;
  // A waiter may get the item right here; its own reference keeps the item alive through the
  // DropItem below. An unknown name is ignored.
  item->Leave();
  DropItem(Name, item);
}

int32_t TSyncObjHash::GetRefCount(std::string_view Name) {
  std::lock_guard<TCriticalSection> lock(Guard);
  const auto* item = static_cast<THashItem*>(Items.Get(Name));
  return item != nullptr ? item->GetRefCount() : 0;
}

int32_t TSyncObjHash::GetItemCount() {
  std::lock_guard<TCriticalSection> lock(Guard);
  return Items.Count();
}

// ---------------------------------------------------------------------------
// Free-standing helpers

std::string MD5HexOfString(std::string_view S) {
  return crypto::MD5OfString(S, true);
}

// Limit is compared with the old value, not with NewValue: with Target 5, NewValue 20 and Limit 10
// the first call stores 20 and returns true, a second one returns false. While threads share
// Target, all access to it must be atomic.
bool AtomicExchangeIfBelow(int64_t& Target, int64_t NewValue, int64_t Limit) {
  std::atomic_ref<int64_t> target(Target);
  int64_t seen = target.load();
  while (seen < Limit) {
    // A failed exchange loads the current value into seen, so the limit is tested again before the
    // next try; the loop also covers the spurious failures of the weak form.
    if (target.compare_exchange_weak(seen, NewValue)) return true;
  }
  return false;
}

}  // namespace sys
