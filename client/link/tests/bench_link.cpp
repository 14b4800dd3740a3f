// The connection manager's call list fed by a scripted control-port peer:
// a dump of 1,000 list_entry lines until the list is applied, and a stream of
// 1,000 list_modify lines a second with the time from each line's sending to
// the manager's update() (p99 reported; targets: dump under 50 ms, p99 under
// 20 ms).
#include "client/baselib/settings.h"
#include "client/baselib/tests/support/bench_main.h"
#include "client/baselib/tests/support/script_peer.h"
#include "client/link/connection_manager.h"
#include "client/link/tests/support/plain_secrets.h"
#include "support/bench_wait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray entry(const char* word, int guid, int state) {
    return QString(
               "%1 guid=\"%2\" prefix=\"1\" user=\"%3\" peer=\"0301234%2\" call_id=\"%2\" internal=\"0\" "
               "state=\"%4\" cause=\"0\" outgoing=\"0\" msn=\"123\" cbc=\"\" \n")
        .arg(word)
        .arg(guid)
        .arg(10 + guid % 90)
        .arg(state)
        .toLatin1();
}

// A manager logged in at a scripted peer; false when the login did not happen.
struct Rig {
    QnvSettingsManager settings{false};
    client_test::PlainSecrets secrets;
    ClientServices services{&settings, nullptr, nullptr, nullptr, &secrets};
    ScriptPeer peer;
    std::unique_ptr<ConnectionManager> manager;
    int updates = 0;

    bool start() {
        settings.writeString("server", "host", "127.0.0.1");
        settings.writeInt("server", "port", peer.port());
        manager = std::make_unique<ConnectionManager>(services);
        QObject::connect(manager.get(), &ConnectionManager::update, [this] { ++updates; });
        manager->settings_changed({"server"});
        if (!waitFor([this] { return peer.connected() && !peer.lines().isEmpty(); })) return false;
        peer.write("ok id=\"nvsock\" version=\"3.3.20\" \n");
        return waitFor([this] { return peer.hasLine("ping"); });
    }
    template <class F>
    bool waitFor(F done, int ms = 10000) {
        return client_test::benchWaitFor(done, ms);
    }
    ~Rig() { manager.reset(); }
};

void BM_Dump1000(benchmark::State& state) {
    Rig rig;
    if (!rig.start()) return state.SkipWithError("no login");
    QByteArray dump = "list_begin\n";
    for (int i = 1; i <= 1000; ++i) dump += entry("list_entry", i, 2);
    dump += "list_end\n";
    for (auto _ : state) {
        const int before = rig.updates;
        rig.peer.write(dump);
        if (!rig.waitFor([&] { return rig.updates > before; })) return state.SkipWithError("no update");
    }
    state.counters["entries"] = static_cast<double>(rig.manager->list().size());
}
BENCHMARK(BM_Dump1000)->Unit(benchmark::kMillisecond);

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's smoke run only shows that the benchmark works.
constexpr int kModifies = 100;
#else
constexpr int kModifies = 1000;
#endif

void BM_Modify1000PerSecond(benchmark::State& state) {
    Rig rig;
    if (!rig.start()) return state.SkipWithError("no login");
    QByteArray dump = "list_begin\n";
    for (int i = 1; i <= 1000; ++i) dump += entry("list_entry", i, 2);
    rig.peer.write(dump + "list_end\n");
    if (!rig.waitFor([&] { return rig.manager->list().size() == 1000; })) return state.SkipWithError("no dump");
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kModifies; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i));  // 1,000 lines a second
            const int before = rig.updates;
            QElapsedTimer t;
            t.start();
            rig.peer.write(entry("list_modify", 1 + i, 1 + i % 3) + "modify_end\n");
            if (!rig.waitFor([&] { return rig.updates > before; })) return state.SkipWithError("no update");
            latencies.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_Modify1000PerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

NV_QT_BENCHMARK_MAIN()
