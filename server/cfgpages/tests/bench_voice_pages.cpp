// The answering machine page with every machine of the modular fixture PBX
// in use (six voice boxes each while boxes last) and the announcement page
// with every channel's variants in menu mode, through the real request
// cycle: a page shown again, and a post of one changed field followed by
// the new page.  Reported: the p50 latency of each (target: under 50 ms).
// The program's main is the pilot page's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/cfgpages/tests/page_bench.h"

namespace {

void fill_machines(cfg_pool* pool) {
    const int boxes = pbx_count(pool, "#tam_voicebox");
    for (int m = 0, n = pbx_count(pool, "#tam"), box = 0; m < n; ++m) {
        cfgp_set_byte(pool, 80, 0, m, static_cast<uint8_t>(m), 0);
        cfgp_set_byte(pool, 80, 1, m, 1, 0);
        cfgp_set_byte(pool, 41, 27, m, 1, 0);
        uint8_t positions[7] = {255, 255, 255, 255, 255, 255, 0};
        for (int p = 0; p < 6 && box < boxes; ++p, ++box) {
            positions[p] = static_cast<uint8_t>(box);
            cfgp_set_dword(pool, 81, 1, box, 0xA5F3, 0);  // every option shown
            cfgp_set_string(pool, 81, 6, box, ("Box " + std::to_string(box)).c_str(), 0);
        }
        cfgp_set_bytes(pool, 80, 2, m, positions, 7, 0);
    }
    for (int g = 0, n = 2 * pbx_count(pool, "#ais_channels"); g < n; ++g)
        cfgp_set_byte(pool, 67, 7, g, 1, 0);
    cfgp_clear_flags(pool);
}

void run(benchmark::State& state, const char* page, bool with_post, const char* field,
         const std::vector<std::string>& values) {
    cfgtest::page_bench(state, "modular_pbx", fill_machines, page, with_post, field, values);
}

void BM_TamRender(benchmark::State& state) { run(state, "profi_tam", false, nullptr, {}); }
void BM_TamPostThenRender(benchmark::State& state) { run(state, "profi_tam", true, "cfg_81_6_0", {"Office", "Store"}); }
void BM_AisRender(benchmark::State& state) { run(state, "profi_ais", false, nullptr, {}); }
void BM_AisPostThenRender(benchmark::State& state) { run(state, "profi_ais", true, "cfg_67_10_0", {"30 s", "60 s"}); }

}  // namespace

BENCHMARK(BM_TamRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TamPostThenRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AisRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AisPostThenRender)->Unit(benchmark::kMillisecond)->Iterations(20);
