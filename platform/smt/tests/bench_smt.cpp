// Event post-and-dispatch throughput of the agent kernel.
#include <benchmark/benchmark.h>

#include "platform/smt/smt.h"

namespace {

std::int64_t handled = 0;

void count(smt_thread*) { ++handled; }

smt_thread* bench_thread() {
  static const smt_dialog dialog{.states = {{"ready", {{"PING", {count}, ""}}}}};
  smt_agent* a = smt_agent_new("bench");
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "PING", nullptr, 0);
  return smt_thread_new("bench", "");
}

// Posts a batch of events with a small packed body and lets the kernel
// dispatch them through the dialog.
void BM_PostAndDispatch(benchmark::State& state) {
  smt_kernel_start();
  smt_thread* t = bench_thread();
  const std::int64_t batch = state.range(0);
  std::uint8_t body[8];
  int size = sfl_exdr_pack(body, sizeof body, "qq", 1, 2);
  handled = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i)
      smt_event_post(t->queue, SMT_NO_QUEUE, "PING", body, static_cast<std::size_t>(size));
    smt_kernel_run_until_idle();
  }
  if (handled != batch * static_cast<std::int64_t>(state.iterations()))
    state.SkipWithError("events were lost");
  state.SetItemsProcessed(handled);
  smt_kernel_stop();
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(100)->Arg(10000);

// Two threads answering each other: one event in flight at a time.
void BM_PingPong(benchmark::State& state) {
  smt_kernel_start();
  static smt_qid peer[2];
  static const smt_dialog dialog{.states = {{"ready", {{"PING", {[](smt_thread* t) {
      ++handled;
      if (handled % 1000 != 0) smt_event_post(t->event->sender, t->queue, "PING", nullptr, 0);
  }}, ""}}}}};
  smt_agent* a = smt_agent_new("pingpong");
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "PING", nullptr, 0);
  peer[0] = smt_thread_new("pingpong", "a")->queue;
  peer[1] = smt_thread_new("pingpong", "b")->queue;
  handled = 0;
  for (auto _ : state) {
    handled = 0;
    smt_event_post(peer[0], peer[1], "PING", nullptr, 0);
    smt_kernel_run_until_idle();
  }
  state.SetItemsProcessed(1000 * static_cast<std::int64_t>(state.iterations()));
  smt_kernel_stop();
}
BENCHMARK(BM_PingPong);

}  // namespace

BENCHMARK_MAIN();
