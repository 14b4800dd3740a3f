// The key page of the simple fixture PBX's two-level telephone with the
// function editor of its first key open, through the real request cycle:
// the page shown again, and a post of a changed label followed by the new
// page (targets: p99 under 20 ms and under 40 ms in an optimised build);
// and the label PDF of 40 telephones and 10 keyboxes (target: under 1 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "server/cfgpages/telephony/page_systel_keys_print.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/webui/pdf_doc.h"

namespace {

void run_keys(benchmark::State& state, bool with_post) {
    cfgtest::page_sim sim("simple_pbx", "admin", true);
    sim.start();
    sim.open("profi_systel_keys");
    sim.post({{"pkey_40_0_8_0", "1"}});
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (with_post)
            sim.post({{"cfg_40_3_8_100", "Label " + std::to_string(++n % 2)}});
        else
            sim.open("profi_systel_keys");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(sim.html().size());
    }
    state.counters["p99_ms"] = cfgtest::p99(ms);
}

void BM_KeysRender(benchmark::State& state) { run_keys(state, false); }
void BM_KeysPostThenRender(benchmark::State& state) { run_keys(state, true); }

void BM_KeyLabelPdf(benchmark::State& state) {
    cfgtest::page_sim sim("simple_pbx", "admin", true);
    sim.start();
    nv::pdf_set_afm_folder(NV_AFM_DIR);
    for (auto _ : state) {
        auto doc = nv::pdf_doc_new(nullptr);
        nv::pdf_set_unit(*doc, nv::pdf_unit_mm);
        nv::pdf_begin_page(*doc, 210, 297);
        key_print_state s;
        for (int b = 0; b < 50; ++b)
            key_print_block(*doc, sim.pool(), "Block", s, b < 40 ? 40 : 48, 8, 10, b < 40 ? 0 : 3, 0, 0, 10, false);
        nv::pdf_end_page(*doc);
        nv::pdf_finish(*doc);
        benchmark::DoNotOptimize(nv::pdf_output(*doc).length());
    }
}

}  // namespace

BENCHMARK(BM_KeysRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysPostThenRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyLabelPdf)->Unit(benchmark::kMillisecond);
