// Look-ups in contact.db by size, in the process: the CTI name resolution
// of a caller's number (contact_name_by_number) and the /rpc look-ups by
// number and by name, at 1,000, 10,000 and 100,000 contacts. Targets: a
// number under 1 ms, a name under 5 ms at 100,000 contacts.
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

// One filled database per size, kept for the program's run.
struct filled {
  fs::path dir;
  std::unique_ptr<db_registry> registry;
  explicit filled(int contacts) {
    std::string t = (fs::temp_directory_path() / "nvcontactbench_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    registry = db_registry_new();
    sqlite3* db = db_registry_open(*registry, contact_db_name, (dir / "contact.db").string(), contact_db_schema);
    dbq q(db);
    const std::string n = std::to_string(contacts);
    dbq_query(q,
              "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                  ") INSERT INTO contact (id, name, firstname, company, owner, permissions) SELECT i, 'Sn' || i, "
                  "'Given' || (i % 2000), 'Company' || (i % 500), 'bench', 1 FROM n; "
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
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

filled& database(int contacts) {
  static std::map<int, std::unique_ptr<filled>> all;
  auto& slot = all[contacts];
  if (!slot) slot = std::make_unique<filled>(contacts);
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

}  // namespace
