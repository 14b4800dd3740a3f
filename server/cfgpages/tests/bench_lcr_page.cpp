// The least-cost-routing page on the modular fixture PBX with every carrier,
// zone, prefix and profile filled, through the real request cycle: the page
// shown with a zone and profile open, a post of the run table then the page
// shown, and the export then the import of the full "export.lcr".
// Reported: the p50 latency of each (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/cfgpages/system/cfg_lcr_file.h"
#include "server/cfgpages/tests/lcr_test_pool.h"
#include "server/cfgpages/tests/bench_timing.h"
#include "server/cfgpages/tests/page_sim.h"

namespace {

// A session on the LCR page with zone 0 and its first profile open.
struct lcr_session {
    cfgtest::page_sim sim{"modular_pbx", "admin", true};
    lcr_session() {
        sim.start();
        cfgtest::fill_lcr(sim.pool());
        sim.open("profi_lcr");
        sim.post({{"edit_profile_0", "1"}});
    }
};

void BM_LcrPageRender(benchmark::State& state) {
    lcr_session s;
    cfgtest::timed_p50(state, [&] { s.sim.open("profi_lcr"); });
}

void BM_LcrPagePostAndRender(benchmark::State& state) {
    lcr_session s;
    int k = 0;
    cfgtest::timed_p50(state, [&] {
        const std::string from = std::to_string(10 + ++k % 10) + ":00";
        s.sim.post({{"cfg_63_200_0_0", from}, {"cfg_63_201_0_0", "22:00"}, {"cfg_63_202_0_0", std::to_string(k % 8)}});
    });
}

void BM_LcrExportThenImport(benchmark::State& state) {
    lcr_session s;
    cfgtest::timed_p50(state, [&] {
        const std::string file = lcr_export_text(s.sim.pool());
        benchmark::DoNotOptimize(lcr_import_text(s.sim.pool(), file));
    });
}

}  // namespace

BENCHMARK(BM_LcrPageRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LcrPagePostAndRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LcrExportThenImport)->Unit(benchmark::kMillisecond)->Iterations(20);
