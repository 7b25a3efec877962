// Input sizes of the benchmarks. A measuring run uses the full sizes; the
// brief run of scripts/test (QUILL_BENCH_BRIEF set) only proves that every
// benchmark still runs, so it shrinks them. QUILL_BENCH_MIB sets the size of
// the benchmarks that count in MiB outright.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace quillbench {

inline bool BriefRun() {
  return std::getenv("QUILL_BENCH_BRIEF") != nullptr;
}

// Full in a measuring run, Brief in the brief run.
template <typename T>
T Sized(T Full, T Brief) {
  return BriefRun() ? std::min(Full, Brief) : Full;
}

// A size in bytes given in MiB: QUILL_BENCH_MIB when set (1 to 4095), else
// FullMiB, or 4 MiB in the brief run.
inline size_t MiBSize(size_t FullMiB) {
  if (const char* text = std::getenv("QUILL_BENCH_MIB")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value < 4096) return size_t(value) << 20;
  }
  return Sized<size_t>(FullMiB, 4) << 20;
}

// The fastest repetition: on a shared machine other load only ever adds
// time, so run with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true and compare the times of the
// "_min" rows (their rate column is the slowest rate, not the fastest).
// Used as B->ComputeStatistics("min", quillbench::Fastest).
inline double Fastest(const std::vector<double>& Times) {
  return *std::min_element(Times.begin(), Times.end());
}

}  // namespace quillbench
