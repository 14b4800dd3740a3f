// A call-charge database in a fresh folder, registered as the running
// server's "bill" database, with the local configuration pool and the bill
// pool registry of a running server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/db/bill_db.h"
#include "server/db/tests/contact_test_support.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"

namespace nv::testing {

// The pool registries of a running server with its pool "local" (a
// configuration pool and a bill pool), freed at the end.
struct server_pools {
  cfg_pool* local = nullptr;
  bill_pool* bills = nullptr;
  server_pools() {
    server().pools = cfgp_registry_new();
    server().bill_pools = bill_pool_registry_new();
    local = cfgp_registry_add(server().pools, "local", "admin");
    bills = bill_pool_registry_add(server().bill_pools, "local");
  }
  ~server_pools() {
    cfgp_registry_free(server().pools);
    server().pools = nullptr;
    bill_pool_registry_free(server().bill_pools);
    server().bill_pools = nullptr;
  }
};

class BillDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "nvbill_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    path = (dir / "bill.db").string();
    settings_free();
    settings_set("path:dbf", dir.string());
    registry = db_registry_new();
    server().databases = registry.get();
    pools = std::make_unique<server_pools>();
    local = pools->local;
    bills = pools->bills;
  }
  void TearDown() override {
    server().databases = nullptr;
    registry_free(registry);
    pools.reset();
    settings_free();
    std::filesystem::remove_all(dir);
  }
  sqlite3* open() { return db = bill_db_open(*registry); }
  std::string cli(const std::string& sql) { return sqlite_cli(path, shell_quote(sql)); }

  // Appends a call record to the pool "local".
  bill_record& add(int id, unsigned seconds, const char* number, unsigned units, int user = 11, int line = 0,
                   bool incoming = false, const char* project = "") {
    bill_record r;
    r.id = static_cast<uint16_t>(id);
    r.timestamp = seconds;
    r.units = units;
    r.user = static_cast<uint8_t>(user);
    r.line = static_cast<uint8_t>(line);
    r.incoming = incoming;
    r.duration = 60;
    std::strncpy(r.number, number, sizeof r.number - 1);
    std::strncpy(r.project, project, sizeof r.project - 1);
    bills->records.push_back(r);
    return bills->records.back();
  }

  std::filesystem::path dir;
  std::string path;
  std::unique_ptr<db_registry> registry;
  std::unique_ptr<server_pools> pools;
  sqlite3* db = nullptr;
  cfg_pool* local = nullptr;
  bill_pool* bills = nullptr;
};

}  // namespace nv::testing
