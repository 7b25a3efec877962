// RSA key generation of 2048 bits: GenerateRSAKey against OpenSSL's own
// generator (EVP_RSA_gen). Prime gaps make single keys vary widely, so each
// is timed as the median over 50 keys (one key per repetition).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "bench/BenchSize.h"
#include "crypto/RSAKeyUnit.h"

namespace {

const int kKeys = quillbench::Sized(50, 2);

void BM_GenerateRSAKey2048(benchmark::State& state) {
  for (auto _ : state) {
    crypto::TRSAKey key;
    if (!crypto::GenerateRSAKey(key, 2048)) state.SkipWithError("GenerateRSAKey failed");
    benchmark::DoNotOptimize(key.Modulus);
  }
}
BENCHMARK(BM_GenerateRSAKey2048)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kKeys)
    ->ReportAggregatesOnly(true);

void BM_OpenSSLRSAGen2048(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) state.SkipWithError("EVP_RSA_gen failed");
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_OpenSSLRSAGen2048)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kKeys)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
