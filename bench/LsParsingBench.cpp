// The ls parser on 100,000-line listings of each format the devices print,
// in the list mode that reads it: toybox (plain, with colours, with the
// time-zone column, with escaped names), toolbox, busybox with its full
// time, and the month-name format. The rate is lines per second (ns per
// line = 1e9 / items_per_second); the listing text is split into lines and
// every entry is made, as a device folder's listing does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/LsParsing.h"
#include "system/DateUtils.h"

namespace {

constexpr int Lines = 100000;

enum TStyle { stToybox, stColours, stZone, stEscaped, stToolbox, stBusybox, stMonth };

// One line of the listing in Style; every seventh a folder, every fifth
// name with blanks.
std::string Line(TStyle Style, int I) {
  const bool folder = I % 7 == 0;
  const char type = folder ? 'd' : '-';
  const long size = folder ? 4096 : (I * 7919L) % 100000000;
  char name[64];
  std::snprintf(name, sizeof name, "%s_%06d.%s", I % 5 == 0 ? "My Photo" : "file", I,
                I % 3 == 0 ? "jpg" : "txt");
  std::string shown = name;
  if (Style == stEscaped) {
    shown.clear();
    for (char c : std::string(name)) {
      if (c == ' ') shown += '\\';
      shown += c;
    }
  }
  if (Style == stColours) shown = (folder ? "\x1b[1;34m" : "\x1b[0;0m") + shown + "\x1b[0m";
  char line[256];
  const int month = 1 + I % 12, day = 1 + I % 28, hour = I % 24, minute = I % 60;
  switch (Style) {
    case stToybox:
    case stColours:
    case stEscaped:
      std::snprintf(line, sizeof line,
                    "%crw-rw---- %3d u0_a%03d sdcard_rw %9ld 2024-%02d-%02d %02d:%02d %s", type,
                    1 + I % 3, I % 500, size, month, day, hour, minute, shown.c_str());
      break;
    case stZone:
      std::snprintf(line, sizeof line,
                    "%crw-rw---- %3d u0_a%03d sdcard_rw %9ld 2024-%02d-%02d %02d:%02d +0100 %s",
                    type, 1 + I % 3, I % 500, size, month, day, hour, minute, shown.c_str());
      break;
    case stToolbox:
      if (folder)
        std::snprintf(line, sizeof line,
                      "drwxrwx--- u0_a%03d sdcard_rw          2024-%02d-%02d %02d:%02d %s", I % 500,
                      month, day, hour, minute, shown.c_str());
      else
        std::snprintf(line, sizeof line,
                      "-rw-rw---- u0_a%03d sdcard_rw %8ld 2024-%02d-%02d %02d:%02d %s", I % 500,
                      size, month, day, hour, minute, shown.c_str());
      break;
    case stBusybox:
      std::snprintf(
          line, sizeof line,
          "%crw-rw----    %d u0_a%03d  sdcard_r %9ld Fri Mar %2d %02d:%02d:%02d 2024 %s%s", type,
          1 + I % 3, I % 500, size, day, hour, minute, I % 60, shown.c_str(), folder ? "/" : "");
      break;
    case stMonth:
      std::snprintf(line, sizeof line,
                    "%crw-rw---- %d u0_a%03d sdcard_rw %9ld Mar %2d %02d:%02d %s", type, 1 + I % 3,
                    I % 500, size, day, hour, minute, shown.c_str());
      break;
  }
  return line;
}

std::string Listing(TStyle Style) {
  std::string text = "total 123456\n";
  for (int i = 0; i < Lines; ++i) text += Line(Style, i) + "\n";
  return text;
}

void BM_ParseListing(benchmark::State& State) {
  const auto style = TStyle(State.range(0));
  plugin::TLsParseOptions options;
  options.ListMode = int32_t(State.range(1));
  options.BusyboxMode = style == stBusybox;
  options.DevicePath = "/sdcard/DCIM/";
  options.Now = sys::EncodeDate(2024, 6, 15);
  const std::string text = Listing(style);
  size_t kept = 0;
  for (auto _ : State) {
    const auto items = plugin::ParseListing(plugin::ListingLines(text), options);
    kept = items.size();
    benchmark::DoNotOptimize(items.data());
  }
  if (kept != size_t(Lines)) State.SkipWithError("entries were lost");
  State.SetItemsProcessed(int64_t(State.iterations()) * Lines);
  State.counters["ns_per_line"] = benchmark::Counter(
      double(Lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// Arguments: the style, the list mode.
BENCHMARK(BM_ParseListing)
    ->ArgNames({"style", "mode"})
    ->Args({stToybox, 0})
    ->Args({stToybox, 2})
    ->Args({stColours, 0})
    ->Args({stZone, 2})
    ->Args({stEscaped, 3})
    ->Args({stToolbox, 0})
    ->Args({stBusybox, 1})
    ->Args({stMonth, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
