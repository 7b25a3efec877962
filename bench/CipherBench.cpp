// The block ciphers in cmCBC over 256 MiB of random data (QUILL_BENCH_MIB
// sets the size) against OpenSSL's EVP in CBC: Blowfish (bf-cbc) and
// CAST-128 (cast5-cbc) through the legacy provider, triple DES
// (des-ede3-cbc), Rijndael with a 24-byte key (aes-192-cbc; run with
// OPENSSL_ia32cap="~0x200000000000000" to mask OpenSSL's AES instructions);
// CAST-256 in cmCTS (the packer's cipher) and the traditional ZIP encryption
// on their own. Compare the "_min" rows of
// --benchmark_repetitions=3 (see quillbench::Fastest).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "bench/BenchSize.h"
#include "crypto/Cipher.h"
#include "streams/DataUnit.h"

#if QUILL_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

std::string& Data() {
  static std::string data = [] {
    std::mt19937_64 gen(2);
    std::string s(quillbench::MiBSize(256), '\0');
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
      const uint64_t v = gen();
      for (size_t k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
  }();
  return data;
}

const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

void Ours(benchmark::State& state, const crypto::TCipherClass& Class, crypto::TCipherMode Mode,
          int KeySize) {
  std::string& data = Data();
  const std::unique_ptr<crypto::TCipher> cipher = Class.Create();
  cipher->SetMode(Mode);
  cipher->Init(kKey.data(), KeySize, nullptr);
  for (auto _ : state) {
    cipher->EncodeBuffer(data.data(), data.data(), int64_t(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Zip(benchmark::State& state) {
  std::string& data = Data();
  streams::TZIPEncryptDecrypt keys;
  keys.InitKeys("password");
  for (auto _ : state) {
    keys.EncryptBuffer(data.data(), int64_t(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

#if QUILL_BENCH_OPENSSL
void OpenSSL(benchmark::State& state, const char* Name, int KeySize) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)standard;
  std::string& data = Data();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, Name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char iv[16] = {};
  EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, KeySize);
  EVP_EncryptInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(kKey.data()), iv,
                      nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(data.data()), &len,
                      reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
#endif

void Settings(benchmark::internal::Benchmark* B) {
  B->Unit(benchmark::kMillisecond);
  B->ComputeStatistics("min", quillbench::Fastest);
}

}  // namespace

// Each of ours right before its OpenSSL counterpart, so both run under the
// same load.
BENCHMARK_CAPTURE(Ours, Blowfish_CBC, crypto::TCipher_Blowfish::Class(), crypto::cmCBC, 16)
    ->Apply(Settings);
#if QUILL_BENCH_OPENSSL
BENCHMARK_CAPTURE(OpenSSL, bf_cbc, "BF-CBC", 16)->Apply(Settings);
#endif
BENCHMARK_CAPTURE(Ours, Cast128_CBC, crypto::TCipher_Cast128::Class(), crypto::cmCBC, 16)
    ->Apply(Settings);
#if QUILL_BENCH_OPENSSL
BENCHMARK_CAPTURE(OpenSSL, cast5_cbc, "CAST5-CBC", 16)->Apply(Settings);
#endif
BENCHMARK_CAPTURE(Ours, TripleDES_CBC, crypto::TCipher_3DES::Class(), crypto::cmCBC, 24)
    ->Apply(Settings);
#if QUILL_BENCH_OPENSSL
BENCHMARK_CAPTURE(OpenSSL, des_ede3_cbc, "DES-EDE3-CBC", 24)->Apply(Settings);
#endif
BENCHMARK_CAPTURE(Ours, Rijndael192_CBC, crypto::TCipher_Rijndael::Class(), crypto::cmCBC, 24)
    ->Apply(Settings);
#if QUILL_BENCH_OPENSSL
BENCHMARK_CAPTURE(OpenSSL, aes_192_cbc, "AES-192-CBC", 24)->Apply(Settings);
#endif
BENCHMARK_CAPTURE(Ours, Cast256_CTS, crypto::TCipher_Cast256::Class(), crypto::cmCTS, 20)
    ->Apply(Settings);
BENCHMARK(Zip)->Apply(Settings);

BENCHMARK_MAIN();
