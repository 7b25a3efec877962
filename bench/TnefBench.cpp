// Compressed-RTF decompression of 10 MiB of output (QUILL_BENCH_MIB sets
// another size; 4 MiB in the brief run), from data that mixes literals with
// 17-byte dictionary references, as compressed rich text does.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSize.h"
#include "mail/TNEFCompressedRTF.h"

namespace {

struct Packed {
  std::string Data;
  uint32_t RawSize{};
};

const Packed& Input() {
  static const Packed packed = [] {
    const size_t target = quillbench::MiBSize(10);
    Packed p;
    size_t write_pos = mail::RtfInitialDictionary().size();
    size_t produced = 0;
    auto reference = [&](size_t offset, size_t length) {
      const unsigned value = unsigned(offset << 4) | unsigned(length - 2);
      p.Data.push_back(char(value >> 8));
      p.Data.push_back(char(value & 0xFF));
    };
    for (unsigned i = 0; produced < target; ++i) {
      p.Data.push_back(char(0xAA));  // literal, reference, four times
      for (int k = 0; k < 4; ++k) {
        p.Data.push_back(char('a' + (i + k) % 26));
        reference((write_pos + 2 + (i * 37 + k * 101) % 3000) & 4095, 17);
        write_pos = (write_pos + 18) & 4095;
        produced += 18;
      }
    }
    p.Data.push_back(char(0x01));
    reference(write_pos, 2);
    p.RawSize = uint32_t(produced);
    return p;
  }();
  return packed;
}

void BM_DecompressRTF(benchmark::State& state) {
  const Packed& p = Input();
  for (auto _ : state) {
    std::string out = mail::DecompressRTF(p.Data, p.RawSize);
    if (out.size() != p.RawSize) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * p.RawSize);
}
BENCHMARK(BM_DecompressRTF)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
