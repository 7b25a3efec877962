// The digests against OpenSSL's EVP over 256 MiB of random data
// (QUILL_BENCH_MIB=1024 for 1 GiB): MD5, SHA-1, SHA-256 (on the SHA
// extensions where the processor has them, and the portable code), SHA-512,
// THash_MD5 and THash_SHA1 through CalcBuffer beside the plain routines, and
// HMAC-SHA256 of 64-byte messages against OpenSSL's HMAC.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "crypto/DigestUnit.h"
#include "crypto/Hash.h"
#include "crypto/HashCores.h"

#if QUILL_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "bench/BenchSize.h"
#endif

namespace {

size_t DataSize() {
  return quillbench::MiBSize(256);
}

// Fills the buffer on the first call and hands every later caller the same string, so all digests
// run over identical bytes. The generator has a fixed seed of 1, which also makes the bytes repeat
// from one run to the next.
const std::string& Data() {
  static const std::string data = [] {
    std::mt19937_64 gen(1);
    std::string s(DataSize(), '\0');
    // Works in whole 8-byte steps. A size that is not a multiple of 8 would keep up to 7 zero
    // bytes at its end, because the string starts out zero-filled.
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
      const uint64_t v = gen();
      // Stores the lowest byte first by shifting, so the data does not depend on the processor's
      // byte order: 0x0102030405060708 is stored as 08 07 06 and so on down to 01.
      for (size_t k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
  }();
  return data;
}

// Times one digest of the whole buffer per iteration. Run takes the data and returns something
// that converts to std::string.
template <class TRun>
void Throughput(benchmark::State& state, TRun&& Run) {
  // Fetched before the loop so that generating the data, which happens on the first call, stays
  // out of the timing.
  const std::string& data = Data();
  for (auto _ : state) {
    std::string digest = Run(data);
    benchmark::DoNotOptimize(digest.data());
  }
  // The product is made in 64 bits because it soon outgrows 32: ten iterations over 256 MiB are
  // already 2,684,354,560 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// Runs a benchmark with the SHA extensions off and restores the default.
class PortableSha {
 public:
  // The initializer reads the current setting before the body switches it off; the other order
  // would save false and lose the setting.
  PortableSha() : saved_(crypto::cores::HardwareShaEnabled()) {
    crypto::cores::SetHardwareShaEnabled(false);
  }
  // Puts back the saved value rather than true, so a setting that was already off stays off.
  ~PortableSha() { crypto::cores::SetHardwareShaEnabled(saved_); }

 private:
  bool saved_;
};

void BM_MD5(benchmark::State& state) {
  Throughput(state, [](const std::string& d) {
    // The length goes in as a 32-bit signed value, so the buffer has to stay below 2 GiB; 256 MiB
    // is 268,435,456.
    return crypto::MD5OfBuffer(d.data(), int32_t(d.size()), false);
  });
}
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond);

void BM_THash_MD5(benchmark::State& state) {
  Throughput(state, [](const std::string& d) {
    return crypto::THash_MD5::Class().CalcBuffer(nullptr, d.data(), int32_t(d.size()));
  });
}
BENCHMARK(BM_THash_MD5)->Unit(benchmark::kMillisecond);

void BM_SHA1(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return crypto::SHA1OfString(d, false); });
}
BENCHMARK(BM_SHA1)->Unit(benchmark::kMillisecond);

void BM_THash_SHA1(benchmark::State& state) {
  Throughput(state, [](const std::string& d) {
    return crypto::THash_SHA1::Class().CalcBuffer(nullptr, d.data(), int32_t(d.size()));
  });
}
BENCHMARK(BM_THash_SHA1)->Unit(benchmark::kMillisecond);

void BM_SHA1_Portable(benchmark::State& state) {
  // A named object, so the switch stays off until the function returns. An unnamed temporary would
  // be destroyed at the end of this statement, before the timing starts.
  PortableSha portable;
  Throughput(state, [](const std::string& d) { return crypto::SHA1OfString(d, false); });
}
BENCHMARK(BM_SHA1_Portable)->Unit(benchmark::kMillisecond);

void BM_SHA256(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return crypto::SHA256OfString(d, false); });
}
BENCHMARK(BM_SHA256)->Unit(benchmark::kMillisecond);

void BM_SHA256_Portable(benchmark::State& state) {
  PortableSha portable;
  Throughput(state, [](const std::string& d) { return crypto::SHA256OfString(d, false); });
}
BENCHMARK(BM_SHA256_Portable)->Unit(benchmark::kMillisecond);

void BM_SHA512(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return crypto::SHA512OfString(d, false); });
}
BENCHMARK(BM_SHA512)->Unit(benchmark::kMillisecond);

void BM_HMACSHA256_64(benchmark::State& state) {
  // A 32-byte key is shorter than SHA-256's 64-byte block, so HMAC pads it instead of hashing it
  // first. With a 64-byte message the inner hash covers three blocks and the outer hash two,
  // counting their padding.
  const std::string key(32, 'k');
  const std::string message = Data().substr(0, 64);
  for (auto _ : state) {
    std::string mac = crypto::HMACSHA256(key, message);
    benchmark::DoNotOptimize(mac.data());
  }
  // Counts messages instead of bytes, so the rate reads as MACs per second.
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HMACSHA256_64);

#if QUILL_BENCH_OPENSSL

// The buffer has room for OpenSSL's largest digest, and len receives the real length: 16 for MD5,
// 64 for SHA-512. The result holds raw bytes, zeros included, which is why it is built with a
// length.
std::string EvpDigest(const EVP_MD* Md, const std::string& Data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(Data.data(), Data.size(), out, &len, Md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

void BM_OpenSSL_MD5(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return EvpDigest(EVP_md5(), d); });
}
BENCHMARK(BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_SHA1(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return EvpDigest(EVP_sha1(), d); });
}
BENCHMARK(BM_OpenSSL_SHA1)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_SHA256(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return EvpDigest(EVP_sha256(), d); });
}
BENCHMARK(BM_OpenSSL_SHA256)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_SHA512(benchmark::State& state) {
  Throughput(state, [](const std::string& d) { return EvpDigest(EVP_sha512(), d); });
}
BENCHMARK(BM_OpenSSL_SHA512)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_HMACSHA256_64(benchmark::State& state) {
  const std::string key(32, 'k');
  // Same key and message as BM_HMACSHA256_64, so the two rates can be compared directly.
  const std::string message = Data().substr(0, 64);
  for (auto _ : state) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The one-shot call sets up the key again for each message, so that cost is part of the
    // figure.
    HMAC(EVP_sha256(), key.data(), int(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_OpenSSL_HMACSHA256_64);

#endif

}  // namespace

BENCHMARK_MAIN();
