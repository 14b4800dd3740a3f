// Look-ups in contact.db by size, in the process: the CTI name resolution
// of a caller's number (contact_name_by_number) and the /rpc look-ups by
// number and by name, at 1,000, 10,000 and 100,000 contacts; by names
// beyond ASCII (the search fold's normal form and accents), and the fold of
// a whole search form (a file another program wrote, an older one at the
// start). Targets: a number under 1 ms, a name under 5 ms at 100,000
// contacts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/db/contact_db.h"

namespace fs = std::filesystem;
using namespace nv;

namespace {

// The optimised build measures every size; the test build's brief run one
// small file, so that it stays quick.
void sizes(benchmark::internal::Benchmark* b) {
#ifdef NDEBUG
  for (int n : {1000, 10000, 100000}) b->Arg(n);
#else
  b->Arg(300);
#endif
}

// One filled database per size and kind of names, kept for the program's
// run: ASCII names ("Sn1"), or names beyond ASCII ("Müller1", "Łukasz1",
// "Ελένη1").
struct filled {
  fs::path dir;
  std::unique_ptr<db_registry> registry;
  explicit filled(int contacts, bool beyond_ascii = false) {
    std::string t = (fs::temp_directory_path() / "nvcontactbench_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    registry = db_registry_new();
    sqlite3* db = db_registry_open(*registry, contact_db_name, (dir / "contact.db").string(), contact_db_schema);
    dbq q(db);
    const std::string n = std::to_string(contacts);
    dbq_query(q,
              "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                  ") INSERT INTO contact (id, name, firstname, company, owner, permissions) SELECT i, " +
                  (beyond_ascii ? "'Müller' || i, 'Łukasz' || (i % 2000), 'Ελένη' || (i % 500)"
                                : "'Sn' || i, 'Given' || (i % 2000), 'Company' || (i % 500)") +
                  ", 'bench', 1 FROM n; "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  n +
                  ") INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                  "SELECT i, '0301' || (1000000 + i), '0301' || (1000000 + i), 0, 1, 1 FROM n "
                  "UNION ALL SELECT i, '0171' || (2000000 + i), '0171' || (2000000 + i), 1, 1, 1 FROM n; COMMIT;",
              {});
  }
  ~filled() {
    registry_free(registry);
    fs::remove_all(dir);
  }
};

filled& database(int contacts, bool beyond_ascii = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<filled>> all;
  auto& slot = all[{contacts, beyond_ascii}];
  if (!slot) slot = std::make_unique<filled>(contacts, beyond_ascii);
  server().databases = slot->registry.get();
  return *slot;
}

int pick(std::mt19937& random, int contacts) {
  return std::uniform_int_distribution<int>(contacts / 10, contacts - 1)(random) + 1;
}

void BM_ContactNameByNumber(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  database(contacts);
  std::mt19937 random(7);
  for (auto _ : state) {
    std::string name;
    benchmark::DoNotOptimize(contact_name_by_number("0301" + std::to_string(1000000 + pick(random, contacts)), name));
  }
}
BENCHMARK(BM_ContactNameByNumber)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_RpcLookupByNumber(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  database(contacts);
  std::mt19937 random(7);
  const contact_reader reader{"bench", false};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        contact_lookup_by_number(reader, "0301" + std::to_string(1000000 + pick(random, contacts)), false));
}
BENCHMARK(BM_RpcLookupByNumber)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_RpcLookupByName(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  database(contacts);
  std::mt19937 random(7);
  const contact_reader reader{"bench", false};
  for (auto _ : state)
    benchmark::DoNotOptimize(contact_lookup_by_name(reader, "sn" + std::to_string(pick(random, contacts)), false));
}
BENCHMARK(BM_RpcLookupByName)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// By a name beyond ASCII in another letter case, at its start ("MÜLLER1234")
// and inside it ("ÜLLER1234", through the trigram index).
void BM_RpcLookupByNameBeyondAscii(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  database(contacts, true);
  std::mt19937 random(7);
  const contact_reader reader{"bench", false};
  bool inside = false;
  for (auto _ : state) {
    const std::string name = (inside ? "ÜLLER" : "MÜLLER") + std::to_string(pick(random, contacts));
    benchmark::DoNotOptimize(contact_lookup_by_name(reader, name, false));
    inside = !inside;
  }
}
BENCHMARK(BM_RpcLookupByNameBeyondAscii)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The fold of every row of the search form that another program wrote (a
// connection of its own rewrites every name, so that the file's triggers
// leave every row as written, stale), as at the start: rows a second.
void BM_SearchFormFoldBeyondAscii(benchmark::State& state) {
  const int contacts = static_cast<int>(state.range(0));
  filled& file = database(contacts, true);
  sqlite3* db = db_registry_find(*file.registry, contact_db_name);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* other = nullptr;
    sqlite3_open((file.dir / "contact.db").string().c_str(), &other);
    sqlite3_busy_timeout(other, 10000);
    sqlite3_exec(other, "UPDATE contact SET name = name", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    state.ResumeTiming();
    benchmark::DoNotOptimize(contact_fold_stale_rows(db, -1));
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(contacts), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SearchFormFoldBeyondAscii)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
