// Request/answer round trips through the framer and the simulated PBX on
// loopback, with no line limit: a WRITE to the framer thread until its
// "FRAMER_READ_OK" comes back.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/smt/smt.h"
#include "server/core/server_state.h"
#include "server/pbxlink/nvframer.h"
#include "tools/pbxsim/sim.h"

namespace {

int g_answers = 0;
int g_ready = 0;

smt_thread* requester() {
  static const smt_dialog dialog{
      .states = {{"main",
                  {{"FRAMER_READ_OK", {[](smt_thread*) { ++g_answers; }}, ""},
                   {"FRAMER_DEVICE_OK", {[](smt_thread*) { ++g_ready; }}, ""},
                   {"other", {}, ""},
                   {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent* a = smt_agent_new("bench");
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "FRAMER_READ_OK", nullptr, 0);
  smt_method_add(a, "FRAMER_DEVICE_OK", nullptr, 0);
  for (const char* m : {"FRAMER_PROBE_PROT2", "FRAMER_TIMEOUT", "FRAMER_DEVICE_NOT_READY"})
    smt_method_add(a, m, "other", 0);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  return smt_thread_new("bench", "");
}

void BM_FramerRoundTrip(benchmark::State& state) {
  smt_kernel_start();
  smt_oper_set_file("/dev/null");
  pbxsim::SimOptions o;
  o.media_port = 0;
  pbxsim::Simulator sim(o);
  std::string err;
  if (!sim.start(err)) {
    state.SkipWithError(err.c_str());
    smt_kernel_stop();
    return;
  }
  nv::server().portbase = sim.media_port() - 1;
  nvframer_init();
  smt_thread* rec = requester();
  smt_qid framer;
  const int ready = g_ready + 1;
  nvframer_create(rec, "local", "capi_x31,a,1", &framer);
  if (!smt_kernel_run_until([ready] { return g_ready >= ready; }, 5000)) {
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
