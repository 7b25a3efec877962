// TAnsiStringList against std::vector<std::string>: Text write (splitting
// 1,000,000 lines), Text read (joining them) and Sort, with the same collation
// on both sides (the environment's locale, as the list compares).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "core/AnsiStringList.h"

using namespace core;

namespace {

// Each benchmark pairs one operation of the list with the same work on a vector. Everything starts
// from one generated text: SampleList and SampleVector are built from it on first use and then
// shared, so no benchmark may change them. The write benchmarks split the text afresh in each
// iteration, the read ones join the shared containers, and the sorts work on copies made while the
// timer is paused.
const int kLines = quillbench::Sized(1000000, 20000);

// Lines of mixed case, some with non-ASCII letters, 6 to 60 bytes long.
const std::string& SampleText() {
  // The seed is fixed and the values are reduced with % rather than by a standard distribution,
  // whose output may differ between libraries, so each run gets the same bytes.
  static const std::string text = [] {
    std::mt19937 rng(2024);
    static const char* const extra[] = {"\xc3\xa9", "\xc3\x9f", "\xc3\xbc", "\xc3\x89"};
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ .-";
    std::string t;
    // An average line has 33 picks, about 0.7 bytes more for the two-byte letters and 2 for CR LF,
    // which comes to just under 36.
    t.reserve(size_t(kLines) * 36);
    for (int i = 0; i < kLines; ++i) {
      const int len = 6 + int(rng() % 55);
      for (int k = 0; k < len; ++k) {
        if (rng() % 50 == 0) {
          t += extra[rng() % 4];
        } else {
          // The - 1 keeps the array's closing NUL out of the text; a line holding one would be cut
          // short where strcoll_l reads it as a C string.
          t += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
      }
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

// The same splitting rules as the list: CR LF, LF and CR each end a line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    // Stored before the line end is skipped, so an empty line is kept: "a\r\n\r\nb" gives "a", ""
    // and "b". A line end that closes the text adds no empty line after it.
    lines.emplace_back(p, e);
    p = e;
    // Testing CR first and LF second takes CR LF as one line end, but "\n\r" as two.
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
  }
  return lines;
}

const TAnsiStringList& SampleList() {
  static const TAnsiStringList* list = [] {
    auto* l = new TAnsiStringList;
    // BM_VectorTextRead appends CR LF after each line, so the list has to use the same line break
    // for the two reads to be comparable.
    l->SetLineBreakStyle(TLineEndingCRLF);
    l->SetTextStr(SampleText());
    return l;
  }();
  return *list;
}

const std::vector<std::string>& SampleVector() {
  static const std::vector<std::string> lines = SplitLines(SampleText());
  return lines;
}

void BM_ListTextWrite(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) {
    TAnsiStringList list;
    list.SetTextStr(text);
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_ListTextWrite)->Unit(benchmark::kMillisecond);

void BM_VectorTextWrite(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) {
    std::vector<std::string> lines = SplitLines(text);
    benchmark::DoNotOptimize(lines.size());
  }
}
BENCHMARK(BM_VectorTextWrite)->Unit(benchmark::kMillisecond);

void BM_ListTextRead(benchmark::State& state) {
  const TAnsiStringList& list = SampleList();
  for (auto _ : state) {
    std::string text = list.Text();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ListTextRead)->Unit(benchmark::kMillisecond);

void BM_VectorTextRead(benchmark::State& state) {
  const std::vector<std::string>& lines = SampleVector();
  for (auto _ : state) {
    size_t total = 0;
    // Adding up the sizes first, with 2 for each CR LF, lets the join run with a single
    // allocation.
    for (const std::string& line : lines) total += line.size() + 2;
    std::string text;
    text.reserve(total);
    for (const std::string& line : lines) {
      text.append(line);
      text.append("\r\n", 2);
    }
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_VectorTextRead)->Unit(benchmark::kMillisecond);

// state.range(0): 1 case-sensitive, 0 case-insensitive (the list's default).
void BM_ListSort(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    TAnsiStringList list;
    list.SetCaseSensitive(case_sensitive);
    // Sort works in place, so each iteration needs a fresh unsorted copy; without it, later
    // iterations would sort sorted lines. The copy is not timed, but destroying it at the end of
    // the body is.
    list.Assign(SampleList());
    state.ResumeTiming();
    list.Sort();
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_ListSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// std::sort with the list's own comparison function.
void BM_VectorSort(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> lines = SampleVector();
    state.ResumeTiming();
    std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
      return collation.Compare(a, b, case_sensitive) < 0;
    });
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_VectorSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// std::sort calling the C library directly: strcoll_l, and for the
// case-insensitive order strcoll_l over copies upper-cased per comparison.
void BM_VectorSortStrcoll(benchmark::State& state) {
  const bool case_sensitive = state.range(0) != 0;
  const TLocaleCollation& collation = TLocaleCollation::Environment();
  const locale_t locale = collation.Locale();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> lines = SampleVector();
    state.ResumeTiming();
    if (case_sensitive) {
      std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        return strcoll_l(a.c_str(), b.c_str(), locale) < 0;
      });
    } else {
      std::sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        // The upper-cased temporaries live until the end of the full expression, so both c_str()
        // pointers stay valid throughout the strcoll_l call.
        return strcoll_l(collation.UpperCase(a).c_str(), collation.UpperCase(b).c_str(), locale) <
               0;
      });
    }
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_VectorSortStrcoll)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
