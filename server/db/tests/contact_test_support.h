// A contact database in a fresh folder, registered as the running server's
// "contact" database, and the sqlite3 command-line tool to look at the file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/db/contact_db.h"

namespace nv::testing {

// Runs the sqlite3 tool on the file with the given arguments (already
// quoted for the shell); its output without the last line end.
inline std::string sqlite_cli(const std::string& file, const std::string& args) {
  std::string cmd = "sqlite3 '" + file + "' " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A single-quoted shell word.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ContactDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "nvdb_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    path = (dir / "contact.db").string();
    registry = db_registry_new();
    server().databases = registry.get();
    settings_set("variant:lng", "en");
  }
  void TearDown() override {
    server().databases = nullptr;
    registry_free(registry);
    contact_texts_free();
    std::filesystem::remove_all(dir);
  }
  // Builds a file from fixture scripts (the sqlite3 tool reads them).
  void load_fixture(std::initializer_list<const char*> scripts) {
    for (const char* script : scripts) {
      std::string file = std::string(NV_SOURCE_DIR) + "/server/db/tests/fixtures/" + script;
      ASSERT_EQ(sqlite_cli(path, "< '" + file + "'"), "") << script;
    }
  }
  sqlite3* open() { return db_registry_open(*registry, contact_db_name, path, contact_db_schema); }
  std::string cli(const std::string& sql) { return sqlite_cli(path, shell_quote(sql)); }

  std::filesystem::path dir;
  std::string path;
  std::unique_ptr<db_registry> registry;
};

}  // namespace nv::testing
