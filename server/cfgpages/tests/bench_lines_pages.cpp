// The external numbers page with every line of the ISDN fixture PBX in one
// direct-dial-in group, and its analogue port page, through the real
// request cycle: a page shown again, and a post of one changed field
// followed by the new page.  Reported: the p50 latency of each (target:
// under 50 ms).  The program's main is the pilot page's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/cfgpages/tests/page_bench.h"

namespace {

// Every line on the external port: a base line and direct dial-ins.
void fill_lines(cfg_pool* pool) {
    for (int l = 0, n = pbx_count(pool, "#lines"); l < n; ++l) {
        cfgp_set_byte(pool, 5, 0, l, 0, 0);
        cfgp_set_byte(pool, 5, 1, l, l == 0 ? 1 : 5, 0);
        cfgp_set_string(pool, 5, 3, l, ("0301234" + std::to_string(l)).c_str(), 0);
        cfgp_set_string(pool, 5, 2, l, ("Line " + std::to_string(l)).c_str(), 0);
    }
    cfgp_clear_flags(pool);
}

void run(benchmark::State& state, const char* page, bool with_post, const char* field,
         const std::vector<std::string>& values) {
    cfgtest::page_bench(state, "isdn_pbx", fill_lines, page, with_post, field, values);
}

void BM_LinesRender(benchmark::State& state) { run(state, "profi_lines", false, nullptr, {}); }
void BM_LinesPostThenRender(benchmark::State& state) {
    run(state, "profi_lines", true, "cfg_wt_0_5_3", {"Sales", "Store"});
}
void BM_PhonePortsRender(benchmark::State& state) { run(state, "profi_phone_ports_analog", false, nullptr, {}); }
void BM_PhonePortsPostThenRender(benchmark::State& state) {
    run(state, "profi_phone_ports_analog", true, "cfg_wt_0_0_32", {"30", "40"});
}

}  // namespace

BENCHMARK(BM_LinesRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LinesPostThenRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PhonePortsRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PhonePortsPostThenRender)->Unit(benchmark::kMillisecond)->Iterations(20);
