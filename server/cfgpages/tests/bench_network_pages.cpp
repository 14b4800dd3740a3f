// The LAN page on the fixture PBX with a LAN/SIP module, every setting of
// the module filled (addresses, wireless LAN, DHCP range), and the
// batch-dial page with all four lists full (8 rows each, all 32 entries),
// through the real request cycle: the page shown, and a post of one field
// then the page shown.  Reported: the p50 latency (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "server/cfgpages/system/cfg_batch_dial.h"
#include "server/cfgpages/system/cfg_network.h"
#include "server/cfgpages/tests/page_bench.h"

namespace {

void fill_lan(cfg_pool* pool) {
    auto text = [&](int element, int index, const char* value) {
        cfg_binding_set_through(pool, 57, element, index, 0, 0, 0, value, 0, lan_setting_set);
    };
    auto byte = [&](int element, int value) {
        cfg_binding_set_through(pool, 57, element, 0, 0, 0, 0, &value, sizeof value, lan_setting_set);
    };
    text(0, 0, "Office LAN");
    text(5, 0, "10.0.0.1");
    byte(7, 2);
    text(8, 0, "10.0.0.100");
    text(8, 1, "10.0.0.200");
    byte(60, 1);
    text(61, 0, "office");
    byte(62, 1);
    byte(63, 6);
    for (int i = 0; i < 4; ++i) {
        text(35, i, ("030123" + std::to_string(i)).c_str());
        text(36, i, "user");
        text(38, i, "sip.example.net");
    }
}

void fill_batch_dial(cfg_pool* pool) {
    for (int list = 0; list < BD_LISTS; ++list) {
        bd_list_model m(pool, list);
        for (int row = 0; row < BD_ROWS; ++row) {
            m.add_entry();
            m.set_data({&m, row, BD_COL_NAME}, nv::ROLE_EDIT,
                       std::make_unique<nv::s_variant>(nv::s_variant::cstring("Entry " + std::to_string(row))));
            m.set_data({&m, row, BD_COL_NUMBER}, nv::ROLE_EDIT,
                       std::make_unique<nv::s_variant>(nv::s_variant::cstring("030" + std::to_string(list * 8 + row))));
        }
    }
}

void BM_LanPageRender(benchmark::State& state) {
    cfgtest::page_bench(state, "lan_pbx", fill_lan, "network_lan", false, nullptr, {});
}

void BM_LanPagePostAndRender(benchmark::State& state) {
    cfgtest::page_bench(state, "lan_pbx", fill_lan, "network_lan", true, "cfg_57_5_0_0", {"10.0.0.2", "10.0.0.3"});
}

void BM_BatchDialPageRender(benchmark::State& state) {
    cfgtest::page_bench(state, "modular_pbx", fill_batch_dial, "profi_batch_dial", false, nullptr, {});
}

void BM_BatchDialPagePostAndRender(benchmark::State& state) {
    cfgtest::page_bench(state, "modular_pbx", fill_batch_dial, "profi_batch_dial", true, "cfg_85_0_0", {"21", "22"});
}

}  // namespace

BENCHMARK(BM_LanPageRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LanPagePostAndRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BatchDialPageRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BatchDialPagePostAndRender)->Unit(benchmark::kMillisecond)->Iterations(20);
