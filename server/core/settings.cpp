/*
 * Keeps the settings in one table shared by the whole process and answers questions about
 * language, folders and OEM variant on top of it. Readers look a key up and fall back to the
 * caller's value; writers create the table if needed and mark it changed, so that a conditional
 * save can skip the disk. Run settings_load before variant_decide, which copies its findings into
 * a separate state. The OEM name, logo and item answers read that copy, so a later settings change
 * reaches them after another variant_decide.
 */
#include "server/core/settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/sfl/sfl_config.h"
#include "platform/sfl/sfl_symtab.h"
#include "platform/websrv/websrv.h"
#include "server/core/server_state.h"
#include "server/core/utilities.h"

namespace nv {

namespace {
sfl_symtab* table = nullptr;
std::string path_of_table;
variant_state variant_now;
bool table_changed = false;

sfl_symtab* ensure_table() {
  if (!table) table = sfl_symtab_new();
  return table;
}
}  // namespace

// Dropping the old table first keeps keys of an earlier file from mixing with the new ones.
void settings_load(const std::string& path) {
  settings_free();
  path_of_table = path;
  sfl_config_file_load(ensure_table(), path);
  table_changed = false;
}

void settings_free() {
  if (table) sfl_symtab_delete(table);
  table = nullptr;
}

const std::string& settings_path() { return path_of_table; }

// Reading does not create the table, so before a load the fallback comes back. A key stored with
// an empty value gives "", not the fallback.
std::string settings_get(std::string_view key, std::string_view fallback) {
  if (table) {
    if (sfl_symbol* s = sfl_symtab_find(table, key)) return s->value;
  }
  return std::string(fallback);
}

bool settings_switch(std::string_view key, std::string_view fallback) {
  return settings_get(key, fallback).starts_with('1');
}

// A stored value that is no number gives 0 rather than the fallback; "12abc" gives 12.
int settings_get_int(std::string_view key, std::string_view fallback) {
  return std::atoi(settings_get(key, fallback).c_str());
}

void settings_set(std::string_view key, std::string_view value) {
  sfl_symtab* t = ensure_table();
  sfl_symbol* old = sfl_symtab_find(t, key);
  // Setting an equal value leaves the changed flag alone, which spares settings_save_if_changed a
  // write.
  if (old && old->value == value) return;
  sfl_symtab_put(t, key, value);
  table_changed = true;
}

bool settings_changed() { return table_changed; }

bool settings_save_if_changed(std::string* error) { return !table_changed || settings_save(error); }

bool settings_save(std::string* error) {
  if (path_of_table.empty()) {
    if (error) *error = "no settings file";
    return false;
  }
  bool ok = sfl_config_file_save(ensure_table(), path_of_table, error);
  // After a failed write the flag stays as it was, so unsaved changes remain pending for the next
  // attempt.
  if (ok) table_changed = false;
  return ok;
}

// The scrambler's key is a setting, so that an installation can choose its
// own; without one the standard key applies.
static std::string pbx_code_key() { return settings_get("admin:pbx_code_key", password_scramble_default_key()); }

std::string settings_get_pbx_code() {
  std::string stored = settings_get("admin:pbx_code", "");
  return stored.size() == 8 ? password_unscramble(stored, pbx_code_key()) : std::string();
}

// The key is read anew at each call, so a code must be set again after admin:pbx_code_key changes.
void settings_set_pbx_code(std::string_view code) {
  settings_set("admin:pbx_code", password_scramble(code, pbx_code_key()));
}

std::string var_dir() {
  std::string value = xi_config_value("nvsock:var-dir");
  if (value.starts_with('$')) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.nvsock";
  }
  return value;
}

std::string var_path(std::string_view file) {
  std::string dir = var_dir();
  // Without this test an empty folder would turn "x" into "/x", a path in the root.
  if (!dir.empty()) dir += '/';
  return dir + std::string(file);
}

std::string ui_language() {
  if (const char* env = std::getenv("SOCK_LNG")) return env;
  return settings_get("variant:lng", "de");
}

void apply_language_option(const std::string& language) {
  if (language.empty()) return;
  std::printf("locale: %s... ", language.c_str());
  std::string file = "pbx_" + language.substr(0, 22) + ".lng";
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
    std::printf("found localization.\n");
    settings_set("variant:lng", language);
  } else {
    std::printf("no localization found, using english.\n");
    settings_set("variant:lng", "en");
  }
}

variant_state& variant() { return variant_now; }

void variant_decide() {
  variant_now = {};
  variant_now.oem_number = settings_get_int("variant:oem", "1");
  if (std::FILE* f = std::fopen("oem.cfg", "r")) {
    char line[32] = {};
    if (std::fgets(line, sizeof line, f) && std::strstr(line, "oem=")) {
      variant_now.oem_number = std::atoi(line + 4);
    }
    std::fclose(f);
  }
  // 255 is kept for the testlook file below, so a configured 255 becomes 254. This must come
  // before that check.
  if (variant_now.oem_number == 255) variant_now.oem_number = 254;
  if (::access("testlook", F_OK) == 0) {
    variant_now.oem_number = 255;
    variant_now.test_mode = true;
  }
  if (settings_get_int("variant:dev", "0") != 0) variant_now.test_mode = true;
  variant_now.legacy_mode = settings_get_int("variant:legacy", "0");
}

const char* oem_name() {
  switch (variant_now.oem_number) {
    case 2: return "r_nalvorn";
    case 4: return "dorvu";
    default: return "olvek";
  }
}

const char* oem_logo_url() {
  // The buffer is shared by all calls, so the next one overwrites the text. The longest int needs
  // 28 bytes with the final zero.
  static char url[32];
  std::snprintf(url, sizeof url, "/images/oem.gif?%i", variant_now.oem_number);
  return url;
}

const char* pbx_family_text_prefix() {
  switch (variant_now.oem_number) {
    case 2: return "pbx_pravel";
    case 4: return "pbx_kelvo";
    default: return "pbx_m7x";
  }
}

int pbx_family_supports(int item) { return variant_now.oem_number == 2 && item >= 0 && item <= 2 ? 0 : 1; }

}  // namespace nv

namespace nv {
server_state& server() {
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  static server_state state;
  return state;
}
}  // namespace nv
