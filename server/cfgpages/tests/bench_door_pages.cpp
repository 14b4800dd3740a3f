// The door, relay and alarm page and the virtual I/O page on the door
// fixture PBX with every door, relay and sensor unit given an extension
// and every virtual I/O item registered, through the real request cycle:
// the page shown again, and a post of one field followed by the new page.
// Reported: the p50 latency of 20 requests each (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "server/cfgpages/tests/bench_timing.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_io_ports.h"

namespace {

// Every item of the virtual I/O units typed (inputs and outputs in turn,
// each in its own zone), then every unit given a mode and extensions.
void fill_units(cfg_pool* pool) {
    for (int i = 0, n = pbx_count(pool, "#vio"); i < n; ++i) {
        const bool input = i % 2 == 0;
        const std::string name = "Item " + std::to_string(i);
        cfgp_set_string(pool, 69, 0, i, name.c_str(), 0);
        cfgp_set_byte(pool, 69, 1, i, input ? 1 : 2, 0);
        cfgp_set_byte(pool, 69, 2, i, input ? 1 : 6, 0);
        cfgp_set_byte(pool, 69, 4, i, static_cast<uint8_t>(1 + i / 4), 0);
        cfgp_set_byte(pool, 69, 8, i, static_cast<uint8_t>(1 + i % 12), 0);
    }
    pbx_info_build_door_io(pool);
    int ext = 1;
    for (int p = 0; p < PBX_IO_PORTS; ++p) {
        pbx_io_port_record* r = pbx_info_writable(pool, pbx_info_port_record(pool, p));
        if (!r || r->slot == 255)
            break;
        for (uint16_t bit = 2; bit <= 0x200; bit <<= 1)
            if (r->uses & bit) {
                r->kind = bit;
                break;
            }
        for (int k = 0; k < 4; ++k)
            r->numbers[k] = static_cast<uint8_t>(ext++ % 60 + 1);
    }
    pbx_info_store_door_relays(pool);
    cfgp_clear_flags(pool);
}

struct session {
    cfgtest::page_sim sim{"door_pbx", "admin", true};
    explicit session(const char* page) {
        sim.start();
        fill_units(sim.pool());
        sim.open(page);
    }
};

void BM_DoorPageRender(benchmark::State& state) {
    session s("profi_door_relay");
    cfgtest::timed_p50(state, [&] { s.sim.open("profi_door_relay"); });
}

void BM_DoorPagePostAndRender(benchmark::State& state) {
    session s("profi_door_relay");
    int k = 0;
    cfgtest::timed_p50(state, [&] { s.sim.post({{"cfg_wt_2_0_18", "0:00:" + std::to_string(10 + ++k % 40)}}); });
}

void BM_VioPageRender(benchmark::State& state) {
    session s("profi_virtual_io");
    cfgtest::timed_p50(state, [&] { s.sim.open("profi_virtual_io"); });
}

void BM_VioPagePostAndRender(benchmark::State& state) {
    session s("profi_virtual_io");
    int k = 0;
    cfgtest::timed_p50(state, [&] { s.sim.post({{"cfg_69_0_0", "Item " + std::to_string(++k)}}); });
}

}  // namespace

BENCHMARK(BM_DoorPageRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DoorPagePostAndRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_VioPageRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_VioPagePostAndRender)->Unit(benchmark::kMillisecond)->Iterations(20);
