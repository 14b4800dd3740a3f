// CTI fan-out: the simulated PBX sends CTI signals at a steady rate to a real
// nvsock; 200 logged-in raw cti clients on loopback receive every record.
// Reported: events per second, and the p99 latency from the frame leaving
// the PBX to the last client's line (target: p99 under 5 ms at 1,000 events
// per second).
#include <benchmark/benchmark.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "server/cti/tests/ctrl_rig.h"

using namespace cti_test;

namespace {

constexpr int kClients = 200;

struct fanout {
  nvsock_rig rig{"fanout"};
  std::vector<line_client> clients;
  std::string error;
  bool ready = false;

  fanout() {
    if (!rig.start(error) || !rig.wait_link()) return;
    for (int i = 0; i < kClients; ++i) {
      auto c = rig.login("ctianna:annapw", "127.0.0.1", error);
      if (!c) return;
      c->send("raw\n");
      if (c->line() != "ok\n") return;
      clients.push_back(std::move(*c));
    }
    ready = true;
  }
};

// Sends `events` records `gap` apart and waits until every client has read
// all of them; latencies[i]: last client's arrival minus the send time.
bool run_burst(fanout& f, int events, std::chrono::microseconds gap, std::vector<double>& latencies, double& seconds) {
  int ep = epoll_create1(0);
  std::map<int, std::size_t> index;
  for (std::size_t i = 0; i < f.clients.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = f.clients[i].fd();
    epoll_ctl(ep, EPOLL_CTL_ADD, e.data.fd, &e);
  }
  std::vector<clock_type::time_point> sent(events), last(events);
  std::vector<int> seen(events, 0);
  std::vector<std::string> partial(f.clients.size());
  std::atomic<int> complete{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    epoll_event evs[64];
    char buf[65536];
    while (!stop && complete < events) {
      int n = epoll_wait(ep, evs, 64, 100);
      auto now = clock_type::now();
      for (int k = 0; k < n; ++k) {
        int fd = evs[k].data.fd;
        ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got <= 0) continue;
        std::string& p = partial[static_cast<std::size_t>(fd) % partial.size()];
        p.append(buf, static_cast<std::size_t>(got));
        std::size_t lf;
        while ((lf = p.find('\n')) != std::string::npos) {
          // raw_in i1="<event number>" ...
          int id = std::atoi(p.c_str() + 11);
          p.erase(0, lf + 1);
          if (id < 0 || id >= events) continue;
          last[id] = now;
          if (++seen[id] == static_cast<int>(f.clients.size())) ++complete;
        }
      }
    }
  });
  auto start = clock_type::now();
  for (int i = 0; i < events; ++i) {
    auto due = start + gap * i;
    std::this_thread::sleep_until(due);
    sent[i] = clock_type::now();
    f.rig.pbx->command("cti-record S " + std::to_string(i) + " 0301234567 ring");
  }
  auto deadline = clock_type::now() + std::chrono::seconds(30);
  while (complete < events && clock_type::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  reader.join();
  ::close(ep);
  if (complete < events) return false;
  latencies.clear();
  for (int i = 0; i < events; ++i)
    latencies.push_back(std::chrono::duration<double, std::milli>(last[i] - sent[i]).count());
  seconds = std::chrono::duration<double>(*std::max_element(last.begin(), last.end()) - start).count();
  return true;
}

void BM_CtiFanOut(benchmark::State& state) {
  static fanout f;
  if (!f.ready) {
    state.SkipWithError(("set-up failed: " + f.error).c_str());
    return;
  }
  const int events = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  double seconds = 0, p99 = 0, rate = 0;
  for (auto _ : state) {
    if (!run_burst(f, events, std::chrono::microseconds(1000), latencies, seconds)) {
      state.SkipWithError("not every client received every record");
      return;
    }
    std::sort(latencies.begin(), latencies.end());
    p99 = latencies[static_cast<std::size_t>(latencies.size() * 0.99)];
    rate = events / seconds;
  }
  state.counters["clients"] = kClients;
  state.counters["events_per_s"] = rate;
  state.counters["p99_ms"] = p99;
  state.counters["median_ms"] = latencies[latencies.size() / 2];
}
BENCHMARK(BM_CtiFanOut)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
