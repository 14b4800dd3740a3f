// The extended diversion page of the modular fixture PBX with every
// diversion record in use, and its telephone options page with all 125
// extensions in use, through the real request cycle: the page shown again,
// and a post of one changed field followed by the new page (targets: p99
// under 20 ms and under 40 ms in an optimised build).  The program's main
// is the pilot page's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_records.h"

namespace {

void fill_diversions(cfg_pool* pool) {
    for (int r = 0, n = pbx_count(pool, "#div"); r < n; ++r) {
        uint8_t d[PBX_DIV_RECORD] = {1, static_cast<uint8_t>(r % 3), 0x01, 0x89};
        const std::string to = "0301" + std::to_string(r);
        std::copy(to.begin(), to.end(), d + 6);
        cfgp_set_bytes(pool, PBX_DIV_MODULE, 0, r, d, sizeof d, 0);
    }
    cfgp_clear_flags(pool);
}

// Every extension slot an ISDN device without port (one row each).
void fill_extensions(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    for (int s = 1; info && s < info->extension_count; ++s)
        info->extension_flags[s] = 0x10;
}

void run(benchmark::State& state, const char* page, void (*fill)(cfg_pool*), const std::string& field, bool post) {
    cfgtest::page_sim sim("modular_pbx", "admin", true);
    sim.start();
    fill(sim.pool());
    sim.open(page);
    if (post && field.rfind("cfg_53", 0) == 0)
        sim.post({{"div_ext_sel_0", "1"}});
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (post)
            sim.post(cfgtest::post_with(sim.fields(), {{field, std::to_string(++n % 2 + 1)}}));
        else
            sim.open(page);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(sim.html().size());
    }
    state.counters["p99_ms"] = cfgtest::p99(ms);
}

void BM_DivExtRender(benchmark::State& s) { run(s, "profi_div_ext", fill_diversions, "", false); }
void BM_DivExtPostThenRender(benchmark::State& s) { run(s, "profi_div_ext", fill_diversions, "cfg_53_0_0_1", true); }
void BM_PhoneFuncRender(benchmark::State& s) { run(s, "profi_phone_func", fill_extensions, "", false); }
void BM_PhoneFuncPostThenRender(benchmark::State& s) {
    run(s, "profi_phone_func", fill_extensions, "cfg_51_3_0", true);
}

}  // namespace

BENCHMARK(BM_DivExtRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DivExtPostThenRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneFuncRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneFuncPostThenRender)->Unit(benchmark::kMillisecond);
