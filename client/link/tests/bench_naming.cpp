// Caller naming against a real nvsock whose contact database holds 10,000
// contacts (stored through contactImportContacts): 200 calls from distinct
// numbers ring extension 11 at the simulated PBX; for each, the time from the
// leg's arrival in the connection manager to its caller's name from the
// contact cache (p50 and p99 reported; target p99 under 200 ms), and the
// lookup of a name already cached (cached_us, target under 1 ms).
#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/link/client_link.h"
#include "client/link/global_objects.h"
#include "support/bench_wait.h"
#include "support/link_rig.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's smoke run only shows that the benchmark works.
constexpr int kContacts = 1000;
constexpr int kCalls = 5;
#else
constexpr int kContacts = 10000;
constexpr int kCalls = 200;
#endif

QString numberOf(int i) { return QString("030%1").arg(2000000 + i); }

template <class F>
bool waitFor(F done, int ms = 30000) {
    return client_test::benchWaitFor(done, ms);
}

// nvsock with the contact application and the seeded contacts, and a logged-in client.
struct NamingRig {
    client_test::LinkRig server{"benchnaming"};
    QnvSettingsManager settings{false};
    client_test::PlainSecrets secrets;
    std::unique_ptr<ClientLink> link;
    QString error;

    bool importBatch(int from, int to) {
        ContactObjectArray contacts;
        for (int i = from; i < to; ++i) {
            ContactObject c(1, QString());
            c.name = QString("Name%1").arg(i);
            c.firstname = "Bench";
            c.addCommunication(numberOf(i), true, "fon", "business", "", 0, 0);
            contacts << c;
        }
        auto* client = new QnvSoapClient(link->services().soapUrl(), "contactImportContacts", nullptr);
        client->setTimeout(120000);
        soapPutString(client->addParam("sid"), link->services().sessionId());
        contactArrayToSoap(client->addParam("contacts"), contacts);
        soapPutBool(client->addParam("checkdup"), false);
        soapPutBool(client->addParam("create_public"), true);
        int done = 0;
        using Signal = void (QnvSoapClient::*)(QnvSoapClient*);
        QObject::connect(client, static_cast<Signal>(&QnvSoapClient::result), [&] { done = 1; });
        QObject::connect(client, &QnvSoapClient::fault, [&] { done = 2; });
        client->send();
        return waitFor([&] { return done != 0; }, 180000) && done == 1;
    }

    bool start() {
        server.ini_extra = "[app]\ncontact=1\n";
        error = server.startAll();
        if (!error.isEmpty()) return false;
        client_test::writeLinkSettings(settings, server, "admin", client_test::kAdminPassword);
        settings.writeString("preferences", "client", "11");
        link = std::make_unique<ClientLink>(&settings, secrets);
        bool ready = false;
        QObject::connect(&link->session(), &nvsock_session::sessionReady, [&] { ready = true; });
        link->start();
        if (!waitFor([&] { return ready && link->manager().ctiEnabled(); })) return (error = "no session"), false;
        for (int from = 0; from < kContacts; from += 1000)
            if (!importBatch(from, from + 1000)) return (error = "the import failed"), false;
        return true;
    }
    bool hasLeg(const QString& number) {
        for (const Connection& c : link->manager().list())
            if (c.peerNumber(false) == number) return true;
        return false;
    }
};

double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * p / 100)];
}

void BM_CallerNaming(benchmark::State& state) {
    auto r = std::make_unique<NamingRig>();
    if (!r->start()) return state.SkipWithError(qPrintable(r->error));
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int call = 0; call < kCalls; ++call) {
            const QString number = numberOf(call * (kContacts / kCalls));
            if (!r->server.record("1" + number.toStdString(), "00117", "123"))
                return state.SkipWithError("the PBX refused the record");
            if (!waitFor([&] { return r->hasLeg(number); })) return state.SkipWithError("no leg");
            QElapsedTimer t;
            t.start();  // the leg has arrived: the views ask for its name
            if (!waitFor([&] { return !r->link->callerName(number).isEmpty(); })) return state.SkipWithError("no name");
            latencies.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            r->server.record("21052", "00117");
            if (!waitFor([&] { return !r->hasLeg(number); })) return state.SkipWithError("the leg stayed");
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 50);
    state.counters["p99_ms"] = percentile(latencies, 99);
    // A name already in the cache.
    const QString cached = numberOf(0);
    QElapsedTimer t;
    t.start();
    constexpr int kLookups = 1000;
    for (int i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(r->link->callerName(cached));
    state.counters["cached_us"] = static_cast<double>(t.nsecsElapsed()) / 1e3 / kLookups;
}
BENCHMARK(BM_CallerNaming)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
