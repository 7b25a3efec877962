// Token, search, replace and wildcard routines against the standard library
// and the C library on the inputs the device plug-in meets: listing lines,
// device answers, large texts and file-name masks.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/StringTokens.h"

namespace {

// ---------------------------------------------------------------------------
// Inputs

// A 100,000-line "ls -l" listing of a device folder.
const std::vector<std::string>& ListingLines() {
  // Built once, on the first call, and from the line number alone, so the routines compared here
  // get identical input on every run.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    v.reserve(100000);
    // The longest line has 81 characters, so snprintf cuts nothing off.
    char line[160];
    for (int i = 0; i < 100000; ++i) {
      // Column 7, the name, holds a space in every fifth line, as in "My Photo_000005.txt", and
      // the padded numbers put runs of spaces between columns. The product i * 7919 reaches
      // 791892081 at most, which fits an int.
      snprintf(line, sizeof line,
               "%crw-rw---- %3d u0_a%03d  sdcard_rw  %9d 2024-%02d-%02d %02d:%02d %s_%06d.%s",
               i % 7 == 0 ? 'd' : '-', 1 + i % 3, i % 500, (i * 7919) % 100000000, 1 + i % 12,
               1 + i % 28, i % 24, i % 60, i % 5 == 0 ? "My Photo" : "file", i,
               i % 3 == 0 ? "jpg" : "txt");
      v.emplace_back(line);
    }
    return v;
  }();
  return lines;
}

// About 1 MB of device answer text with the sought word near the end.
const std::string& SearchText() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < 1'000'000)
      t += "ro.product.model=Pixel ro.build.version=14 persist.sys.locale=en-US\r\n";
    // The sought word stands in this last line only, so a search from the start has to pass the
    // whole megabyte first.
    t += "ro.boot.serialno=ZX1G22ABCD\r\n";
    return t;
  }();
  return text;
}

// 50 MB of listing text.
const std::string& BigText() {
  static const std::string text = [] {
    std::string t;
    // The loop can overshoot by less than one line, at most 83 bytes with its line end, so the
    // spare 100 bytes avoid a reallocation.
    t.reserve(50'000'100);
    // The listing is about 8 MB with line ends, so the index wraps and the text repeats it a
    // little over six times.
    size_t i = 0;
    while (t.size() < 50'000'000) t += ListingLines()[i++ % ListingLines().size()] + "\r\n";
    return t;
  }();
  return text;
}

// ---------------------------------------------------------------------------
// Tokens: columns 0..7 and the name column of every listing line

void BM_GetToken_Listing(benchmark::State& state) {
  const auto& lines = ListingLines();
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& line : lines) {
      // The name is fetched by a separate call with other settings, because it can contain the
      // delimiter itself. Adding up the sizes gives each token a use.
      for (int col = 0; col < 7; ++col) total += core::GetTokenCollapsed(line, col, ' ').size();
      total += core::GetToken(line, 7, ' ', true, true, true, core::tfRunCountsOnce).size();
    }
    benchmark::DoNotOptimize(total);
  }
  // An item is a line and not a token, in all four listing benchmarks, so their rates can be
  // compared directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_GetToken_Listing)->Unit(benchmark::kMillisecond);

void BM_GetTokenEx_Listing(benchmark::State& state) {
  const auto& lines = ListingLines();
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& line : lines) {
      // The calls work on a copy of the line, so one string copy per line is part of this time.
      std::string text = line;
      for (int col = 0; col < 7; ++col)
        total += core::GetTokenEx(text, col, ' ', core::tfCollapseDelimiters).size();
      total += core::GetTokenEx(
                   text, 7, ' ',
                   core::tfToEnd | core::tfNoTextTrim | core::tfNoTokenTrim | core::tfRunCountsOnce)
                   .size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_GetTokenEx_Listing)->Unit(benchmark::kMillisecond);

// Baseline: the same columns cut by hand with std::string_view::find.
void BM_StringViewSplit_Listing(benchmark::State& state) {
  const auto& lines = ListingLines();
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& line : lines) {
      std::string_view v(line);
      // Each pass eats one column from the front of v. With "   3 u0_a002" left, b is 3 and e is
      // 1, which yields "3" and leaves " u0_a002" for the next pass.
      for (int col = 0; col < 7; ++col) {
        const size_t b = v.find_first_not_of(' ');
        // remove_prefix must not get more than the view's length, so npos is turned into the full
        // size. The view is then empty, and later columns add 0.
        v.remove_prefix(b == std::string_view::npos ? v.size() : b);
        const size_t e = std::min(v.find(' '), v.size());
        // A string is made from each piece so that the baseline pays for producing a token and not
        // just for finding it.
        total += std::string(v.substr(0, e)).size();
        v.remove_prefix(e);
      }
      // One space still precedes the name here. Dropping just that one keeps spaces within the
      // name, and the test for an empty view avoids substr(1), which would throw.
      total += std::string(v.substr(v.empty() ? 0 : 1)).size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_StringViewSplit_Listing)->Unit(benchmark::kMillisecond);

// Baseline: each column cut by hand from the start of the line, as an
// index-based call must.
std::string_view Column(std::string_view v, int col) {
  for (int i = 0;; ++i) {
    const size_t b = v.find_first_not_of(' ');
    // The line has fewer columns than asked for; the result is an empty view.
    if (b == std::string_view::npos) return {};
    v.remove_prefix(b);
    const size_t e = std::min(v.find(' '), v.size());
    if (i == col) return v.substr(0, e);
    v.remove_prefix(e);
  }
}

void BM_StringViewColumn_Listing(benchmark::State& state) {
  const auto& lines = ListingLines();
  for (auto _ : state) {
    // Nothing is kept between calls: columns 0 to 7 cost 1 + 2 + ... + 8 = 36 column scans per
    // line, against 8 in the single pass above.
    size_t total = 0;
    for (const std::string& line : lines)
      for (int col = 0; col < 8; ++col) total += std::string(Column(line, col)).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_StringViewColumn_Listing)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Search

void BM_PosTextEx_CaseSensitive(benchmark::State& state) {
  const std::string& text = SearchText();
  for (auto _ : state)
    benchmark::DoNotOptimize(core::PosTextEx("serialno=", text, 0, 0, false, false));
}
BENCHMARK(BM_PosTextEx_CaseSensitive)->Unit(benchmark::kMicrosecond);

void BM_StringViewFind(benchmark::State& state) {
  const std::string_view text = SearchText();
  for (auto _ : state) benchmark::DoNotOptimize(text.find("serialno="));
}
BENCHMARK(BM_StringViewFind)->Unit(benchmark::kMicrosecond);

// The text has the word in lower case, so the upper-case needle can be found only by ignoring
// case.
void BM_PosTextEx_IgnoreCase(benchmark::State& state) {
  const std::string& text = SearchText();
  for (auto _ : state)
    benchmark::DoNotOptimize(core::PosTextEx("SERIALNO=", text, 0, 0, false, true));
}
BENCHMARK(BM_PosTextEx_IgnoreCase)->Unit(benchmark::kMicrosecond);

// Case-folding baselines: the C library's strcasestr, and lower-casing a copy
// of the text before std::string_view::find.
void BM_Strcasestr(benchmark::State& state) {
  const std::string& text = SearchText();
  for (auto _ : state) benchmark::DoNotOptimize(strcasestr(text.c_str(), "SERIALNO="));
}
BENCHMARK(BM_Strcasestr)->Unit(benchmark::kMicrosecond);

void BM_LowerCopyAndFind(benchmark::State& state) {
  const std::string& text = SearchText();
  for (auto _ : state) {
    // Copying and folding the megabyte happens inside the loop, because a caller with a constant
    // text would pay for both on each search.
    std::string lower(text);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    benchmark::DoNotOptimize(std::string_view(lower).find("serialno="));
  }
}
BENCHMARK(BM_LowerCopyAndFind)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Replace on 50 MB

void BM_ReplaceString_50MB(benchmark::State& state) {
  const std::string& text = BigText();
  for (auto _ : state) {
    // The replacement changes s itself, so each round needs a fresh copy; a second round on the
    // same string would find no CR LF left. The baseline below makes the same copy.
    std::string s = text;
    core::ReplaceString(s, "\r\n", "\n", true, true);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReplaceString_50MB)->Unit(benchmark::kMillisecond);

void BM_ReplaceString_50MB_IgnoreCase(benchmark::State& state) {
  const std::string& text = BigText();
  for (auto _ : state) {
    std::string s = text;
    // Each line holds the word once, in lower case, and the new text is one byte shorter, 8
    // against 9, so everything after a match has to move.
    core::ReplaceString(s, "SDCARD_RW", "media_rw", false, true);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReplaceString_50MB_IgnoreCase)->Unit(benchmark::kMillisecond);

// Baseline: std::string::find with appends into a reserved string.
void BM_StdFindAppend_50MB(benchmark::State& state) {
  const std::string& text = BigText();
  for (auto _ : state) {
    std::string s = text;
    std::string out;
    // Two bytes become one, so the result can't outgrow the source and the appends never
    // reallocate.
    out.reserve(s.size());
    size_t from = 0;
    // For "ab\r\ncd\r\n", k is 2 and then 6, and from becomes 4 and then 8. The final append
    // starts at the end of the string, which is allowed and adds nothing.
    for (size_t k = s.find("\r\n"); k != std::string::npos; k = s.find("\r\n", from)) {
      out.append(s, from, k - from);
      out += '\n';
      from = k + 2;
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StdFindAppend_50MB)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Masks over the listing's file names

const char* const kMasks[] = {"*.jpg", "file_0*1?.txt", "*Photo*9*", "*_0?0?0?.*", "*a*b*c*"};

// Returns the names whole, with their inner spaces, so a mask such as "*Photo*9*" has something to
// match.
std::vector<std::string> FileNames() {
  std::vector<std::string> names;
  for (const std::string& line : ListingLines())
    names.push_back(core::GetToken(line, 7, ' ', true, true, false, core::tfRunCountsOnce));
  return names;
}

void BM_MatchesMask(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the number
  // of iterations; the names are cut once, outside the timed loop.
  static const std::vector<std::string> names = FileNames();
  for (auto _ : state) {
    size_t hits = 0;
    // A match adds 1. For "file_0*1?.txt", "file_000011.txt" matches and "file_000001.txt" does
    // not, as one character must stand between the 1 and the dot. "*a*b*c*" matches no name, since
    // none has an a, and so times pure failure.
    for (const std::string& name : names)
      for (const char* mask : kMasks) hits += core::MatchesMask(name, mask, true);
    benchmark::DoNotOptimize(hits);
  }
  // The 5 is the number of entries in kMasks and has to change with it; one iteration counts
  // 500000 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()) * 5);
}
BENCHMARK(BM_MatchesMask)->Unit(benchmark::kMillisecond);

void BM_MatchesMask_IgnoreCase(benchmark::State& state) {
  static const std::vector<std::string> names = FileNames();
  for (auto _ : state) {
    size_t hits = 0;
    for (const std::string& name : names)
      for (const char* mask : kMasks) hits += core::MatchesMask(name, mask, false);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()) * 5);
}
BENCHMARK(BM_MatchesMask_IgnoreCase)->Unit(benchmark::kMillisecond);

void BM_Fnmatch(benchmark::State& state) {
  static const std::vector<std::string> names = FileNames();
  for (auto _ : state) {
    // fnmatch takes the mask first and returns 0 for a match, hence the comparison before adding.
    size_t hits = 0;
    for (const std::string& name : names)
      for (const char* mask : kMasks) hits += fnmatch(mask, name.c_str(), 0) == 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()) * 5);
}
BENCHMARK(BM_Fnmatch)->Unit(benchmark::kMillisecond);

void BM_Fnmatch_IgnoreCase(benchmark::State& state) {
  static const std::vector<std::string> names = FileNames();
  for (auto _ : state) {
    // FNM_CASEFOLD is a GNU extension that makes fnmatch ignore case, the counterpart of passing
    // false to MatchesMask.
    size_t hits = 0;
    for (const std::string& name : names)
      for (const char* mask : kMasks) hits += fnmatch(mask, name.c_str(), FNM_CASEFOLD) == 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()) * 5);
}
BENCHMARK(BM_Fnmatch_IgnoreCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
