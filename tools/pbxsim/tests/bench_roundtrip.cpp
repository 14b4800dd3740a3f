// Request/answer round trips through the media link front end on loopback,
// with no line limit: what the simulated PBX adds to a round trip.
#include <benchmark/benchmark.h>

#include "tools/pbxsim/sim.h"
#include "tools/pbxsim/tests/test_client.h"

namespace {

// A simulated PBX on a free media port, its line limited to bps (0: no limit).
pbxsim::SimOptions options(long bps) {
    pbxsim::SimOptions o;
    o.media_port = 0;
    o.rate_bps = bps;
    return o;
}

// Starts the simulated PBX and opens its serial line through the media link
// front end; false (and the benchmark skipped) when either fails.
bool open_line(benchmark::State& state, pbxsim::Simulator& sim, pbxsim::testing::MediaClient& c) {
    std::string err;
    if (!sim.start(err)) {
        state.SkipWithError(err.c_str());
        return false;
    }
    if (!c.connect_tcp(sim.media_port()) || !c.send_text('I', "serial,a,COM1:") || !c.reply()) {
        state.SkipWithError("cannot open the line");
        return false;
    }
    return true;
}

void BM_MediaLinkRoundTrip(benchmark::State& state) {
    pbxsim::Simulator sim(options(0));
    pbxsim::testing::MediaClient c;
    if (!open_line(state, sim, c)) return;
    const pbxsim::Bytes data{0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::uint8_t block = 20;
    for (auto _ : state) {
        c.send_frame(block, 0x35, 1, data);
        block = block >= 200 ? 20 : block + 1;
        auto f = c.frame();
        if (!f) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(f->opcode());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediaLinkRoundTrip)->UseRealTime();

// The byte rate of a limited line: a tenth of a second of bytes per
// iteration; "ratio" is the measured rate over the nominal one.
void BM_LineRate(benchmark::State& state) {
    const long bps = state.range(0);
    pbxsim::Simulator sim(options(bps));
    pbxsim::testing::MediaClient c;
    if (!open_line(state, sim, c)) return;
    const std::size_t n = static_cast<std::size_t>(bps / 10 / 10);
    std::size_t total = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sim.command("garbage random " + std::to_string(n));
        std::size_t got = 0;
        while (got < n) {
            auto m = c.message();
            if (!m) {
                state.SkipWithError("bytes missing");
                return;
            }
            got += m->payload.size();
        }
        total += got;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["ratio"] = secs > 0 ? (double(total) * 10.0 / secs) / double(bps) : 0;
}
BENCHMARK(BM_LineRate)->Arg(9600)->Arg(115200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
