// The ODBC source on a table of 100,000 rows with an index on the number
// column (unixODBC, the SQLite ODBC driver): 1,000 number lookups one after
// another, each opening the data source, running the SELECT and closing it
// as the source does; reports the p50 and p99 of one lookup in milliseconds.
// Run /0 looks up numbers of the table (found through the index), run /1
// 200 numbers it does not hold (an unknown caller: the index finds nothing,
// then the numbers are compared without blanks and separators, which reads
// the table).
#include "client/baselib/settings.h"
#include "client/contacts/whois_odbc.h"
#include "support/odbc_fixture.h"
#include "support/run_source.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's smoke run only shows that the benchmark works.
constexpr int kRows = 10000;
constexpr int kLookups = 100;
constexpr int kUnknownLookups = 20;
#else
constexpr int kRows = 100000;
constexpr int kLookups = 1000;
constexpr int kUnknownLookups = 200;
#endif

double percentile(std::vector<double> values, int p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, values.size() * static_cast<size_t>(p) / 100);
    return values[i];
}

void BM_OdbcLookups(benchmark::State& state) {
    const bool unknown = state.range(0) != 0;
    const int lookups = unknown ? kUnknownLookups : kLookups;
    if (!contacts_test::OdbcFixture::available()) return state.SkipWithError("no SQLite ODBC driver");
    contacts_test::OdbcFixture odbc;
    // Numbers 0301000000 + i; LIKE with a prefix uses an index of NOCASE order.
    const QString error = odbc.sql(
        "create table callers(last text, first text, phone text);\n"
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < " +
        QByteArray::number(kRows - 1) +
        ")\n"
        "insert into callers select 'Name' || i, 'First' || i, '0' || (301000000 + i) from n;\n"
        "create index callers_phone on callers(phone collate nocase);\n");
    if (!error.isEmpty()) return state.SkipWithError(qPrintable(error));
    QnvSettingsManager settings(false);
    ContactFieldInfo name, first, phone;
    name.name = "contact_name";
    name.group = 1;
    first.name = "contact_firstname";
    first.group = 1;
    phone.name = phone.type = "fon";
    phone.kind = "business";
    phone.group = 2;
    settings.writeInt("odbc", "enable", 1);
    settings.writeString("odbc", "dsn", "contacts");
    settings.writeString("odbc", "table", "callers");
    settings.writeBytes("odbc", "assignment",
                        WhoIsODBC::assignmentBytes({{"last", name}, {"first", first}, {"phone", phone}}));
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < lookups; ++i) {
            const int row = static_cast<int>((static_cast<qint64>(i) * 7919) % kRows);
            const QString number = '0' + QString::number((unknown ? 401000000 : 301000000) + row);
            WhoIsODBC source(&settings);
            QElapsedTimer t;
            t.start();
            bool answered = false;
            const ContactObjectArray found = contacts_test::runSource(source, {{"number", number}}, 30000, &answered);
            latencies.push_back(t.nsecsElapsed() / 1e6);
            const bool right =
                unknown ? found.isEmpty() : found.size() == 1 && found.first().name == "Name" + QString::number(row);
            if (!answered || !right) {
                return state.SkipWithError("a lookup did not find its row");
            }
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 50);
    state.counters["p99_ms"] = percentile(latencies, 99);
}
BENCHMARK(BM_OdbcLookups)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
