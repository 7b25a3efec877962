/*
 * Replaces the global operators new and delete so that blocks can be followed from allocation to
 * release and leaks reported. The first allocation runs the front end's start-up, which is handed
 * kManager; InstallTracer must supply the memory functions before the tracer is activated, as the
 * traced calls use them unchecked. Each traced block has a header in front of its data, an entry
 * in the address table and a place in a linked list, and after release waits in a quarantine.
 * StartMarkingTrace opens a phase whose surviving blocks WriteTraceReport lists. One recursive
 * section guards the shared lists and counters.
 */
#include "tools/leaktrace/MemoryLeakDetectorTraceUnit.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/Exceptions.h"
#include "crypto/MD5Digests.h"
#include "system/ExceptionText.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"

namespace leaktrace {

namespace {

// ---------------------------------------------------------------------------
// State (constant-initialised, never destroyed)

// A token of the calling thread, unique among the running threads.
uintptr_t ThreadToken() {
  // Each running thread has its own copy, so the address tells threads apart, and it is never 0,
  // which means "no owner" below.
  static thread_local char token;
  return reinterpret_cast<uintptr_t>(&token);
}

// The tracer's one section, recursive (a report allocates while it holds
// it). Every allocation passes it, so taking a free section is one
// compare-and-swap and leaving it a plain store; a waiter spins briefly,
// then yields the processor (a report may hold it for seconds).
class TTracerSection {
 public:
  void Enter() {
    const uintptr_t self = ThreadToken();
    // A relaxed read is enough: only this thread ever stores its own token, so a match cannot come
    // from another thread.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    for (int spins = 0;; ++spins) {
      bool expected = false;
      // The plain read first spares waiters the costly exchange while the section is taken. The
      // weak exchange may fail without cause; the loop simply tries again.
      if (!locked_.load(std::memory_order_relaxed) &&
          locked_.compare_exchange_weak(expected, true, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        break;
      if (spins < 1024) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        sched_yield();
      }
    }
    owner_.store(self, std::memory_order_relaxed);
    // depth_ needs no atomic type because only the owner touches it.
    depth_ = 1;
  }
  void Leave() {
    if (--depth_ > 0) return;
    // The owner must be cleared before the lock opens. The other way round, this store could wipe
    // out the token of the next owner.
    owner_.store(0, std::memory_order_relaxed);
    locked_.store(false, std::memory_order_release);
  }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;  // the owner's entries
};

// Constant initialisation makes it usable by allocations that run before or during the start-up of
// other static objects.
constinit TTracerSection Section;

struct TSectionLock {
  TSectionLock() { Section.Enter(); }
  ~TSectionLock() { Section.Leave(); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;
};

struct TLargestEntry {
  uint64_t Size;
  void* CallStack[CallStackSize];
};

// A live block of the table: its data and the C library's pointer.
struct TSlot {
  uintptr_t Data;  // 0: a free slot
  uintptr_t Base;
};
constexpr uintptr_t kFreeSlot = 0;

// Bytes counts everything from Base to the end of the data, header included.
struct TQuarantineEntry {
  uintptr_t Data;
  uintptr_t Base;
  uint64_t Bytes;
};

// Guarded by the section.
TBlockHeader* Head = nullptr;
// Totals since the tracer began; the live figures are the differences.
uint64_t AllocCount = 0, ReleaseCount = 0, BytesAllocated = 0, BytesReleased = 0;
// The same for blocks carrying the mark, from the last StartMarkingTrace on.
uint64_t MarkedAllocCount = 0, MarkedReleaseCount = 0, MarkedBytesAllocated = 0,
         MarkedBytesReleased = 0;
TLargestEntry Largest[LargestCount] = {};
// The smallest Size in Largest, which a block must exceed to get in. It stays 0 until every entry
// is in use.
uint64_t LargestMin = 0;
TSlot* Table = nullptr;
// The capacity is 0 or a power of two, which the masks in the probing loops rely on.
size_t TableCapacity = 0, TableUsed = 0;
TQuarantineEntry Quarantine[QuarantineBlocks] = {};
// Ring buffer: the oldest entry is at QuarantineFirst and the others follow, wrapping round at the
// end.
size_t QuarantineFirst = 0, QuarantineCount = 0;
uint64_t QuarantinedBytes = 0;

// Read without the section.
std::atomic<bool> ErrorSeen{false};
std::atomic<int32_t> Flags{0};
std::atomic<bool> CaptureStacks{false};
std::atomic<bool> Marking{false};
// Decides whether a second release is reported. Tracing itself depends on Active.
std::atomic<bool> Installed{false};
// The tracer serves the operators (set once, at the first allocation).
std::atomic<bool> Active{false};

std::atomic<sys::TGetMemFunc> UnderlyingGet{nullptr};
std::atomic<sys::TReallocMemFunc> UnderlyingRealloc{nullptr};
std::atomic<sys::TFreeMemFunc> UnderlyingFree{nullptr};
std::atomic<sys::TGetZeroedMemFunc> UnderlyingGetZeroed{nullptr};

// Set while this thread is inside backtrace(), which may itself allocate and so come back here.
thread_local bool CapturingStack = false;

// ---------------------------------------------------------------------------
// Back traces

// The frames an intercepted backtrace() (as under the sanitizers) may put in
// front of the caller's own.
constexpr int kInterceptFrames = 8;

// Skip limited to 0 to 8.
int ClampSkip(int Skip) {
  // The limit also keeps the frame counts within the fixed buffers of CaptureCallStack and
  // CallStackText.
  return Skip < 0 ? 0 : Skip > 8 ? 8 : Skip;
}

// The index of the first frame to keep of the Got frames of a back trace
// taken by the function whose return address is IntoCaller: that function's
// caller (found among the first kInterceptFrames), then Skip further frames
// dropped.
int FirstKeptFrame(void* const* Frames, int Got, void* IntoCaller, int Skip) {
  // With frames CaptureCallStack, TracedGetMem, operator new, user code and a Skip of 2, the match
  // is at index 1 and the result is 3, the user code. Without a match counting starts at 0. The
  // result may exceed Got, so callers check it against their own count.
  int start = 0;
  for (int i = 0; i < Got && i < kInterceptFrames; ++i) {
    if (Frames[i] == IntoCaller) {
      start = i;
      break;
    }
  }
  return start + ClampSkip(Skip);
}

// ---------------------------------------------------------------------------
// Output: the running report's text, or standard output

struct TMapRange {
  // End is exclusive.
  uintptr_t Start, End;
  bool ReadOnlyFile;  // a read-only mapping of a loaded file
};
struct TTypeEntry {
  std::string Name;
  int32_t Count;
  uint64_t TotalBytes;
};
// Lives on the stack of WriteTraceReport. Its strings and vectors allocate through the traced
// operators, which works because the section is recursive.
struct TReportContext {
  std::string Text;
  std::vector<TMapRange> Map;
  std::vector<TTypeEntry> Types;
};
TReportContext* Report = nullptr;  // guarded by the section

void Out(std::string_view Text) {
  if (Report != nullptr) {
    Report->Text.append(Text);
  } else {
    sys::SafeWrite(STDOUT_FILENO, Text.data(), Text.size());
  }
}

// Digits are put in front from the lowest up, then padded: Hex(31, 8) gives "0000001F". MinDigits
// is a minimum, so longer values are not cut, and 0 still yields a digit.
std::string Hex(uint64_t Value, int MinDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  if (int(text.size()) < MinDigits) text.insert(0, size_t(MinDigits) - text.size(), '0');
  return text;
}

std::string LineOf(const void* Address) {
  // Uses the hook for resolving addresses when one is set, otherwise the default.
  sys::TBackTraceLineFunc line = sys::BackTraceLine.load();
  return (line != nullptr ? line : &sys::DefaultBackTraceLine)(Address);
}

// One back-trace line per address, up to the first empty slot.
void WriteStack(void* const (&Stack)[CallStackSize]) {
  for (void* address : Stack) {
    if (address == nullptr) break;
    Out(LineOf(address) + "\n");
  }
}

// ---------------------------------------------------------------------------
// The live table (open addressing with linear probing and deletion by
// shifting back, so no slot is ever marked deleted; storage straight from the
// C library)

size_t SlotOf(uintptr_t Data, size_t Capacity) {
  // The low four bits barely differ between aligned blocks and are dropped. The product spreads
  // the rest, its upper half is used, and the mask takes the place of a division.
  return size_t((uint64_t(Data >> 4) * 0x9E3779B97F4A7C15ull) >> 32) & (Capacity - 1);
}

bool Rehash(size_t Capacity) {
  // Taken from the underlying function, as operator new would lead back into this table. Zeroed
  // memory already means "all slots free".
  auto* fresh = static_cast<TSlot*>(UnderlyingGetZeroed.load()(Capacity, sizeof(TSlot)));
  // The old table is still complete here, so a failure loses nothing.
  if (fresh == nullptr) return false;
  for (size_t i = 0; i < TableCapacity; ++i) {
    if (Table[i].Data == kFreeSlot) continue;
    size_t at = SlotOf(Table[i].Data, Capacity);
    while (fresh[at].Data != kFreeSlot) at = (at + 1) & (Capacity - 1);
    fresh[at] = Table[i];
  }
  if (Table != nullptr) UnderlyingFree.load()(Table);
  Table = fresh;
  TableCapacity = Capacity;
  return true;
}

// Room in the table for Extra more entries (at most half full); false when
// the table cannot grow.
bool EnsureTableRoom(size_t Extra) {
  // Growing leaves the table at most a quarter full. The first entry gets 4096 slots; entry 2049
  // breaks the half limit, and as 2049 * 4 = 8196 is more than 8192, the capacity goes to 16384.
  if ((TableUsed + Extra) * 2 <= TableCapacity) return true;
  size_t capacity = TableCapacity == 0 ? 4096 : TableCapacity;
  while ((TableUsed + Extra) * 4 > capacity) capacity *= 2;
  return Rehash(capacity);
}

// Does not look for duplicates: Data must not be in the table yet. A free slot always turns up
// because at least half of them are free.
bool TableInsert(uintptr_t Data, uintptr_t Base) {
  if (!EnsureTableRoom(1)) return false;
  size_t at = SlotOf(Data, TableCapacity);
  while (Table[at].Data != kFreeSlot) at = (at + 1) & (TableCapacity - 1);
  Table[at] = {Data, Base};
  ++TableUsed;
  return true;
}

// The slot of Data, or nullptr when the tracer does not know it.
TSlot* TableFind(uintptr_t Data) {
  if (TableCapacity == 0) return nullptr;
  // A free slot ends the search, which is right only because TableErase leaves no gap inside a
  // run.
  for (size_t at = SlotOf(Data, TableCapacity);; at = (at + 1) & (TableCapacity - 1)) {
    if (Table[at].Data == Data) return &Table[at];
    if (Table[at].Data == kFreeSlot) return nullptr;
  }
}

// Empties Slot and moves later entries of its run back into the gap, so that
// every entry stays reachable from its home slot.
void TableErase(TSlot* Slot) {
  const size_t mask = TableCapacity - 1;
  size_t gap = size_t(Slot - Table);
  // Example with 8 slots and the gap at 6: an entry at 7 with home 7 has distance 0 against 1 and
  // stays; an entry at 0 with home 6 has 2 against 2, moves to 6, and the gap becomes 0.
  for (size_t at = (gap + 1) & mask; Table[at].Data != kFreeSlot; at = (at + 1) & mask) {
    const size_t home = SlotOf(Table[at].Data, TableCapacity);
    // The entry may fill the gap when its home does not lie after the gap
    // (cyclically, up to its own slot).
    if (((at - home) & mask) >= ((at - gap) & mask)) {
      Table[gap] = Table[at];
      gap = at;
    }
  }
  // After the shifting, the slot passed in may hold another entry, so callers must read what they
  // need from it beforehand.
  Table[gap] = {kFreeSlot, 0};
  --TableUsed;
}

// ---------------------------------------------------------------------------
// The quarantine of released blocks

void QuarantineEvictOldest() {
  TQuarantineEntry& oldest = Quarantine[QuarantineFirst];
  // Base is what the C library gave out; for over-aligned blocks it lies before the header.
  UnderlyingFree.load()(reinterpret_cast<void*>(oldest.Base));
  QuarantinedBytes -= oldest.Bytes;
  oldest = {};
  QuarantineFirst = (QuarantineFirst + 1) % QuarantineBlocks;
  --QuarantineCount;
}

// Keeps a released block readable for a while, so that a second release can be recognised by its
// address instead of hitting reused memory.
void QuarantinePush(uintptr_t Data, uintptr_t Base, uint64_t Bytes) {
  // A block larger than the whole budget would push out everything else and still not fit, so it
  // goes back at once.
  if (Bytes > QuarantineBytes) {
    UnderlyingFree.load()(reinterpret_cast<void*>(Base));
    return;
  }
  // Ends at the latest with an empty ring, since Bytes alone is within the budget.
  while (QuarantineCount > 0 &&
         (QuarantineCount == QuarantineBlocks || QuarantinedBytes + Bytes > QuarantineBytes))
    QuarantineEvictOldest();
  Quarantine[(QuarantineFirst + QuarantineCount) % QuarantineBlocks] = {Data, Base, Bytes};
  ++QuarantineCount;
  QuarantinedBytes += Bytes;
  // The block to go back next has long been cold: fetch it meanwhile.
  if (QuarantineCount == QuarantineBlocks)
    __builtin_prefetch(reinterpret_cast<const void*>(Quarantine[QuarantineFirst].Base), 1);
}

// A linear search, affordable because it runs only for an address the table does not know.
bool InQuarantine(uintptr_t Data) {
  for (size_t i = 0; i < QuarantineCount; ++i)
    if (Quarantine[(QuarantineFirst + i) % QuarantineBlocks].Data == Data) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Allocation

// Links H under the section; the smallest of the largest sizes.
uint64_t LinkBlockLocked(TBlockHeader* H) {
  H->Next = Head;
  H->Prev = nullptr;
  if (Head != nullptr) Head->Prev = H;
  Head = H;
  // Read while the section is held, so that callers can test the size afterwards without entering
  // it again.
  return LargestMin;
}

void UnlinkBlockLocked(TBlockHeader* H) {
  // Works for a block at either end or in the middle. The cleared links leave no pointers to
  // neighbours that may go away.
  if (H->Prev != nullptr) H->Prev->Next = H->Next;
  if (H->Next != nullptr) H->Next->Prev = H->Prev;
  if (Head == H) Head = H->Next;
  H->Next = H->Prev = nullptr;
}

// Counts, records and links a fresh block H at Base; false (nothing
// changed) when the table has no room. Min gets the smallest of the largest
// sizes.
bool AddBlock(void* Base, TBlockHeader* H, size_t Size, void* const* Stack, uint64_t& Min) {
  // The header is filled in before the section is entered, as no other thread knows the block yet.
  H->Signature = LiveSignature;
  H->Size = Size;
  H->Reserved = 0;
  if (Stack != nullptr) {
    std::memcpy(H->CallStack, Stack, sizeof(H->CallStack));
  } else {
    // Nothing reads further than the first empty slot.
    H->CallStack[0] = nullptr;
  }
  TSectionLock lock;
  // The only step that can fail comes first, so there is never anything to undo.
  if (!TableInsert(reinterpret_cast<uintptr_t>(DataOf(H)), reinterpret_cast<uintptr_t>(Base)))
    return false;
  const bool marked = Marking.load(std::memory_order_relaxed);
  // Kept in the header so that a release counts towards the phase only if its allocation did.
  H->Marked = marked;
  ++AllocCount;
  BytesAllocated += Size;
  if (marked) {
    ++MarkedAllocCount;
    MarkedBytesAllocated += Size;
  }
  Min = LinkBlockLocked(H);
  return true;
}

bool WantsLargest(uint64_t Size, uint64_t Min) {
  // Min may be outdated by now; this is only a cheap filter, and UpdateLargest checks again under
  // the section.
  return (Flags.load(std::memory_order_relaxed) & tfLargest) != 0 && Size > Min;
}

void ZeroStack(void* (&Stack)[CallStackSize]) {
  for (void*& address : Stack) address = nullptr;
}

// Writes the released report of Data (a block of the quarantine) and ends
// the process.
[[noreturn]] void DoubleRelease(TBlockHeader* H) {
  WriteReleasedReport(H);
  // Unlike exit, this runs no exit handlers or static destructors, which would release more
  // memory.
  _exit(1);
}

// The tracer's face to the front end.
const char* ReportFileNameOfTracer() {
  return TraceReportFileName();
}
void ActivateTracer() {
  // Pairs with the acquire load in TracerActive: a thread that sees the tracer active also sees
  // the memory functions stored before.
  Active.store(true, std::memory_order_release);
}

constexpr sys::TTracingMemoryManager kManager{&InstallTracer, &ActivateTracer, &StartMarkingTrace,
                                              &WriteTraceReport, &ReportFileNameOfTracer};

// 0: not started, 1: the front end is starting, 2: started.
std::atomic<int> StartState{0};
// Tells the starting thread's own nested allocations from those of other threads, which have to
// wait.
thread_local bool Starting = false;

// Runs the front end's start-up at the first allocation; false while that
// start-up itself allocates (such blocks are not traced).
bool EnsureStarted() {
  int state = StartState.load(std::memory_order_acquire);
  if (state == 2) return true;
  // Just one thread wins the exchange and runs the start-up; a loser goes on to the wait below.
  if (state == 0 && StartState.compare_exchange_strong(state, 1)) {
    Starting = true;
    sys::InitLeakDetector(kManager);
    Starting = false;
    StartState.store(2, std::memory_order_release);
    return true;
  }
  // Waiting here would never end, since this very thread has to finish the start-up.
  if (Starting) return false;
  while (StartState.load(std::memory_order_acquire) != 2) sched_yield();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tracer

TTracerState TracerState() {
  // Held for the whole copy so that the counters fit together. The values are positional and
  // follow the field order of TTracerState.
  TSectionLock lock;
  return {AllocCount,       ReleaseCount,       BytesAllocated,       BytesReleased,
          MarkedAllocCount, MarkedReleaseCount, MarkedBytesAllocated, MarkedBytesReleased,
          ErrorSeen.load(), Flags.load(),       CaptureStacks.load(), Marking.load(),
          Installed.load(), TableUsed,          QuarantineCount};
}

void InstallTracer(int32_t Level, sys::TGetMemFunc Get, sys::TReallocMemFunc Reallocate,
                   sys::TFreeMemFunc Release, sys::TGetZeroedMemFunc GetZeroed) {
  // Checked before anything is stored, so a refused call leaves the former setting in force.
  if (Get == nullptr || Reallocate == nullptr || Release == nullptr || GetZeroed == nullptr)
    throw core::Exception("Memory functions must not be nil");
  // The first back trace loads the unwinder; that happens here, not inside
  // a traced allocation.
  void* probe[2];
  backtrace(probe, 2);
  TSectionLock lock;
  UnderlyingGet.store(Get);
  UnderlyingRealloc.store(Reallocate);
  UnderlyingFree.store(Release);
  UnderlyingGetZeroed.store(GetZeroed);
  Flags.store(Level);
  // Stacks are costly to take, so allocations take them only when the block list or the grouping
  // will use them.
  CaptureStacks.store((Level & (tfBlocks | tfGroups)) != 0);
  Installed.store(true);
}

void UninstallTracer() {
  TSectionLock lock;
  // Blocks go on being traced and counted, because Active is not reset; a second release merely no
  // longer ends in a report.
  Installed.store(false);
}

void StartMarkingTrace() {
  TSectionLock lock;
  Marking.store(true);
  // Blocks allocated earlier in the process are not marked by this, so they will not appear as
  // leaks of the new phase.
  MarkedAllocCount = MarkedReleaseCount = MarkedBytesAllocated = MarkedBytesReleased = 0;
}

// Returns true when there is something to report. A failure to open, write or close is thrown as
// an error instead.
bool WriteTraceReport(const char* FileName) {
  bool clean = true;
  int error = 0;
  {
    TSectionLock lock;
    // From here on the report's own allocations carry no mark, so the walk over the blocks passes
    // them by.
    Marking.store(false);
    // O_NOFOLLOW makes the call fail if the name is a symbolic link, and mode 0600 leaves a new
    // file to its owner.
    const int fd = sys::SafeOpen(FileName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = errno;
    } else {
      TReportContext context;
      Report = &context;
      try {
        BuildMemoryMap();
        clean = ReportLeaks();
      } catch (...) {
        // Report points to a local of this block and must not outlive it, not even on an
        // exception.
        Report = nullptr;
        sys::SafeClose(fd);
        throw;
      }
      context.Map.clear();
      Report = nullptr;
      // The text is complete before the file is written. The error number is copied at once, as
      // later calls may change errno.
      if (sys::SafeWrite(fd, context.Text.data(), context.Text.size()) < 0) error = errno;
      // The first error wins, so a failing close does not hide a failed write.
      if (sys::SafeClose(fd) != 0 && error == 0) error = errno;
    }
  }
  // Thrown only after the section has been left.
  if (error != 0) throw core::EInOutError(sys::IOResultCodeOfErrno(error));
  return !clean;
}

namespace {

char ReportFolder[4096] = "";
// The 32 extra bytes hold "/memory_trace.txt", 17 characters, and the closing zero.
char ReportFile[4096 + 32] = "";
pthread_once_t ReportFolderOnce = PTHREAD_ONCE_INIT;

void RemoveReportFolder() {
  // The file goes first, because rmdir removes only an empty folder.
  unlink(ReportFile);
  rmdir(ReportFolder);
}

// Made with C calls alone, so that it allocates nothing through the tracer.
void MakeReportFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || *tmp == '\0') tmp = "/tmp";
  char name[sizeof(ReportFolder)];
  // A result as large as the buffer means the path was cut, and then no folder is made. mkdtemp
  // replaces the X characters in place and creates the folder for its owner alone.
  if (std::snprintf(name, sizeof(name), "%s/quill-memtrace-XXXXXX", tmp) >= int(sizeof(name)) ||
      mkdtemp(name) == nullptr)
    return;
  std::memcpy(ReportFolder, name, sizeof(name));
  std::snprintf(ReportFile, sizeof(ReportFile), "%s/memory_trace.txt", ReportFolder);
  // Registered only once there is a folder to remove.
  std::atexit(&RemoveReportFolder);
}

}  // namespace

const char* TraceReportFolder() {
  // Both accessors share one control, so whichever is called first creates the folder and the
  // other finds it ready.
  pthread_once(&ReportFolderOnce, &MakeReportFolder);
  return ReportFolder;
}

const char* TraceReportFileName() {
  pthread_once(&ReportFolderOnce, &MakeReportFolder);
  return ReportFile;
}

// Not inlined, because the Skip values count frames: the 2 below drops this function and the
// operator that called it.
[[gnu::noinline]] void* TracedGetMem(size_t Size) {
  // Without this check the sum with the header could wrap round and yield a block that is too
  // small.
  if (Size > SIZE_MAX - HeaderSize) return nullptr;
  void* stack[CallStackSize];
  const bool capture = CaptureStacks.load(std::memory_order_relaxed);
  // Taken before the section is entered, so that other threads do not wait for the unwinding.
  if (capture) CaptureCallStack(stack, 2);
  void* base = UnderlyingGet.load(std::memory_order_relaxed)(HeaderSize + Size);
  if (base == nullptr) return nullptr;
  auto* header = static_cast<TBlockHeader*>(base);
  uint64_t min = 0;
  if (!AddBlock(base, header, Size, capture ? stack : nullptr, min)) {
    // A block missing from the table could not be released properly later, so the allocation
    // counts as failed.
    UnderlyingFree.load()(base);
    return nullptr;
  }
  if (WantsLargest(Size, min)) UpdateLargest(header);
  return DataOf(header);
}

[[gnu::noinline]] void* TracedGetMemAligned(size_t Size, size_t Alignment) {
  // The ordinary path serves these alignments without extra space in front.
  if (Alignment <= 16) return TracedGetMem(Size);
  // Rounds the header up to a multiple of the alignment, so that the data behind it is aligned. If
  // the header took 112 bytes and the alignment were 64, front would be 175 / 64 * 64 = 128.
  const size_t front = (HeaderSize + Alignment - 1) / Alignment * Alignment;
  if (Size > SIZE_MAX - front) return nullptr;
  void* stack[CallStackSize];
  const bool capture = CaptureStacks.load(std::memory_order_relaxed);
  if (capture) CaptureCallStack(stack, 2);
  void* base = nullptr;
  if (posix_memalign(&base, Alignment, front + Size) != 0) return nullptr;
  // The header sits right before the data and not at base, so HeaderOf works as for any other
  // block. The unused space lies in front of it, and the table remembers base.
  auto* header = reinterpret_cast<TBlockHeader*>(static_cast<char*>(base) + front - HeaderSize);
  uint64_t min = 0;
  if (!AddBlock(base, header, Size, capture ? stack : nullptr, min)) {
    std::free(base);
    return nullptr;
  }
  if (WantsLargest(Size, min)) UpdateLargest(header);
  return DataOf(header);
}

void TracedFreeMem(void* P) {
  if (P == nullptr) return;
  const uintptr_t data = reinterpret_cast<uintptr_t>(P);
  // Only address arithmetic; the header is not read until the table or the quarantine has
  // confirmed the block.
  TBlockHeader* const header = HeaderOf(P);
  {
    TSectionLock lock;
    if (TSlot* slot = TableFind(data)) {
      // Copied first, since TableErase may move another entry into this slot.
      const uintptr_t base = slot->Base;
      TableErase(slot);
      // Set while the block is still linked and under the section. A walk over the list treats
      // this signature as neither leaked nor damaged.
      header->Signature = ReleasedSignature;
      UnlinkBlockLocked(header);
      ++ReleaseCount;
      BytesReleased += header->Size;
      if (header->Marked) {
        ++MarkedReleaseCount;
        MarkedBytesReleased += header->Size;
      }
      // data - base is the space in front, header included, so the sum is the block's full
      // footprint.
      QuarantinePush(data, base, data - base + header->Size);
      return;
    }
    // Reached for an address that is not live: either released already or never handed out by the
    // tracer.
    ErrorSeen.store(true);
    // A block of the quarantine: its header is still the tracer's.
    if (!InQuarantine(data) || !Installed.load()) return;
  }
  DoubleRelease(header);
}

// P is written only on success or when Size is 0. On other failures it keeps its value and the old
// block stays valid.
void* TracedReallocMem(void*& P, size_t Size) {
  if (Size == 0) {
    TracedFreeMem(P);
    P = nullptr;
    return nullptr;
  }
  if (P == nullptr) return P = TracedGetMem(Size);
  if (Size > SIZE_MAX - HeaderSize) return nullptr;
  void* stack[CallStackSize];
  if (CaptureStacks.load(std::memory_order_relaxed)) {
    CaptureCallStack(stack, 1);
  } else {
    // The array is copied into the header below in either case, so it has to hold defined values.
    ZeroStack(stack);
  }
  const uintptr_t data = reinterpret_cast<uintptr_t>(P);
  TBlockHeader* header = HeaderOf(P);
  uint64_t min = 0;
  bool over_aligned = false;
  {
    TSectionLock lock;
    TSlot* slot = TableFind(data);
    if (slot == nullptr) {
      ErrorSeen.store(true);
      return nullptr;
    }
    // An over-aligned block cannot be resized in place by the C library:
    // it moves to a new traced block (below, outside the section).
    over_aligned = slot->Base != reinterpret_cast<uintptr_t>(header);
  }
  if (over_aligned) {
    void* moved = TracedGetMem(Size);
    if (moved == nullptr) return nullptr;
    // Copies the smaller of both sizes: growing from 100 to 250 copies 100 bytes, shrinking from
    // 250 to 100 likewise.
    std::memcpy(moved, P, size_t(header->Size < Size ? header->Size : Size));
    TracedFreeMem(P);
    return P = moved;
  }
  {
    TSectionLock lock;
    // Looked up again, because the section was left in between and another thread may have
    // released the block.
    if (TableFind(data) == nullptr) {
      ErrorSeen.store(true);
      return nullptr;
    }
    // Room first, so that a failure leaves the block as it was.
    if (!EnsureTableRoom(1)) return nullptr;
    // The neighbours point at the header, which may move, so the block leaves the list before the
    // C library touches it.
    UnlinkBlockLocked(header);
    const uint64_t old_size = header->Size;
    void* moved = UnderlyingRealloc.load()(header, HeaderSize + Size);
    if (moved == nullptr) {
      // The block did not change, so it only returns to the list, now at its head.
      LinkBlockLocked(header);
      return nullptr;
    }
    // The old address may already have been given to another thread, but that thread cannot enter
    // it in the table before this section is left.
    TableErase(TableFind(data));
    header = static_cast<TBlockHeader*>(moved);
    // Cannot fail, as the room was made sure of above.
    TableInsert(reinterpret_cast<uintptr_t>(DataOf(header)), reinterpret_cast<uintptr_t>(moved));
    // A resize counts as bytes released and allocated, but not as a new block: from 100 to 250
    // adds 100 and 250 to the two totals and leaves the block counts alone.
    BytesReleased += old_size;
    BytesAllocated += Size;
    // The mark moved along with the header, so the block remains in the phase in which it was
    // first allocated.
    if (header->Marked) {
      MarkedBytesReleased += old_size;
      MarkedBytesAllocated += Size;
    }
    header->Signature = LiveSignature;
    header->Size = Size;
    std::memcpy(header->CallStack, stack, sizeof(header->CallStack));
    min = LinkBlockLocked(header);
  }
  if (WantsLargest(Size, min)) UpdateLargest(header);
  return P = DataOf(header);
}

void LinkBlock(TBlockHeader* H) {
  uint64_t min = 0;
  {
    TSectionLock lock;
    min = LinkBlockLocked(H);
  }
  // Done outside the section, because it takes a back trace.
  if (WantsLargest(H->Size, min)) UpdateLargest(H);
}

void UnlinkBlock(TBlockHeader* H) {
  TSectionLock lock;
  UnlinkBlockLocked(H);
}

[[gnu::noinline]] void UpdateLargest(TBlockHeader* H) {
  void* stack[CallStackSize];
  // Its own stack is needed because the block's may not have been captured. Skip 3 drops this
  // function, the traced call and the operator.
  CaptureCallStack(stack, 3);
  TSectionLock lock;
  // Another thread may have raised the minimum since the caller looked.
  if (LargestMin >= H->Size) return;
  // Replaces one entry of the smallest size, then finds the new minimum: with sizes 10, 30 and 20,
  // a block of 25 takes the place of the 10 and the minimum becomes 20.
  for (TLargestEntry& entry : Largest) {
    if (entry.Size != LargestMin) continue;
    entry.Size = H->Size;
    std::memcpy(entry.CallStack, stack, sizeof(stack));
    break;
  }
  LargestMin = Largest[0].Size;
  for (const TLargestEntry& entry : Largest)
    if (entry.Size < LargestMin) LargestMin = entry.Size;
}

[[gnu::noinline]] void CaptureCallStack(void* (&Stack)[CallStackSize], int Skip) {
  ZeroStack(Stack);
  // A nested call on the same thread gets an empty stack instead of endless recursion.
  if (CapturingStack) return;
  CapturingStack = true;
  // Sized for the worst case: the wanted frames, 8 that may be intercepted and 8 that may be
  // skipped. Changing the limit in ClampSkip means changing this.
  void* buffer[CallStackSize + 2 * kInterceptFrames];
  const int got = backtrace(buffer, CallStackSize + kInterceptFrames + ClampSkip(Skip));
  int kept = 0;
  for (int i = FirstKeptFrame(buffer, got, __builtin_return_address(0), Skip);
       i < got && kept < CallStackSize; ++i)
    Stack[kept++] = buffer[i];
  CapturingStack = false;
}

// ---------------------------------------------------------------------------
// The report

bool ReportLeaks() {
  // Becomes false for each leaked or damaged block and also for the list of largest allocations.
  // The caller must hold the section, since the block list is walked here.
  bool clean = true;
  const int32_t flags = Flags.load();
  const int64_t leaked = int64_t(MarkedAllocCount) - int64_t(MarkedReleaseCount);
  if (Report != nullptr) Report->Types.clear();
  const auto start = std::chrono::steady_clock::now();
  if (leaked > 0 && (flags & tfCounts) != 0) {
    Out("Allocated " + std::to_string(MarkedAllocCount) + ": " +
        std::to_string(MarkedBytesAllocated) + "\n");
    Out("Released " + std::to_string(MarkedReleaseCount) + ": " +
        std::to_string(MarkedBytesReleased) + "\n");
    Out("Leaks " + std::to_string(leaked) + ": " +
        std::to_string(int64_t(MarkedBytesAllocated - MarkedBytesReleased)) + "\n");
  }
  {
    core::Ref<TCallStackGroups> groups = core::MakeRef<TCallStackGroups>();
    int dumped = 0;
    for (TBlockHeader* h = Head; h != nullptr; h = h->Next) {
      if (h->Signature == LiveSignature) {
        // Blocks from outside the phase, the report's own among them, are not leaks.
        if (!h->Marked) continue;
        // Taking the mark off keeps a later report from listing the block again.
        h->Marked = false;
        DumpBlock(h);
        if ((flags & tfGroups) != 0) AddToGroups(*groups, h);
        clean = false;
        // The clock is read only after every 1001 dumped blocks, which keeps the check cheap.
        if (++dumped > 1000) {
          dumped = 0;
          if (std::chrono::steady_clock::now() - start > std::chrono::seconds(DUMP_MAX_TIME)) {
            Out("\n*** Report truncated (DUMP_MAX_TIME reached)\n\n");
            break;
          }
        }
      } else if (h->Signature != ReleasedSignature) {
        // A damaged block is something to report too, never a clean phase.
        WriteInvalidReport(h);
        ErrorSeen.store(true);
        clean = false;
      }
    }
    // Runs after a truncated walk too, with the blocks grouped up to then.
    if ((flags & tfGroups) != 0) WriteGroupedStacks(*groups);
  }
  if (!clean) {
    if ((flags & tfBlocks) != 0) Out("\n");
    Out("--- Leaks summary ---\n");
    if (Report != nullptr)
      for (const TTypeEntry& entry : Report->Types)
        Out(entry.Name + " " + std::to_string(entry.Count) + ": " +
            std::to_string(entry.TotalBytes) + "\n");
  }
  if ((flags & tfLargest) != 0) {
    // Makes WriteTraceReport return true even without a leak, since there is text worth reading.
    clean = false;
    Out("--- Largest allocations ---\n");
    for (const TLargestEntry& entry : Largest) {
      Out("Size: " + std::to_string(entry.Size) + "\n");
      Out("Stack:\n");
      WriteStack(entry.CallStack);
      Out("\n");
    }
  }
  if (Report != nullptr) Report->Types.clear();
  return clean;
}

void DumpBlock(TBlockHeader* H) {
  const std::string name = BlockTypeName(H);
  if (Report != nullptr) {
    // The tally by type is kept even when single blocks are not listed, as the summary prints it.
    bool counted = false;
    for (TTypeEntry& entry : Report->Types) {
      if (entry.Name != name) continue;
      ++entry.Count;
      entry.TotalBytes += H->Size;
      counted = true;
      break;
    }
    if (!counted) Report->Types.push_back({name, 1, H->Size});
  }
  const int32_t flags = Flags.load();
  if ((flags & tfBlocks) == 0) return;
  Out(name + " - 0x" + Hex(reinterpret_cast<uintptr_t>(DataOf(H)), 8) + ": " +
      std::to_string(H->Size) + "\n");
  if ((flags & tfContent) != 0) {
    Out("Content:");
    DumpContent(static_cast<const uint8_t*>(DataOf(H)), H->Size);
  }
  Out("Stack:\n");
  WriteStack(H->CallStack);
}

void DumpContent(const uint8_t* Data, uint64_t Size) {
  const size_t n = size_t(Size < uint64_t(MaxContentDump) ? Size : uint64_t(MaxContentDump));
  std::string line;
  line.reserve(n * 8 + 8);
  // Every byte takes eight digits, so 'A' is written as 00000041.
  for (size_t i = 0; i < n; ++i) line += Hex(Data[i], 8);
  line += Size > n ? ".. - \n" : " - \n";
  // Control characters become blanks so that they cannot break the text line; the bytes 41 0A show
  // as "A" and a blank.
  for (size_t i = 0; i < n; ++i) line += Data[i] < 32 ? ' ' : char(Data[i]);
  if (Size > n) line += "..";
  line += "\n";
  Out(line);
}

namespace {

// The read-only file mapping holding Len bytes at P, or nullptr.
const TMapRange* ReadOnlyFileRange(uintptr_t P, size_t Len) {
  if (Report == nullptr) return nullptr;
  // The last comparison rejects a range whose end wraps round the address space.
  for (const TMapRange& range : Report->Map)
    if (range.ReadOnlyFile && range.Start <= P && P + Len <= range.End && P + Len >= P)
      return &range;
  return nullptr;
}

// The class of the object at Data (the C++ ABI: the vtable pointer, the
// type_info pointer in front of the vtable, the type_info's name), or "".
std::string ClassNameOf(const uint8_t* Data, uint64_t Size) {
  // Block content is arbitrary, so each pointer is checked against the memory map before it is
  // followed, and a mismatch gives "". A vtable and its type data lie in read-only memory of a
  // loaded file, which ordinary data rarely points to.
  if (Size < sizeof(void*)) return {};
  uintptr_t vtable = 0;
  std::memcpy(&vtable, Data, sizeof(vtable));
  // Needs the two words in front of the vtable address, the second of which is the type_info
  // pointer. The first test keeps the subtraction from wrapping.
  if (vtable < 2 * sizeof(void*) ||
      ReadOnlyFileRange(vtable - 2 * sizeof(void*), 2 * sizeof(void*)) == nullptr)
    return {};
  uintptr_t type_info = 0;
  std::memcpy(&type_info, reinterpret_cast<const void*>(vtable - sizeof(void*)), sizeof(type_info));
  // Covers the two words of a type_info: its own vtable pointer and the name pointer read next.
  if (ReadOnlyFileRange(type_info, 2 * sizeof(void*)) == nullptr) return {};
  uintptr_t name_address = 0;
  std::memcpy(&name_address, reinterpret_cast<const void*>(type_info + sizeof(void*)),
              sizeof(name_address));
  const TMapRange* range = ReadOnlyFileRange(name_address, 1);
  if (range == nullptr) return {};
  std::string name;
  for (uintptr_t p = name_address;; ++p) {
    // A name has to end within its mapping and have at most 255 characters; blanks and control
    // characters rule it out as well.
    if (p >= range->End || name.size() > 255) return {};
    const uint8_t c = *reinterpret_cast<const uint8_t*>(p);
    if (c == 0) break;
    if (c < 33 || c > 127) return {};
    name += char(c);
  }
  if (name.empty()) return {};
  // Types of internal linkage carry a leading "*".
  const std::string mangled = name[0] == '*' ? name.substr(1) : name;
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // "St9exception" becomes "std::exception"; a name that cannot be demangled is kept as found.
  if (status == 0 && demangled != nullptr) name = demangled;
  // The demangler allocates with malloc, so the result must not go to operator delete. A null
  // pointer does no harm here.
  std::free(demangled);
  return name;
}

// The length of the UTF-8 sequence at Data (at most Left bytes), 0 when
// none starts there.
size_t Utf8SequenceAt(const uint8_t* Data, size_t Left) {
  const uint8_t lead = Data[0];
  // Lead bytes C0 and C1 would only start overlong forms and give 0. Values from F5 up fall into
  // the three-byte case here, which is why the next line excludes them.
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5 || length == 0 || length > Left) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((Data[i] & 0xC0) != 0x80) return 0;
  return length;
}

bool IsTextUpToNul(const uint8_t* Data, uint64_t Size) {
  size_t i = 0;
  while (i < Size && Data[i] != 0) {
    const uint8_t c = Data[i];
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126)) {
      ++i;
      continue;
    }
    const size_t sequence = c >= 0x80 ? Utf8SequenceAt(Data + i, size_t(Size - i)) : 0;
    if (sequence == 0) return false;
    i += sequence;
  }
  // Requires at least one character and a zero inside the block: "abc" and a zero in 8 bytes
  // passes, while three letters filling a block of 3 do not.
  return i > 0 && i < Size;
}

}  // namespace

std::string BlockTypeName(TBlockHeader* H) {
  const auto* data = static_cast<const uint8_t*>(DataOf(H));
  // The class comes first because it is the more telling answer; text is only tried when no class
  // is found.
  std::string name = ClassNameOf(data, H->Size);
  if (!name.empty()) return name;
  if (IsTextUpToNul(data, H->Size)) return "AnsiString";
  return "Unknown";
}

void BuildMemoryMap() {
  if (Report == nullptr) return;
  Report->Map.clear();
  std::string maps;
  const std::string path = "/proc/" + std::to_string(getpid()) + "/maps";
  const int fd = sys::SafeOpen(path.c_str(), O_RDONLY);
  // With an empty map no pointer passes the checks, so ClassNameOf finds no classes but the report
  // still works.
  if (fd < 0) return;
  char buffer[4096];
  // The file has no size known beforehand and arrives in pieces, so it is read until nothing more
  // comes.
  for (int64_t got; (got = sys::SafeRead(fd, buffer, sizeof(buffer))) > 0;)
    maps.append(buffer, size_t(got));
  sys::SafeClose(fd);
  size_t start = 0;
  while (start < maps.size()) {
    size_t end = maps.find('\n', start);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(start, end - start);
    start = end + 1;
    // start-end perms offset dev inode [path]
    const size_t blank = line.find(' ');
    // The permissions start right after the first blank; mappings that cannot be read are left
    // out.
    if (blank == std::string::npos || blank + 1 >= line.size() || line[blank + 1] != 'r') continue;
    const size_t dash = line.find('-');
    if (dash == std::string::npos || dash > blank) continue;
    TMapRange range{};
    range.Start = uintptr_t(std::strtoull(line.substr(0, dash).c_str(), nullptr, 16));
    range.End =
        uintptr_t(std::strtoull(line.substr(dash + 1, blank - dash - 1).c_str(), nullptr, 16));
    const bool writable = blank + 2 < line.size() && line[blank + 2] == 'w';
    const size_t path_at = line.find('/', blank);
    // "7f00-7f80 r--p 0 08:01 5 /lib/x.so" gives Start 0x7f00, End 0x7f80 and true. An entry such
    // as [heap] has no slash and gives false.
    range.ReadOnlyFile = !writable && path_at != std::string::npos;
    Report->Map.push_back(range);
  }
}

bool IsReadable(const void* P, size_t Len) {
  if (Report == nullptr) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(P);
  for (const TMapRange& range : Report->Map)
    if (range.Start <= p && p + Len <= range.End && p + Len >= p) return true;
  return false;
}

void AddToGroups(TCallStackGroups& Groups, TBlockHeader* H) {
  // Hashes the whole array. A captured stack has zeros after its last frame, so equal stacks give
  // equal keys.
  const std::string key = crypto::MD5OfBuffer(H->CallStack, int32_t(sizeof(H->CallStack)), true);
  if (TCallStackItem* item = Groups.Get(key)) {
    ++item->Count;
  } else {
    Groups.Add(key, new TCallStackItem(H));
  }
}

void WriteGroupedStacks(TCallStackGroups& Groups) {
  Out("\n------ Grouped callstacks ------\n");
  // Selects the most frequent stack up to ten times, removing each pick so that the next round
  // finds the runner-up. On a tie the first one met stays.
  for (int round = 0; round < 10; ++round) {
    TCallStackItem* pick = nullptr;
    std::string pick_key;
    for (Groups.First(); Groups.HasCurrent(); Groups.Next()) {
      TCallStackItem* item = Groups.CurrentValue();
      if (item != nullptr && (pick == nullptr || item->Count > pick->Count)) {
        pick = item;
        pick_key = Groups.CurrentKey();
      }
    }
    // The cursor is reset before the dictionary is changed below.
    Groups.ResetCursor();
    if (pick == nullptr) break;
    // Name and size come from the one block kept for the group; others with the same stack may
    // have different sizes.
    Out(BlockTypeName(pick->Block) + " - " + std::to_string(pick->Count) +
        "x, item size: " + std::to_string(pick->Block->Size) + "\n");
    Out("Stack:\n");
    WriteStack(pick->Block->CallStack);
    Out("\n");
    Groups.Delete(pick_key);
    delete pick;
  }
  Out("--------------------------------\n\n");
}

void WriteReleasedReport(TBlockHeader* H) {
  Out("Marked memory at 0x" + Hex(reinterpret_cast<uintptr_t>(DataOf(H)), 8) + " released\n");
  Out("freed again at\n");
  // Skips this function and DoubleRelease, so the text starts in TracedFreeMem as long as neither
  // is inlined.
  Out(CallStackText(2));
}

void WriteInvalidReport(TBlockHeader* H) {
  Out("Marked memory at 0x" + Hex(reinterpret_cast<uintptr_t>(DataOf(H)), 8) + " invalid\n");
  Out("Wrong signature 0x" + Hex(H->Signature, 8) + "\n");
  Out(CallStackText(1));
}

[[gnu::noinline]] std::string CallStackText(int Skip) {
  // Room for the same worst case as in CaptureCallStack.
  void* buffer[MaxErrorFrames + 2 * kInterceptFrames];
  const int got = backtrace(buffer, MaxErrorFrames + kInterceptFrames + ClampSkip(Skip));
  std::string text;
  int kept = 0;
  for (int i = FirstKeptFrame(buffer, got, __builtin_return_address(0), Skip);
       i < got && kept < MaxErrorFrames; ++i, ++kept)
    if (buffer[i] != nullptr) text += LineOf(buffer[i]) + "\n";
  return text;
}

namespace detail {

bool SetCaptureStacksForTesting(bool Capture) {
  // Returns the former setting so that it can be put back.
  return CaptureStacks.exchange(Capture);
}

}  // namespace detail

}  // namespace leaktrace

// ---------------------------------------------------------------------------
// The global operators
//
// Each form calls the tracer directly, so that one frame (the operator's)
// lies between the caller and the tracer and the recorded stacks start at
// the caller; without an active tracer they go to the C library.

namespace {

inline bool TracerActive() {
  // The start-up must be tried first, as it is what may activate the tracer. During the start-up
  // itself this is false and the C library serves the request.
  return leaktrace::EnsureStarted() && leaktrace::Active.load(std::memory_order_acquire);
}

inline size_t AtLeastOne(size_t Size) {
  // malloc(0) may return null, but operator new must give a valid pointer for size 0 as well.
  return Size == 0 ? 1 : Size;
}

inline void* PlainAligned(size_t Size, size_t Alignment) {
  void* p = nullptr;
  // posix_memalign demands at least the size of a pointer: an alignment of 4 becomes 8 on a 64-bit
  // system.
  if (Alignment < sizeof(void*)) Alignment = sizeof(void*);
  return posix_memalign(&p, Alignment, Size) == 0 ? p : nullptr;
}

// The new-handler loop of a throwing form: true to try again.
bool HandleNoMemory() {
  std::new_handler handler = std::get_new_handler();
  if (handler == nullptr) throw std::bad_alloc();
  // The handler may free memory, install another handler or throw; when it returns, the caller
  // tries again.
  handler();
  return true;
}

// The same for a nothrow form: false when it must give nullptr.
bool HandleNoMemoryNothrow() noexcept {
  try {
    // An exception from the handler must not leave a nothrow form, so it turns into a null result.
    return HandleNoMemory();
  } catch (...) {
    return false;
  }
}

// The common end of all delete forms. It does not trigger the start-up, which is the business of
// allocations.
inline void Release(void* P) noexcept {
  if (P == nullptr) return;
  if (leaktrace::Active.load(std::memory_order_acquire)) {
    leaktrace::TracedFreeMem(P);
  } else {
    std::free(P);
  }
}

}  // namespace

// Loops until memory is found or HandleNoMemory throws, so it never returns null. It is not
// inlined because the tracer counts its frame.
[[gnu::noinline]] void* operator new(size_t Size) {
  for (;;) {
    void* p =
        TracerActive() ? leaktrace::TracedGetMem(AtLeastOne(Size)) : std::malloc(AtLeastOne(Size));
    if (p != nullptr || !HandleNoMemory()) return p;
  }
}

[[gnu::noinline]] void* operator new[](size_t Size) {
  for (;;) {
    void* p =
        TracerActive() ? leaktrace::TracedGetMem(AtLeastOne(Size)) : std::malloc(AtLeastOne(Size));
    if (p != nullptr || !HandleNoMemory()) return p;
  }
}

// Here a failed handler ends the loop, and the null pointer is returned.
[[gnu::noinline]] void* operator new(size_t Size, const std::nothrow_t&) noexcept {
  for (;;) {
    void* p =
        TracerActive() ? leaktrace::TracedGetMem(AtLeastOne(Size)) : std::malloc(AtLeastOne(Size));
    if (p != nullptr || !HandleNoMemoryNothrow()) return p;
  }
}

[[gnu::noinline]] void* operator new[](size_t Size, const std::nothrow_t&) noexcept {
  for (;;) {
    void* p =
        TracerActive() ? leaktrace::TracedGetMem(AtLeastOne(Size)) : std::malloc(AtLeastOne(Size));
    if (p != nullptr || !HandleNoMemoryNothrow()) return p;
  }
}

// As above, with the alignment passed on; the block can still go to any delete form, since the
// table knows where it begins.
[[gnu::noinline]] void* operator new(size_t Size, std::align_val_t Alignment) {
  for (;;) {
    void* p = TracerActive() ? leaktrace::TracedGetMemAligned(AtLeastOne(Size), size_t(Alignment))
                             : PlainAligned(AtLeastOne(Size), size_t(Alignment));
    if (p != nullptr || !HandleNoMemory()) return p;
  }
}

[[gnu::noinline]] void* operator new[](size_t Size, std::align_val_t Alignment) {
  for (;;) {
    void* p = TracerActive() ? leaktrace::TracedGetMemAligned(AtLeastOne(Size), size_t(Alignment))
                             : PlainAligned(AtLeastOne(Size), size_t(Alignment));
    if (p != nullptr || !HandleNoMemory()) return p;
  }
}

[[gnu::noinline]] void* operator new(size_t Size, std::align_val_t Alignment,
                                     const std::nothrow_t&) noexcept {
  for (;;) {
    void* p = TracerActive() ? leaktrace::TracedGetMemAligned(AtLeastOne(Size), size_t(Alignment))
                             : PlainAligned(AtLeastOne(Size), size_t(Alignment));
    if (p != nullptr || !HandleNoMemoryNothrow()) return p;
  }
}

[[gnu::noinline]] void* operator new[](size_t Size, std::align_val_t Alignment,
                                       const std::nothrow_t&) noexcept {
  for (;;) {
    void* p = TracerActive() ? leaktrace::TracedGetMemAligned(AtLeastOne(Size), size_t(Alignment))
                             : PlainAligned(AtLeastOne(Size), size_t(Alignment));
    if (p != nullptr || !HandleNoMemoryNothrow()) return p;
  }
}

// Size and alignment arguments of the forms below are ignored: the tracer takes both from its own
// records, and free accepts memory from posix_memalign too.
void operator delete(void* P) noexcept {
  Release(P);
}
void operator delete[](void* P) noexcept {
  Release(P);
}
void operator delete(void* P, size_t) noexcept {
  Release(P);
}
void operator delete[](void* P, size_t) noexcept {
  Release(P);
}
void operator delete(void* P, const std::nothrow_t&) noexcept {
  Release(P);
}
void operator delete[](void* P, const std::nothrow_t&) noexcept {
  Release(P);
}
void operator delete(void* P, std::align_val_t) noexcept {
  Release(P);
}
void operator delete[](void* P, std::align_val_t) noexcept {
  Release(P);
}
void operator delete(void* P, size_t, std::align_val_t) noexcept {
  Release(P);
}
void operator delete[](void* P, size_t, std::align_val_t) noexcept {
  Release(P);
}
void operator delete(void* P, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(P);
}
void operator delete[](void* P, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(P);
}
