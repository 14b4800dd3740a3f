// Look-up cost of the support library's tables from a thousand to a million
// entries: the configuration pool's element table, the property list and
// the hash table (as the request registries use it), beside
// std::unordered_map as the yardstick. A flat row across the sizes is what
// the tables are meant to give.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/core/pairs.h"
#include "server/core/prop_list.h"
#include "server/pbxlink/cfg_pool.h"

namespace {

struct pool_free {
  void operator()(cfg_pool* p) const { cfgp_free(p); }
};

// Keys spread over module, element and index as a large pool holds them.
struct pool_key {
  int module, element, index;
};
pool_key key_at(std::size_t i) {
  return {static_cast<int>(i % 251), static_cast<int>((i / 251) % 64), static_cast<int>(i / (251 * 64))};
}

std::string name_at(std::size_t i) { return "section:key_" + std::to_string(i); }

// Look-up order: every entry once, shuffled, so that caches do not flatter
// small tables more than the benchmark's own loop does.
std::vector<std::size_t> probe_order(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  std::shuffle(v.begin(), v.end(), std::mt19937(1));
  if (v.size() > 4096) v.resize(4096);
  return v;
}

std::vector<std::string> probe_names(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i : probe_order(n)) keys.push_back(name_at(i));
  return keys;
}

cfg_pool* pool_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<cfg_pool, pool_free>> made;
  auto& p = made[n];
  if (!p) {
    p.reset(cfgp_new("bench", "admin"));
    const uint8_t data[2] = {1, 2};
    for (std::size_t i = 0; i < n; ++i) {
      const pool_key k = key_at(i);
      cfgp_put_element(p.get(), cfgp_element_new(p.get(), k.index, k.module, k.element, 2, data, 0));
    }
  }
  return p.get();
}

nv::prop_list& props_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<nv::prop_list>> made;
  auto& p = made[n];
  if (!p) {
    p = std::make_unique<nv::prop_list>();
    for (std::size_t i = 0; i < n; ++i) p->set(name_at(i), "value");
  }
  return *p;
}

nv::kv_table& table_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<nv::kv_table>> made;
  auto& t = made[n];
  if (!t) {
    t = std::make_unique<nv::kv_table>(1571);
    for (std::size_t i = 0; i < n; ++i) t->put(nv::kv(name_at(i), "value"));
  }
  return *t;
}

std::unordered_map<std::string, std::string>& map_of(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<std::unordered_map<std::string, std::string>>> made;
  auto& m = made[n];
  if (!m) {
    m = std::make_unique<std::unordered_map<std::string, std::string>>();
    for (std::size_t i = 0; i < n; ++i) (*m)[name_at(i)] = "value";
  }
  return *m;
}

void BM_PoolFind(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const cfg_pool* p = pool_of(n);
  std::vector<pool_key> keys;
  for (std::size_t i : probe_order(n)) keys.push_back(key_at(i));
  std::size_t j = 0;
  for (auto _ : state) {
    const pool_key& k = keys[j++ % keys.size()];
    benchmark::DoNotOptimize(cfgp_find(p, k.index, k.module, k.element));
  }
}

void BM_PropListGet(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const nv::prop_list& p = props_of(n);
  const std::vector<std::string> keys = probe_names(n);
  std::size_t j = 0;
  for (auto _ : state) benchmark::DoNotOptimize(p.get(keys[j++ % keys.size()]));
}

void BM_HashTableFind(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const nv::kv_table& t = table_of(n);
  const std::vector<std::string> keys = probe_names(n);
  std::size_t j = 0;
  for (auto _ : state) benchmark::DoNotOptimize(t.find(std::string_view(keys[j++ % keys.size()])));
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& m = map_of(n);
  const std::vector<std::string> keys = probe_names(n);
  std::size_t j = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.find(keys[j++ % keys.size()]));
}

}  // namespace

// 1 k to 1 M entries in an optimised build (scripts/bench); the sanitizer
// build's brief run only keeps the benchmark working, up to 10 k.
#ifdef NDEBUG
constexpr int64_t kLargest = 1000000;
#else
constexpr int64_t kLargest = 10000;
#endif
BENCHMARK(BM_PoolFind)->RangeMultiplier(10)->Range(1000, kLargest);
BENCHMARK(BM_PropListGet)->RangeMultiplier(10)->Range(1000, kLargest);
BENCHMARK(BM_HashTableFind)->RangeMultiplier(10)->Range(1000, kLargest);
BENCHMARK(BM_UnorderedMapFind)->RangeMultiplier(10)->Range(1000, kLargest);
