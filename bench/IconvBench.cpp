// ConvertCharset against iconv(3) called directly, on 1 MiB and on 100-byte
// texts: UTF-8 (mixed scripts) to UTF-16LE and ISO-8859-1 to UTF-8. The
// direct calls keep one open descriptor, reset it before each text, convert
// into an area sized for the text and return the bytes as a std::string,
// which is the same job ConvertCharset does behind its names and cache.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSize.h"
#include "streams/iconvunit.h"

namespace {

enum TPair { kUtf8ToUtf16, kLatin1ToUtf8 };

const char* FromOf(TPair pair) {
  return pair == kUtf8ToUtf16 ? "UTF-8" : "ISO-8859-1";
}
const char* ToOf(TPair pair) {
  return pair == kUtf8ToUtf16 ? "UTF-16LE" : "UTF-8";
}

std::string MakeText(TPair pair, size_t size) {
  // Latin, Cyrillic and Japanese words, or Latin-1 bytes with accents.
  static const char* const kUtf8[] = {"stream ", "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 ",
                                      "\xE6\x97\xA5\xE6\x9C\xAC ", "caf\xC3\xA9 ", "device\n"};
  static const char* const kLatin1[] = {"stream ", "caf\xE9 ", "na\xEFve ",
                                        "Stra\xDF"
                                        "e\n",
                                        "folder "};
  // Whole words, then ASCII up to the size.
  std::string text;
  for (size_t i = 0;; ++i) {
    const std::string_view word = (pair == kUtf8ToUtf16 ? kUtf8 : kLatin1)[i % 5];
    if (text.size() + word.size() > size) break;
    text += word;
  }
  text.resize(size, 'x');
  return text;
}

void BM_ConvertCharset(benchmark::State& state, TPair pair) {
  const std::string text = MakeText(pair, size_t(state.range(0)));
  for (auto _ : state) {
    std::string out = streams::ConvertCharset(FromOf(pair), ToOf(pair), text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_iconv(benchmark::State& state, TPair pair) {
  const std::string text = MakeText(pair, size_t(state.range(0)));
  iconv_t cd = iconv_open(ToOf(pair), FromOf(pair));
  const size_t room = text.size() * 4 + 16;
  std::unique_ptr<char[]> area(new char[room]);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* out = area.get();
    size_t out_left = room;
    iconv(cd, &in, &in_left, &out, &out_left);
    iconv(cd, nullptr, nullptr, &out, &out_left);
    std::string result(area.get(), room - out_left);
    benchmark::DoNotOptimize(result.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Settings(benchmark::internal::Benchmark* B) {
  B->ComputeStatistics("min", quillbench::Fastest);
}

}  // namespace

// Each pair right after its direct counterpart, so both run under the same load.
BENCHMARK_CAPTURE(BM_ConvertCharset, utf8_to_utf16le, kUtf8ToUtf16)->Arg(1 << 20)->Apply(Settings);
BENCHMARK_CAPTURE(BM_iconv, utf8_to_utf16le, kUtf8ToUtf16)->Arg(1 << 20)->Apply(Settings);
BENCHMARK_CAPTURE(BM_ConvertCharset, utf8_to_utf16le, kUtf8ToUtf16)->Arg(100)->Apply(Settings);
BENCHMARK_CAPTURE(BM_iconv, utf8_to_utf16le, kUtf8ToUtf16)->Arg(100)->Apply(Settings);
BENCHMARK_CAPTURE(BM_ConvertCharset, latin1_to_utf8, kLatin1ToUtf8)->Arg(1 << 20)->Apply(Settings);
BENCHMARK_CAPTURE(BM_iconv, latin1_to_utf8, kLatin1ToUtf8)->Arg(1 << 20)->Apply(Settings);
BENCHMARK_CAPTURE(BM_ConvertCharset, latin1_to_utf8, kLatin1ToUtf8)->Arg(100)->Apply(Settings);
BENCHMARK_CAPTURE(BM_iconv, latin1_to_utf8, kLatin1ToUtf8)->Arg(100)->Apply(Settings);

BENCHMARK_MAIN();
