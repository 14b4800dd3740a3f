// The client's start against the tests' nvsock with the simulated PBX: from
// the link's first login (the start-up's change of the group server) to the
// session's sessionReady() (target: under 2 s).
#include "client/baselib/settings.h"
#include "client/link/client_link.h"
#include "client/link/global_objects.h"
#include "support/bench_wait.h"
#include "support/link_rig.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <memory>

namespace {

client_test::LinkRig* rig() {
    static std::unique_ptr<client_test::LinkRig> shared;
    if (!shared) {
        shared = std::make_unique<client_test::LinkRig>("benchstart");
        if (!shared->startAll().isEmpty()) shared.reset();
    }
    return shared.get();
}

void BM_StartToSessionReady(benchmark::State& state) {
    client_test::LinkRig* r = rig();
    if (!r) {
        state.SkipWithError("the server did not start");
        return;
    }
    for (auto _ : state) {
        QnvSettingsManager settings(false);
        client_test::writeLinkSettings(settings, *r, "mia", client_test::kMiaPassword);
        client_test::PlainSecrets secrets;
        ClientLink link(&settings, secrets);
        bool ready = false;
        QObject::connect(&link.session(), &nvsock_session::sessionReady, [&ready] { ready = true; });
        QElapsedTimer clock;
        clock.start();
        link.start();
        if (!client_test::benchWaitFor([&ready] { return ready; }, 30000)) {
            state.SkipWithError("no sessionReady");
            return;
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_StartToSessionReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
