// Derivation runs after every load, read, copy and merge; the dictionaries
// are read by name on every page.
#include <benchmark/benchmark.h>

#include "platform/sfl/sfl_console.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

// Times three costs: deriving a pool's features, reading derived values back by name, and
// searching the model tables. The pool benchmarks switch the console off first and on again after
// the loop, so console output stays out of the figures.
void BM_SetFeatures(benchmark::State& state) {
    sfl_console_off();
    pbx_features_init("xx");
    pool_ptr pool = make_pool("M790", 67, 1);
    for (auto _ : state)
        pbx_set_features(pool.get());
    sfl_console_on();
}
BENCHMARK(BM_SetFeatures);

void BM_FeatureLookup(benchmark::State& state) {
    sfl_console_off();
    pool_ptr pool = make_pool("M790", 67, 1);
    // One derivation before the loop gives the look-ups their data without being timed itself.
    pbx_set_features(pool.get());
    for (auto _ : state) {
        benchmark::DoNotOptimize(pbx_feature(pool.get(), "vio"));
        benchmark::DoNotOptimize(pbx_count(pool.get(), "#port"));
    }
    sfl_console_on();
}
BENCHMARK(BM_FeatureLookup);

void BM_ModelLookup(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(pbx_info_model_id("LX580"));
        benchmark::DoNotOptimize(pbx_info_latest_pool_version(255, 223, 1));
    }
}
BENCHMARK(BM_ModelLookup);

}  // namespace

BENCHMARK_MAIN();
