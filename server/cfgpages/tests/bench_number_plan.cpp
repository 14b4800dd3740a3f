// The number-plan page with 125 extension slots holding numbers (every one
// put through the prefix trie), through the real request cycle: the page
// shown again, and a post of a changed number followed by the new page.
// Reported: the p99 latency of each (targets: under 10 ms and under 20 ms
// in an optimised build).
#include <benchmark/benchmark.h>

#include <string>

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
    cfgtest::time_requests(state, sim, [&](int n) {
        if (with_post)
            sim.post({{"cfg_15_1_60", n % 2 ? "260" : "4711"}});
        else
            sim.open("profi_number_plan");
    });
}

void BM_NumberPlanRender(benchmark::State& state) { run(state, false); }
void BM_NumberPlanPostThenRender(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_NumberPlanRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberPlanPostThenRender)->Unit(benchmark::kMillisecond);
