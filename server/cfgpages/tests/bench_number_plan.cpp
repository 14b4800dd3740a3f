// The number-plan page with 125 extension slots holding numbers (every one
// put through the prefix trie), through the real request cycle: the page
// shown again, and a post of a changed number followed by the new page.
// Reported: the p99 latency of each (targets: under 10 ms and under 20 ms
// in an optimised build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"

namespace {

// Every slot a number of its own.
void fill_numbers(cfg_pool* pool) {
    int count = 0;
    pbx_info_first_extension(pool, &count);
    for (int slot = 0; slot < count; ++slot)
        cfgp_set_string(pool, 15, 1, slot, std::to_string(200 + slot).c_str(), 0);
    pbx_info_load_extension_names(pool);
}

void run(benchmark::State& state, bool with_post) {
    cfgtest::page_sim sim("modular_pbx", "admin", true);
    sim.start();
    fill_numbers(sim.pool());
    sim.open("profi_number_plan");
    std::vector<double> ms;
    bool flip = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (with_post) {
            flip = !flip;
            sim.post({{"cfg_15_1_60", flip ? "4711" : "260"}});
        } else {
            sim.open("profi_number_plan");
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(sim.html().size());
    }
    state.counters["fields"] = static_cast<double>(sim.fields().size());
    state.counters["p99_ms"] = cfgtest::p99(ms);
}

void BM_NumberPlanRender(benchmark::State& state) { run(state, false); }
void BM_NumberPlanPostThenRender(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_NumberPlanRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberPlanPostThenRender)->Unit(benchmark::kMillisecond);
