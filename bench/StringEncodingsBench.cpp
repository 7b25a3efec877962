// UTF-8 to UTF-16 of 10 MB: the library's own decoder against iconv, over
// ASCII text and over mixed-script text. Both produce a std::u16string sized
// to the input and cut to the units written.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <stdexcept>
#include <string>

#include "core/StringEncodings.h"

namespace {

constexpr size_t kTextSize = 10 * 1024 * 1024;

std::string MakeText(bool mixed) {
  // Names, paths and prose in several scripts, as devices and archives hold.
  const std::string ascii_line =
      "/storage/emulated/0/DCIM/Camera/IMG_20240101_120000.jpg 4096 rw-r--r-- root\n";
  const std::string mixed_line =
      "/sdcard/Music/Sigur R\xC3\xB3s - \xC3\x81g\xC3\xA6tis byrjun.flac "
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
      "\xF0\x9F\x98\x80 caf\xC3\xA9 na\xC3\xAFve \xCE\xB1\xCE\xB2\xCE\xB3 plain ascii words\n";
  const std::string& line = mixed ? mixed_line : ascii_line;
  std::string text;
  text.reserve(kTextSize + line.size());
  while (text.size() < kTextSize) text += line;
  return text;
}

const std::string& Text(bool mixed) {
  static const std::string ascii = MakeText(false);
  static const std::string multi = MakeText(true);
  return mixed ? multi : ascii;
}

void BM_UTF8ToUTF16(benchmark::State& state) {
  const std::string& text = Text(state.range(0) != 0);
  for (auto _ : state) {
    std::u16string wide = core::UTF8ToUTF16(text);
    benchmark::DoNotOptimize(wide.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Iconv(benchmark::State& state) {
  const std::string& text = Text(state.range(0) != 0);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    std::u16string wide(text.size(), u'\0');
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    char* dst = reinterpret_cast<char*>(wide.data());
    size_t dst_left = wide.size() * sizeof(char16_t);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    wide.resize(wide.size() - dst_left / sizeof(char16_t));
    benchmark::DoNotOptimize(wide.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Argument: 0 = ASCII text, 1 = mixed scripts.
BENCHMARK(BM_UTF8ToUTF16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
