// Request/answer round trips through the media link front end on loopback,
// with no line limit: what the simulated PBX adds to a round trip.
#include <benchmark/benchmark.h>

#include "tools/pbxsim/sim.h"
#include "tools/pbxsim/tests/test_client.h"

namespace {

void BM_MediaLinkRoundTrip(benchmark::State& state) {
    pbxsim::SimOptions o;
    o.media_port = 0;
    pbxsim::Simulator sim(o);
    std::string err;
    if (!sim.start(err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    pbxsim::testing::MediaClient c;
    if (!c.connect_tcp(sim.media_port()) || !c.send_text('I', "serial,a,COM1:") || !c.reply()) {
        state.SkipWithError("cannot open the line");
        return;
    }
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

}  // namespace

BENCHMARK_MAIN();
