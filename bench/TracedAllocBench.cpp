// New and delete of 64-byte blocks through the allocation tracer
// (tools/leaktrace, linked into this benchmark alone) against the C
// library's blocks that plain new and delete hand out, with and without call
// stacks, on one and on eight threads. The tracer reads its level at the
// first allocation, so the benchmark starts itself again with NVS_MMLEAKS=8
// (counts only) when no level is set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "tools/leaktrace/MemoryLeakDetectorTraceUnit.h"

namespace {

void BM_PlainNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_PlainNewDelete);
BENCHMARK(BM_PlainNewDelete)->Threads(8);

void BM_TracedNewDelete(benchmark::State& state) {
  if (!leaktrace::TracerState().Installed) {
    state.SkipWithError("the tracer is not installed (NVS_MMLEAKS)");
    return;
  }
  for (auto _ : state) {
    void* p = ::operator new(64);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}
BENCHMARK(BM_TracedNewDelete);
BENCHMARK(BM_TracedNewDelete)->Threads(8);

void BM_TracedNewDeleteWithStacks(benchmark::State& state) {
  if (!leaktrace::TracerState().Installed) {
    state.SkipWithError("the tracer is not installed (NVS_MMLEAKS)");
    return;
  }
  const bool previous = leaktrace::detail::SetCaptureStacksForTesting(true);
  for (auto _ : state) {
    void* p = ::operator new(64);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
  leaktrace::detail::SetCaptureStacksForTesting(previous);
}
BENCHMARK(BM_TracedNewDeleteWithStacks);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("NVS_MMLEAKS") == nullptr) {
    setenv("NVS_MMLEAKS", "8", 1);
    execv("/proc/self/exe", argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
