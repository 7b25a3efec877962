// Locks between threads and between processes, beyond the plain critical
// section and event of system/SyncObjs.h: lock files, two-sided and
// readers-writer locks, a process mutex, a counter event, a FIFO pool
// semaphore with wait statistics and named sync objects. System services.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/GenericList.h"
#include "core/Object.h"
#include "core/ObjectCollection.h"
#include "system/SyncObjs.h"

namespace sys {

// ---------------------------------------------------------------------------
// Lock files

// A lock on a directory shared by several processes: held while the calling
// thread holds Guard and keeps the lock file Dir + LockName open for writing
// with an exclusive advisory lock (flock) on it, so it excludes the other
// threads of the process and other processes alike. The lock file stays on
// disk. The thread that holds the lock may lock it again; it is free after as
// many Unlock calls.
class TDirectoryLock : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDirectoryLock)

  // FileName := Dir + LockName (no separator is inserted: Dir ends with its
  // own "/"); an empty LockName becomes "dir.lock". Extra is kept, not used.
  TDirectoryLock(const std::string& Dir, const std::string& LockName, const std::string& Extra);
  ~TDirectoryLock() override;

  // Takes the lock. The lock file is opened write-only, created (mode 0666
  // before the umask) or truncated, never through a symbolic link, and then
  // locked without waiting; a link at the name, a failed open or a lock held
  // by another process counts as a failed try. Without Wait: false at once
  // when another thread of the process holds the lock, and after one try
  // otherwise. With Wait: tries until it succeeds, sleeping 100, 125, ... 525
  // ms and then 525 ms between tries. Never raises.
  bool Lock(bool Wait);
  // Gives up one Lock of the calling thread: the last closes the lock file
  // (which stays on disk) and leaves Guard. Nothing when the calling thread
  // does not hold the lock. Errors are caught.
  void Unlock();
  // Unlock with every error caught.
  void UnlockQuietly();

  const std::string& GetFileName() const { return FileName; }
  const std::string& GetExtra() const { return Extra; }

 private:
  TCriticalSection Guard;
  // The open lock file while the lock is held, -1 otherwise.
  int LockFile = -1;
  std::string FileName;
  std::string Extra;
  // How often the holding thread has locked (only touched under Guard).
  int32_t Depth = 0;
};

// The two sides of a TXORLock or TXORDirectoryLock.
enum TXORLockElement : int {
  txFirst = 0,
  txSecond = 1,
};

// A lock with two sides, of which only one may be in use at a time, by any
// number of holders. No fairness between the sides: while one side keeps a
// holder, the other waits.
class TXORLock : public core::TObject {
 public:
  QUILL_CLASS_NAME(TXORLock)

  TXORLock();
  ~TXORLock() override;

  // Enters Side when the other side has no holder: true. Otherwise false at
  // once without Wait; with Wait, waits until the other side is idle and tries
  // again.
  bool Enter(TXORLockElement Side, bool Wait);
  // Leaves Side once; the last holder to leave wakes the waiters of the other
  // side. A Leave of a side without holders does nothing.
  void Leave(TXORLockElement Side);
  // The number of holders inside Side.
  int32_t GetCount(TXORLockElement Side);

 private:
  TCriticalSection Guard;
  int32_t Counts[2] = {0, 0};
  // Manual-reset, one per side: unset while the side has holders, set when
  // its count returns to 0. The event is only touched when it matters: it
  // is set when threads wait for the side (Waiting) and reset at the next
  // entry only when it was set (IdleSet), so entries and exits without
  // waiters cost the Guard alone.
  std::unique_ptr<TEvent> IdleEvents[2];
  int32_t Waiting[2] = {0, 0};
  bool IdleSet[2] = {false, false};
};

// The two-sided lock for several processes sharing the directory Dir: the
// holders of each side, over all processes, are counted in Dir +
// "xorcounters.dat" (8 bytes: two signed 32-bit little-endian counts, the
// file present exactly while some holder is inside), read and changed under
// a TDirectoryLock on Dir + LockName. A process that ends inside a side
// leaves its count behind until the file is corrected or removed.
class TXORDirectoryLock : public core::TObject {
 public:
  QUILL_CLASS_NAME(TXORDirectoryLock)

  // An empty LockName becomes "xordir.lock".
  explicit TXORDirectoryLock(const std::string& Dir, const std::string& LockName = "");
  // The counter file stays on disk unchanged.
  ~TXORDirectoryLock() override;

  // Loads the counter file: a file of exactly 8 bytes gives its two counts,
  // anything else (missing, another length) two zero counts. Returns true.
  bool ReadCounters();
  // Writes both counts to the counter file (a plain overwrite) when either
  // is not 0, else deletes the file; whether that succeeded.
  bool WriteCounters();
  // Enters Side when no process holds the other side and the new count was
  // written: true. With Wait, waits (100 ms between looks) while the other
  // side is held; false without Wait, and on an error reading or writing the
  // counters. The directory lock is taken with Wait, so a directory that
  // cannot hold the lock file makes it wait without end.
  bool Enter(TXORLockElement Side, bool Wait);
  // Subtracts 1 from Side's count in the file (a count may go below 0 when
  // Leave comes more often than Enter; the value is stored). Errors are caught.
  void Leave(TXORLockElement Side);

  // The counts last read from or written to the counter file.
  int32_t GetCount(TXORLockElement Side) const { return Counts[Side]; }
  const std::string& GetCounterFileName() const { return CounterFileName; }

 private:
  TCriticalSection Guard;
  std::unique_ptr<TDirectoryLock> DirLock;
  std::string CounterFileName;
  int32_t Counts[2] = {0, 0};
};

// ---------------------------------------------------------------------------
// Process mutex

// A recursive mutex that also excludes other processes: an error-checking
// pthread mutex serialises the threads of the process, an exclusive flock on
// the file FileName the processes; a second Lock by the owner only counts.
// The kernel drops the file lock of a process that ends.
//
// The file is opened read-write and created with mode 0666 before the
// process's umask (close-on-exec). A narrower mode would not keep out a user
// who can reach the file, since flock works on read-only descriptors too;
// what protects the lock is the folder the caller puts it in. Processes of
// different users that share the mutex on purpose need the file writable for
// them; a daemon's umask of 007 makes it 0660.
class TSystemProcessMutex : public core::TObject {
 public:
  QUILL_CLASS_NAME(TSystemProcessMutex)

  // Makes the mutex and opens (creates) FileName. A failing step leaves the
  // descriptor at -1: the object then excludes only the threads of its own
  // process. Never raises.
  explicit TSystemProcessMutex(const std::string& FileName);
  ~TSystemProcessMutex() override;

  // Waits for the mutex and then for the file lock; the owner's further
  // calls only count.
  void Lock();
  // Gives up one Lock; the last releases the file lock and then the mutex.
  // Nothing when the calling thread does not own the mutex.
  void Unlock();

  // The lock file's descriptor, -1 when opening or setting up failed.
  int32_t GetFD() const { return FD; }

 private:
  int32_t FD = -1;
  int32_t LockCount = 0;
  pthread_mutex_t Mutex;
  pthread_mutexattr_t MutexAttributes;
  bool MutexReady = false;
  // The owning thread (0: none), for telling the owner's Unlock from a
  // stray one; only the owner writes its own id.
  std::atomic<pthread_t> Owner{0};
};

// ---------------------------------------------------------------------------
// Counter event

// A counter whose event is set exactly while the count is 0.
class TCounterEvent : public core::TObject {
 public:
  QUILL_CLASS_NAME(TCounterEvent)

  TCounterEvent();

  // Count + 1; the event is reset when the count was 0.
  void Increment();
  // Count - 1; the event is set when the count was 1.
  void Decrement();
  // Waits up to TimeoutMs (INFINITE: without limit) for the count to be 0:
  // the event's wait result.
  TWaitResult WaitFor(uint32_t TimeoutMs);
  int32_t GetCount();

 private:
  int32_t Count = 0;
  TCriticalSection Guard;
  TEvent ZeroEvent{true, true};
};

// ---------------------------------------------------------------------------
// Readers-writer lock

// Many readers or one writer. Readers use the first side of a TXORLock,
// writers the second, and a critical section serialises the writers. A
// writer counts as inside from the moment it enters its side, even while it
// waits for the writers' section, so once a writer is in new readers wait
// until every writer has left; writers may be kept out as long as readers
// keep overlapping. Neither side is re-entrant across the other: a reader
// that asks to write waits for itself.
class TReadersWriterLock : public core::TObject {
 public:
  QUILL_CLASS_NAME(TReadersWriterLock)

  // Waits until no writer is inside and enters as a reader.
  void BeginRead();
  // Enters as a reader when no writer is inside; false otherwise, at once.
  bool TryBeginRead();
  void EndRead();
  // Waits until no reader is inside, then for the other writers.
  void BeginWrite();
  // Enters as the writer when no reader and no other writer is inside;
  // false otherwise, at once, leaving no count behind.
  bool TryBeginWrite();
  void EndWrite();

 private:
  TXORLock Sides;
  TCriticalSection WriterLock;
};

// ---------------------------------------------------------------------------
// Pool semaphore

// A counting semaphore whose waiters are served in arrival order, with the
// longest wait of every minute of the last day kept for reports. Unlimited
// until SetPermits. Waits are measured on the monotonic clock and filed under
// the local minute and day at which they ended; waits under 21 ms are not
// filed.
class TPoolSemaphore : public core::TObject {
 public:
  QUILL_CLASS_NAME(TPoolSemaphore)

  // Indexes of the wait tables: minutes 0 to 1439 of the day (one spare).
  static constexpr int MinuteSlots = 1441;
  // Idle events kept for reuse at most.
  static constexpr int MaxSpareEvents = 300;

  TPoolSemaphore();
  // No thread may be waiting then.
  ~TPoolSemaphore() override;

  // Sets the number of permits once: only while still unlimited and for N
  // above 0; otherwise nothing.
  void SetPermits(int32_t N);
  // Takes a permit, waiting behind the earlier waiters when none is free: up
  // to TimeoutMs (0 or less: without limit). True when taken (at once while
  // unlimited); false after the time-out, with no permit taken.
  bool Acquire(int32_t TimeoutMs);
  // Gives a permit back: to the longest waiter, or to the pool.
  void Release();
  // One entry per minute of the last Minutes minutes, oldest first and the
  // current minute left out: the minute "hh:mm", "=", its longest wait in
  // milliseconds and "ms. ", e.g. "14:05=250ms. 14:06=0ms. ".
  std::string GetWaitReport(int32_t Minutes);
  // The longest wait of the same minutes; 0 for Minutes 0 or less.
  int32_t MaxWaitInLastMinutes(int32_t Minutes);

  // Free permits (-1: unlimited).
  int32_t GetPermits();
  // Threads inside or waiting, the most seen, the Release calls made.
  int32_t GetUsers();
  int32_t GetMaxUsers();
  int32_t GetReleases();
  // The thread that last took a permit while permits were limited.
  pthread_t GetLastOwnerThread();
  int32_t GetSpareEventCount();

 protected:
  // The workings of the reports and of the filing of a wait, at a given
  // local date-time (a day count) instead of the clock's: for tests.
  void RecordWaitAt(int32_t WaitMs, double EndTime);
  std::string WaitReportAt(int32_t Minutes, double Now);
  int32_t MaxWaitAt(int32_t Minutes, double Now);

 private:
  // Puts Event back among the spare events (reset), or frees it when enough
  // are kept; the caller holds Guard.
  void Recycle(TEvent* Event);
  // A copy of Field taken under Guard.
  template <class T>
  T Locked(const T& Field);

  TCriticalSection Guard;
  int32_t Permits = -1;
  core::Ref<core::TAutoCleanGenericList<TEvent>> Waiters;
  core::Ref<core::TAutoCleanGenericList<TEvent>> SpareEvents;
  int32_t Users = 0;
  int32_t Releases = 0;
  int32_t MaxWaitMs[MinuteSlots] = {};
  int32_t MinuteDay[MinuteSlots] = {};
  int32_t MaxUsers = 0;
  pthread_t LastOwnerThread{};
};

// ---------------------------------------------------------------------------
// Named sync objects

// An item of a TSyncObjHash: a sync object with a reference count.
class THashItem : public core::TObject {
 public:
  QUILL_CLASS_NAME(THashItem)

  // Waits without limit until the caller holds the item.
  virtual void Enter() = 0;
  // Waits up to TimeoutMs; whether the caller holds the item.
  virtual bool EnterTimeout(uint32_t TimeoutMs) = 0;
  virtual void Leave() = 0;

  void AddRef() { ++RefCount; }
  // The count after dropping one reference.
  int32_t DropRef() { return --RefCount; }
  // The count; the TSyncObjHash that holds the item changes and reads it
  // under its Guard.
  int32_t GetRefCount() const { return RefCount; }

 private:
  int32_t RefCount = 0;
};

// An item that is a critical section: re-entrant for its holder, left only by
// the thread that entered it.
class TCSHashItem : public THashItem {
 public:
  QUILL_CLASS_NAME(TCSHashItem)

  void Enter() override { Section.Enter(); }
  // Raises core::Exception "CS can not be entered with timeout".
  bool EnterTimeout(uint32_t TimeoutMs) override;
  void Leave() override { Section.Leave(); }

 private:
  TCriticalSection Section;
};

// An item that is an automatic-reset event created set: a mutex that any
// thread may release (Leave sets the event whoever calls it).
class TEventHashItem : public THashItem {
 public:
  QUILL_CLASS_NAME(TEventHashItem)

  void Enter() override { Event.WaitFor(INFINITE); }
  bool EnterTimeout(uint32_t TimeoutMs) override { return Event.WaitFor(TimeoutMs) == wrSignaled; }
  void Leave() override { Event.SetEvent(); }

 private:
  TEvent Event{false, true};
};

// Critical sections (Kind 0) or events (Kind 1) looked up by name: an item
// exists from the first use of its name until the Leave that drops its last
// reference. Names are compared without regard to ASCII case.
class TSyncObjHash : public core::TObject {
 public:
  QUILL_CLASS_NAME(TSyncObjHash)

  // Raises core::Exception "Unsupported TSyncObjHash kind" for a Kind other
  // than 0 or 1.
  explicit TSyncObjHash(uint8_t Kind);
  // Items still stored are not freed (a thread may still be inside).
  ~TSyncObjHash() override;

  // The item of Name, made when there is none, with one more reference.
  THashItem* GetItem(std::string_view Name);

  // Takes the item of Name, waiting without limit.
  void Enter(std::string_view Name);
  // Takes the item of Name within TimeoutMs; a failure gives its reference
  // back (the item goes when that was the last). Kind 0 raises
  // core::Exception "CS can not be entered with timeout".
  bool TryEnter(std::string_view Name, uint32_t TimeoutMs);
  // Leaves the item of Name and drops one reference, freeing the item at 0.
  // A name without an item is ignored.
  void Leave(std::string_view Name);

  uint8_t GetKind() const { return Kind; }
  // Whether an item is stored under Name, the references held on it (0
  // when there is none), and how many items are stored.
  bool HasItem(std::string_view Name) { return GetRefCount(Name) > 0; }
  int32_t GetRefCount(std::string_view Name);
  int32_t GetItemCount();

 private:
  // Drops one reference of Item (stored under Name); the caller holds Guard.
  void DropItem(std::string_view Name, THashItem* Item);

  TCriticalSection Guard;
  core::THashObjectCollection Items;
  uint8_t Kind;
};

// ---------------------------------------------------------------------------
// Free-standing helpers

// The MD5 digest of S as 32 lower-case hexadecimal digits.
std::string MD5HexOfString(std::string_view S);
// Atomically: when Target is below Limit, Target := NewValue and true;
// otherwise false and Target unchanged. Any thread may call it.
bool AtomicExchangeIfBelow(int64_t& Target, int64_t NewValue, int64_t Limit);

}  // namespace sys
