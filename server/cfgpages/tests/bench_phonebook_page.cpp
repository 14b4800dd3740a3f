// The phone-book pages on the modular fixture PBX with 500 entries in use,
// through the real request cycle: the list shown, a filtered list, and the
// preview then the store of a 500-line import file.  Reported: the p50
// latency of each (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/cfgpages/telephony/cfg_phonebook.h"
#include "server/cfgpages/tests/bench_timing.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"

namespace {

void fill(cfg_pool* pool) {
    for (int i = 0; i < 500; ++i) {
        cfgp_set_string(pool, 30, 0, i, ("Name " + std::to_string(i * 7919 % 500)).c_str(), 0);
        cfgp_set_string(pool, 30, 1, i, ("0301" + std::to_string(i)).c_str(), 0);
    }
}

void BM_PhoneBookRender(benchmark::State& state) {
    cfgtest::page_sim sim("modular_pbx", "admin", true);
    sim.start();
    fill(sim.pool());
    sim.open("profi_phonebook");
    cfgtest::timed_p50(state, [&] { sim.open("profi_phonebook"); });
}

void BM_PhoneBookFilteredRender(benchmark::State& state) {
    cfgtest::page_sim sim("modular_pbx", "admin", true);
    sim.start();
    fill(sim.pool());
    sim.open("profi_phonebook");
    int k = 0;
    cfgtest::timed_p50(state, [&] { sim.post({{"pb_searchmask", "Name " + std::to_string(++k % 50)}}); });
}

void BM_PhoneBookImportPreviewAndStore(benchmark::State& state) {
    cfgtest::page_sim sim("modular_pbx", "admin", true);
    sim.start();
    std::string file;
    for (int i = 0; i < 500; ++i)
        file += "\"" + std::to_string(i) + "\"\t\"Imported " + std::to_string(i) + "\"\t\"0302" + std::to_string(i) +
                "\"\r\n";
    sim.open("profi_impexp_pb");
    sim.post({{"pb_imp_an", "1"}});
    cfgtest::timed_p50(state, [&] {
        sim.open("profi_impexp_pb");
        sim.upload(file);
        sim.post({{"pb_imp_ok", "1"}});
        sim.post({{"pb_imp_back", "1"}});
    });
}

}  // namespace

BENCHMARK(BM_PhoneBookRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PhoneBookFilteredRender)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PhoneBookImportPreviewAndStore)->Unit(benchmark::kMillisecond)->Iterations(20);
