// Contact export and import against a real nvsock with its contact
// application: 5,000 and 50,000 contacts of one user exported in sets of 10
// (every field selected) and saved, then that file imported for another user
// in batches of 20. The main rows hold full contacts, every column filled
// (13 numbers, 2 addresses: about 9 KB of SOAP each); a row of small ones
// (2 numbers, 1 address) stands beside them. Reports contacts per second each
// way, the import's time against the export's (target: within 3x) and the
// longest stall of the event loop while either runs (target: none over
// 100 ms), measured as the largest gap between the ticks of a 5 ms timer, and
// prints a row per run with the targets: 5,000 full contacts exported and
// imported in under 5 s each, 50,000 within 12 times the time of 5,000 (as
// linear as the count), without the window freezing and with the progress
// shown. Both forms are shown, as in the window, so that filling the visible
// table counts. Beside them the same file read by a plain CSV reader (lines
// split at the separator), and the import's time against that reading.
//
// BM_ReplyParse: one contactExport reply of full contacts as it came over
// the wire, turned into contacts the way the client does, beside a plain
// expat parse of the same bytes that builds nothing.
#include "client/contacts/export_form.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/import_form.h"
#include "support/contact_server.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>
#include <functional>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's smoke run only shows that the benchmark works.
constexpr int kSizes[] = {200};
#else
constexpr int kSizes[] = {5000, 50000};
#endif
constexpr int kWaitMs = 600000;

// The largest gap between the ticks of a 5 ms timer while it runs.
// It also notes whether the progress was shown (probe true at a tick).
class StallMeter {
public:
    explicit StallMeter(std::function<bool()> probe) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, probe] {
            maxGapMs_ = std::max(maxGapMs_, clock_.restart());
            shown_ = shown_ || probe();
        });
        clock_.start();
        timer_.start();
    }
    qint64 maxGapMs() const { return maxGapMs_; }
    bool progressShown() const { return shown_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 maxGapMs_ = 0;
    bool shown_ = false;
};

// Runs the event loop, waiting for events rather than spinning, until done()
// holds or ms have passed (the meters' 5 ms timer wakes it up at the least),
// so that the wait takes no time from the work it waits for.
template <class F>
bool waitIdle(F done, int ms) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The CPU time of the calling thread (the client's window thread) in ms.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A plain CSV reader: the file's lines split at ";", every field's text
// kept; the milliseconds it takes (the best of three).
double plainRead(const QString& path) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        std::ifstream in(path.toStdString());
        std::string line;
        std::size_t fields = 0;
        std::vector<std::string> row;
        while (std::getline(in, line)) {
            row.clear();
            std::size_t from = 0;
            for (std::size_t at; (at = line.find(';', from)) != std::string::npos; from = at + 1)
                row.emplace_back(line, from, at - from);
            row.emplace_back(line, from);
            fields += row.size();
        }
        benchmark::DoNotOptimize(fields);
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (run == 0 || ms < best) best = ms;
    }
    return best;
}

// A contact of the benchmark: full (every field, 13 numbers, 2 addresses)
// or small (2 numbers, 1 address).
ContactObject benchContact(int i, bool full) {
    ContactObject c(1, QString());
    c.name = QString("Name%1").arg(i, 5, 10, QChar('0'));
    c.firstname = "Bench";
    c.company = i % 2 ? "Firm; \"North\"" : QString::fromUtf8("Müller & Söhne");
    if (!full) {
        c.addCommunication(QString("0521 %1").arg(100000 + i), false, "fon", "business", "", 0, 0);
        c.addCommunication(QString("bench%1@example.org").arg(i), false, "email", "private", "", 0, 0);
        ContactObject::Address a;
        a.street = QString("Weg %1").arg(i);
        a.zip = "33602";
        a.city = "Bielefeld";
        a.kind = "business";
        c.addresses << a;
        return c;
    }
    c.middlename = "Maria";
    c.title = "Dr.";
    c.position = QString::fromUtf8("Geschäftsführung");
    c.birthday = QString("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10);
    struct Number {
        const char *type, *kind;
        int count;
    };
    constexpr Number kNumbers[] = {{"fon", "business", 3},   {"fon", "private", 2},   {"mobile", "business", 1},
                                   {"mobile", "private", 1}, {"fax", "business", 1},  {"fax", "private", 1},
                                   {"email", "business", 2}, {"email", "private", 1}, {"web", "business", 1}};
    int n = 0;
    for (const Number& number : kNumbers)
        for (int k = 0; k < number.count; ++k, ++n) {
            const QString type = number.type;
            const QString text = type == "email" ? QString("bench%1.%2@example.org").arg(i).arg(n)
                                 : type == "web" ? QString("https://example.org/bench/%1").arg(i)
                                                 : QString("0521 %1%2").arg(100000 + i).arg(n, 2, 10, QChar('0'));
            c.addCommunication(text, false, type, number.kind, "", 0, 0);
        }
    for (const char* kind : {"business", "private"}) {
        ContactObject::Address a;
        a.street = QString::fromUtf8("Hauptstraße %1").arg(i);
        a.zip = "33602";
        a.city = "Bielefeld";
        a.country = "DE";
        a.province = "NRW";
        a.description = QString("%1 address").arg(kind);
        a.kind = kind;
        c.addresses << a;
    }
    return c;
}

// Stores count contacts of the shape for the session's user; an error text
// when the server refused them.
QString seed(contacts_test::ContactServer& server, const QString& sid, int count, bool full) {
    for (int from = 0; from < count; from += 500) {
        ContactObjectArray contacts;
        for (int i = from; i < std::min(from + 500, count); ++i) contacts << benchContact(i, full);
        if (server.store(sid, contacts, false).size() != contacts.size()) return "seeding failed";
    }
    return QString();
}

void BM_ExportImport(benchmark::State& state) {
    const int kContacts = static_cast<int>(state.range(0));
    const bool full = state.range(1) != 0;
    contacts_test::ContactServer server;
    if (const QString error = server.start(); !error.isEmpty()) return state.SkipWithError(qPrintable(error));
    const QString anna = server.session("anna", "secret"), bob = server.session("bob", "bobpw");
    if (anna.isEmpty() || bob.isEmpty()) return state.SkipWithError("no session");
    if (const QString error = seed(server, anna, kContacts, full); !error.isEmpty())
        return state.SkipWithError(qPrintable(error));
    QTemporaryDir dir;
    const QString file = dir.filePath("export.csv");
    ImportExportDefinition::global().reset();
    double exportMs = 0, importMs = 0, plainMs = 0, exportCpuMs = 0, importCpuMs = 0;
    qint64 stallMs = 0;
    bool exportProgress = false, importProgress = false;
    for (auto _ : state) {
        QString sid = anna;
        const WhoIsNorvia::Endpoint endpoint{[&] { return server.url(); }, [&] { return sid; }};
        ExportForm exporter(endpoint);
        exporter.resize(1000, 640);
        exporter.show();
        exporter.getFieldInfo();
        if (!contacts_test::waitFor([&] { return exporter.fieldList()->count() > 7; }, kWaitMs))
            return state.SkipWithError("no field information");
        exporter.selectAll();
        QElapsedTimer t;
        {
            StallMeter meter([&] { return exporter.progressDialog() && exporter.progressDialog()->isVisible(); });
            t.start();
            const double cpu = threadCpuMs();
            exporter.startExport();
            if (!waitIdle([&] { return exporter.request() == ExportForm::Finished; }, kWaitMs))
                return state.SkipWithError("the export did not end");
            exportMs = static_cast<double>(t.elapsed());
            exportCpuMs = threadCpuMs() - cpu;
            stallMs = std::max(stallMs, meter.maxGapMs());
            exportProgress = meter.progressShown();
        }
        if (exporter.received() != kContacts || !exporter.saveTo(file)) return state.SkipWithError("export incomplete");

        sid = bob;
        plainMs = plainRead(file);
        ImportForm importer(endpoint);
        importer.resize(1000, 640);
        importer.show();
        importer.setFile(file);
        bool ended = false;
        QObject::connect(&importer, &ImportForm::runEnded, [&] { ended = true; });
        {
            StallMeter meter([&] { return importer.progressDialog() && importer.progressDialog()->isVisible(); });
            t.start();
            const double cpu = threadCpuMs();
            importer.import();
            if (!waitIdle([&] { return ended; }, kWaitMs) || !importer.findChild<QMessageBox*>("import_result"))
                return state.SkipWithError("the import did not end");
            importMs = static_cast<double>(t.elapsed());
            importCpuMs = threadCpuMs() - cpu;
            stallMs = std::max(stallMs, meter.maxGapMs());
            importProgress = meter.progressShown();
        }
        if (importer.created() != kContacts) return state.SkipWithError("import incomplete");
        state.PauseTiming();
        server.removeAll(bob);
        state.ResumeTiming();
    }
    state.counters["export_per_s"] = kContacts / (exportMs / 1000.0);
    state.counters["import_per_s"] = kContacts / (importMs / 1000.0);
    state.counters["import_vs_export"] = importMs / exportMs;
    state.counters["plain_read_ms"] = plainMs;
    state.counters["import_vs_plain"] = importMs / plainMs;
    state.counters["max_stall_ms"] = static_cast<double>(stallMs);
    state.counters["export_client_cpu_ms"] = exportCpuMs;
    state.counters["import_client_cpu_ms"] = importCpuMs;
    std::printf(
        "%s contacts %6d: export %6.2f s, import %6.2f s (target for 5,000 full: under 5 s each, "
        "50,000: within 12x of 5,000); longest stall %lld ms (target: under 100 ms); "
        "progress shown: export %s, import %s (target: yes)\n",
        full ? "full " : "small", kContacts, exportMs / 1000.0, importMs / 1000.0, static_cast<long long>(stallMs),
        exportProgress ? "yes" : "no", importProgress ? "yes" : "no");
    std::printf(
        "%s contacts %6d: the same file read by a plain CSV reader %8.2f ms; import / plain read %.0fx, "
        "export / plain read %.0fx\n",
        full ? "full " : "small", kContacts, plainMs, importMs / plainMs, exportMs / plainMs);
    std::printf("%s contacts %6d: the client's window thread busy %.2f s of the export, %.2f s of the import\n",
                full ? "full " : "small", kContacts, exportCpuMs / 1000.0, importCpuMs / 1000.0);
    // The larger full run against the first (5,000): as linear as the count?
    static double firstExportMs = 0, firstImportMs = 0;
    static int firstContacts = 0;
    if (full && firstContacts == 0) {
        firstContacts = kContacts;
        firstExportMs = exportMs;
        firstImportMs = importMs;
    } else if (full) {
        std::printf("full  contacts %6d against %d: export %.1fx, import %.1fx the time (target: within %.0fx)\n",
                    kContacts, firstContacts, exportMs / firstExportMs, importMs / firstImportMs,
                    1.2 * kContacts / firstContacts);
    }
    std::fflush(stdout);
}
BENCHMARK(BM_ExportImport)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->ArgNames({"contacts", "full"});
        for (int n : kSizes) b->Args({n, 1});
        b->Args({kSizes[0], 0});
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);


// A plain expat parse of the bytes that builds nothing (the handlers only
// count); the microseconds it takes.
double plainParseUs(const QByteArray& bytes, int& elements) {
    QElapsedTimer t;
    t.start();
    XML_Parser parser = XML_ParserCreate("UTF-8");
    elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(data); },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    const bool ok = XML_Parse(parser, bytes.constData(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) elements = -1;
    return static_cast<double>(t.nsecsElapsed()) / 1e3;
}

void BM_ReplyParse(benchmark::State& state) {
    contacts_test::ContactServer server;
    if (const QString error = server.start(); !error.isEmpty()) return state.SkipWithError(qPrintable(error));
    const QString anna = server.session("anna", "secret");
    if (anna.isEmpty()) return state.SkipWithError("no session");
    if (const QString error = seed(server, anna, ExportForm::kSetSize, true); !error.isEmpty())
        return state.SkipWithError(qPrintable(error));
    // One set of the export as the window asks for it, through a tap that
    // keeps the reply's bytes.
    contacts_test::SoapTap tap(server.webPort());
    bool ended = false;
    const WhoIsNorvia::Endpoint endpoint{[&] { return tap.url(); }, [&] { return anna; }};
    ExportForm exporter(endpoint);
    QObject::connect(&exporter, &ExportForm::exportEnded, [&] { ended = true; });
    exporter.getFieldInfo();
    if (!waitIdle([&] { return exporter.fieldList()->count() > 7; }, kWaitMs))
        return state.SkipWithError("no field information");
    exporter.selectAll();
    exporter.startExport();
    if (!waitIdle([&] { return ended; }, kWaitMs) || exporter.received() != ExportForm::kSetSize)
        return state.SkipWithError("the export did not end");
    // The reply with the set, not the empty one that ends the export (the
    // tap keeps a reply before it passes it on).
    const QByteArray bytes = tap.replyBodies("contactExport").value(0);
    if (bytes.isEmpty()) return state.SkipWithError("no reply kept");
    double clientUs = 0, plainUs = 0;
    int elements = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QString error;
        XMLRPC_REQUEST reply = QnvSoapClient::readReply(bytes, error);
        ContactObjectArray contacts;
        if (reply) contactArrayFromSoap(soapReplyMember(XMLRPC_RequestGetData(reply), "contacts"), contacts);
        if (reply) XMLRPC_RequestFree(reply, 1);
        clientUs += static_cast<double>(t.nsecsElapsed()) / 1e3;
        plainUs += plainParseUs(bytes, elements);
        if (contacts.size() != ExportForm::kSetSize || elements <= 0)
            return state.SkipWithError("the reply holds another number of contacts");
        ++runs;
    }
    state.SetBytesProcessed(runs * bytes.size());
    state.counters["reply_bytes"] = static_cast<double>(bytes.size());
    state.counters["client_us"] = clientUs / static_cast<double>(runs);
    state.counters["plain_expat_us"] = plainUs / static_cast<double>(runs);
    state.counters["client_vs_plain"] = clientUs / plainUs;
    std::printf(
        "reply of %d full contacts (%lld bytes, %d elements): the client's parse to contacts %.0f us, "
        "a plain expat parse %.0f us (%.1fx)\n",
        static_cast<int>(ExportForm::kSetSize), static_cast<long long>(bytes.size()), elements,
        clientUs / static_cast<double>(runs), plainUs / static_cast<double>(runs), clientUs / plainUs);
    std::fflush(stdout);
}
BENCHMARK(BM_ReplyParse)->Unit(benchmark::kMicrosecond);

}  // namespace

// main() is the LDIF benchmark's (one per program).
