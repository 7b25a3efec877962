// Number texts, the string builder and the formatter against the standard
// library: IntegerToStr/Int64ToStr against std::to_chars, StringBuilder
// against std::string appends, SafeFormat against snprintf on the same
// arguments.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/KXStringBuilder.h"
#include "core/StringFormat.h"

namespace {

// Values of every length: a random value shifted right by a random count,
// half of them negated.
template <class T>
std::vector<T> RandomValues() {
  constexpr int kBits = sizeof(T) * 8;
  std::mt19937_64 gen(42);
  std::vector<T> values(4096);
  for (T& v : values) {
    using U = std::make_unsigned_t<T>;
    // The first shift keeps the top kBits of the generator's output, the second drops 0 to kBits -
    // 2 more. For int32_t that is 0 to 30, so at least two random bits remain and short numbers
    // occur as well as long ones. The count stays below the width of U, as a shift requires.
    U u = static_cast<U>(gen() >> (64 - kBits)) >> (gen() % (kBits - 1));
    // Negating in the unsigned type wraps where the signed one could overflow: 5 becomes
    // 0xFFFFFFFB, which reads as -5.
    if (gen() & 1) u = static_cast<U>(U{0} - u);
    v = static_cast<T>(u);
  }
  return values;
}

void BM_IntegerToStr(benchmark::State& state) {
  const auto values = RandomValues<int32_t>();
  size_t k = 0;
  for (auto _ : state) {
    // The mask wraps the index and works only because RandomValues returns 4096 elements, a power
    // of two; the two must change together.
    std::string s = core::IntegerToStr(values[k++ & 4095]);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_IntegerToStr);

void BM_ToCharsInt32String(benchmark::State& state) {
  const auto values = RandomValues<int32_t>();
  size_t k = 0;
  for (auto _ : state) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, values[k++ & 4095]);
    // to_chars writes no NUL, so the end comes from r.ptr. The longest value, -2147483648, takes
    // 11 of the 16 characters.
    std::string s(buf, r.ptr);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ToCharsInt32String);

void BM_Int64ToStr(benchmark::State& state) {
  const auto values = RandomValues<int64_t>();
  size_t k = 0;
  for (auto _ : state) {
    std::string s = core::Int64ToStr(values[k++ & 4095]);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Int64ToStr);

void BM_ToCharsInt64String(benchmark::State& state) {
  const auto values = RandomValues<int64_t>();
  size_t k = 0;
  for (auto _ : state) {
    // The longest 64-bit value has 20 characters with its sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, values[k++ & 4095]);
    std::string s(buf, r.ptr);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ToCharsInt64String);

// Fragments as text builders meet them: short words, single bytes, numbers
// and longer runs.
const std::vector<std::string>& Fragments() {
  static const std::vector<std::string> fragments = [] {
    std::mt19937 gen(7);
    std::vector<std::string> f;
    for (int k = 0; k < 10000; ++k) {
      const int kind = static_cast<int>(gen() % 4);
      // Lengths of 1, 5, 12 or 60 with equal chance, 19.5 on average, so all 10,000 fragments come
      // to about 195,000 bytes.
      f.emplace_back(kind == 0 ? 1 : kind == 1 ? 5 : kind == 2 ? 12 : 60, 'a' + k % 26);
    }
    return f;
  }();
  return fragments;
}

// range(0): the number of fragments appended before the text is taken.
void BM_StringBuilderAppend(benchmark::State& state) {
  const auto& fragments = Fragments();
  // Must not exceed the 10,000 fragments, since the loop indexes them unchecked; the registered
  // values 50 and 10000 keep to that.
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    core::StringBuilder sb;
    for (size_t k = 0; k < count; ++k) sb.Append(fragments[k]);
    // Taking the text out is timed together with the appends, because the std::string version has
    // its finished text without this step.
    std::string text = sb.ToString();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StringBuilderAppend)->Arg(50)->Arg(10000);

void BM_StdStringAppend(benchmark::State& state) {
  const auto& fragments = Fragments();
  const auto count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // Nothing is reserved, so the cost of growing the string is part of the measurement.
    std::string text;
    for (size_t k = 0; k < count; ++k) text.append(fragments[k]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StdStringAppend)->Arg(50)->Arg(10000);

void BM_SafeFormatNameNumber(benchmark::State& state) {
  const std::string name = "device-0123";
  int n = 0;
  for (auto _ : state) {
    std::string s = core::SafeFormat("%s (%d)", {name, n++});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SafeFormatNameNumber);

void BM_SnprintfNameNumber(benchmark::State& state) {
  const std::string name = "device-0123";
  int n = 0;
  for (auto _ : state) {
    char buf[64];
    // snprintf returns the length the whole text needs, even if it was cut. Here that is 25 at
    // most, well within the buffer, so len is also what was stored.
    const int len = std::snprintf(buf, sizeof buf, "%s (%d)", name.c_str(), n++);
    std::string s(buf, static_cast<size_t>(len));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SnprintfNameNumber);

void BM_SafeFormatMixed(benchmark::State& state) {
  const std::string file = "/sdcard/DCIM/Camera/IMG_20240101.jpg";
  int64_t size = 1234567;
  for (auto _ : state) {
    // The path has 36 characters, so the first field adds four spaces; 0xBEEF gets four in front,
    // and the last value becomes 3.14.
    std::string s = core::SafeFormat("%-40s %10d %8X %.2f", {file, size++, 0xBEEF, 3.14159});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SafeFormatMixed);

void BM_SnprintfMixed(benchmark::State& state) {
  const std::string file = "/sdcard/DCIM/Camera/IMG_20240101.jpg";
  // long long matches %lld exactly, whereas int64_t is plain long on some platforms.
  long long size = 1234567;
  for (auto _ : state) {
    char buf[128];
    const int len = std::snprintf(buf, sizeof buf, "%-40s %10lld %8X %.2f", file.c_str(), size++,
                                  0xBEEF, 3.14159);
    std::string s(buf, static_cast<size_t>(len));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SnprintfMixed);

}  // namespace

BENCHMARK_MAIN();
