// Frames relayed through nvmedia and a link driver on loopback, against a
// direct connection to the same echoing PBX peer. The difference of the
// round-trip times is what nvmedia and the driver add per frame.
#include "platform/nvmedia_lib/tests/link_peer.h"

#include <benchmark/benchmark.h>

#include <atomic>

using nvtest::bytes;

namespace {

const std::string nvmedia_bin = NV_BINARY_DIR "/media/transport/nvmedia";

// A PBX peer that sends back every byte it receives.
struct echo_peer {
  nvtest::raw_peer peer;
  std::thread th;
  std::atomic<bool> stop{false};
  echo_peer() {
    th = std::thread([this] {
      while (!stop) {
        if (!peer.accept_one(100)) continue;
        uint8_t buf[4096];
        while (!stop) {
          int r = sock_wait_readable(peer.conn, 100);
          if (r == 0) continue;
          ssize_t n = r > 0 ? recv(peer.conn, buf, sizeof buf, 0) : -1;
          if (n <= 0) break;
          write_TCP(peer.conn, buf, static_cast<int>(n));
        }
      }
    });
  }
  ~echo_peer() {
    stop = true;
    th.join();
  }
};

const bytes frame = nvtest::pbx_frame(21, 0x45, 3, bytes(40, 0x41));
const bytes frame_up(frame.begin() + 1, frame.end());  // as a CAPI driver hands it up

void direct(benchmark::State& state) {
  echo_peer echo;
  int s = connect_TCP("127.0.0.1", echo.peer.port, 2000);
  socket_nodelay(s);
  for (auto _ : state) {
    write_TCP(s, frame.data(), static_cast<int>(frame.size()));
    bytes got;
    if (!nvtest::read_until(
            s, got, [](const bytes& b) { return b.size() >= frame.size(); }, 5000)) {
      state.SkipWithError("echo lost");
      break;
    }
  }
  close(s);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// nvmedia with the driver named by the device string, in front of the echo peer.
void relayed(benchmark::State& state, const std::string& device, bool usb) {
  echo_peer echo;
  nvtest::temp_dir tmp;
  const std::string& dir = tmp.path;
  int base = nvtest::free_port_base();
  nvtest::child media;
  std::string endpoint = echo.peer.endpoint();
  media.start({nvmedia_bin, "-p" + std::to_string(base)}, dir, {"NV2032_PBX=" + endpoint});
  nvtest::link_client link;
  if (!link.connect_to(base + 1)) {
    state.SkipWithError("nvmedia not reachable");
    return;
  }
  link.send('I', usb ? device : device + endpoint + ":");
  char t;
  bytes p;
  if (!link.answer(t, p, 10000) || t != 'O') {
    state.SkipWithError("device did not open");
    return;
  }
  const bytes& want = usb ? frame_up : frame;
  for (auto _ : state) {
    link.send('W', frame);
    if (!link.received(want, 5000)) {
      state.SkipWithError("frame lost");
      break;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  kill(media.pid, SIGTERM);
  media.wait_exit(10000);
}

void via_xport(benchmark::State& state) { relayed(state, "xport,p,", false); }
void via_usb(benchmark::State& state) { relayed(state, "usb_b,p,:", true); }

}  // namespace

BENCHMARK(direct)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(via_xport)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(via_usb)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
