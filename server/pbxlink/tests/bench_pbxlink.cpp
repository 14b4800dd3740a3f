// Throughput of the pool files and the frame codec.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/pbx_frame.h"

namespace {

// Measures saving and loading a pool file of 20,000 elements, and building and re-reading protocol
// frames in memory. Both pool benchmarks fill the same synthetic pool and work on a file in a
// fresh temporary directory, which they remove once its size has been read for the byte rate.
// Set-up and clean-up stay outside the timed loops.
constexpr int kElements = 20000;

cfg_pool* big_pool() {
  cfg_pool* p = cfgp_new("local", "admin");
  uint8_t data[40];
  for (int i = 0; i < kElements; ++i) {
    // Lengths run from 1 to 40, so data[40] is just large enough: i = 17 gives 1 + 119 % 40 = 40.
    const int len = 1 + (i * 7) % 40;
    for (int k = 0; k < len; ++k) data[k] = static_cast<uint8_t>(i + k);
    // Index and module together keep every key distinct: i = 49 gives index 0, module 50, and i =
    // 50 gives index 1, module 1.
    cfg_data* e = cfgp_element_new(p, i / 50, 1 + i % 50, i % 7, len, data, 0);
    if (i % 100 == 0) cfgp_element_set_extra(p, e, data, 8);
    cfgp_put_element(p, e);
  }
  p->version = 60;
  p->module_count = 4;
  return p;
}

std::string temp_file() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/pbxlink_bench_XXXXXX";
  return std::string(mkdtemp(tmpl)) + "/local.lnvf";
}

void BM_PoolSave(benchmark::State& state) {
  cfg_pool* p = big_pool();
  const std::string path = temp_file();
  for (auto _ : state)
    if (!cfgp_save_file(p, path.c_str())) state.SkipWithError("save failed");
  state.SetItemsProcessed(state.iterations() * kElements);
  // Needs the file still on disk, so it comes before the removal.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  cfgp_free(p);
}
BENCHMARK(BM_PoolSave)->Unit(benchmark::kMillisecond);

void BM_PoolLoad(benchmark::State& state) {
  cfg_pool* p = big_pool();
  const std::string path = temp_file();
  cfgp_save_file(p, path.c_str());
  // One target pool serves all iterations, so from the second on a load meets the elements of the
  // previous one.
  cfg_pool* q = cfgp_new("copy", "admin");
  for (auto _ : state)
    if (!cfgp_load_file(q, path.c_str())) state.SkipWithError("load failed");
  state.SetItemsProcessed(state.iterations() * kElements);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  cfgp_free(q);
  cfgp_free(p);
}
BENCHMARK(BM_PoolLoad)->Unit(benchmark::kMillisecond);

// One million round trips: build a frame, cut it out of the byte stream,
// test its check value.
void BM_FrameRoundTrip(benchmark::State& state) {
  constexpr int kPerIteration = 1000;
  uint8_t data[24];
  for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i * 11);  // includes 02, 0C, 0D
  // Kept across iterations; each append adds exactly one whole frame, which next() must hand back
  // at once.
  frame_collector c;
  frame_in in;
  uint8_t block = FRAME_FIRST_BLOCK;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      std::vector<uint8_t> f = frame_build(block, 0x45, 0x03, data, sizeof data);
      // Counts encoded bytes, so the rate covers framing as well as the 24 data bytes.
      bytes += static_cast<int64_t>(f.size());
      c.append(f.data(), f.size());
      if (!c.next(in) || !frame_check_ok(in)) state.SkipWithError("round trip failed");
      block = frame_next_block(block);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
  state.SetBytesProcessed(bytes);
}
// 1,000 iterations of 1,000 frames make up the million.
BENCHMARK(BM_FrameRoundTrip)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
