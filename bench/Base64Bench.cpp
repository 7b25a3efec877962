// The Base64 codec against OpenSSL's block routines on 64 MB: EncodeBase64
// (no line breaks, as EVP_EncodeBlock writes) and DecodeBase64 against
// EVP_EncodeBlock and EVP_DecodeBlock; the stream forms with CR LF lines for
// reference.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/Base64.h"
#include "core/Streams.h"

#if QUILL_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// All benchmarks share one block of random bytes and its encoded text, each built once on first
// use, and every iteration produces its result in a new string or stream. The size is a multiple
// of 8, which the fill loop in Data needs, and fits the int lengths OpenSSL takes. It leaves a
// remainder of 1 when divided by 3, so the 67,108,864 bytes encode to 89,478,488 characters ending
// in two padding signs.
constexpr size_t kSize = 64 << 20;

const std::string& Data() {
  static const std::string data = [] {
    std::mt19937_64 gen(1);
    std::string s(kSize, '\0');
    for (size_t i = 0; i < kSize; i += 8) {
      const uint64_t v = gen();
      // Taking the low byte first gives the same data whatever the byte order of the machine.
      for (size_t k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
  }();
  return data;
}

const std::string& Text() {
  static const std::string text = core::EncodeBase64(Data(), "");
  return text;
}

void BM_EncodeBase64(benchmark::State& state) {
  const std::string& data = Data();
  for (auto _ : state) {
    std::string text = core::EncodeBase64(data, "");
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_EncodeBase64)->Unit(benchmark::kMillisecond);

void BM_DecodeBase64(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    std::string data = core::DecodeBase64(text, false);
    benchmark::DoNotOptimize(data.data());
  }
  // The rate counts decoded bytes, not the longer text that is read, so it can be compared
  // directly with the encoding rates.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond);

void BM_EncodeBase64StreamCRLF(benchmark::State& state) {
  core::TMemoryStream input;
  input.WriteString(Data());
  for (auto _ : state) {
    input.SetPosition(0);
    core::TMemoryStream output;
    // Room for two bytes of line break per 72 characters, plus a little for rounding, set
    // beforehand so that growing the output does not weigh on the timing.
    output.SetCapacity(core::EncodedSize(int64_t(kSize)) * 74 / 72 + 4);
    core::EncodeBase64Stream(input, output, "\r\n");
    benchmark::DoNotOptimize(output.Memory());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_EncodeBase64StreamCRLF)->Unit(benchmark::kMillisecond);

void BM_DecodeBase64StreamCRLF(benchmark::State& state) {
  core::TMemoryStream input;
  input.WriteString(core::EncodeBase64(Data(), "\r\n"));
  for (auto _ : state) {
    input.SetPosition(0);
    core::TMemoryStream output;
    output.SetCapacity(int64_t(kSize));
    core::DecodeBase64Stream(input, output, false);
    benchmark::DoNotOptimize(output.Memory());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_DecodeBase64StreamCRLF)->Unit(benchmark::kMillisecond);

#if QUILL_BENCH_OPENSSL
// The same work as the string forms: the result in a string of its own.
void BM_OpenSSL_EVP_EncodeBlock(benchmark::State& state) {
  const std::string& data = Data();
  for (auto _ : state) {
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte. The NUL is not counted in
    // n, so the resize below drops it.
    std::string text(core::EncodedSize(int64_t(kSize)) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), int(kSize));
    text.resize(size_t(n));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_EVP_DecodeBlock(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // EVP_DecodeBlock writes three bytes for every four characters and turns padding into zero
    // bytes. For this text n is 67,108,866, two more than kSize.
    std::string data(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    data.resize(size_t(n));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_OpenSSL_EVP_DecodeBlock)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
