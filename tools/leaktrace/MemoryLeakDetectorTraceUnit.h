// The tracing memory manager behind the leak detector (system/
// MemoryLeakDetector.h): every block gets a header with its size, signature
// and call stack, live blocks are kept in a list and a table of their own,
// released ones wait in a quarantine that catches double releases, and a
// report lists what a marked phase left behind. Test tooling: a static
// library linked only into test and benchmark programs, never into the
// library or the plug-ins.
//
// Linking it replaces the global operator new and delete in every form. At
// the program's first allocation NVS_MMLEAKS is read once (InitLeakDetector);
// unless it asks for tracing, the operators go straight to the C library.
// Traced blocks come from the C library too (malloc, realloc, free;
// posix_memalign for over-aligned forms), with the header in front. The
// state is constant-initialised and never destroyed: allocations arrive
// before the program's first constructor and after its last destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GenericList.h"
#include "system/MemoryLeakDetector.h"

namespace leaktrace {

// ---------------------------------------------------------------------------
// Blocks

// The header in front of every traced block: 160 bytes, a multiple of 16, so
// the caller's data keeps alignof(std::max_align_t).
constexpr size_t HeaderSize = 160;
constexpr uint32_t LiveSignature = 0xBEEFDEAD;
constexpr uint32_t ReleasedSignature = 0xBBBBBBBB;
constexpr int CallStackSize = 15;
// Content bytes dumped per block at most.
constexpr int MaxContentDump = 128;
// Seconds a report's walk may take; looked at every 1000 dumped blocks.
constexpr int DUMP_MAX_TIME = 5;
// Entries of the largest-allocation table.
constexpr int LargestCount = 10;
// Frames in the stack text of an error report at most.
constexpr int MaxErrorFrames = 20;
// Released blocks kept back from the C library, at most (count and bytes).
constexpr size_t QuarantineBlocks = 4096;
constexpr uint64_t QuarantineBytes = uint64_t(64) << 20;

// The level bits of NVS_MMLEAKS.
enum TTraceFlags : int32_t {
  tfBlocks = 0x02,   // each leaked block with type, address, size, stack
  tfContent = 0x04,  // with tfBlocks: its content too
  tfCounts = 0x08,   // the Allocated / Released / Leaks lines
  tfLargest = 0x10,  // the ten largest allocations
  tfGroups = 0x20,   // leaked blocks grouped by call stack
};

struct TBlockHeader {
  TBlockHeader* Next;              // the next older live block
  TBlockHeader* Prev;              // the next newer live block
  uint64_t Size;                   // what the caller asked for
  uint32_t Signature;              // LiveSignature, then ReleasedSignature
  bool Marked;                     // made in a marked phase and not reported yet
  void* CallStack[CallStackSize];  // innermost first, nullptr after the end
  uint64_t Reserved;
};
static_assert(sizeof(TBlockHeader) == HeaderSize);

// The caller's data of a header, and the header of traced data.
inline void* DataOf(TBlockHeader* H) {
  return reinterpret_cast<char*>(H) + HeaderSize;
}
inline TBlockHeader* HeaderOf(void* P) {
  return reinterpret_cast<TBlockHeader*>(static_cast<char*>(P) - HeaderSize);
}

// ---------------------------------------------------------------------------
// State

// A copy of the tracer's counters and settings, taken under its section.
struct TTracerState {
  uint64_t AllocCount, ReleaseCount, BytesAllocated, BytesReleased;
  uint64_t MarkedAllocCount, MarkedReleaseCount, MarkedBytesAllocated, MarkedBytesReleased;
  bool ErrorSeen;
  int32_t Flags;
  bool CaptureStacks, Marking, Installed;
  // Live blocks the tracer knows and released ones in its quarantine.
  uint64_t LiveBlocks, QuarantinedBlocks;
};
TTracerState TracerState();

// ---------------------------------------------------------------------------
// The tracer

// Keeps the underlying operations and the level: Flags := Level, call
// stacks when it has 0x02 or 0x20, Installed. Raises core::Exception "Memory
// functions must not be nil" (changing nothing) when one is missing.
void InstallTracer(int32_t Level, sys::TGetMemFunc Get, sys::TReallocMemFunc Reallocate,
                   sys::TFreeMemFunc Release, sys::TGetZeroedMemFunc GetZeroed);
// Installed := false: a second release is no longer fatal (it counts as an
// unknown pointer). Traced blocks stay traced.
void UninstallTracer();
// Starts a marked phase: Marking, the four marked counters zeroed.
void StartMarkingTrace();
// Ends the marked phase and writes its report to FileName (created with
// O_NOFOLLOW, mode 0600, emptied); true when the report has content. The
// section is held throughout, so other threads' allocations wait. Raises
// core::EInOutError, after leaving the section, when the file cannot be
// written.
bool WriteTraceReport(const char* FileName);
// The private folder of the reports (mkdtemp under $TMPDIR, else /tmp, mode
// 0700), made on first use and removed with its report when the process
// exits; and the report file in it, "memory_trace.txt". Texts that live as
// long as the process; asking allocates nothing. "" when no folder could be
// made.
const char* TraceReportFolder();
const char* TraceReportFileName();

// A traced block of Size bytes (16-aligned); nullptr when the C library has
// none. Counts it, records its stack when stacks are captured and links it.
void* TracedGetMem(size_t Size);
// The same aligned to Alignment (a power of two above 16).
void* TracedGetMemAligned(size_t Size, size_t Alignment);
// Releases P (nothing for nullptr). A live block is counted, unlinked,
// marked released and quarantined. A block of the quarantine released again
// (while Installed) writes the released report to standard output and ends
// the process with exit code 1. Any other pointer sets ErrorSeen and is left
// alone: it is not the tracer's to free.
void TracedFreeMem(void* P);
// Resizes P: Size 0 releases it (P := nullptr); a nullptr P gets a new
// block; a live block is moved to Size bytes (the old size counted as
// released, the new as allocated, the block counts and its mark kept, a new
// stack recorded). Answers the new P; nullptr, with P unchanged, when the C
// library has no memory or P is not a live block of the tracer (ErrorSeen).
void* TracedReallocMem(void*& P, size_t Size);
// Links H at the head of the live list, then UpdateLargest when the largest
// allocations are tracked and H is above the smallest of them.
void LinkBlock(TBlockHeader* H);
// Takes H out of the live list.
void UnlinkBlock(TBlockHeader* H);
// Puts H (its size and the current call stack) into the largest-allocation
// table when it is larger than the smallest entry.
void UpdateLargest(TBlockHeader* H);
// Stack := the return addresses of the calling code (glibc backtrace()),
// Skip frames above the caller's own left out, nullptr after the end. Empty
// when a capture is already running on the thread.
void CaptureCallStack(void* (&Stack)[CallStackSize], int Skip);

// ---------------------------------------------------------------------------
// The report (these run inside WriteTraceReport, with the section held, and
// write to its output; outside a report they write to standard output)

// One call stack among the leaked blocks: the first block seen with it and
// how many blocks share it.
class TCallStackItem : public core::TObject {
 public:
  QUILL_CLASS_NAME(TCallStackItem)
  explicit TCallStackItem(TBlockHeader* ABlock) : Block(ABlock) {}
  TBlockHeader* Block;
  uint64_t Count = 1;
};

// The call-stack groups of one report, keyed by the hexadecimal MD5 digest
// of the 120 bytes of a block's CallStack; frees its items.
class TCallStackGroups : public core::TAutoCleanHashGenericCollection<TCallStackItem> {
 public:
  QUILL_CLASS_NAME(TCallStackGroups)
  TCallStackGroups() : TAutoCleanHashGenericCollection<TCallStackItem>(true) {}

 protected:
  ~TCallStackGroups() override = default;
};

// Writes the report of the marked blocks (each reported block loses its
// mark); true when it is clean (nothing written).
bool ReportLeaks();
// Counts H in the type summary and writes its lines (with tfBlocks).
void DumpBlock(TBlockHeader* H);
// The first MaxContentDump bytes of Data as eight upper-case hexadecimal
// digits each, then as characters, on two lines.
void DumpContent(const uint8_t* Data, uint64_t Size);
// The class name of an object in H (its vtable and type_info, each pointer
// accepted only inside a read-only mapping of a loaded file), else
// "AnsiString" for a block of text up to a NUL inside it, else "Unknown".
std::string BlockTypeName(TBlockHeader* H);
// Reads /proc/<pid>/maps into the report's map of readable ranges.
void BuildMemoryMap();
// True when Len bytes at P lie inside one readable range of the map.
bool IsReadable(const void* P, size_t Len);
// Counts H under the key of its call stack.
void AddToGroups(TCallStackGroups& Groups, TBlockHeader* H);
// The ten most frequent call stacks of Groups, each removed as written.
void WriteGroupedStacks(TCallStackGroups& Groups);
// "Marked memory at 0x... released", "freed again at" and the stack.
void WriteReleasedReport(TBlockHeader* H);
// "Marked memory at 0x... invalid", "Wrong signature 0x..." and the stack.
void WriteInvalidReport(TBlockHeader* H);
// The calling code's stack, one back-trace line and a line feed per frame,
// at most MaxErrorFrames, Skip frames above the caller left out.
std::string CallStackText(int Skip);

namespace detail {
// Turns the recording of call stacks for new blocks on or off (benchmarks
// measure both in one run); blocks already made keep theirs. Returns the
// previous setting.
bool SetCaptureStacksForTesting(bool Capture);
}  // namespace detail

}  // namespace leaktrace
