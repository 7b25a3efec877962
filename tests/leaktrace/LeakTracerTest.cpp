// The allocation tracer and the leak detector's front end. The level is read
// once, at a program's first allocation, so every case with tracing runs in
// a child run of this executable (suite LeakChild, disabled unless started so)
// with NVS_MMLEAKS set; the parent checks its exit code and output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/MemoryLeakDetector.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tools/leaktrace/MemoryLeakDetectorTraceUnit.h"

using namespace leaktrace;

namespace leaktest {

// An object whose class the report names through its vtable.
class TLeakyObject {
 public:
  // The virtual destructor puts a vtable pointer at the start of each object. Without it the block
  // would hold a bare number, and nothing in it would lead the report to the class.
  virtual ~TLeakyObject() = default;
  int32_t Value = 7;
};

// Allocation sites of their own, so that a stack can be told by its first
// address.
[[gnu::noinline]] char* AllocateTen() {
  // Since the function is not inlined, it has a frame of its own and the first stack address falls
  // inside it; TenByteLeak compares that address with the function's entry.
  char* p = new char[10];
  // Nine characters and the closing zero fill the ten bytes exactly. The cases expect this block
  // to be listed as AnsiString, while blocks from AllocateAt come out as Unknown.
  std::memcpy(p, "ten bytes", 10);
  return p;
}

// Calls the operator directly: a compiler may leave out a new-expression whose result goes unused,
// but not a plain call of the function, so the counts stay predictable.
[[gnu::noinline]] void* AllocateAt(size_t Size) {
  return ::operator new(Size);
}

// P, hidden from the compiler's view of where it came from (for the cases
// that look in front of a block on purpose).
template <class T>
T* Opaque(T* P) {
  // Going through a volatile makes the compiler treat the address as unknown, so it cannot reason
  // about the object's bounds when HeaderOf reaches below its start.
  volatile uintptr_t address = reinterpret_cast<uintptr_t>(P);
  return reinterpret_cast<T*>(address);
}

// Releases the block at Address (again, on purpose).
[[gnu::noinline]] void ReleaseAt(uintptr_t Address) {
  ::operator delete(reinterpret_cast<void*>(Address));
}

}  // namespace leaktest

namespace {

const char kChildVariable[] = "QUILL_LEAKTRACE_CHILD";

// Only the variable's presence counts, not its value; RunCase sets it for each child it starts.
bool InChild() {
  return std::getenv(kChildVariable) != nullptr;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end the helper and let the case run on.
#define LEAK_CHILD_ONLY() \
  if (!InChild()) GTEST_SKIP() << "runs as a child of the LeakTracer tests"

// Runs LeakChild.<Case> (or another suite's case) with NVS_MMLEAKS = Level
// (nullopt: unset).
quilltest::ChildResult RunCase(const std::string& Case, std::optional<std::string> Level) {
  // A name without a dot gets the suite and the prefix, so "TenByteLeak" becomes
  // "LeakChild.DISABLED_TenByteLeak"; "LeakChildThreaded.DISABLED_ExactCounts" has a dot and is
  // used as it stands.
  const std::string filter =
      Case.find('.') == std::string::npos ? "LeakChild.DISABLED_" + Case : Case;
  quilltest::ChildOptions options;
  options.program = quilltest::SelfPath();
  // The filter alone would select the case but not run it, because gtest holds back DISABLED_
  // tests until the second flag is given.
  options.args = {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"};
  options.env = {{kChildVariable, "1"}, {"NVS_MMLEAKS", Level}};
  return quilltest::RunChild(options);
}

// Expects the child to have passed its case (run, not skipped).
void ExpectPassed(const quilltest::ChildResult& Result) {
  EXPECT_EQ(Result.ExitCode(), 0) << Result.output;
  // The exit code is 0 as well when the filter matches no test or the case skips itself, so the
  // summary line has to show that one test really passed.
  EXPECT_NE(Result.output.find("[  PASSED  ] 1 test"), std::string::npos) << Result.output;
}

// Writes an address as the report does: upper-case hex, filled with zeros to at least eight
// digits. 0x1A2B gives "00001A2B", and longer addresses are kept whole.
std::string HexOf(const void* P) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08lX",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(P)));
  return text;
}

int CountOf(const std::string& Text, const std::string& Part) {
  int count = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++count;
  return count;
}

// The addresses of the back-trace lines after the first "Stack:" line.
std::vector<uintptr_t> StackAddresses(const std::string& Report) {
  std::vector<uintptr_t> addresses;
  // Without a "Stack:" line the result is empty, which callers must check before they take the
  // first address.
  size_t at = Report.find("Stack:\n");
  if (at == std::string::npos) return addresses;
  // Skips the seven characters of "Stack:\n". Each following line that begins with "  $" is one
  // address, and the first line that does not ends the trace.
  at += 7;
  while (Report.compare(at, 3, "  $") == 0) {
    const size_t end = Report.find('\n', at);
    // Drops the three characters "  $" and reads hex digits; strtoull stops at the first other
    // character, so text after the address does no harm.
    addresses.push_back(
        uintptr_t(std::strtoull(Report.substr(at + 3, end - at - 3).c_str(), nullptr, 16)));
    at = end + 1;
  }
  return addresses;
}

// ---------------------------------------------------------------------------
// Child cases

TEST(LeakChild, DISABLED_NotInstalled) {
  LEAK_CHILD_ONLY();
  EXPECT_FALSE(sys::IsLeakDetectorEnabled());
  EXPECT_FALSE(TracerState().Installed);
  EXPECT_EQ(quilltest::MessageOf([] { sys::CheckLeakDetectorEnabled(); }),
            "Exception: MemoryLeakDetector not enabled/initialized. Requires the "
            "\"NVS_MMLEAKS=1\" environment variable.");
  // With no tracer installed, marking and reporting must still be callable and do nothing: the
  // block made here is a leak, yet the report is empty.
  sys::StartMarking();
  char* leak = leaktest::AllocateTen();
  EXPECT_EQ(sys::GetLeakReport(), "");
  EXPECT_EQ(TracerState().LiveBlocks, 0u);  // the operators went to the C library
  delete[] leak;
}

TEST(LeakChild, DISABLED_TenByteLeak) {
  LEAK_CHILD_ONLY();
  ASSERT_TRUE(sys::IsLeakDetectorEnabled());
  sys::CheckLeakDetectorEnabled();
  sys::StartMarking();
  char* leak = leaktest::AllocateTen();
  const std::string report = sys::GetLeakReport();
  // A find result of 0 pins the text to the very start of the report: at level 2 no count lines
  // come before the first leak.
  EXPECT_EQ(report.find("AnsiString - 0x" + HexOf(leak) + ": 10\nStack:\n"), 0u) << report;
  EXPECT_NE(report.find("\n\n--- Leaks summary ---\nAnsiString 1: 10\n"), std::string::npos)
      << report;
  // The stack starts where the block was made.
  const std::vector<uintptr_t> stack = StackAddresses(report);
  ASSERT_FALSE(stack.empty()) << report;
  const auto site = reinterpret_cast<uintptr_t>(&leaktest::AllocateTen);
  // The recorded address is where the call of operator new returns to, so it lies strictly after
  // the function's entry. 4096 is a generous bound for so small a function.
  EXPECT_GT(stack[0], site);
  EXPECT_LT(stack[0], site + 4096);
  // After a report with content the file is gone; CleanPhase checks the opposite for an empty one.
  EXPECT_FALSE(quilltest::PathExists(TraceReportFileName()));
  // A reported block is not reported again.
  sys::StartMarking();
  EXPECT_EQ(sys::GetLeakReport(), "");
  delete[] leak;
}

TEST(LeakChild, DISABLED_CleanPhase) {
  LEAK_CHILD_ONLY();
  char* before = leaktest::AllocateTen();  // made before the phase: not reported
  sys::StartMarking();
  delete[] leaktest::AllocateTen();
  EXPECT_EQ(sys::GetLeakReport(), "");
  // A clean report leaves its (empty) file in place.
  EXPECT_TRUE(quilltest::PathExists(TraceReportFileName()));
  EXPECT_EQ(quilltest::ReadFileBytes(TraceReportFileName()), "");
  delete[] before;
}

TEST(LeakChild, DISABLED_LargestAllocations) {
  LEAK_CHILD_ONLY();
  sys::StartMarking();
  // Each block is released at once, so nothing leaks and the list has to come from the allocations
  // themselves. The largest is neither the first nor the last made.
  for (size_t size : {300000, 5000000, 700000}) ::operator delete(leaktest::AllocateAt(size));
  const std::string report = sys::GetLeakReport();
  EXPECT_EQ(report.find("--- Largest allocations ---\n"), 0u) << report;
  EXPECT_EQ(CountOf(report, "Size: "), LargestCount) << report;
  EXPECT_NE(report.find("Size: 5000000\nStack:\n  $"), std::string::npos) << report;
  EXPECT_EQ(report.find("Leaks summary"), std::string::npos) << report;
}

TEST(LeakChild, DISABLED_ContentDump) {
  LEAK_CHILD_ONLY();
  sys::StartMarking();
  auto* block = static_cast<uint8_t*>(leaktest::AllocateAt(200));
  std::memset(block, 'A', 200);
  // The line feed shows that the dump alters control characters in its text part but not in its
  // hex part.
  block[1] = '\n';
  const std::string report = sys::GetLeakReport();
  std::string hex;
  // Each character appears as eight hex digits, 'A' as 00000041. The text part is 'A', a blank for
  // the line feed and MaxContentDump - 2 more 'A's; both parts end in ".." because 200 bytes do
  // not fit.
  for (int i = 0; i < MaxContentDump; ++i) hex += i == 1 ? "0000000A" : "00000041";
  EXPECT_NE(report.find("Unknown - 0x" + HexOf(block) + ": 200\nContent:" + hex + ".. - \nA " +
                        std::string(MaxContentDump - 2, 'A') + "..\nStack:\n"),
            std::string::npos)
      << report;
  ::operator delete(block);
}

TEST(LeakChild, DISABLED_DoubleRelease) {
  LEAK_CHILD_ONLY();
  void* p = leaktest::AllocateAt(24);
  std::printf("pointer 0x%s\n", HexOf(p).c_str());
  // Standard output is buffered when the parent reads it, so the line is pushed out before the
  // second release ends the process.
  std::fflush(stdout);
  ::operator delete(p);
  // The first release puts the block into quarantine, so its address is still known to the tracer
  // when it comes back.
  EXPECT_EQ(TracerState().QuarantinedBlocks, 1u);
  leaktest::ReleaseAt(reinterpret_cast<uintptr_t>(p));
  ADD_FAILURE() << "the second release did not end the process";
}

TEST(LeakChild, DISABLED_ReallocatedMarkedBlock) {
  LEAK_CHILD_ONLY();
  sys::StartMarking();
  void* p = TracedGetMem(100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 100);
  // TracedReallocMem takes the pointer by reference and stores the new address in p, so the lines
  // below look at the new block.
  ASSERT_NE(TracedReallocMem(p, 300), nullptr);
  EXPECT_TRUE(HeaderOf(p)->Marked);
  EXPECT_EQ(static_cast<uint8_t*>(p)[99], 1);
  // Read before any string is built: strings allocate through the traced operators too and would
  // count in this marking phase.
  const TTracerState state = TracerState();
  EXPECT_EQ(state.MarkedAllocCount, 1u);
  EXPECT_EQ(state.MarkedReleaseCount, 0u);
  // Growing a block counts as bytes, not as a new block: 100 + 300 = 400 allocated and 100
  // released, which leaves the 300 bytes still held, with one allocation and no release.
  EXPECT_EQ(state.MarkedBytesAllocated, 400u);
  EXPECT_EQ(state.MarkedBytesReleased, 100u);
  const std::string report = sys::GetLeakReport();
  EXPECT_EQ(report.find("Allocated 1: 400\nReleased 0: 100\nLeaks 1: 300\n"), 0u) << report;
  EXPECT_NE(report.find(" - 0x" + HexOf(p) + ": 300\n"), std::string::npos) << report;
  // Size 0 releases.
  const uint64_t released = TracerState().ReleaseCount;
  EXPECT_EQ(TracedReallocMem(p, 0), nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(TracerState().ReleaseCount, released + 1);
}

TEST(LeakChild, DISABLED_ForeignPointer) {
  LEAK_CHILD_ONLY();
  // The block comes straight from the C library and has no tracer header in front of it; the
  // filler makes any change to it visible.
  void* foreign = std::malloc(32);
  std::memset(foreign, 0x5A, 32);
  const TTracerState before = TracerState();
  // The flag has to be clear beforehand, or finding it set afterwards would prove nothing.
  EXPECT_FALSE(before.ErrorSeen);
  ::operator delete(foreign);
  // A copy, because the call may write to its argument. A refused reallocation returns null but
  // leaves the pointer as it was, unlike size 0, which clears it.
  void* same = foreign;
  EXPECT_EQ(TracedReallocMem(same, 64), nullptr);
  EXPECT_EQ(same, foreign);
  const TTracerState after = TracerState();
  EXPECT_TRUE(after.ErrorSeen);
  EXPECT_EQ(after.ReleaseCount, before.ReleaseCount);
  // Left alone: still the caller's, untouched.
  EXPECT_EQ(static_cast<uint8_t*>(foreign)[31], 0x5A);
  std::free(foreign);
}

TEST(LeakChild, DISABLED_ObjectTypeName) {
  LEAK_CHILD_ONLY();
  sys::StartMarking();
  auto* object = new leaktest::TLeakyObject;
  const std::string report = sys::GetLeakReport();
  EXPECT_EQ(report.find("leaktest::TLeakyObject - 0x" + HexOf(object) + ": " +
                        std::to_string(sizeof(leaktest::TLeakyObject)) + "\n"),
            0u)
      << report;
  EXPECT_NE(report.find("leaktest::TLeakyObject 1: "), std::string::npos) << report;
  delete object;
}

TEST(LeakChild, DISABLED_GroupedStacks) {
  LEAK_CHILD_ONLY();
  std::vector<void*> blocks;
  // The room is taken before marking starts; otherwise the vector's own buffer would be a marked
  // block and show up among the leaks.
  blocks.reserve(3);
  sys::StartMarking();
  // All three blocks come from the same call in the same loop, so their stacks are equal and fall
  // into one group.
  for (int i = 0; i < 3; ++i) blocks.push_back(leaktest::AllocateAt(48));
  char* other = leaktest::AllocateTen();
  const std::string report = sys::GetLeakReport();
  // The most frequent stack first; then the rule, and (with flag 0x02) a
  // blank line before the summary.
  const size_t groups =
      report.find("\n------ Grouped callstacks ------\nUnknown - 3x, item size: 48\nStack:\n  $");
  ASSERT_NE(groups, std::string::npos) << report;
  const size_t single = report.find("\nAnsiString - 1x, item size: 10\nStack:\n  $");
  // A missing group would give npos, which is also greater than the first position, so the next
  // check is needed as well.
  EXPECT_GT(single, groups) << report;
  EXPECT_NE(single, std::string::npos) << report;
  // Three blocks of 48 bytes make the 144 of the summary, which lists AnsiString first although
  // Unknown is the more frequent.
  EXPECT_NE(report.find("\n\n--------------------------------\n\n\n--- Leaks summary ---\n"
                        "AnsiString 1: 10\nUnknown 3: 144\n"),
            std::string::npos)
      << report;
  for (void* block : blocks) ::operator delete(block);
  delete[] other;
}

TEST(LeakChild, DISABLED_AlignedForms) {
  LEAK_CHILD_ONLY();
  // An alignment of 64 is above what plain operator new promises, so the new-expressions below
  // pick the overloads that take an alignment.
  struct alignas(64) TWide {
    char Bytes[64];
  };
  const uint64_t live = TracerState().LiveBlocks;
  auto* wide = new TWide;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
  EXPECT_EQ(TracerState().LiveBlocks, live + 1);
  // The header sits directly in front of the address handed out, even when the block had to be
  // moved up to reach its alignment.
  EXPECT_EQ(HeaderOf(leaktest::Opaque(wide))->Signature, LiveSignature);
  delete wide;
  auto* array = new (std::nothrow) TWide[3];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 64, 0u);
  delete[] array;
  // Every ordinary block keeps the alignment of std::max_align_t.
  for (size_t size : {1, 7, 24, 100}) {
    void* p = leaktest::AllocateAt(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
    ::operator delete(p);
  }
  // Back at the starting count: each release, aligned or plain, found its block.
  EXPECT_EQ(TracerState().LiveBlocks, live);
}

TEST(LeakChild, DISABLED_ReportFileErrors) {
  LEAK_CHILD_ONLY();
  EXPECT_EQ(quilltest::MessageOf([] { WriteTraceReport("/nonexistent-folder/memory_trace.txt"); }),
            "EInOutError: File not found");
  // The tracer's folder is private.
  struct stat status {};
  ASSERT_EQ(stat(TraceReportFolder(), &status), 0);
  // The mask drops the file-type bits; 0700 gives access to the owner and to nobody else.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(LeakChild, DISABLED_InvalidSignatureAndUninstall) {
  LEAK_CHILD_ONLY();
  sys::StartMarking();
  void* block = leaktest::AllocateAt(40);
  TBlockHeader* header = HeaderOf(leaktest::Opaque(block));
  header->Signature = 0x12345678;  // as an underrun of the block would
  const std::string report = sys::GetLeakReport();
  // The counts see a marked block that the walk cannot report.
  EXPECT_EQ(report.find("Allocated 1: 40\nReleased 0: 0\nLeaks 1: 40\nMarked memory at 0x" +
                        HexOf(block) + " invalid\nWrong signature 0x12345678\n  $"),
            0u)
      << report;
  EXPECT_TRUE(TracerState().ErrorSeen);
  // The signature is put back so that the release below recognises the block as its own again.
  header->Signature = LiveSignature;
  ::operator delete(block);
  // Uninstalled, a second release is an unknown pointer: left alone.
  UninstallTracer();
  // Kept as a number, so that the compiler does not see a pointer used after its release. The
  // count below rises by one, not two.
  const uintptr_t twice = reinterpret_cast<uintptr_t>(leaktest::AllocateAt(16));
  const uint64_t released = TracerState().ReleaseCount;
  leaktest::ReleaseAt(twice);
  leaktest::ReleaseAt(twice);
  EXPECT_FALSE(TracerState().Installed);
  EXPECT_EQ(TracerState().ReleaseCount, released + 1);
}

// Eight threads allocate and release at once; the counts come out exact.
TEST(LeakChildThreaded, DISABLED_ExactCounts) {
  LEAK_CHILD_ONLY();
  constexpr int kThreads = 8, kRounds = 2000, kKept = 10;
  std::vector<std::vector<void*>> kept(kThreads);
  // All lists and the thread vector get their room before marking, so that no buffer growth
  // disturbs the exact counts.
  for (auto& list : kept) list.reserve(kKept);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  sys::StartMarking();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&kept, t] {
      for (int i = 0; i < kRounds; ++i) ::operator delete(::operator new(64));
      // Each thread appends to its own list, so the lists need no lock; the main thread reads them
      // after the joins.
      for (int i = 0; i < kKept; ++i) kept[size_t(t)].push_back(::operator new(64));
    });
  }
  for (std::thread& thread : threads) thread.join();
  const TTracerState state = TracerState();
  // Each std::thread also makes (and its thread releases) one state block.
  EXPECT_EQ(state.MarkedAllocCount - state.MarkedReleaseCount, uint64_t(kThreads * kKept));
  // Worked out: 8 * (2000 + 1) = 16008 releases, and 8 * 10 = 80 blocks of 64 bytes, 5120 in all,
  // stay allocated.
  EXPECT_EQ(state.MarkedReleaseCount, uint64_t(kThreads * (kRounds + 1)));
  EXPECT_EQ(state.MarkedBytesAllocated - state.MarkedBytesReleased,
            uint64_t(kThreads * kKept * 64));
  const std::string report = sys::GetLeakReport();
  EXPECT_EQ(report.find("Allocated " + std::to_string(state.MarkedAllocCount) + ": "), 0u)
      << report;
  EXPECT_NE(report.find("Leaks 80: 5120\n"), std::string::npos) << report;
  EXPECT_EQ(CountOf(report, ": 64\nStack:\n"), kThreads * kKept) << report;
  for (auto& list : kept)
    for (void* p : list) ::operator delete(p);
  EXPECT_FALSE(TracerState().ErrorSeen);
}

// ---------------------------------------------------------------------------
// The parent side

TEST(LeakTracer, NothingIsInstalledWithoutALevel) {
  // Unset, empty, zero and a number with trailing characters all have to mean no tracing; "2x"
  // must not pass as 2.
  for (const std::optional<std::string>& level :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("0"), std::optional<std::string>("2x")}) {
    SCOPED_TRACE(level ? "NVS_MMLEAKS=" + *level : "NVS_MMLEAKS unset");
    ExpectPassed(RunCase("NotInstalled", level));
  }
}

TEST(LeakTracer, LeakedBlockWithItsStack) {
  ExpectPassed(RunCase("TenByteLeak", "2"));
}

TEST(LeakTracer, CleanPhaseLeavesNothing) {
  ExpectPassed(RunCase("CleanPhase", "10"));
}

TEST(LeakTracer, LargestAllocationsWithoutALeak) {
  ExpectPassed(RunCase("LargestAllocations", "16"));
}

TEST(LeakTracer, ContentOfALargeBlock) {
  ExpectPassed(RunCase("ContentDump", "6"));
}

TEST(LeakTracer, SecondReleaseEndsTheProcess) {
  const quilltest::ChildResult result = RunCase("DoubleRelease", "8");
  // A failed gtest case exits with 1 too, so the code alone does not show that the tracer ended
  // the child; the message with the same address does.
  EXPECT_EQ(result.ExitCode(), 1) << result.output;
  const size_t at = result.output.find("pointer 0x");
  ASSERT_NE(at, std::string::npos) << result.output;
  // Ten characters, "pointer 0x", are skipped and the rest of the line is the address.
  const std::string pointer = result.output.substr(at + 10, result.output.find('\n', at) - at - 10);
  EXPECT_NE(result.output.find("Marked memory at 0x" + pointer + " released\nfreed again at\n  $"),
            std::string::npos)
      << result.output;
}

TEST(LeakTracer, ReallocationKeepsTheMark) {
  // 10 is 8 + 2: the count lines come with 8 and the list of leaks with 2, and the case looks at
  // both.
  ExpectPassed(RunCase("ReallocatedMarkedBlock", "10"));
}

TEST(LeakTracer, ForeignPointerIsLeftAlone) {
  ExpectPassed(RunCase("ForeignPointer", "8"));
}

TEST(LeakTracer, ObjectsAreNamedByTheirClass) {
  ExpectPassed(RunCase("ObjectTypeName", "2"));
}

TEST(LeakTracer, StacksGroupedByFrequency) {
  // 34 is 32 + 2: the grouped stacks, and the leak list with its summary behind them.
  ExpectPassed(RunCase("GroupedStacks", "34"));
}

TEST(LeakTracer, AlignedAndNothrowForms) {
  ExpectPassed(RunCase("AlignedForms", "8"));
}

TEST(LeakTracer, ReportFileErrorsAndFolder) {
  ExpectPassed(RunCase("ReportFileErrors", "8"));
}

TEST(LeakTracer, InvalidSignatureAndUninstalledTracer) {
  ExpectPassed(RunCase("InvalidSignatureAndUninstall", "8"));
}

TEST(LeakTracerThreaded, ExactCountsWith8Threads) {
  ExpectPassed(RunCase("LeakChildThreaded.DISABLED_ExactCounts", "10"));
}

TEST(LeakTracer, InstallRefusesMissingOperations) {
  // Compared with the state before, not with fixed values, since this case runs in the parent,
  // whose own level is not set here. A refused install must leave the state alone.
  const TTracerState before = TracerState();
  EXPECT_EQ(quilltest::MessageOf(
                [] { InstallTracer(8, &std::malloc, nullptr, &std::free, &std::calloc); }),
            "Exception: Memory functions must not be nil");
  EXPECT_EQ(TracerState().Installed, before.Installed);
  EXPECT_EQ(TracerState().Flags, before.Flags);
}

}  // namespace
