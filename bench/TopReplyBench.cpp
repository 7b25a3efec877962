// TTopReplyAnalyzer.Split of a 10 MiB body whose only separator is its last
// line, with 1,000 rules of each kind (fullmatch, startswith, contains,
// regex): every line meets every rule, so the rate is lines per second of
// the full line test. QUILL_BENCH_MIB sets another size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bench/BenchSize.h"
#include "mail/TopReplyAnalyzerUnit.h"
#include "system/WholeFile.h"

namespace {

struct TFixture {
  std::string Text;
  int64_t Lines = 0;
  mail::TTopReplyAnalyzer Analyzer;

  TFixture() {
    std::string rules;
    for (int i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(i);
      rules += "fullmatch=---- Original message " + n + " ----\n";
      rules += "startswith=Reply-" + n + ":\n";
      rules += "contains=--- forwarded " + n + " ---\n";
      rules += "regex=^On .* " + n + " wrote:$\n";
    }
    char dir[] = "/tmp/quill-topreply-bench-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string file = std::string(dir) + "/rules";
    sys::SaveStringToFile(rules, file, false, false, false, false);
    Analyzer.Load(file, "");
    unlink(file.c_str());
    rmdir(dir);

    // the brief run takes 64 KiB: the line test is the slow part
    const size_t size = quillbench::BriefRun() && !std::getenv("QUILL_BENCH_MIB")
                            ? size_t(64) << 10
                            : quillbench::MiBSize(10);
    std::mt19937 gen(11);
    static const char* const words[] = {"the", "meeting",   "is",     "moved",
                                        "to",  "Thursday,", "please", "confirm",
                                        "and", "bring",     "notes",  "R\xC3\xA9sum\xC3\xA9"};
    while (Text.size() < size) {
      const int count = 3 + int(gen() % 10);
      for (int w = 0; w < count; ++w) Text += std::string(w ? " " : "") + words[gen() % 12];
      Text += "\n";
      ++Lines;
    }
    Text += "On Monday, Ann 999 wrote:\n";
    ++Lines;
  }
};

void BM_TopReply_Split(benchmark::State& state) {
  static TFixture fixture;
  std::string top, quoted;
  for (auto _ : state) {
    if (!fixture.Analyzer.Split(fixture.Text, top, quoted)) state.SkipWithError("no separator");
    benchmark::DoNotOptimize(top.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * fixture.Lines);
  state.counters["lines"] = double(fixture.Lines);
}

}  // namespace

BENCHMARK(BM_TopReply_Split)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
