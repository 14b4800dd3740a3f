// The timing loop of the page benchmarks: each iteration's milliseconds,
// reported as the counter "p50_ms".
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "server/cfgpages/tests/page_sim.h"

namespace cfgtest {

template <typename Step>
void timed_p50(benchmark::State& state, Step step) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p50_ms"] = p50(ms);
}

}  // namespace cfgtest
