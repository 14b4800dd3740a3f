// Storing call charges: bill_pool_store of 100,000 records (24 months, 20
// extensions) in 13 pools, against the sqlite3 command-line tool importing
// the same rows in one transaction into a file with the same schema.
// Compare the real times of the two rows of one run (target: the store
// within twice the tool's time).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/db/bill_db.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"

namespace fs = std::filesystem;
using namespace nv;

namespace {

// The optimised benchmark build stores 100,000 records; the test build's
// brief run a few thousand, so that it stays quick.
#ifdef NDEBUG
constexpr int records = 100000;
#else
constexpr int records = 2000;
#endif
constexpr int pools = 13;

struct bench_env {
  fs::path dir;
  std::vector<bill_record> all;

  bench_env() {
    std::string t = (fs::temp_directory_path() / "nvbillbench_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    settings_set("path:dbf", dir.string());
    server().pools = cfgp_registry_new();
    server().bill_pools = bill_pool_registry_new();
    cfgp_registry_add(server().pools, "local", "admin");
    std::mt19937 random(7);
    // 24 months from 2005-01-01 (3288 days after 1996-01-01).
    const unsigned start = 3288u * 86400u;
    const unsigned span = 730u * 86400u;
    for (int i = 0; i < records; ++i) {
      bill_record r;
      r.id = static_cast<uint16_t>(i % 8192);
      r.timestamp = start + static_cast<unsigned>(static_cast<unsigned long long>(span) * i / records);
      r.user = static_cast<uint8_t>(11 + random() % 20);
      r.line = static_cast<uint8_t>(random() % 4);
      r.duration = random() % 3600;
      r.units = random() % 500;
      r.incoming = random() % 3 == 0;
      std::snprintf(r.number, sizeof r.number, "0%u", 301000000u + static_cast<unsigned>(random() % 900000));
      all.push_back(r);
    }
  }
  ~bench_env() {
    cfgp_registry_free(server().pools);
    bill_pool_registry_free(server().bill_pools);
    server().pools = nullptr;
    server().bill_pools = nullptr;
    fs::remove_all(dir);
  }
};

bench_env& env() {
  static bench_env e;
  return e;
}

// A new bill.db with its schema, registered as the server's.
std::unique_ptr<db_registry> fresh_database() {
  fs::remove(env().dir / "bill.db");
  auto registry = db_registry_new();
  server().databases = registry.get();
  bill_db_open(*registry);
  return registry;
}

std::string sql_text(const std::string& text) { return "'" + text + "'"; }

// The rows the store writes, as the tool's import script.
std::string import_script() {
  const bill_charge_settings settings = bill_charge_settings_of(nullptr);
  std::string out = "BEGIN TRANSACTION;\n";
  for (const bill_record& r : env().all) {
    out +=
        "INSERT OR IGNORE INTO stdbill (id, \"time\", number, lineno, line, linename, \"user\", username, carrier, "
        "s0, duration, costs, ucosts, incoming, oldflag, project_id, object_id) VALUES (";
    out += std::to_string(r.id) + "," + sql_text(bill_time_text(r.timestamp)) + "," + sql_text(r.number) + "," +
           std::to_string(r.line) + ",'','', " + std::to_string(r.user) + ",'','',0," + std::to_string(r.duration) +
           "," + bill_costs_text(settings, r.units) + "," + bill_ucosts_text(settings, r.units) + "," +
           std::to_string(r.incoming) + ",0,'',0);\n";
  }
  return out + "COMMIT;\n";
}

void BM_BillPoolStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto registry = fresh_database();
    std::vector<bill_pool*> parts;
    for (int p = 0; p < pools; ++p) {
      parts.push_back(bill_pool_new("local"));
      for (int i = p * records / pools; i < (p + 1) * records / pools; ++i)
        parts.back()->records.push_back(env().all[i]);
    }
    state.ResumeTiming();
    for (bill_pool* pool : parts)
      if (!bill_pool_store(pool)) state.SkipWithError("store failed");
    state.PauseTiming();
    for (bill_pool* pool : parts) bill_pool_free(pool);
    server().databases = nullptr;
    registry_free(registry);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_BillPoolStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteCliImport(benchmark::State& state) {
  const fs::path script = env().dir / "import.sql";
  std::ofstream(script) << import_script();
  const std::string command = "sqlite3 '" + (env().dir / "bill.db").string() + "' < '" + script.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto registry = fresh_database();
      server().databases = nullptr;
    }
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_SqliteCliImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
