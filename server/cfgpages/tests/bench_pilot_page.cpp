// The CLIP-no-screening page with 125 extension rows (every slot of the
// modular fixture PBX made an analogue extension), through the real
// request cycle: a page shown again, and a post of one changed select
// followed by the new page.  Reported: the p99 latency of each (targets:
// under 10 ms and under 20 ms in an optimised build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_extensions.h"

namespace {

// Every slot an analogue extension, so that the page has 125 rows.
void fill_slots(cfg_pool* pool) {
    pbx_info_block* b = pbx_info_edit(pool);
    for (int s = 0; s < b->extension_count; ++s)
        b->extension_flags[s] = PBX_EXT_ANALOGUE;
}

void run(benchmark::State& state, bool with_post) {
    cfgtest::page_sim sim("modular_pbx", "admin", true);
    sim.start();
    fill_slots(sim.pool());
    sim.open("profi_clip_no_screening_numbers");
    std::vector<double> ms;
    int value = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (with_post) {
            value = value == 0 ? 2 : 0;
            sim.post({{"cfg_11_8_60", std::to_string(value)}});
        } else {
            sim.open("profi_clip_no_screening_numbers");
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(sim.html().size());
    }
    state.counters["rows"] = static_cast<double>(sim.fields().size());
    state.counters["p99_ms"] = cfgtest::p99(ms);
}

void BM_PilotRender(benchmark::State& state) { run(state, false); }
void BM_PilotPostThenRender(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_PilotRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PilotPostThenRender)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
