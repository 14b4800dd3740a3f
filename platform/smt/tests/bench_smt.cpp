// Event post-and-dispatch throughput of the agent kernel.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/smt/smt.h"

namespace {

// Each benchmark sets this back to zero after its setup. It lives at namespace scope because the
// actions in the static dialogs capture nothing.
std::int64_t handled = 0;

void count(smt_thread*) { ++handled; }

smt_thread* bench_thread() {
  static const smt_dialog dialog{.states = {{"ready", {{"PING", {count}, ""}}}}};
  smt_agent* a = smt_agent_new("bench");
  smt_agent_dialog(a, dialog);
  // An event whose name has no method is refused before the dialog sees it, so the PING entry
  // above needs this line as well.
  smt_method_add(a, "PING", nullptr, 0);
  return smt_thread_new("bench", "");
}

// Posts a batch of events with a small packed body and lets the kernel
// dispatch them through the dialog.
void BM_PostAndDispatch(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count, so each
  // call starts and stops its own kernel and declares the agent afresh.
  smt_kernel_start();
  smt_thread* t = bench_thread();
  const std::int64_t batch = state.range(0);
  std::uint8_t body[8];
  // Two "q" fields take 4 bytes each, so size is 8 and the body is exactly full.
  int size = sfl_exdr_pack(body, sizeof body, "qq", 1, 2);
  handled = 0;
  for (auto _ : state) {
    // The whole batch is queued before the kernel runs, so with an argument of 10000 the queue
    // holds 10000 events at once.
    for (std::int64_t i = 0; i < batch; ++i)
      smt_event_post(t->queue, SMT_NO_QUEUE, "PING", body, static_cast<std::size_t>(size));
    smt_kernel_run_until_idle();
  }
  // With a batch of 100 and 50 iterations, handled must be 5000. Any other number means that posts
  // and dispatches do not match, and the rate would be meaningless.
  if (handled != batch * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("events were lost");
  state.SetItemsProcessed(handled);
  smt_kernel_stop();
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(100)->Arg(10000);

// Two threads answering each other: one event in flight at a time.
void BM_PingPong(benchmark::State& state) {
  smt_kernel_start();
  static smt_qid peer[2];
  static const smt_dialog dialog{.states = {{"ready",
                                             {{"PING",
                                               {[](smt_thread* t) {
                                                 ++handled;
                                                 // The 1000th event gets no answer, which leaves both
                                                 // queues empty and lets smt_kernel_run_until_idle
                                                 // return. Without this stop the two threads would
                                                 // answer each other for ever.
                                                 if (handled % 1000 != 0)
                                                   smt_event_post(t->event->sender, t->queue, "PING", nullptr, 0);
                                               }},
                                               ""}}}}};
  smt_agent* a = smt_agent_new("pingpong");
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "PING", nullptr, 0);
  peer[0] = smt_thread_new("pingpong", "a")->queue;
  peer[1] = smt_thread_new("pingpong", "b")->queue;
  handled = 0;
  for (auto _ : state) {
    handled = 0;
    // Naming peer[1] as the sender gives the first action a queue to answer to. Each answer then
    // passes its own t->queue for the same reason.
    smt_event_post(peer[0], peer[1], "PING", nullptr, 0);
    smt_kernel_run_until_idle();
  }
  // handled starts again in every iteration, so the total comes from the fixed 1000 events a
  // round.
  state.SetItemsProcessed(1000 * static_cast<std::int64_t>(state.iterations()));
  smt_kernel_stop();
}
BENCHMARK(BM_PingPong);

// A peer floods a socket pair (8 MiB) while a 10 ms clock runs in the same
// kernel: reports how late the clock got at worst ("clock_late_ms") next to
// the read throughput. The socket agent's back-pressure keeps the lateness
// near one tick; without it a single pass reads the whole flood.
struct flood_state {
  bool closed = false;
  int ticks = 0;
  std::int64_t start = 0, max_late = 0;
};
// Cleared in every iteration, so the reported lateness is that of the last one.
flood_state flood;

void BM_ClockDuringAReadFlood(benchmark::State& state) {
  constexpr std::size_t total = 8u << 20;
  for (auto _ : state) {
    smt_kernel_start();
    smt_sock_agent_start();
    smt_timer_agent_start();
    static const smt_dialog dialog{
        .states = {{"running",
                    {{"SOCK_READ_OK", {[](smt_thread*) {}}, ""},
                     {"SOCK_CLOSED", {[](smt_thread*) { flood.closed = true; }}, ""},
                     {"TIME_ALARM",
                      {[](smt_thread*) {
                        ++flood.ticks;
                        // Tick n is due 10 * n ms after start, and ticks is raised first so that
                        // the first one counts as 1. If the third tick runs at start + 37, it is 7
                        // ms late.
                        flood.max_late = std::max(flood.max_late, smt_clock_ms() - (flood.start + 10 * flood.ticks));
                      }},
                      ""}}}}};
    smt_agent* a = smt_agent_new("flood");
    smt_agent_dialog(a, dialog);
    for (const char* m : {"SOCK_READ_OK", "SOCK_CLOSED", "TIME_ALARM"}) smt_method_add(a, m, nullptr, 0);
    smt_thread* reader = smt_thread_new("flood", "reader");
    smt_thread* clock = smt_thread_new("flood", "clock");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("no socket pair");
      break;
    }
    // The writer needs a thread of its own because send blocks once the socket buffer is full, and
    // only the kernel running on this thread empties it.
    std::thread writer([fd = fds[1]] {
      std::vector<std::uint8_t> chunk(65536, 7);
      for (std::size_t sent = 0; sent < total;) {
        // A send may take less than asked, so the request is cut to what is left and the sum never
        // passes total. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t w = ::send(fd, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      ::shutdown(fd, SHUT_WR);
    });
    flood = {};
    flood.start = smt_clock_ms();
    smt_timer_post_clock(clock->queue, 0, 1, 0);
    smt_sock_post_readr(reader->queue, 0, fds[0], 1024, 1);
    // The writer's SHUT_WR ends the stream, which arrives as SOCK_CLOSED and sets closed. The
    // limit keeps a stalled flood from hanging the run.
    bool done = smt_kernel_run_until([] { return flood.closed; }, 60000);
    smt_sock_post_flush(fds[0]);
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown of the reading end comes before the join, because after a timeout the writer
    // may still be blocked in send and has to fail out of it. The descriptors are closed only
    // after the join, while no thread uses them.
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    smt_kernel_stop();
    if (!done) state.SkipWithError("the flood did not end");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total) * static_cast<std::int64_t>(state.iterations()));
  state.counters["clock_late_ms"] = static_cast<double>(flood.max_late);
}
BENCHMARK(BM_ClockDuringAReadFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
