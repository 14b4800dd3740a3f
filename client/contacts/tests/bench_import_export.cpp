// Contact export and import against a real nvsock with its contact
// application: 5,000 and 50,000 contacts of one user exported in sets of 10
// (every field selected) and saved, then that file imported for another user
// in batches of 20. Reports contacts per second each way, the import's time
// against the export's (target: within 3x) and the longest stall of the
// event loop while either runs (target: none over 100 ms), measured as the
// largest gap between the ticks of a 5 ms timer, and prints a row per run
// with the targets: 5,000 contacts exported and imported in under 5 s each,
// 50,000 without the window freezing and with the progress shown. Both
// forms are shown, as in the window, so that filling the visible table
// counts. Beside them the same file read by a plain CSV reader (lines split
// at the separator), and the import's time against that reading.
#include "client/contacts/export_form.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/import_form.h"
#include "support/contact_server.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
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

void BM_ExportImport(benchmark::State& state) {
    const int kContacts = static_cast<int>(state.range(0));
    contacts_test::ContactServer server;
    if (const QString error = server.start(); !error.isEmpty()) return state.SkipWithError(qPrintable(error));
    const QString anna = server.session("anna", "secret"), bob = server.session("bob", "bobpw");
    if (anna.isEmpty() || bob.isEmpty()) return state.SkipWithError("no session");
    for (int from = 0; from < kContacts; from += 500) {
        ContactObjectArray contacts;
        for (int i = from; i < std::min(from + 500, kContacts); ++i) {
            ContactObject c(1, QString());
            c.name = QString("Name%1").arg(i, 5, 10, QChar('0'));
            c.firstname = "Bench";
            c.company = i % 2 ? "Firm; \"North\"" : QString::fromUtf8("Müller & Söhne");
            c.addCommunication(QString("0521 %1").arg(100000 + i), false, "fon", "business", "", 0, 0);
            c.addCommunication(QString("bench%1@example.org").arg(i), false, "email", "private", "", 0, 0);
            ContactObject::Address a;
            a.street = QString("Weg %1").arg(i);
            a.zip = "33602";
            a.city = "Bielefeld";
            a.kind = "business";
            c.addresses << a;
            contacts << c;
        }
        if (server.store(anna, contacts, false).size() != contacts.size()) return state.SkipWithError("seeding failed");
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("export.csv");
    ImportExportDefinition::global().reset();
    double exportMs = 0, importMs = 0, plainMs = 0;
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
            exporter.startExport();
            if (!contacts_test::waitFor([&] { return exporter.request() == ExportForm::Finished; }, kWaitMs))
                return state.SkipWithError("the export did not end");
            exportMs = static_cast<double>(t.elapsed());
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
        {
            StallMeter meter([&] { return importer.progressDialog() && importer.progressDialog()->isVisible(); });
            t.start();
            importer.import();
            if (!contacts_test::waitFor([&] { return importer.findChild<QMessageBox*>("import_result"); }, kWaitMs))
                return state.SkipWithError("the import did not end");
            importMs = static_cast<double>(t.elapsed());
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
    std::printf("contacts %6d: export %6.2f s, import %6.2f s (target for 5,000: under 5 s each); "
                "longest stall %lld ms (target: under 100 ms); progress shown: export %s, import %s (target: yes)\n",
                kContacts, exportMs / 1000.0, importMs / 1000.0, static_cast<long long>(stallMs),
                exportProgress ? "yes" : "no", importProgress ? "yes" : "no");
    std::printf("contacts %6d: the same file read by a plain CSV reader %8.2f ms; import / plain read %.0fx, "
                "export / plain read %.0fx\n",
                kContacts, plainMs, importMs / plainMs, exportMs / plainMs);
    std::fflush(stdout);
}
BENCHMARK(BM_ExportImport)->Apply([](benchmark::internal::Benchmark* b) {
    for (int n : kSizes) b->Arg(n);
})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// main() is the LDIF benchmark's (one per program).
