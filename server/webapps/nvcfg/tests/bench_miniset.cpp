// The mini set-up's page on the small fixture PBX through the real request
// cycle: the page shown again, and a post of a changed extension name
// followed by the new page (the before-apply hook writes back the lines,
// the number plan and the phone ports). Reported: the p99 latency of each
// (target: under 20 ms in an optimised build).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "server/cfgpages/tests/page_sim.h"
#include "server/webapps/nvcfg/wsx_miniset.h"

namespace {

void run(benchmark::State& state, bool with_post) {
  cfgtest::page_sim sim("simple_pbx", "admin", true);
  sim.set_tree(nv::miniset_build_pages);
  sim.start();
  std::vector<double> ms;
  bool flip = false;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (with_post) {
      flip = !flip;
      sim.post({{"cfg_15_0_1", flip ? "Otto" : "Berta"}});
    } else {
      sim.open("top");
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(sim.html().size());
  }
  state.counters["fields"] = static_cast<double>(sim.fields().size());
  state.counters["p99_ms"] = cfgtest::p99(ms);
}

void BM_MinisetRender(benchmark::State& state) { run(state, false); }
void BM_MinisetPostThenRender(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_MinisetRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinisetPostThenRender)->Unit(benchmark::kMillisecond);
