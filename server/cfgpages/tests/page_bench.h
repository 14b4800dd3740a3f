// The page benchmarks' loop on the request simulator: a session on a
// fixture PBX (laid out further by fill), on one page, shown again or
// posted one field (the values in turn) per iteration; reports the field
// count and the p50 latency.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/cfgpages/tests/bench_timing.h"
#include "server/cfgpages/tests/page_sim.h"

namespace cfgtest {

inline void page_bench(benchmark::State& state, const char* fixture, void (*fill)(cfg_pool*), const char* page,
                       bool with_post, const char* field, const std::vector<std::string>& values) {
    page_sim sim(fixture, "admin", true);
    sim.start();
    fill(sim.pool());
    sim.open(page);
    size_t k = 0;
    timed_p50(state, [&] {
        if (with_post)
            sim.post({{field, values[k++ % values.size()]}});
        else
            sim.open(page);
        benchmark::DoNotOptimize(sim.html().size());
    });
    state.counters["fields"] = static_cast<double>(sim.fields().size());
}

}  // namespace cfgtest
