// THashObjectCollection lookups against std::unordered_map on the same keys:
// 100000 device paths, looked up in a shuffled order (hits), and a miss per
// hit. The collection is measured both ways: case-sensitive (as the standard
// map compares) and without regard to case (its default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ObjectCollection.h"

namespace {

constexpr int kKeys = 100000;

struct Keys {
  std::vector<std::string> stored;
  std::vector<std::string> hits;    // the stored keys, shuffled
  std::vector<std::string> misses;  // keys of the same shape that are absent
};

const Keys& TheKeys() {
  static const Keys keys = [] {
    Keys k;
    for (int i = 0; i < kKeys; ++i) {
      k.stored.push_back("/sdcard/DCIM/Camera/IMG_2024" + std::to_string(1000000 + i) + ".jpg");
      k.misses.push_back("/sdcard/DCIM/Camera/IMG_2025" + std::to_string(1000000 + i) + ".jpg");
    }
    k.hits = k.stored;
    std::shuffle(k.hits.begin(), k.hits.end(), std::mt19937(3));
    return k;
  }();
  return keys;
}

core::TObject* ValueOf(int i) {
  return core::UIntToObj(uintptr_t(i) + 1);
}

template <bool CaseSensitive>
void BM_HashObjectCollectionGet(benchmark::State& state) {
  const Keys& keys = TheKeys();
  core::THashObjectCollection map(CaseSensitive);
  for (int i = 0; i < kKeys; ++i) map.Add(keys.stored[size_t(i)], ValueOf(i));
  const bool hits = state.range(0) != 0;
  const auto& probes = hits ? keys.hits : keys.misses;
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.Get(probes[k]));
    if (++k == probes.size()) k = 0;
  }
}
BENCHMARK_TEMPLATE(BM_HashObjectCollectionGet, true)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_HashObjectCollectionGet, false)->Arg(1)->Arg(0);

void BM_UnorderedMapFind(benchmark::State& state) {
  const Keys& keys = TheKeys();
  std::unordered_map<std::string, core::TObject*> map;
  for (int i = 0; i < kKeys; ++i) map.emplace(keys.stored[size_t(i)], ValueOf(i));
  const bool hits = state.range(0) != 0;
  const auto& probes = hits ? keys.hits : keys.misses;
  size_t k = 0;
  for (auto _ : state) {
    auto it = map.find(probes[k]);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    if (++k == probes.size()) k = 0;
  }
}
BENCHMARK(BM_UnorderedMapFind)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
