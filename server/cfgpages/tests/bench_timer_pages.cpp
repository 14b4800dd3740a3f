// The timer page on the modular fixture PBX with every timer in the open
// group, each with a function, and the quarter map in 48 runs, through
// the real request cycle: the edit view shown, a post of the range cells
// then the page shown; and "holiday.ics" of a full calendar exported and
// imported into the emptied other one.
// Reported: the p50 latency of each (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "server/cfgpages/system/cfg_holiday.h"
#include "server/cfgpages/system/cfg_timers.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/cfgpages/tests/bench_timing.h"
#include "server/cfgpages/tests/page_sim.h"

namespace {

struct timer_session {
    cfgtest::page_sim sim{"modular_pbx", "admin", true};
    timer_session() {
        sim.start();
        cfg_pool* pool = sim.pool();
        for (int t = 0, n = pbx_count(pool, "#tmr"); t < n; ++t)
            cfg_record_edit(pool, TIMER_MODULE, 0, t, TIMER_RECORD, [&](uint8_t* d) {
                std::memcpy(d, "Gruppe", 7);
                std::memset(d + 14, 0xaa, 12);  // every other quarter: 48 runs
                d[26] = static_cast<uint8_t>(1 + t % 2);
                std::memset(d + 27, 0xff, 8);
                d[35] = 1;
                d[37] = 0;
                d[38] = 1;
            });
        nv::navigator_set_var(sim.nav(), "tmr_group_active", "0");
        sim.open("profi_timer");
    }
};

void BM_TimerGroupRender(benchmark::State& state) {
    timer_session s;
    cfgtest::timed_p50(state, [&] { s.sim.open("profi_timer"); });
}

void BM_TimerGroupPostAndRender(benchmark::State& state) {
    timer_session s;
    int k = 0;
    cfgtest::timed_p50(state, [&] {
        const std::string from = std::to_string(10 + ++k % 10) + ":00";
        s.sim.post(cfgtest::post_with(s.sim.fields(), {{"cfg_42_253_0_2", from}, {"cfg_42_254_0_2", "22:00"}}));
    });
}

void BM_HolidayExportThenImport(benchmark::State& state) {
    cfgtest::page_sim sim{"modular_pbx", "admin", true};
    sim.start();
    cfg_pool* pool = sim.pool();
    pool->features.set_int("holiday", 1);
    if (pbx_count(pool, "#holiday") == 0)
        pool->counts.set_int("#holiday", 64);
    const int entries = pbx_count(pool, "#holiday");
    // Both calendars of one year, so that every entry moves over.
    cfgp_set_byte(pool, 1, 12, 0, 26, 0);
    cfgp_set_byte(pool, 1, 13, 0, 26, 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < entries; ++i) {
            const uint8_t b[4] = {static_cast<uint8_t>(1 + i % 28), static_cast<uint8_t>(1 + i % 12),
                                  static_cast<uint8_t>(1 + i % 28), static_cast<uint8_t>(1 + i % 12)};
            cfgp_set_bytes(pool, HOLIDAY_MODULE, c, i, b, 4, 0);
            const std::string name = "Feiertag \xe4\xa4 " + std::to_string(i);
            cfg_binding_set_through(pool, HOLIDAY_MODULE, c, i, 2, 0, 0, name.c_str(), nv::BIND_SIZE_VALUE,
                                    holiday_cell_set);
        }
    int k = 0, imported = 0;
    cfgtest::timed_p50(state, [&] {
        const int from = k++ % 2;
        const std::string file = holiday_ics_export(pool, from, 0);
        holiday_calendar_clear(sim.nav(), reinterpret_cast<void*>(static_cast<uintptr_t>(1 - from)));
        imported = holiday_ics_import(pool, 1 - from, file).imported;
    });
    state.counters["imported"] = imported;
}

}  // namespace

BENCHMARK(BM_TimerGroupRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TimerGroupPostAndRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HolidayExportThenImport)->Unit(benchmark::kMillisecond)->Iterations(20);
