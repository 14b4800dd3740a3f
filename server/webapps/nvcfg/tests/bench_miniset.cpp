// The mini set-up's page on the small fixture PBX through the real request
// cycle: the page shown again, and a post of a changed extension name
// followed by the new page (the before-apply hook writes back the lines,
// the number plan and the phone ports). Reported: the p99 latency of each
// (target: under 20 ms in an optimised build).
#include <benchmark/benchmark.h>

#include "server/cfgpages/tests/page_sim.h"
#include "server/webapps/nvcfg/wsx_miniset.h"

namespace {

void run(benchmark::State& state, bool with_post) {
  cfgtest::page_sim sim("simple_pbx", "admin", true);
  sim.set_tree(nv::miniset_build_pages);
  sim.start();
  cfgtest::time_requests(state, sim, [&](int n) {
    if (with_post)
      sim.post({{"cfg_15_0_1", n % 2 ? "Berta" : "Otto"}});
    else
      sim.open("top");
  });
}

void BM_MinisetRender(benchmark::State& state) { run(state, false); }
void BM_MinisetPostThenRender(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_MinisetRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinisetPostThenRender)->Unit(benchmark::kMillisecond);
