#include "system/ThreadRandom.h"

#include <sys/random.h>

#include <chrono>
#include <random>

namespace sys {

namespace {

uint64_t SeedFromKernel() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == ssize_t(sizeof seed)) return seed;
  // No kernel randomness yet (early boot): the clocks at least differ per thread
  // and per run.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
  return uint64_t(now) * 0x9E3779B97F4A7C15ull ^ uint64_t(wall) ^ uint64_t(uintptr_t(&seed));
}

std::mt19937_64& Engine() {
  thread_local std::mt19937_64 engine(SeedFromKernel());
  return engine;
}

}  // namespace

int64_t ThreadRandom(int64_t Range) {
  if (Range <= 0) return 0;
  std::uniform_int_distribution<int64_t> dist(0, Range - 1);
  return dist(Engine());
}

}  // namespace sys
