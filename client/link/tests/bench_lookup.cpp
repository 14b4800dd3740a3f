// One name typed into the lookup tab against three sources at once: the
// server's contacts in nvsock (10,000 contacts), a slapd of the test
// (10,000 persons) and a contact store of 1,000 cards. Reports the time to
// the first row and to the last source's rows (counters first_row_ms and
// all_rows_ms; targets 500 ms and 2 s), and the store's filter over its
// 1,000 cards alone.
#include "client/baselib/settings.h"
#include "client/contacts/contact_store.h"
#include "client/contacts/lookup_tab.h"
#include "client/contacts/tests/support/slapd_fixture.h"
#include "client/contacts/vcard.h"
#include "client/contacts/whois_outlook.h"
#include "client/link/client_link.h"
#include "client/link/global_objects.h"
#include "support/bench_wait.h"
#include "support/contact_import.h"
#include "support/link_rig.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

namespace {

using contacts_test::SlapdFixture;

// Cards 0, 100, 200 and so on are named Wagner and the others get a unique name, so 1,000 cards
// hold ten Wagners. The hit check of the filter benchmark relies on that ratio.
ContactObjectArray storeCards(int n) {
    ContactObjectArray cards;
    for (int i = 0; i < n; ++i) {
        ContactObject c(0, "norvia");
        c.name = i % 100 == 0 ? QString("Wagner") : QString("Person%1").arg(i);
        c.firstname = QString("Store%1").arg(i);
        c.addCommunication(QString("+49 521 %1").arg(100000 + i), false, "fon", "business", QString(), 0, 0);
        cards << c;
    }
    return cards;
}

// The member order matters: members are destroyed from the last to the first, so the link goes
// before the settings and secrets it was given, and the server goes after the link.
struct LookupRig {
    std::unique_ptr<client_test::LinkRig> rig;
    std::unique_ptr<QnvSettingsManager> settings;
    client_test::PlainSecrets secrets;
    std::unique_ptr<ClientLink> link;
    SlapdFixture slapd;
    QTemporaryDir store;
    QString error;

    // The steps build on each other: slapd has to run before its port can be written to the
    // settings, the card file has to exist before the link starts, and the import needs the
    // session of a logged-in link.
    bool start() {
        rig = std::make_unique<client_test::LinkRig>("benchlookup");
        rig->ini_extra = "[app]\ncontact=1\n";
        error = rig->startAll();
        if (!error.isEmpty()) return false;
        QByteArray persons;
        // Every hundredth person is a Wagner, so a search for that name has 100 matches among the
        // 10,000 persons.
        for (int i = 0; i < 10000; ++i)
            persons += SlapdFixture::person(QString::number(i), i % 100 == 0 ? "Wagner" : QString("Dir%1").arg(i),
                                            QString("Ldap%1").arg(i),
                                            "telephoneNumber: 030 " + QByteArray::number(100000 + i) + "\n");
        error = slapd.start(persons, rig->base + 391);
        if (!error.isEmpty()) return false;
        QFile f(store.filePath("cards.vcf"));
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(vCardBytes(storeCards(1000)));
        // Closed explicitly so that the buffered cards are on disk before the link and the store
        // read the folder.
        f.close();

        settings = std::make_unique<QnvSettingsManager>(false);
        client_test::writeLinkSettings(*settings, *rig, "admin", client_test::kAdminPassword);
        settings->writeString("preferences", "client", "11");
        settings->writeInt("outlook", "enable", 1);
        settings->writeString("outlook", "folder", store.path());
        settings->writeString("ldap", "host", "127.0.0.1");
        settings->writeString("ldap", "port", QString::number(slapd.port()));
        settings->writeString("ldap", "args", "-x");
        settings->writeString("ldap", "base_dn", SlapdFixture::kBase);
        settings->writeInt("ldap", "enable", 1);
        link = std::make_unique<ClientLink>(settings.get(), secrets);
        bool ready = false;
        // Connected before start(), so that a session that gets ready early is not missed.
        QObject::connect(&link->session(), &nvsock_session::sessionReady, [&ready] { ready = true; });
        link->start();
        if (!client_test::benchWaitFor([&] { return ready; }, 30000)) return fail("no session");
        // Twenty batches of 500 contacts: the first holds 0 to 499, the last 9500 to 9999. Each
        // batch brings five Wagners, 100 in all on the server.
        for (int chunk = 0; chunk < 10000; chunk += 500) {
            ContactObjectArray contacts;
            for (int i = chunk; i < chunk + 500; ++i) {
                ContactObject c(1, QString());
                c.name = i % 100 == 0 ? QString("Wagner") : QString("Server%1").arg(i);
                c.firstname = QString("Srv%1").arg(i);
                c.addCommunication(QString("089%1").arg(100000 + i), true, "fon", "business", QString(), 0, 0);
                contacts << c;
            }
            if (!client_test::importContacts(link->services(), contacts, 60000)) return fail("import failed");
        }
        return true;
    }
    // Keeps the reason for rig() to print and returns false, so that a failing step can be written
    // as one return statement.
    bool fail(const char* what) {
        error = what;
        return false;
    }
};

// The rig is expensive, so it is built once for the whole process. The start is tried a single
// time: once it has recorded an error, later calls return null at once instead of starting the
// servers again.
LookupRig* rig() {
    WhoIsFactory::factories();  // the registry outlives the rig at exit
    static std::unique_ptr<LookupRig> r;
    static bool tried = false;
    if (!tried) {
        tried = true;
        r = std::make_unique<LookupRig>();
        if (!r->start()) qWarning() << "bench_lookup:" << r->error;
    }
    return r->error.isEmpty() ? r.get() : nullptr;
}

void BM_LookupTabThreeSources(benchmark::State& state) {
    if (!SlapdFixture::available()) return state.SkipWithError("the LDAP tools are not installed");
    LookupRig* r = rig();
    if (!r) return state.SkipWithError("the rig did not start");
    LookupTab tab;
    double first = 0, all = 0;
    for (auto _ : state) {
        // The list is reset with an empty query before the clock starts; rows left from the
        // previous iteration would end both waits below at once.
        tab.resultList()->query({}, {});
        QElapsedTimer t;
        t.start();
        tab.searchDialog()->simpleField()->setText("Wagner");
        tab.searchDialog()->startSearch();  // the 500 ms typing delay is not measured
        auto* list = tab.resultList();
        // The rows of a source (any source for ""); the directory answers last.
        const auto rowsOf = [list](const QString& source) {
            // Counted anew on each poll. The cast skips top-level items that are not contacts, so
            // these cannot pass for a hit.
            int n = 0;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (auto* c = dynamic_cast<ContactItem*>(list->topLevelItem(i)))
                    if (source.isEmpty() || c->contact().source == source) ++n;
            return n;
        };
        if (!client_test::benchWaitFor([&] { return rowsOf("") > 0; }, 10000))
            return state.SkipWithError("no first row");
        first += static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!client_test::benchWaitFor([&] { return rowsOf("ldap") > 0; }, 20000))
            return state.SkipWithError("not every source answered");
        // The clock is not restarted after the first row, so this time includes the first: rows at
        // 40 ms and 300 ms add 40 and 300, not 40 and 260.
        all += static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    state.counters["first_row_ms"] = first / static_cast<double>(state.iterations());
    state.counters["all_rows_ms"] = all / static_cast<double>(state.iterations());
    // Counts the rows the last iteration left in the list. Whatever is neither "norvia" nor "ldap"
    // is booked as a row of the store.
    int server = 0, directory = 0, local = 0;
    for (int i = 0; i < tab.resultList()->topLevelItemCount(); ++i)
        if (auto* c = dynamic_cast<ContactItem*>(tab.resultList()->topLevelItem(i))) {
            const QString& s = c->contact().source;
            ++(s == "norvia" ? server : s == "ldap" ? directory : local);
        }
    state.counters["server_rows"] = server;
    state.counters["store_rows"] = local;
    state.counters["directory_rows"] = directory;
}
// The count is pinned because each iteration is a real search over the network; the library would
// otherwise choose the number of iterations itself.
BENCHMARK(BM_LookupTabThreeSources)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ContactStoreFilter1000(benchmark::State& state) {
    QList<ContactStoreItem> items;
    for (const ContactObject& c : storeCards(1000)) items << ContactStoreItem::fromContact(c);
    // The filter text and the items are built outside the loop, so that the evaluation alone is
    // timed.
    const QString names = WhoIsOutlook::filter(false, "Wagner", WhoIsEnv::none());
    for (auto _ : state) {
        QList<ContactStoreItem> found;
        ContactStoreBackend::evaluate(names, items, found);
        // Cards 0, 100, up to 900 match, which makes ten. Another count means the filter did
        // different work, and its time would say nothing.
        if (found.size() != 10) return state.SkipWithError("wrong hit count");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ContactStoreFilter1000)->Unit(benchmark::kMicrosecond);

}  // namespace
