// Request/answer round trips through the framer and the simulated PBX on
// loopback, with no line limit: a WRITE to the framer thread until its
// "FRAMER_READ_OK" comes back.
#include <benchmark/benchmark.h>

#include "platform/smt/smt.h"
#include "server/core/server_state.h"
#include "server/pbxlink/nvframer.h"
#include "server/pbxlink/tests/bench_sim_fixture.h"
#include "tools/pbxsim/sim.h"

namespace {

int g_answers = 0;
int g_ready = 0;

void BM_FramerRoundTrip(benchmark::State& state) {
  pbxsim::Simulator sim(bench_sim_options());
  if (!bench_start(state, sim)) return;
  nv::server().portbase = sim.media_port() - 1;
  nvframer_init();
  smt_thread* rec = bench_requester("bench", &g_ready, "FRAMER_READ_OK", &g_answers);
  smt_qid framer;
  if (!bench_open_framer(rec, &g_ready, &framer)) {
    state.SkipWithError("the framer did not open the device");
    smt_kernel_stop();
    return;
  }
  const std::uint8_t data[1] = {0x00};
  for (auto _ : state) {
    const int want = g_answers + 1;
    nvframer_write(rec, framer, 0x42, 1, 1, data, true);
    if (!smt_kernel_run_until([want] { return g_answers >= want; }, 5000)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  smt_kernel_stop();
  sim.stop();
}
BENCHMARK(BM_FramerRoundTrip)->UseRealTime();

}  // namespace
